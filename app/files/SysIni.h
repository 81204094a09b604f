// "sys.ini" as the window keeps it: read at the first show to set both check boxes and load
// the command file last in use, written in full at close, and given the file's name alone
// after "Save File". The file's own format is SysIniFile's.
#pragma once

#include "app/files/SysIniFile.h"

#include <QString>
#include <functional>

// The window's parts that Read sets, in the order it sets them.
struct TSysIniControls {
    std::function<void(bool checked)> SetCheckBox1Checked; // "Clear Received Buf Auto  "
    std::function<void(bool checked)> SetCheckBox2Checked; // "Add CRC"
    std::function<void(const QString& fileName)> PresetOpenDialogFileName;
    // Loads the command file line 1 names; raises when it cannot.
    std::function<void(const QString& fileName)> LoadCommandFile;
};

class TSysIni {
public:
    // fileName: where "sys.ini" lives.
    explicit TSysIni(QString fileName = DefaultSysIniFileName());

    // The window's first show: sets both check boxes from lines 2 and 3, and when line 1 is
    // not empty presets the dialog's name to it and loads it. Every failure ends it
    // silently, keeping what was done. Returns whether the grid should now get the keyboard
    // focus.
    bool Read(const TSysIniControls& controls) const;

    // The first step of closing: the file in use and both boxes. Every failure is ignored.
    void Write(const QString& currentFileName, bool checkBox1Checked,
               bool checkBox2Checked) const noexcept;

    // After "Save File": the path alone. Raises EInOutError.
    void RecordFileName(const QString& currentFileName) const;

    const QString& FileName() const { return fileName_; }

private:
    QString fileName_;
};
