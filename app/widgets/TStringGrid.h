// The command grid: a grid of text cells with a fixed heading row and column, edited in
// place with every typed change reaching its cell at once, and the keys of its cell
// editor handed to the same key handler as its own.
#pragma once

#include "app/files/TCommandGrid.h"
#include "platform/Types.h"

#include <QColor>
#include <QTableView>
#include <array>
#include <functional>
#include <vector>

class QKeyEvent;
class TStringGridModel;

class TStringGrid : public QTableView, public TCommandGrid {
    Q_OBJECT

public:
    static constexpr int COL_COUNT = 4;

    explicit TStringGrid(QWidget* parent = nullptr);
    ~TStringGrid() override;

    // Cells(col, row); row 0 and column 0 are the fixed headings while they are fixed.
    // Raise platform::Exception outside the grid.
    QString Cells(int col, int row) const override;
    void SetCells(int col, int row, const QString& text) override;
    int RowCount() const override;
    // A count below 1 counts as 1. Once the count leaves no row beside the fixed one, row 0
    // becomes an ordinary row for good (FixedRows 0).
    void SetRowCount(int rowCount) override;
    void SetRowMark(int row, TRowMark mark, const QString& why) override;
    TRowMark RowMark(int row) const override;
    // The colour a mark paints its row with; invalid for None.
    static QColor MarkColour(TRowMark mark);
    int ColCount() const { return COL_COUNT; }
    int FixedRows() const;
    int FixedCols() const { return 1; }

    // The focused cell.
    int Row() const;
    int Col() const;
    void SetCurrentCell(int col, int row);

    int ColWidths(int col) const;
    int DefaultRowHeight() const { return 15; }
    // Where the cell is drawn, in viewport coordinates; empty for a fixed cell.
    QRect CellRect(int col, int row) const;

    // Key codes as the key handler receives them: 13 for Enter / Return. A handler that
    // sets the code to 0 keeps the key from the grid.
    std::function<void(platform::WORD& key, Qt::KeyboardModifiers shift)> OnKeyDown;
    std::function<void()> OnDblClick;

    // Runs OnKeyDown for a key pressed in the grid or its cell editor; true when the key
    // is used up.
    bool KeyDown(QKeyEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void updateGeometries() override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void CheckCell(int col, int row) const;
    void ApplyFixedRows();
    void KeepCurrentCell();
    void FitLastColumn();

    TStringGridModel* model_;
    bool fitting_ = false;
};
