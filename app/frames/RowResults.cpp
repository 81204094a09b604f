#include "app/frames/RowResults.h"

#include "app/files/TCommandGrid.h"
#include "exchange/func.h"

namespace {
constexpr int COL_RECEIVED = 2;
constexpr int COL_RUN_TIME = 3;
} // namespace

TRowResults::TRowResults(TCommandGrid& grid) : grid_(grid) {}

bool TRowResults::RowInGrid() const {
    // A file loaded since the send may have taken the row away.
    return row_ >= 1 && row_ < grid_.RowCount();
}

void TRowResults::Sent(int row) {
    row_ = row;
    answered_ = false;
    reply_.clear();
    sinceSend_.start();
    if (!RowInGrid())
        return;
    grid_.SetCells(COL_RECEIVED, row_, QString());
    grid_.SetCells(COL_RUN_TIME, row_, QString());
}

void TRowResults::Received(const QByteArray& block) {
    if (!RowInGrid())
        return;
    if (!answered_) {
        answered_ = true;
        grid_.SetCells(COL_RUN_TIME, row_, QString::number(sinceSend_.elapsed()));
    }
    reply_ += QString::fromLatin1(func::BytesToHex(block.toStdString()));
    grid_.SetCells(COL_RECEIVED, row_, reply_);
}
