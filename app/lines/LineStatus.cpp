/*
 * Counts line errors and shows the state of the modem lines in two labels that stay hidden while
 * there is nothing to tell. The modem lines are followed in one of two ways: by a notifier on a
 * descriptor from the source, or by a timer when there is none. PortOpened starts this afresh, and
 * PortClosed or a failed read of the lines ends it. The error counts outlast a close and are
 * cleared by the next open.
 */
#include "app/lines/LineStatus.h"

#include "platform/Comm.h"

#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>

namespace {

// Used only while the source offers no descriptor to wait on.
constexpr int MODEM_POLL_MS = 1000;

} // namespace

TLineStatus::TLineStatus(TModemSource modem, QWidget* parent)
    : QObject(parent), source_(std::move(modem)), errors_(new QLabel(parent)),
      modem_(new QLabel(parent)), poll_(new QTimer(this)) {
    errors_->setObjectName(QStringLiteral("LineErrors"));
    errors_->setTextFormat(Qt::PlainText);
    errors_->setStyleSheet(QStringLiteral("color: #ff0000"));
    errors_->hide();
    modem_->setObjectName(QStringLiteral("ModemLines"));
    modem_->setTextFormat(Qt::PlainText);
    modem_->hide();
    poll_->setInterval(MODEM_POLL_MS);
    connect(poll_, &QTimer::timeout, this, &TLineStatus::ShowModemLines);
}

void TLineStatus::PortOpened() {
    counts_ = {};
    ShowErrors();
    // Drops what was left from an earlier open, so that no old notifier or timer runs beside the
    // new one.
    StopFollowing();
    // Must come before the test below, which goes by whether this call has shown the label.
    ShowModemLines();
    if (modem_->isVisible())
        FollowModemLines();
}

void TLineStatus::PortClosed() {
    StopFollowing();
    modem_->hide();
}

bool TLineStatus::ReadsModemLinesPeriodically() const {
    return poll_->isActive();
}

void TLineStatus::FollowModemLines() {
    const int descriptor = source_.Changes ? source_.Changes() : -1;
    if (descriptor < 0) {
        poll_->start();
        return;
    }
    changes_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    // The notifier fires for as long as its descriptor is readable, so the pending change is taken
    // on each activation.
    connect(changes_, &QSocketNotifier::activated, this, [this] {
        if (source_.TakeChange)
            source_.TakeChange();
        // This may find the lines unreadable and end the following itself. changes_ is null then,
        // and the test below keeps polling from starting.
        ShowModemLines();
        // The device has stopped telling (its driver cannot wait any more): read the
        // lines now and then from here on.
        if (changes_ && source_.Changes() < 0) {
            StopFollowing();
            if (modem_->isVisible())
                poll_->start();
        }
    });
}

void TLineStatus::StopFollowing() {
    poll_->stop();
    if (changes_) {
        // Its descriptor goes with the port; it may be in the middle of its own signal.
        changes_->setEnabled(false);
        changes_->deleteLater();
        // Cleared at once although the object lives until the event loop deletes it, so a second
        // call does nothing and the handler above can tell that following has ended.
        changes_ = nullptr;
    }
}

// One report adds at most one to each count: CE_FRAME with CE_OVERRUN and CE_RXOVER gives one
// framing error and one overrun, not two.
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

// A failed read also stops the timer or notifier, and only the next PortOpened starts one again.
// With just MS_CTS_ON set the text is "CTS on  DSR off  RI off  DCD off".
void TLineStatus::ShowModemLines() {
    const std::optional<platform::DWORD> lines = source_.Lines();
    if (!lines) {
        StopFollowing();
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
