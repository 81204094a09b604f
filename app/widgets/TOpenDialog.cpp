/*
 * Runs the file choice through a replaceable chooser, by default a modal Qt dialog, and stores the
 * result only on success, so a cancelled dialog leaves the earlier name to start from next time.
 */
#include "app/widgets/TOpenDialog.h"

#include <QDir>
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
    // Sections count from 0, so section 1 of "*.txt|*.txt" is the part after the bar.
    box.setNameFilter(pattern);
    QString selected;
    // StartFolder also fills selected, so it has to run before the test below.
    box.setDirectory(dialog.StartFolder(selected));
    if (!selected.isEmpty())
        box.selectFile(selected);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    chosen = box.selectedFiles().constFirst();
    return true;
}

} // namespace

TOpenDialog::TOpenDialog(QWidget* parent) : parent_(parent), chooser_(ShowFileDialog) {}

QString TOpenDialog::StartFolder(QString& selected) const {
    selected.clear();
    if (!fileName_.isEmpty()) {
        const QFileInfo current(fileName_);
        if (current.isFile())
            selected = current.fileName();
        if (current.absoluteDir().exists())
            return current.absolutePath();
    }
    return QDir::homePath();
}

bool TOpenDialog::Execute() {
    QString chosen;
    if (!chooser_(parent_, *this, chosen))
        return false;
    fileName_ = chosen;
    return true;
}
