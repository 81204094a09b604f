/*
 * Shows and edits a four-column table of strings kept in TStringGridModel. Stored rows and columns
 * count the fixed ones, while Qt's view indexes start after them, so view row r is stored row r +
 * FixedRows() and view column c is stored column c + 1. Writes by the program pass CheckCell and
 * reach SetCell, whose signals refresh the view; typing reaches the same SetCell through the line
 * editor and setData. Key presses from the grid and from its editor meet in KeyDown, where
 * OnKeyDown may use them up before Qt acts on them.
 */
#include "app/widgets/TStringGrid.h"

#include "platform/Exception.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <algorithm>
#include <limits>

// All cells, fixed ones included; the view shows columns 1-3 and the rows below the fixed
// row, the headers show the fixed row and column.
class TStringGridModel : public QAbstractTableModel {
public:
    using Row = std::array<QString, TStringGrid::COL_COUNT>;

    // Starts with one fixed and one ordinary row. marks_ starts with two entries as well: both
    // vectors are indexed by stored row and must keep the same length.
    explicit TStringGridModel(QObject* parent) : QAbstractTableModel(parent), cells_(2) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(cells_.size()) - fixedRows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : TStringGrid::COL_COUNT - 1;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        // MarkData answers only for the background and tooltip roles, so a marked row still falls
        // through to its text for the display and edit roles.
        if (const QVariant mark = MarkData(index.row() + fixedRows_, role); mark.isValid())
            return mark;
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        return Cell(index.column() + 1, index.row() + fixedRows_);
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || role != Qt::EditRole)
            return false;
        SetCell(index.column() + 1, index.row() + fixedRows_, value.toString());
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // The row heading takes the same colour and tooltip as the cells beside it, so a mark
        // spans the whole row.
        if (orientation == Qt::Vertical)
            if (const QVariant mark = MarkData(section + fixedRows_, role); mark.isValid())
                return mark;
        if (role != Qt::DisplayRole)
            return {};
        // Once the fixed row is gone, row 0 is drawn as an ordinary row, so the column headings
        // turn blank instead of repeating it.
        if (orientation == Qt::Horizontal)
            return fixedRows_ > 0 ? Cell(section + 1, 0) : QString();
        return Cell(0, section + fixedRows_);
    }

    // Callers keep col and row in range, as TStringGrid does through CheckCell. The reference must
    // not be held across SetAllRows, which may move the rows in memory.
    const QString& Cell(int col, int row) const { return cells_[row][col]; }
    // The signal depends on where the cell is drawn: column 0 in the vertical header, a fixed row
    // in the horizontal one, the rest in the body. With one fixed row, column 2 of row 3 is view
    // column 1 of view row 2. The corner cell is stored without a signal, since neither header
    // shows it.
    void SetCell(int col, int row, const QString& text) {
        cells_[row][col] = text;
        if (col == 0) {
            if (row >= fixedRows_)
                emit headerDataChanged(Qt::Vertical, row - fixedRows_, row - fixedRows_);
        } else if (row < fixedRows_) {
            emit headerDataChanged(Qt::Horizontal, col - 1, col - 1);
        } else {
            const QModelIndex at = index(row - fixedRows_, col - 1);
            emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
        }
    }
    int AllRows() const { return static_cast<int>(cells_.size()); }
    int FixedRows() const { return fixedRows_; }

    TRowMark Mark(int row) const { return marks_[row].Mark; }
    void SetMark(int row, TRowMark mark, const QString& why) {
        marks_[row] = {mark, why};
        // A fixed row has no view row to refresh; its number would come out as -1. The mark is
        // still stored and shows if the row later becomes an ordinary one.
        if (row < fixedRows_)
            return;
        emit headerDataChanged(Qt::Vertical, row - fixedRows_, row - fixedRows_);
        emit dataChanged(index(row - fixedRows_, 0),
                         index(row - fixedRows_, TStringGrid::COL_COUNT - 2),
                         {Qt::BackgroundRole, Qt::ToolTipRole});
    }

    // Qt wants the first and last view row affected, announced before the vectors change. With one
    // fixed row, going from 5 rows to 3 removes view rows 2 to 3, and going from 3 to 5 inserts
    // view rows 2 to 3. The caller makes sure that rows exceeds the fixed rows, or the range would
    // reach the fixed row.
    void SetAllRows(int rows) {
        const int old = AllRows();
        if (rows < old) {
            beginRemoveRows({}, rows - fixedRows_, old - fixedRows_ - 1);
            cells_.resize(rows);
            marks_.resize(rows);
            endRemoveRows();
        } else if (rows > old) {
            beginInsertRows({}, old - fixedRows_, rows - fixedRows_ - 1);
            cells_.resize(rows);
            marks_.resize(rows);
            endInsertRows();
        }
    }
    // Each stored row changes its view row number at once, hence a full reset. The reset also
    // drops the view's current index and ends persistent indexes, so the caller has to pick a
    // current cell again.
    void DropFixedRow() {
        beginResetModel();
        fixedRows_ = 0;
        endResetModel();
    }

private:
    struct TMarkOf {
        TRowMark Mark = TRowMark::None;
        QString Why;
    };

    // The row's mark in a role that shows it; invalid otherwise.
    QVariant MarkData(int row, int role) const {
        const TMarkOf& mark = marks_[row];
        if (mark.Mark == TRowMark::None)
            return {};
        if (role == Qt::BackgroundRole)
            return TStringGrid::MarkColour(mark.Mark);
        if (role == Qt::ToolTipRole)
            return mark.Why;
        return {};
    }

    std::vector<Row> cells_;
    std::vector<TMarkOf> marks_ = std::vector<TMarkOf>(2);
    int fixedRows_ = 1;
};

namespace {

// The in-place editor: writes every change to its cell as it is typed, and hands its key
// presses to the grid's key handler first.
class TInplaceEditDelegate : public QStyledItemDelegate {
public:
    explicit TInplaceEditDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        editor->setMaxLength(std::numeric_limits<int>::max()); // a cell has no length limit
        // A persistent index follows its cell when rows are inserted or removed above it and turns
        // invalid when its own row goes, so late typing cannot land in another row.
        QPersistentModelIndex cell(index);
        auto* model = const_cast<QAbstractItemModel*>(index.model());
        QObject::connect(editor, &QLineEdit::textChanged, editor,
                         [model, cell](const QString& text) {
                             // Comparing first keeps setEditorData's initial setText from being
                             // written back as if it were an edit, with a needless dataChanged.
                             if (cell.isValid() && model->data(cell, Qt::EditRole) != text)
                                 model->setData(cell, text, Qt::EditRole);
                         });
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        // The cell already holds what was typed; setting it again would move the caret.
        auto* line = static_cast<QLineEdit*>(editor);
        const QString text = index.data(Qt::EditRole).toString();
        if (line->text() != text)
            line->setText(text);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
    }

protected:
    // The view installs the delegate as an event filter on the editor, so a key press arrives here
    // before the line edit sees it. Returning true ends it here; anything else goes on to Qt's own
    // handling, such as Escape closing the editor.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Enter belongs to the handler alone: staging moves the focus away, which
            // closes the editor; it must not also commit and move on.
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (grid_->KeyDown(key) || enter)
                return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TStringGrid* grid_;
};

// The columns' laid-out widths; the last one is also the least it shrinks to.
constexpr int LAID_OUT_WIDTHS[] = {468, 126, 74};

// Turns a Qt key into the numeric code OnKeyDown expects. Both Enter keys give 13, and Shift+Tab,
// which Qt reports as Backtab, gives 9 like Tab, leaving the modifiers to tell them apart. A
// result of 0 means the handler is not called at all.
platform::WORD VirtualKey(const QKeyEvent* event) {
    const int key = event->key();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    default:
        break;
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return static_cast<platform::WORD>(key); // the same codes
    // Function keys are consecutive in both numberings, so F5 becomes 112 + 4 = 116.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<platform::WORD>(112 + (key - Qt::Key_F1));
    return 0; // a key with no code of its own
}

} // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), model_(new TStringGridModel(this)) {
    setModel(model_);
    // The view does not take ownership of a delegate; the grid passed as its parent is what
    // deletes it, as it does the model.
    setItemDelegate(new TInplaceEditDelegate(this));
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Typing or F2 opens the editor; a double click is the staging gesture, and a click
    // waiting to become an edit would take the focus back from "Run" after it.
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    setShowGrid(true);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);

    QHeaderView* columns = horizontalHeader();
    // Lowered before any size is set, because a style's own minimum could be larger than the
    // 15-pixel rows.
    columns->setMinimumSectionSize(1);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setFixedHeight(DefaultRowHeight());
    static constexpr int widths[COL_COUNT] = {16, LAID_OUT_WIDTHS[0], LAID_OUT_WIDTHS[1],
                                              LAID_OUT_WIDTHS[2]};
    // Stored column 1 is header section 0; column 0 is the vertical header and gets its width
    // further down.
    for (int col = 1; col < COL_COUNT; ++col)
        columns->resizeSection(col - 1, widths[col]);

    QHeaderView* rows = verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(DefaultRowHeight());
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setHighlightSections(false);
    rows->setFixedWidth(widths[0]);

    // Needs the model in place: the one ordinary row it starts with gives the grid a current cell
    // from the outset.
    KeepCurrentCell();
}

TStringGrid::~TStringGrid() = default;

// The range covers fixed cells too, since the headings are read and written through the same
// calls. Methods that need an ordinary cell test for that separately.
void TStringGrid::CheckCell(int col, int row) const {
    if (col < 0 || col >= COL_COUNT || row < 0 || row >= RowCount())
        throw platform::Exception("Grid index out of range");
}

QString TStringGrid::Cells(int col, int row) const {
    CheckCell(col, row);
    return model_->Cell(col, row);
}

void TStringGrid::SetCells(int col, int row, const QString& text) {
    CheckCell(col, row);
    model_->SetCell(col, row, text);
}

int TStringGrid::RowCount() const {
    return model_->AllRows();
}

int TStringGrid::FixedRows() const {
    return model_->FixedRows();
}

// SetRowCount(0) on a new grid becomes 1, which is not more than the one fixed row, so that row is
// made ordinary, the column header is hidden and then the second row is removed. Dropping the
// fixed row first lets SetAllRows count view rows with the new offset and leaves row 0 visible.
void TStringGrid::SetRowCount(int rowCount) {
    rowCount = std::max(rowCount, 1);
    if (rowCount <= model_->FixedRows()) {
        // A grid cannot have as many fixed rows as rows.
        model_->DropFixedRow();
        ApplyFixedRows();
    }
    model_->SetAllRows(rowCount);
    KeepCurrentCell();
}

void TStringGrid::SetRowMark(int row, TRowMark mark, const QString& why) {
    CheckCell(0, row);
    model_->SetMark(row, mark, why);
    // The heading cell says it in words, for whoever does not see the colour.
    static const QString texts[] = {QString(), QStringLiteral("pass"), QStringLiteral("fail"),
                                    QStringLiteral("no expectation")};
    // Indexed by the enumerator's value, so the order of texts must follow TRowMark. Marking a row
    // replaces whatever its heading cell held, and None blanks it.
    model_->SetCell(0, row, texts[static_cast<int>(mark)]);
}

TRowMark TStringGrid::RowMark(int row) const {
    CheckCell(0, row);
    return model_->Mark(row);
}

QColor TStringGrid::MarkColour(TRowMark mark) {
    switch (mark) {
    case TRowMark::Pass:
        return {200, 240, 200};
    case TRowMark::Fail:
        return {255, 200, 200};
    case TRowMark::NoExpectation:
        return {225, 225, 235};
    case TRowMark::None:
        break;
    }
    return {};
}

void TStringGrid::ApplyFixedRows() {
    horizontalHeader()->setVisible(model_->FixedRows() > 0);
}

// Acts only when no cell is current, so a focus that Qt has already moved to a surviving row stays
// there.
void TStringGrid::KeepCurrentCell() {
    // A string grid always has a focused cell; removing rows must not leave it without.
    if (!currentIndex().isValid() && model_->rowCount() > 0)
        setCurrentIndex(model_->index(std::min(model_->rowCount() - 1, 0), 0));
}

// Without a current cell the answer is the first ordinary row, so callers get a usable row number
// as long as one exists.
int TStringGrid::Row() const {
    const QModelIndex current = currentIndex();
    return (current.isValid() ? current.row() : 0) + model_->FixedRows();
}

int TStringGrid::Col() const {
    const QModelIndex current = currentIndex();
    return (current.isValid() ? current.column() : 0) + FixedCols();
}

// A fixed cell raises the same exception as one outside the grid, because it has no view index and
// cannot take the focus.
void TStringGrid::SetCurrentCell(int col, int row) {
    CheckCell(col, row);
    if (col < FixedCols() || row < model_->FixedRows())
        throw platform::Exception("Grid index out of range");
    setCurrentIndex(model_->index(row - model_->FixedRows(), col - FixedCols()));
}

// Column 0 is the vertical header, so its width comes from there; the others are view columns
// numbered one lower.
int TStringGrid::ColWidths(int col) const {
    if (col < 0 || col >= COL_COUNT)
        throw platform::Exception("Grid index out of range");
    return col == 0 ? verticalHeader()->width() : columnWidth(col - 1);
}

QRect TStringGrid::CellRect(int col, int row) const {
    CheckCell(col, row);
    if (col < FixedCols() || row < model_->FixedRows())
        return {};
    return visualRect(model_->index(row - model_->FixedRows(), col - FixedCols()));
}

// The handler gets the code by reference and sets it to 0 to use the key up, which is why key is
// tested again after the call. Keys without a code return false before it, so 0 afterwards can
// only come from the handler.
bool TStringGrid::KeyDown(QKeyEvent* event) {
    platform::WORD key = VirtualKey(event);
    if (key == 0 || !OnKeyDown)
        return false;
    OnKeyDown(key, event->modifiers());
    return key == 0;
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
    if (KeyDown(event))
        return;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter is the handler's: no activation, no editing.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// The last column is fitted first so that the base class works out the scroll bars from the final
// widths.
void TStringGrid::updateGeometries() {
    FitLastColumn();
    QTableView::updateGeometries();
}

void TStringGrid::FitLastColumn() {
    // The last column takes the spare width, so that the rows never scroll sideways
    // for want of a few pixels (a vertical scroll bar appearing takes them from it).
    if (fitting_)
        return;
    // Resizing a section can bring Qt back into updateGeometries; the flag stops that inner call
    // from starting another fit.
    fitting_ = true;
    QHeaderView* columns = horizontalHeader();
    const int last = COL_COUNT - 2;
    int others = 0;
    for (int col = 0; col < last; ++col)
        others += columns->sectionSize(col);
    // With the first two columns at 468 and 126, a 700-pixel viewport leaves 106 for the last one.
    // At 600 only 6 would be left, so it stays at 74 and the view scrolls sideways.
    const int width = std::max(LAID_OUT_WIDTHS[last], viewport()->width() - others);
    if (columns->sectionSize(last) != width)
        columns->resizeSection(last, width);
    fitting_ = false;
}

// Qt handles the click first, so its selection and signals are done before OnDblClick runs, which
// may move the focus elsewhere.
void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (OnDblClick)
        OnDblClick();
}
