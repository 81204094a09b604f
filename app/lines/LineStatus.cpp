#include "app/lines/LineStatus.h"

#include "platform/Comm.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int MODEM_POLL_MS = 1000;

} // namespace

TLineStatus::TLineStatus(QStatusBar* bar,
                         std::function<std::optional<platform::DWORD>()> modemLines,
                         QObject* parent)
    : QObject(parent), modemLines_(std::move(modemLines)), errors_(new QLabel(bar)),
      modem_(new QLabel(bar)), poll_(new QTimer(this)) {
    errors_->setObjectName(QStringLiteral("LineErrors"));
    errors_->setTextFormat(Qt::PlainText);
    errors_->setStyleSheet(QStringLiteral("color: #ff0000"));
    errors_->hide();
    modem_->setObjectName(QStringLiteral("ModemLines"));
    modem_->setTextFormat(Qt::PlainText);
    modem_->hide();
    bar->addPermanentWidget(errors_);
    bar->addPermanentWidget(modem_);
    poll_->setInterval(MODEM_POLL_MS);
    connect(poll_, &QTimer::timeout, this, &TLineStatus::ShowModemLines);
}

void TLineStatus::PortOpened() {
    counts_ = {};
    ShowErrors();
    ShowModemLines();
    if (modem_->isVisible())
        poll_->start();
}

void TLineStatus::PortClosed() {
    poll_->stop();
    modem_->hide();
}

void TLineStatus::ErrorsReported(platform::DWORD errors) {
    if (errors & platform::CE_FRAME)
        ++counts_.Framing;
    if (errors & platform::CE_RXPARITY)
        ++counts_.Parity;
    // The UART's own overrun and the driver's full input buffer are both bytes lost.
    if (errors & (platform::CE_OVERRUN | platform::CE_RXOVER))
        ++counts_.Overrun;
    if (errors & platform::CE_BREAK)
        ++counts_.Breaks;
    ShowErrors();
}

void TLineStatus::ModemLinesChanged() {
    ShowModemLines();
}

void TLineStatus::ShowErrors() {
    const bool any = counts_ != TCounts{};
    errors_->setText(any ? QStringLiteral("Framing %1  Parity %2  Overrun %3  Break %4")
                               .arg(counts_.Framing)
                               .arg(counts_.Parity)
                               .arg(counts_.Overrun)
                               .arg(counts_.Breaks)
                         : QString());
    errors_->setVisible(any);
}

void TLineStatus::ShowModemLines() {
    const std::optional<platform::DWORD> lines = modemLines_();
    if (!lines) {
        poll_->stop();
        modem_->hide();
        return;
    }
    const auto state = [&](platform::DWORD bit) {
        return (*lines & bit) ? QStringLiteral("on") : QStringLiteral("off");
    };
    modem_->setText(QStringLiteral("CTS %1  DSR %2  RI %3  DCD %4")
                        .arg(state(platform::MS_CTS_ON), state(platform::MS_DSR_ON),
                             state(platform::MS_RING_ON), state(platform::MS_RLSD_ON)));
    modem_->show();
}
