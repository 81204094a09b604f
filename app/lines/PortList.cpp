#include "app/lines/PortList.h"

#include "app/files/TextCodec.h"
#include "app/widgets/PlainText.h"
#include "platform/Ports.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStyledItemDelegate>

namespace {

constexpr int DESCRIPTION_ROLE = Qt::UserRole + 1;

// Port names are bytes, shown as the port box shows any text.
QString FromBytes(const std::string& bytes) {
    return BytesToGridText(QByteArray::fromStdString(bytes));
}

// Entries read "name   description"; the item's own text stays the bare name, which is
// what choosing it puts in the box.
class TPortEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QString Shown(const QModelIndex& index) {
        const QString description = index.data(DESCRIPTION_ROLE).toString();
        const QString name = index.data(Qt::DisplayRole).toString();
        return description.isEmpty() ? name : name + QStringLiteral("   ") + description;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = Shown(index);
    }
};

} // namespace

TPortList::TPortList(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new TPortEntryDelegate(this));
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) {
        setToolTip(PlainTip(text));
        if (!lineEdit()->hasFocus())
            lineEdit()->end(false);
    });
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this] { view()->setMinimumWidth(view()->sizeHintForColumn(0)); });
}

void TPortList::Refresh() {
    const QString text = currentText();
    // The box keeps its text, also when reading the list stops part-way.
    const auto keepText = qScopeGuard([&] {
        setCurrentIndex(-1);
        setEditText(text);
    });
    clear();
    int widest = 0;
    const QFontMetrics metrics(view()->font());
    for (const platform::PortEntry& entry : platform::EnumerateSerialPortEntries()) {
        const QString name = FromBytes(entry.Name);
        addItem(name);
        const int row = count() - 1;
        setItemData(row, FromBytes(entry.Description), DESCRIPTION_ROLE);
        const QString shown = TPortEntryDelegate::Shown(model()->index(row, 0));
        setItemData(row, shown, Qt::AccessibleTextRole);
        setItemData(row, PlainTip(shown), Qt::ToolTipRole);
        widest = std::max(widest, metrics.horizontalAdvance(shown));
    }
    // Room for the text's margins and a scroll bar.
    view()->setMinimumWidth(widest + 40);
}

void TPortList::showPopup() {
    Refresh();
    QComboBox::showPopup();
}
