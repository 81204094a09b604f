// The traffic log as a table model: one row per frame of a FrameLog::TFrameLog, its cells
// formatted only when a view asks for them, bounded by the log's memory budget. New frames
// reach views in batches (see Flush). A long block's hex and text cells show its first
// SHOWN_BYTES bytes and an ellipsis; the cell's tool tip and accessible text hold all of
// it, as do the capture and the saved log.
#pragma once

#include "exchange/FrameLog.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

class TTrafficLogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr std::size_t DEFAULT_BUDGET = 64u << 20;
    // More than the widest hex column shows on a wide screen. A view lays out and elides
    // every visible cell on each paint: a 2,048-byte block's 6 KiB of hex, twenty rows at a
    // time, cost several times what the rest of the window does while a device streams.
    static constexpr std::size_t SHOWN_BYTES = 96;
    // What "Since send (ms)" measures, for its heading's tool tip.
    static inline const QString SINCE_SEND_TIP = QStringLiteral(
        "The device's time: from the end of the write of the send this block answers (the "
        "port has taken its last byte) to this block's first byte as the port read it. A "
        "block reaches the window only after the read interval (100 ms) has passed with no "
        "new byte; that wait is not in this time.");

    // fullRead: the most bytes the port hands over as one block.
    TTrafficLogModel(std::size_t budgetBytes, std::size_t fullRead, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // preset: what the command was staged with; it judges the reply. unsentPreset judges
    // blocks that come before any send. sinceSendMs: the device's time, from the end of the
    // write of the send the block answers to the block's first byte; none when it answers
    // none.
    void AddSent(const QByteArray& bytes, const CrcPresets::TCrcPreset& preset);
    void AddReceived(const QByteArray& bytes, const CrcPresets::TCrcPreset& unsentPreset,
                     std::optional<std::int64_t> sinceSendMs);
    // The reply under way ends with what it has.
    void EndReply();
    // While a run is under way it says where replies end (see TFrameLog).
    void SetRunEndsReplies(bool on);
    void Clear();
    // Shows the views every frame added so far and drops what the budget no longer holds.
    // Runs by itself a moment after a frame arrives, and at most five times a second:
    // views take new rows in batches, because each insertion makes a view's header
    // measure all its rows again and the view repaint all it shows.
    void Flush();

    const FrameLog::TFrameLog& Log() const { return log_; }

signals:
    // Once a frame is final, its reply's mark known where it carries one, in order: a
    // block whose reply may go on waits for the next block, send or EndReply. The frame is
    // in the log (and not yet dropped).
    void FrameFinal(const FrameLog::TFrame& frame);
    void DroppedChanged(quint64 dropped);

private:
    // Runs change on the log, then tells of the frames it made final.
    void Append(const std::function<void()>& change);
    std::uint64_t FinalSoFar() const { return log_.Dropped() + log_.Size() - log_.Pending(); }
    static QVariant ShortCell(const FrameLog::TFrame& frame, int column);
    static QVariant WholeCellTip(const FrameLog::TFrame& frame, int column);

    FrameLog::TFrameLog log_;
    QElapsedTimer mono_;
    QTimer flushTimer_;
    QElapsedTimer lastFlush_;
    int shown_ = 0; // the rows views know of; the log may hold more until the next Flush
};
