// The command grid: fixed heading row and column, row count, in-place editing that reaches
// the cell at every keystroke, and the key handler shared with the cell editor.
#include "app/widgets/TStringGrid.h"
#include "platform/Exception.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <vector>

namespace {

struct KeySeen {
    platform::WORD Key;
    Qt::KeyboardModifiers Shift;
};

} // namespace

class TStringGridTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TStringGrid> grid_;
    std::vector<KeySeen> keys_;

    QLineEdit* Editor() const { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }

private slots:
    void init() {
        grid_ = std::make_unique<TStringGrid>();
        grid_->resize(760, 300);
        grid_->OnKeyDown = [this](platform::WORD& key, Qt::KeyboardModifiers shift) {
            keys_.push_back({key, shift});
        };
        keys_.clear();
        grid_->show();
        QVERIFY(QTest::qWaitForWindowActive(grid_.get()));
        grid_->setFocus();
    }

    void cleanup() { grid_.reset(); }

    void startsAsLaidOut() {
        QCOMPARE(grid_->ColCount(), 4);
        QCOMPARE(grid_->RowCount(), 2);
        QCOMPARE(grid_->FixedRows(), 1);
        QCOMPARE(grid_->FixedCols(), 1);
        for (auto [col, width] : {std::pair{0, 16}, {1, 468}, {2, 126}})
            QCOMPARE(grid_->ColWidths(col), width);
        // The last column, laid out 74 wide, takes the spare width.
        QCOMPARE(grid_->ColWidths(3), grid_->viewport()->width() - 468 - 126);
        grid_->resize(600, 300);
        QTRY_COMPARE(grid_->ColWidths(3), 74);
        QTRY_VERIFY(grid_->horizontalScrollBar()->isVisible());
        QCOMPARE(grid_->rowHeight(0), 15);
        QCOMPARE(grid_->horizontalHeader()->height(), 15);
        QCOMPARE(grid_->Row(), 1);
        QCOMPARE(grid_->Col(), 1);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 4; ++col)
                QCOMPARE(grid_->Cells(col, row), QString());
    }

    // Headings live in the fixed row and column, which stay put when the rows scroll.
    void fixedCellsAreHeadings() {
        grid_->SetRowCount(200);
        grid_->SetCells(1, 0, QStringLiteral("Command "));
        grid_->SetCells(0, 5, QStringLiteral(">"));
        grid_->SetCells(3, 7, QStringLiteral("x"));
        QCOMPARE(grid_->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Command "));
        QCOMPARE(grid_->model()->headerData(4, Qt::Vertical).toString(), QStringLiteral(">"));
        QCOMPARE(grid_->model()->index(6, 2).data().toString(), QStringLiteral("x"));
        QVERIFY(grid_->CellRect(0, 1).isEmpty());
        QVERIFY(grid_->CellRect(1, 0).isEmpty());
        grid_->scrollToBottom();
        QVERIFY(grid_->horizontalHeader()->isVisible());
        QCOMPARE(grid_->Cells(1, 0), QStringLiteral("Command "));
    }

    void outsideTheGridRaises() {
        for (auto [col, row] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 2}}) {
            QVERIFY_THROWS_EXCEPTION(platform::Exception, grid_->Cells(col, row));
            QVERIFY_THROWS_EXCEPTION(platform::Exception, grid_->SetCells(col, row, "x"));
        }
    }

    void rowCountAndTheFixedRow() {
        grid_->SetRowCount(5);
        grid_->SetCells(1, 4, QStringLiteral("four"));
        grid_->SetCells(1, 1, QStringLiteral("one"));
        grid_->SetCurrentCell(1, 4);
        QCOMPARE(grid_->FixedRows(), 1);

        grid_->SetRowCount(3); // the focused row went away: the grid keeps a focused cell
        QCOMPARE(grid_->RowCount(), 3);
        QVERIFY(grid_->Row() >= 1 && grid_->Row() < 3);
        QCOMPARE(grid_->Cells(1, 1), QStringLiteral("one"));
        grid_->SetRowCount(5);
        QCOMPARE(grid_->Cells(1, 4), QString()); // rows that left took their text

        // One row leaves no room for a fixed one: row 0 becomes ordinary, for good.
        grid_->SetCells(1, 0, QStringLiteral("Command text"));
        grid_->SetRowCount(0);
        QCOMPARE(grid_->RowCount(), 1);
        QCOMPARE(grid_->FixedRows(), 0);
        QCOMPARE(grid_->Row(), 0);
        QVERIFY(grid_->horizontalHeader()->isHidden());
        QCOMPARE(grid_->Cells(1, 0), QStringLiteral("Command text"));
        QVERIFY(!grid_->CellRect(1, 0).isEmpty());
        grid_->SetRowCount(4);
        QCOMPARE(grid_->FixedRows(), 0);
        QCOMPARE(grid_->RowCount(), 4);
        QCOMPARE(grid_->Cells(1, 0), QStringLiteral("Command text"));

        // ...and editable in place like any other.
        grid_->SetCurrentCell(1, 0);
        QTest::keyClick(grid_.get(), Qt::Key_F2);
        QVERIFY(Editor());
        QTest::keyClick(Editor(), Qt::Key_End);
        QTest::keyClicks(Editor(), QStringLiteral("!"));
        QCOMPARE(grid_->Cells(1, 0), QStringLiteral("Command text!"));
    }

    // Every keystroke reaches the cell, without moving the caret or waiting for a commit.
    void editingReachesTheCellAtOnce() {
        grid_->SetCells(1, 1, QStringLiteral("0103"));
        grid_->SetCurrentCell(1, 1);
        QTest::keyClick(grid_.get(), Qt::Key_F2);
        QLineEdit* editor = Editor();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("0103"));
        QTest::keyClick(editor, Qt::Key_Home);
        QTest::keyClick(editor, Qt::Key_Right);
        QTest::keyClick(editor, Qt::Key_Right);
        QTest::keyClick(editor, Qt::Key_Space);
        QCOMPARE(grid_->Cells(1, 1), QStringLiteral("01 03"));
        QCOMPARE(editor->cursorPosition(), 3);
        QTest::keyClick(editor, Qt::Key_Backspace);
        QCOMPARE(grid_->Cells(1, 1), QStringLiteral("0103"));
        QTest::keyClicks(editor, QStringLiteral("-"));
        QCOMPARE(grid_->Cells(1, 1), QStringLiteral("01-03"));
        QCOMPARE(Editor(), editor); // still editing

        // Typing on a cell opens the editor with that key.
        QTest::keyClick(editor, Qt::Key_Escape);
        grid_->SetCurrentCell(2, 1);
        QTest::keyClicks(grid_.get(), QStringLiteral("7"));
        QVERIFY(Editor());
        QTest::keyClicks(Editor(), QStringLiteral("8"));
        QCOMPARE(grid_->Cells(2, 1), QStringLiteral("78"));
    }

    // The editor's keys go to the grid's key handler; Enter with any modifier reaches it and
    // does nothing else.
    void editorKeysReachTheHandler() {
        grid_->SetCurrentCell(1, 1);
        QTest::keyClick(grid_.get(), Qt::Key_F2);
        QLineEdit* editor = Editor();
        QVERIFY(editor);
        keys_.clear();
        QTest::keyClick(editor, Qt::Key_A);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(editor, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        // The modifier keys themselves come as 16 (Shift), 17 (Ctrl), 18 (Alt).
        std::erase_if(keys_, [](const KeySeen& seen) { return seen.Key >= 16 && seen.Key <= 18; });
        QCOMPARE(keys_.size(), std::size_t{3});
        QCOMPARE(keys_[0].Key, platform::WORD{65});
        QCOMPARE(keys_[1].Key, platform::WORD{13});
        QVERIFY(keys_[1].Shift.testFlags(Qt::ControlModifier | Qt::AltModifier));
        QCOMPARE(keys_[2].Key, platform::WORD{13});
        QVERIFY(keys_[2].Shift.testFlag(Qt::ShiftModifier));
        QCOMPARE(Editor(), editor);
        QCOMPARE(grid_->Row(), 1);
        QCOMPARE(grid_->Cells(1, 1), QStringLiteral("a"));

        // In the grid itself too; a handler that clears the key keeps it from the grid.
        QTest::keyClick(editor, Qt::Key_Escape);
        grid_->SetRowCount(4);
        grid_->SetCurrentCell(1, 1);
        keys_.clear();
        QTest::keyClick(grid_.get(), Qt::Key_Down);
        QCOMPARE(grid_->Row(), 2);
        grid_->OnKeyDown = [this](platform::WORD& key, Qt::KeyboardModifiers shift) {
            keys_.push_back({key, shift});
            key = 0;
        };
        QTest::keyClick(grid_.get(), Qt::Key_Down);
        QCOMPARE(grid_->Row(), 2);
        QCOMPARE(keys_.size(), std::size_t{2});
        QCOMPARE(keys_[1].Key, platform::WORD{40});
    }

    void doubleClickFocusesTheCellFirst() {
        grid_->SetRowCount(4);
        int clicks = 0;
        int rowSeen = -1;
        grid_->OnDblClick = [&] {
            ++clicks;
            rowSeen = grid_->Row();
        };
        QTest::mouseDClick(grid_->viewport(), Qt::LeftButton, {}, grid_->CellRect(2, 3).center());
        QCOMPARE(clicks, 1);
        QCOMPARE(rowSeen, 3);
        QCOMPARE(grid_->Col(), 2);
        QVERIFY(!Editor()); // a double click does not open the editor
    }

    void rangeSelectAndColumnSizing() {
        grid_->SetRowCount(5);
        QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, grid_->CellRect(1, 1).center());
        QTest::mouseClick(grid_->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          grid_->CellRect(3, 3).center());
        QCOMPARE(grid_->selectionModel()->selectedIndexes().size(), 9);

        // Drag the border between columns 2 and 3 twenty pixels to the right.
        QHeaderView* header = grid_->horizontalHeader();
        const int border = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
        const int middle = header->height() / 2;
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(border, middle));
        QMouseEvent move(QEvent::MouseMove, QPointF(border + 20, middle),
                         header->viewport()->mapToGlobal(QPointF(border + 20, middle)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &move);
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(border + 20, middle));
        QCOMPARE(grid_->ColWidths(2), 146);
    }
};

QTEST_MAIN(TStringGridTest)
#include "TStringGrid_test.moc"
