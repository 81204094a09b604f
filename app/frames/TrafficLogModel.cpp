/*
 * Keeps the frame log and offers it to views as a table, with the log itself allowed to run ahead
 * of what views know. Each change goes through Append, which compares the count of final frames
 * before and after, reports the new ones at once and starts a timer. When the timer fires, Flush
 * tells views of the waiting rows and then drops those over the budget. Rows up to shown_ match
 * the log's first frames, and that has to hold whenever a view asks for data.
 */
#include "app/frames/TrafficLogModel.h"

#include "exchange/func.h"

#include <QTextDocument>
#include <QTime>
#include <algorithm>

namespace {
// A lone block reaches views this soon after it arrives.
constexpr int FLUSH_DELAY_MS = 40;
// Batches follow each other no closer than this: each insertion makes a view lay out and
// repaint all it shows, and while a device streams that, not the rows, is what a shown
// log costs. Five times a second still looks live.
constexpr qint64 FLUSH_SPACING_MS = 200;
// A tool tip's line: 32 bytes as hex is as wide as a tool tip comfortably gets.
constexpr std::size_t TIP_LINE_BYTES = 32;
const QChar ELLIPSIS(0x2026);

// A block of exactly SHOWN_BYTES (96) bytes is shown whole; one of 97 is cut.
bool Long(const FrameLog::TFrame& frame, int column) {
    return (column == FrameLog::colHex || column == FrameLog::colText) &&
           frame.Bytes.size() > TTrafficLogModel::SHOWN_BYTES;
}
} // namespace

TTrafficLogModel::TTrafficLogModel(std::size_t budgetBytes, std::size_t fullRead, QObject* parent)
    : QAbstractTableModel(parent), log_(budgetBytes, fullRead) {
    // Gives sends a steadily rising time next to the time of day, which can jump when the system
    // clock is set.
    mono_.start();
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &TTrafficLogModel::Flush);
}

int TTrafficLogModel::rowCount(const QModelIndex& parent) const {
    // Tells of shown_ and not of the log's size: a view must not meet rows before beginInsertRows
    // has announced them.
    return parent.isValid() ? 0 : shown_;
}

int TTrafficLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FrameLog::COLUMN_COUNT;
}

QVariant TTrafficLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& frame = log_.At(static_cast<std::size_t>(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        if (Long(frame, index.column()))
            return ShortCell(frame, index.column());
        return QString::fromLatin1(FrameLog::CellText(frame, index.column()));
    // Gives the whole cell even where the displayed one is cut.
    case Qt::AccessibleTextRole:
        return QString::fromLatin1(FrameLog::CellText(frame, index.column()));
    case Qt::ToolTipRole:
        if (Long(frame, index.column()))
            return WholeCellTip(frame, index.column());
        return {};
    case Qt::AccessibleDescriptionRole:
        if (Long(frame, index.column()))
            return QStringLiteral("The first %1 of %2 bytes are shown; the tool tip holds all")
                .arg(SHOWN_BYTES)
                .arg(frame.Bytes.size());
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == FrameLog::colCount || index.column() == FrameLog::colSinceSend)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant TTrafficLogModel::ShortCell(const FrameLog::TFrame& frame, int column) {
    // The bytes are cut before they are formatted, so the cost of a cell does not grow with the
    // block.
    const std::string head = frame.Bytes.substr(0, SHOWN_BYTES);
    if (column == FrameLog::colText)
        return QString::fromLatin1(FrameLog::PrintableText(head)) + ELLIPSIS;
    return QString::fromLatin1(func::BytesToHex(head)) + ELLIPSIS;
}

// Plain text in lines of TIP_LINE_BYTES bytes, kept as it is (a tool tip would take text
// that looks like markup as markup).
QVariant TTrafficLogModel::WholeCellTip(const FrameLog::TFrame& frame, int column) {
    const std::string whole = FrameLog::CellText(frame, column);
    // Hex takes three characters a byte, a pair and a space. With single spaces between pairs, 100
    // bytes make 299 characters: three lines of 96, each losing its last space, and a fourth of
    // 11.
    const std::size_t lineChars = column == FrameLog::colHex ? 3 * TIP_LINE_BYTES : TIP_LINE_BYTES;
    QString lines;
    lines.reserve(static_cast<qsizetype>(whole.size() + whole.size() / lineChars + 1));
    for (std::size_t at = 0; at < whole.size(); at += lineChars) {
        if (at > 0)
            lines += QLatin1Char('\n');
        // A hex line's last pair keeps no space after it.
        std::string_view line = std::string_view(whole).substr(at, lineChars);
        if (column == FrameLog::colHex && line.size() == lineChars)
            line.remove_suffix(1);
        lines += QLatin1StringView(line.data(), static_cast<qsizetype>(line.size()));
    }
    return Qt::convertFromPlainText(lines, Qt::WhiteSpacePre);
}

QVariant TTrafficLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole &&
        section == FrameLog::colSinceSend)
        return SINCE_SEND_TIP;
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(FrameLog::ColumnHeading(section));
}

void TTrafficLogModel::AddSent(const QByteArray& bytes, const CrcPresets::TCrcPreset& preset) {
    Append([&] {
        // Both clocks are read when the block is added, not when a view shows it, so the batching
        // in Flush does not shift a frame's time.
        log_.AddSent(bytes.toStdString(), QTime::currentTime().msecsSinceStartOfDay(),
                     mono_.elapsed(), preset);
    });
}

void TTrafficLogModel::AddReceived(const QByteArray& bytes,
                                   const CrcPresets::TCrcPreset& unsentPreset,
                                   std::optional<std::int64_t> sinceSendMs) {
    Append([&] {
        log_.AddReceivedSince(bytes.toStdString(), QTime::currentTime().msecsSinceStartOfDay(),
                              sinceSendMs, unsentPreset);
    });
}

void TTrafficLogModel::EndReply() {
    Append([&] { log_.EndReply(); });
}

void TTrafficLogModel::SetRunEndsReplies(bool on) {
    Append([&] { log_.SetCallerEndsReplies(on); });
}

void TTrafficLogModel::Append(const std::function<void()>& change) {
    // Final frames are counted from the start of the log, dropped ones included, so n - Dropped()
    // gives the present row. With 10 dropped, 5 held and 1 pending the count is 14; a send that
    // settles the pending frame and is final itself makes it 16, and rows 4 and 5 are reported.
    // The change must not drop frames itself; that is left to Flush.
    const std::uint64_t before = FinalSoFar();
    change();
    const std::uint64_t after = FinalSoFar();
    for (std::uint64_t n = before; n < after; ++n) {
        const auto row = static_cast<std::size_t>(n - log_.Dropped());
        // A row already on show that has just got its mark.
        if (row < static_cast<std::size_t>(shown_)) {
            const QModelIndex cell = index(static_cast<int>(row), FrameLog::colCrc);
            emit dataChanged(cell, cell);
        }
        emit FrameFinal(log_.At(row));
    }
    // A timer already running is not started again, so a steady stream cannot keep putting the
    // flush off.
    if (log_.Size() > static_cast<std::size_t>(shown_) && !flushTimer_.isActive()) {
        // With the last flush 50 ms ago the wait is 200 - 50 = 150 ms; with 190 ms it would be 10,
        // which the minimum raises to 40. Before the first flush it is 40 as well.
        const qint64 spacing = lastFlush_.isValid() ? FLUSH_SPACING_MS - lastFlush_.elapsed() : 0;
        flushTimer_.start(static_cast<int>(std::max<qint64>(FLUSH_DELAY_MS, spacing)));
    }
}

void TTrafficLogModel::Flush() {
    flushTimer_.stop();
    lastFlush_.start();
    const int total = static_cast<int>(log_.Size());
    // Insertion comes before removal, so the views' rows match the log when the oldest go. With 10
    // rows shown, 15 in the log and 3 over budget, rows 10 to 14 are added, rows 0 to 2 removed,
    // and shown_ ends at 12.
    if (total > shown_) {
        beginInsertRows({}, shown_, total - 1);
        shown_ = total;
        endInsertRows();
    }
    if (const std::size_t excess = log_.Excess(); excess > 0) {
        beginRemoveRows({}, 0, static_cast<int>(excess) - 1);
        // The log has to change between the begin and end calls, with shown_ set before the end
        // call, because views may ask for the row count as soon as it is made.
        log_.DropOldest(excess);
        shown_ = static_cast<int>(log_.Size());
        endRemoveRows();
        emit DroppedChanged(log_.Dropped());
    }
}

void TTrafficLogModel::Clear() {
    // A reset, because all rows go at once. A flush timer still running later finds no new rows to
    // insert.
    beginResetModel();
    log_.Clear();
    shown_ = 0;
    endResetModel();
    emit DroppedChanged(0);
}
