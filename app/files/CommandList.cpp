/*
 * Moves a command file between disk and grid and remembers which file is in use. The two ways to
 * load differ only in their headings and in ignoring an empty dialog name. A save takes its name
 * and mark flag from the last load that succeeded.
 */
#include "app/files/CommandList.h"

#include "app/files/CommandFile.h"

TCommandList::TCommandList(TCommandGrid& grid) : grid_(grid) {}

void TCommandList::LoadCommandFile(const QString& fileName, const QString& heading1,
                                   const QString& heading2, const QString& heading3) {
    // Emptied before the read, because a raise there skips the assignment below.
    listBox1_.clear();
    bool bom = false;
    listBox1_ = ReadCommandFile(fileName, &bom);
    const auto lineCount = static_cast<int>(listBox1_.size());
    // Row 0 holds the headings, so three lines need four rows.
    grid_.SetRowCount(lineCount + 1);
    for (int i = 0; i < lineCount; ++i) {
        grid_.SetCells(1, i + 1, listBox1_[i]);
    }
    grid_.SetCells(1, 0, heading1);
    grid_.SetCells(2, 0, heading2);
    grid_.SetCells(3, 0, heading3);
    // Reached only when the read succeeded: after a failed load, a save still goes to the former
    // file with its own mark flag.
    currentFileName_ = fileName;
    bom_ = bom;
}

void TCommandList::StartUpFileChosen(const QString& fileName) {
    LoadCommandFile(fileName, StartUpHeadings[0], StartUpHeadings[1], StartUpHeadings[2]);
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
    WriteCommandFile(currentFileName_, listBox1_, bom_);
}
