#include "app/frames/TrafficLogModel.h"

#include <QTime>

TTrafficLogModel::TTrafficLogModel(std::size_t budgetBytes, QObject* parent)
    : QAbstractTableModel(parent), log_(budgetBytes) {
    mono_.start();
}

int TTrafficLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(log_.Size());
}

int TTrafficLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Frames::COLUMN_COUNT;
}

QVariant TTrafficLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& frame = log_.At(static_cast<std::size_t>(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromLatin1(Frames::CellText(frame, index.column()));
    case Qt::TextAlignmentRole:
        if (index.column() == Frames::colCount || index.column() == Frames::colSinceSend)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant TTrafficLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(Frames::ColumnHeading(section));
}

void TTrafficLogModel::AddSent(const QByteArray& bytes) {
    Append([&]() -> const Frames::TFrame& {
        return log_.AddSent(bytes.toStdString(), QTime::currentTime().msecsSinceStartOfDay(),
                            mono_.elapsed());
    });
}

void TTrafficLogModel::AddReceived(const QByteArray& bytes, const CrcPresets::TCrcPreset& preset) {
    Append([&]() -> const Frames::TFrame& {
        return log_.AddReceived(bytes.toStdString(), QTime::currentTime().msecsSinceStartOfDay(),
                                mono_.elapsed(), preset);
    });
}

void TTrafficLogModel::Append(const std::function<const Frames::TFrame&()>& add) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    const Frames::TFrame& frame = add();
    endInsertRows();
    emit FrameAdded(frame);
    if (const std::size_t excess = log_.Excess(); excess > 0) {
        beginRemoveRows({}, 0, static_cast<int>(excess) - 1);
        log_.DropOldest(excess);
        endRemoveRows();
        emit DroppedChanged(log_.Dropped());
    }
}

void TTrafficLogModel::Clear() {
    beginResetModel();
    log_.Clear();
    endResetModel();
    emit DroppedChanged(0);
}
