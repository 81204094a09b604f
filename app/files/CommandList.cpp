#include "app/files/CommandList.h"

#include "app/files/CommandFile.h"

#include <exception>

TCommandList::TCommandList(TCommandGrid& grid, QString settingsFileName)
    : grid_(grid), settingsFileName_(std::move(settingsFileName)) {}

void TCommandList::LoadCommandFile(const QString& fileName, const QString& heading1,
                                   const QString& heading2, const QString& heading3) {
    listBox1_.clear();
    listBox1_ = ReadCommandFile(fileName);
    const auto lineCount = static_cast<int>(listBox1_.size());
    grid_.SetRowCount(lineCount + 1);
    for (int i = 0; i < lineCount; ++i) {
        grid_.SetCells(1, i + 1, listBox1_[i]);
    }
    grid_.SetCells(1, 0, heading1);
    grid_.SetCells(2, 0, heading2);
    grid_.SetCells(3, 0, heading3);
    currentFileName_ = fileName;
}

void TCommandList::OpenFileChosen(const QString& dialogFileName) {
    if (dialogFileName.isEmpty()) {
        return;
    }
    LoadCommandFile(dialogFileName, OpenFileHeadings[0], OpenFileHeadings[1], OpenFileHeadings[2]);
}

void TCommandList::SaveCommandFile() {
    if (currentFileName_.isEmpty()) {
        return;
    }
    listBox1_.clear();
    for (int row = 1; row < grid_.RowCount(); ++row) {
        listBox1_.append(grid_.Cells(1, row));
    }
    WriteCommandFile(currentFileName_, listBox1_);
    RewriteSettingsFileName(settingsFileName_, currentFileName_);
}

bool TCommandList::ReadSettings(const TSettingsControls& controls) {
    try {
        const TSettingsLines lines = ReadSettingsFile(settingsFileName_);
        if (controls.SetCheckBox1Checked) {
            controls.SetCheckBox1Checked(CountsAsChecked(lines.Line2));
        }
        if (controls.SetCheckBox2Checked) {
            controls.SetCheckBox2Checked(CountsAsChecked(lines.Line3));
        }
        if (!lines.Line1.isEmpty()) {
            if (controls.PresetOpenDialogFileName) {
                controls.PresetOpenDialogFileName(lines.Line1);
            }
            LoadCommandFile(lines.Line1, ReadSettingsHeadings[0], ReadSettingsHeadings[1],
                            ReadSettingsHeadings[2]);
        }
        return true;
    } catch (const std::exception&) {
        // Start-up stays silent: whatever was set before the failure stays set.
        return false;
    }
}

void TCommandList::WriteSettings(bool checkBox1Checked, bool checkBox2Checked) noexcept {
    try {
        WriteSettingsFile(settingsFileName_, currentFileName_, checkBox1Checked, checkBox2Checked);
    } catch (const std::exception&) {
        // Closing goes on; this run's settings are lost.
    }
}
