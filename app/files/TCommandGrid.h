// What the command-list logic needs of the window's string grid; the window's grid class
// implements it. Columns and rows count from 0; row 0 and column 0 are the headings.
#pragma once

#include <QString>

// How a row fared when the list was run against the device.
enum class TRowMark { None, Pass, Fail, NoExpectation };

class TCommandGrid {
public:
    virtual ~TCommandGrid() = default;

    virtual QString Cells(int col, int row) const = 0;
    virtual void SetCells(int col, int row, const QString& text) = 0;
    virtual int RowCount() const = 0;
    // Rows beyond the new count are no longer part of the grid. A count of 1 leaves no
    // room for a fixed heading row: row 0 then becomes an ordinary editable row and stays
    // so for the rest of the run, also when the count grows again.
    virtual void SetRowCount(int rowCount) = 0;
    // Marks the row (1 and up) by colour and by the text of its heading cell, with why
    // as its tool tip; None takes the mark away.
    virtual void SetRowMark(int row, TRowMark mark, const QString& why) = 0;
    virtual TRowMark RowMark(int row) const = 0;
};
