/*
 * Gathers each row's reply and shows it in the grid's result columns. Begin opens an entry in
 * replies_, Block adds to it and rewrites the cell, and End or EndAll drops it, after which blocks
 * for that row are ignored. Cells are written only for rows the grid still has, never for row 0.
 */
#include "app/frames/RowResults.h"

#include "app/files/TCommandGrid.h"
#include "exchange/func.h"

#include <algorithm>

namespace {
constexpr int COL_RECEIVED = 2;
constexpr int COL_RUN_TIME = 3;
} // namespace

TRowResults::TRowResults(TCommandGrid& grid) : grid_(grid) {}

bool TRowResults::RowInGrid(int row) const {
    // A file loaded since the send may have taken the row away.
    return row >= 1 && row < grid_.RowCount();
}

void TRowResults::Begin(int row) {
    replies_.insert(row, TReply{});
    if (!RowInGrid(row))
        return;
    grid_.SetCells(COL_RECEIVED, row, QString());
    grid_.SetCells(COL_RUN_TIME, row, QString());
}

void TRowResults::Block(int row, const QByteArray& block) {
    const auto found = replies_.find(row);
    if (found == replies_.end() || !RowInGrid(row))
        return;
    TReply& reply = found.value();
    // Only what still fits the head is turned into text.
    const qint64 room = std::max<qint64>(0, HEAD_BYTES - reply.bytes);
    // With 250 bytes counted and a block of 10, room is 6: six bytes join the head, the count
    // becomes 260 and the cell ends in "... 260 bytes".
    if (room > 0)
        reply.head += QString::fromLatin1(
            func::BytesToHex(std::string(block.constData(), std::min<qint64>(room, block.size()))));
    reply.bytes += block.size();
    grid_.SetCells(COL_RECEIVED, row,
                   reply.bytes <= HEAD_BYTES
                       ? reply.head
                       : reply.head + QStringLiteral("... %1 bytes").arg(reply.bytes));
}

void TRowResults::SetRunTime(int row, qint64 milliseconds) {
    if (RowInGrid(row))
        grid_.SetCells(COL_RUN_TIME, row, QString::number(milliseconds));
}

void TRowResults::End(int row) {
    replies_.remove(row);
}

void TRowResults::EndAll() {
    replies_.clear();
}
