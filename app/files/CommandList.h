// The command list's file work as the window runs it: loading a command file into the
// grid, at start and by "Open File" after its dialog, and "Save File". It needs only the
// grid's cells, not the window.
#pragma once

#include "app/files/TCommandGrid.h"

#include <QString>
#include <QStringList>

class TCommandList {
public:
    explicit TCommandList(TCommandGrid& grid);

    // The headings each caller gives LoadCommandFile.
    static constexpr const char* StartUpHeadings[3] = {"Command ", "Received", "Run time(ms)"};
    static constexpr const char* OpenFileHeadings[3] = {"Command text", "Received ",
                                                        "Run time(ms)"};

    // Reads the file into ListBox1, then the grid: RowCount = lines + 1, line i in column 1
    // of row i, the headings in row 0 columns 1-3, and CurrentFileName = fileName. Raises
    // EFOpenError when the file cannot be read; grid and CurrentFileName are then unchanged
    // and ListBox1 is left empty.
    void LoadCommandFile(const QString& fileName, const QString& heading1, const QString& heading2,
                         const QString& heading3);

    // The command file "sys.ini" names at start, loaded with the start-up headings. Raises.
    void StartUpFileChosen(const QString& fileName);

    // "Open File" once its dialog has closed, confirmed or not: loads the name the dialog
    // now holds with the "Open File" headings; an empty name does nothing. Raises.
    void OpenFileChosen(const QString& dialogFileName);

    // "Save File": nothing when no file is in use; otherwise column 1 of rows 1 to
    // RowCount - 1 through ListBox1 into CurrentFileName. Raises EFCreateError.
    void SaveCommandFile();

    const QString& CurrentFileName() const { return currentFileName_; }
    // The hidden list box's lines: the one buffer every load and save goes through.
    const QStringList& ListBox1() const { return listBox1_; }

private:
    TCommandGrid& grid_;
    QString currentFileName_;
    QStringList listBox1_;
    // The file in use began with a byte order mark: no part of row 1, written back on save.
    bool bom_ = false;
};
