// OpenDialog1: the file-open dialog of "Open File". Its file name lasts between uses, and
// the dialog opens with it; what shows the dialog can be replaced, so that a caller driving
// the window without a person never blocks.
#pragma once

#include <QString>
#include <functional>

class QWidget;

class TOpenDialog {
public:
    // Gets the name the dialog starts with; gives the chosen name, or nothing on cancel.
    using TChooser =
        std::function<bool(QWidget* parent, const TOpenDialog& dialog, QString& chosen)>;

    explicit TOpenDialog(QWidget* parent);

    // Shows the dialog; true when a file was chosen, which then becomes FileName.
    bool Execute();

    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }
    // Where the dialog opens: the folder of FileName with it selected; when that file is
    // gone, its folder with nothing selected; when the folder is gone too, or there is no
    // name, the user's home. Returns the folder and sets selected ("" for none).
    QString StartFolder(QString& selected) const;
    // "*.txt|*.txt": one entry, shown as "*.txt".
    const QString& Filter() const { return filter_; }

    void SetChooser(TChooser chooser) { chooser_ = std::move(chooser); }

private:
    QWidget* parent_;
    QString fileName_;
    QString filter_ = QStringLiteral("*.txt|*.txt");
    TChooser chooser_;
};
