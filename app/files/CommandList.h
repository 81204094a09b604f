// The command list's file work as the window runs it: loading a command file into the
// grid, "Open File" after its dialog, "Save File", and reading and writing "sys.ini".
// Kept apart from the window so it can be tested without one.
#pragma once

#include "app/files/SysIniFile.h"
#include "app/widgets/TCommandGrid.h"

#include <QString>
#include <QStringList>
#include <functional>

// The window's parts that ReadSettings sets, in the order it sets them.
struct TSettingsControls {
    std::function<void(bool checked)> SetCheckBox1Checked; // "Clear Received Buf Auto  "
    std::function<void(bool checked)> SetCheckBox2Checked; // "Add CRC"
    std::function<void(const QString& fileName)> PresetOpenDialogFileName;
};

class TCommandList {
public:
    // settingsFileName: where "sys.ini" lives; tests point it into a temporary folder.
    explicit TCommandList(TCommandGrid& grid, QString settingsFileName = DefaultSettingsFileName());

    // The headings each caller gives LoadCommandFile.
    static constexpr const char* ReadSettingsHeadings[3] = {"Command ", "Received", "Run time(ms)"};
    static constexpr const char* OpenFileHeadings[3] = {"Command text", "Received ",
                                                        "Run time(ms)"};

    // Reads the file into ListBox1, then the grid: RowCount = lines + 1, line i in column 1
    // of row i, the headings in row 0 columns 1-3, and CurrentFileName = fileName. Raises
    // EFOpenError when the file cannot be read; grid and CurrentFileName are then unchanged
    // and ListBox1 is left empty.
    void LoadCommandFile(const QString& fileName, const QString& heading1, const QString& heading2,
                         const QString& heading3);

    // "Open File" once its dialog has closed, confirmed or not: loads the name the dialog
    // now holds with the "Open File" headings; an empty name does nothing. Raises.
    void OpenFileChosen(const QString& dialogFileName);

    // "Save File": nothing when no file is in use; otherwise column 1 of rows 1 to
    // RowCount - 1 through ListBox1 into CurrentFileName (EFCreateError on failure, and then
    // nothing more), then "sys.ini" rewritten with the path alone (EInOutError on failure).
    void SaveCommandFile();

    // The window's first show, steps 1-5: reads "sys.ini", sets both check boxes from lines
    // 2 and 3, and when line 1 is not empty presets the dialog's name to it and loads it
    // with the start-up headings. Every failure ends it silently, keeping what was done.
    // Returns whether the grid should now get the keyboard focus (step 6).
    bool ReadSettings(const TSettingsControls& controls);

    // The first step of closing: writes "sys.ini" in full. Every failure is ignored.
    void WriteSettings(bool checkBox1Checked, bool checkBox2Checked) noexcept;

    const QString& CurrentFileName() const { return currentFileName_; }
    // The hidden list box's lines: the one buffer every load and save goes through.
    const QStringList& ListBox1() const { return listBox1_; }
    const QString& SettingsFileName() const { return settingsFileName_; }

private:
    TCommandGrid& grid_;
    QString settingsFileName_;
    QString currentFileName_;
    QStringList listBox1_;
};
