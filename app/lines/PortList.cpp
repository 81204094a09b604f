#include "app/lines/PortList.h"

#include "app/files/TextCodec.h"
#include "platform/Ports.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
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

TPortList::TPortList(QComboBox* box) : QObject(box), box_(box) {
    box_->setItemDelegate(new TPortEntryDelegate(box_));
    box_->installEventFilter(this);
}

void TPortList::Refresh() {
    const QString text = box_->currentText();
    box_->clear();
    int widest = 0;
    const QFontMetrics metrics(box_->view()->font());
    for (const platform::PortEntry& entry : platform::EnumerateSerialPortEntries()) {
        const QString name = FromBytes(entry.Name);
        box_->addItem(name);
        const int row = box_->count() - 1;
        box_->setItemData(row, FromBytes(entry.Description), DESCRIPTION_ROLE);
        const QString shown = TPortEntryDelegate::Shown(box_->model()->index(row, 0));
        box_->setItemData(row, shown, Qt::AccessibleTextRole);
        box_->setItemData(row, shown, Qt::ToolTipRole);
        widest = std::max(widest, metrics.horizontalAdvance(shown));
    }
    // Room for the text's margins and a scroll bar.
    box_->view()->setMinimumWidth(widest + 40);
    box_->setCurrentIndex(-1);
    box_->setEditText(text);
}

bool TPortList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_) {
        bool opens = false;
        if (event->type() == QEvent::MouseButtonPress)
            opens = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            opens = key->key() == Qt::Key_F4 ||
                    ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) &&
                     (key->modifiers() & Qt::AltModifier));
        }
        // Read before the list is shown, so that it shows the machine as it is now.
        if (opens)
            Refresh();
    }
    return QObject::eventFilter(watched, event);
}
