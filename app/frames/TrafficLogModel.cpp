#include "app/frames/TrafficLogModel.h"

#include <QTime>

namespace {
// Often enough to look live, seldom enough that a million rows cost a view little.
constexpr int FLUSH_DELAY_MS = 40;
} // namespace

TTrafficLogModel::TTrafficLogModel(std::size_t budgetBytes, QObject* parent)
    : QAbstractTableModel(parent), log_(budgetBytes) {
    mono_.start();
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(FLUSH_DELAY_MS);
    connect(&flushTimer_, &QTimer::timeout, this, &TTrafficLogModel::Flush);
}

int TTrafficLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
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
    emit FrameAdded(add());
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void TTrafficLogModel::Flush() {
    flushTimer_.stop();
    const int total = static_cast<int>(log_.Size());
    if (total > shown_) {
        beginInsertRows({}, shown_, total - 1);
        shown_ = total;
        endInsertRows();
    }
    if (const std::size_t excess = log_.Excess(); excess > 0) {
        beginRemoveRows({}, 0, static_cast<int>(excess) - 1);
        log_.DropOldest(excess);
        shown_ = static_cast<int>(log_.Size());
        endRemoveRows();
        emit DroppedChanged(log_.Dropped());
    }
}

void TTrafficLogModel::Clear() {
    beginResetModel();
    log_.Clear();
    shown_ = 0;
    endResetModel();
    emit DroppedChanged(0);
}
