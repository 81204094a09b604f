/*
 * Builds a form for the line settings and converts between its controls and a TLineSettings.
 * SetValues fills the controls, and Values with ReopenOnReturn reads them back, which is meant to
 * happen after the dialog is accepted. Every change of the baud rate text or the flow control runs
 * UpdateControls, which decides whether OK can be pressed. The choice boxes hold no data beside
 * their entries: an entry's position is the value of its enumerator.
 */
#include "app/lines/LineSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

QComboBox* MakeBox(QWidget* parent, const char* name, const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    return box;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text) {
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(QString::fromLatin1(name));
    return check;
}

} // namespace

TLineSettingsDialog::TLineSettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LineSettingsDialog"));
    setWindowTitle(QStringLiteral("Line Settings"));

    cbBaudRate = MakeBox(this, "cbBaudRate", {});
    cbBaudRate->setEditable(true);
    // A rate typed by hand stays in the edit field and is not added to the list.
    cbBaudRate->setInsertPolicy(QComboBox::NoInsert);
    for (const std::uint32_t rate : UsualBaudRates())
        cbBaudRate->addItem(QString::number(rate));
    // Admits digits only, up to ten of them. Ten digits can still be far too large a rate, so the
    // range is left to BaudRateValid.
    cbBaudRate->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{1,10}")), cbBaudRate));
    // SetValues and Values cast between index and enumerator without a table, so the entries of
    // these four boxes must keep the order of their enums, counted from 0. "8" stands at index 3
    // and is read back as the TByteSize of value 3.
    cbDataBits = MakeBox(this, "cbDataBits", {"5", "6", "7", "8"});
    cbParity = MakeBox(this, "cbParity", {"None", "Odd", "Even", "Mark", "Space"});
    cbStopBits = MakeBox(this, "cbStopBits", {"1", "1.5", "2"});
    cbFlowControl = MakeBox(this, "cbFlowControl", {"None", "RTS/CTS", "XON/XOFF"});
    chkDtr = MakeCheck(this, "chkDtr", QStringLiteral("DTR on"));
    chkRts = MakeCheck(this, "chkRts", QStringLiteral("RTS on"));
    chkReopen =
        MakeCheck(this, "chkReopen", QStringLiteral("Reopen the port when its device returns"));
    lblBaudRateProblem = new QLabel(this);
    lblBaudRateProblem->setObjectName(QStringLiteral("lblBaudRateProblem"));
    lblBaudRateProblem->setTextFormat(Qt::PlainText);
    lblBaudRateProblem->setText(QStringLiteral("The baud rate must be between %1 and %2.")
                                    .arg(MIN_BAUD_RATE)
                                    .arg(MAX_BAUD_RATE));
    lblBaudRateProblem->setVisible(false);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));

    auto* form = new QFormLayout(this);
    // "&Baud rate:" gives a label whose buddy makes Alt+B move to the field, and the accessible
    // name "Baud rate:".
    const auto row = [&](const char* text, QWidget* field) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setBuddy(field);
        // The label is read out with its field; its own name without the accelerator.
        field->setAccessibleName(QString::fromLatin1(text).remove(QLatin1Char('&')));
        form->addRow(label, field);
    };
    row("&Baud rate:", cbBaudRate);
    // Sits right under the baud rate it speaks of, across both columns.
    form->addRow(lblBaudRateProblem);
    row("&Data bits:", cbDataBits);
    row("&Parity:", cbParity);
    row("&Stop bits:", cbStopBits);
    row("&Flow control:", cbFlowControl);
    form->addRow(chkDtr);
    form->addRow(chkRts);
    form->addRow(chkReopen);
    form->addRow(Buttons);

    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only now because UpdateControls uses the OK button, the problem line, the flow
    // control box and the RTS box, which must all exist by then.
    connect(cbBaudRate, &QComboBox::editTextChanged, this, [this] { UpdateControls(); });
    connect(cbFlowControl, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
    // Gives the dialog a consistent state before anyone calls SetValues: default settings, with
    // reopening ticked.
    SetValues(TLineSettings{}, true);
}

void TLineSettingsDialog::SetValues(const TLineSettings& s, bool reopenOnReturn) {
    cbBaudRate->setEditText(QString::number(s.BaudRate));
    cbDataBits->setCurrentIndex(static_cast<int>(s.ByteSize));
    cbParity->setCurrentIndex(static_cast<int>(s.Parity));
    cbStopBits->setCurrentIndex(static_cast<int>(s.StopBits));
    cbFlowControl->setCurrentIndex(static_cast<int>(s.Flow));
    chkDtr->setChecked(s.Dtr);
    chkRts->setChecked(s.Rts);
    chkReopen->setChecked(reopenOnReturn);
    // The setters emit no signal for a value that does not change, and those that do emit run
    // UpdateControls while the form is half filled. This last call settles the state either way.
    UpdateControls();
}

// Parsed in 64 bits, where even 9999999999 fits. An empty box fails the conversion and so counts
// as not valid.
bool TLineSettingsDialog::BaudRateValid() const {
    bool ok = false;
    const qulonglong rate = cbBaudRate->currentText().trimmed().toULongLong(&ok);
    return ok && BaudRateAccepted(rate);
}

// With an unusable baud rate the result keeps the default rate of TLineSettings, while the other
// fields still come from the controls. RTS is read even when its box is disabled, since disabling
// keeps the tick.
TLineSettings TLineSettingsDialog::Values() const {
    TLineSettings s;
    if (BaudRateValid())
        s.BaudRate = static_cast<std::uint32_t>(cbBaudRate->currentText().trimmed().toULongLong());
    s.ByteSize = static_cast<TByteSize>(cbDataBits->currentIndex());
    s.Parity = static_cast<TParity>(cbParity->currentIndex());
    s.StopBits = static_cast<TStopBits>(cbStopBits->currentIndex());
    s.Flow = static_cast<TFlowControl>(cbFlowControl->currentIndex());
    s.Dtr = chkDtr->isChecked();
    s.Rts = chkRts->isChecked();
    return s;
}

bool TLineSettingsDialog::ReopenOnReturn() const {
    return chkReopen->isChecked();
}

// An empty box disables OK without a message; a typed rate that is not accepted does both. Going
// back from RTS/CTS to another flow control enables the RTS box again with its earlier tick.
void TLineSettingsDialog::UpdateControls() {
    const bool valid = BaudRateValid();
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(valid);
    // Said only once a rate is typed: an empty box is plainly not done yet.
    lblBaudRateProblem->setVisible(!valid && !cbBaudRate->currentText().trimmed().isEmpty());
    // Under RTS/CTS the driver moves RTS itself.
    chkRts->setEnabled(cbFlowControl->currentIndex() != static_cast<int>(TFlowControl::RtsCts));
}
