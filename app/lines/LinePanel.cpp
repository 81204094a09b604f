/*
 * Turns the chosen line settings and those the open port carries into a button text and a note,
 * and reports the operator's wishes as signals. A click or Ctrl+B only emits DialogRequested; the
 * dialog opens when OpenDialog is called with the values to fill in. Accepting it emits Chosen.
 * Nothing is stored or applied here, so the display changes only at the next call of Show.
 */
#include "app/lines/LinePanel.h"

#include "app/lines/LineSettingsDialog.h"

#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

TLinePanel::TLinePanel(QWidget* window)
    : QObject(window), button_(new QPushButton(window)), note_(new QLabel(window)),
      dialog_(new TLineSettingsDialog(window)) {
    button_->setObjectName(QStringLiteral("btnLineSettings"));
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setFocusPolicy(Qt::NoFocus); // reached by Ctrl+B; keeps the described tab order
    button_->setToolTip(QStringLiteral("Line settings (Ctrl+B)"));
    button_->setAccessibleDescription(QStringLiteral("Line settings in effect; opens them"));
    note_->setObjectName(QStringLiteral("LineSettingsNote"));
    note_->setTextFormat(Qt::PlainText);
    note_->setStyleSheet(QStringLiteral("color: #800000"));
    note_->hide();

    auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), window);
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, &TLinePanel::DialogRequested);
    connect(button_, &QPushButton::clicked, this, &TLinePanel::DialogRequested);
    connect(dialog_, &QDialog::accepted, this,
            [this] { emit Chosen(dialog_->Values(), dialog_->ReopenOnReturn()); });
}

void TLinePanel::Show(const TLineSettings& chosen, const std::optional<TLineSettings>& inEffect,
                      bool setByServer) {
    const TLineSettings& shown = inEffect ? *inEffect : chosen;
    button_->setText(QString::fromStdString(shown.Summary()));
    // Only as wide as its text: the status bar's hint must keep its room.
    button_->setFixedWidth(button_->fontMetrics().horizontalAdvance(button_->text()) + 12);
    // Stays empty without inEffect, so a closed port gets no such note. With 115200 chosen and
    // 9600 in effect, the button shows the 9600 settings and the note lists what NotTaken returns.
    QStringList missing;
    if (inEffect)
        for (const std::string& text : chosen.NotTaken(*inEffect))
            missing << QString::fromStdString(text);
    if (setByServer)
        note_->setText(QStringLiteral("set by the server"));
    else
        note_->setText(missing.isEmpty() ? QString()
                                         : QStringLiteral("not taken: ") + missing.join(", "));
    note_->setVisible(setByServer || !missing.isEmpty());
}

void TLinePanel::OpenDialog(const TLineSettings& chosen, bool reopenOnReturn) {
    // Filled at each opening, so edits left from a cancelled dialog do not reappear.
    dialog_->SetValues(chosen, reopenOnReturn);
    dialog_->open();
}
