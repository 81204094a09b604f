/*
 * Carries the window's state to and from "sys.ini" through the SysIniFile functions. Read and
 * Write swallow standard exceptions so that start-up and closing go on, while RecordFileName lets
 * them reach its caller.
 */
#include "app/files/SysIni.h"

#include <exception>

TSysIni::TSysIni(QString fileName) : fileName_(std::move(fileName)) {}

bool TSysIni::Read(const TSysIniControls& controls) const {
    try {
        // The whole file is read before the first control is set, so a read failure changes none
        // of them.
        const TSysIniLines lines = ReadSysIniFile(fileName_);
        // Calling an empty std::function throws, which would skip the remaining steps.
        if (controls.SetCheckBox1Checked) {
            controls.SetCheckBox1Checked(CountsAsChecked(lines.Line2));
        }
        if (controls.SetCheckBox2Checked) {
            controls.SetCheckBox2Checked(CountsAsChecked(lines.Line3));
        }
        if (!lines.Line1.isEmpty()) {
            // Preset before loading, so the dialog keeps the name even when the load raises.
            if (controls.PresetOpenDialogFileName) {
                controls.PresetOpenDialogFileName(lines.Line1);
            }
            if (controls.LoadCommandFile) {
                controls.LoadCommandFile(lines.Line1);
            }
        }
        return true;
    } catch (const std::exception&) {
        // Start-up stays silent: whatever was set before the failure stays set.
        return false;
    }
}

void TSysIni::Write(const QString& currentFileName, bool checkBox1Checked,
                    bool checkBox2Checked) const noexcept {
    try {
        WriteSysIniFile(fileName_, currentFileName, checkBox1Checked, checkBox2Checked);
    } catch (const std::exception&) {
        // Closing goes on; this run's settings are lost.
    }
}

void TSysIni::RecordFileName(const QString& currentFileName) const {
    RewriteSysIniFileName(fileName_, currentFileName);
}
