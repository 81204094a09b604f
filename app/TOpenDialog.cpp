/*
 * Asks for an existing file through the function in chooser_, which starts out as a modal Qt
 * dialog, and stores the name only on acceptance.
 */
#include "app/TOpenDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

bool ShowFileDialog(QWidget* parent, const TOpenDialog& dialog, QString& chosen) {
    QFileDialog box(parent);
    box.setObjectName(QStringLiteral("OpenDialog1"));
    box.setFileMode(QFileDialog::ExistingFile);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    // The filter's shown text and its pattern are the same: "*.txt".
    const QString pattern = dialog.Filter().section(QLatin1Char('|'), 1, 1);
    // Section 1 is what follows the first bar: "*.txt|*.txt" gives "*.txt".
    box.setNameFilter(pattern);
    if (!dialog.FileName().isEmpty()) {
        const QFileInfo current(dialog.FileName());
        box.setDirectory(current.absolutePath());
        box.selectFile(current.fileName());
    }
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    chosen = box.selectedFiles().constFirst();
    return true;
}

} // namespace

TOpenDialog::TOpenDialog(QWidget* parent) : parent_(parent), chooser_(ShowFileDialog) {}

bool TOpenDialog::Execute() {
    QString chosen;
    // A cancelled dialog leaves the earlier name in place, so FileName() may be non-empty after
    // false.
    if (!chooser_(parent_, *this, chosen))
        return false;
    fileName_ = chosen;
    return true;
}
