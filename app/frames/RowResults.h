// The grid's result columns for the row last run: "Received" gathers the reply blocks
// until the next send, as hex; "Run time(ms)" is the time from the send to the first block.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class TCommandGrid;

class TRowResults {
public:
    explicit TRowResults(TCommandGrid& grid);

    // row: the grid row whose command went out; outside the grid's rows nothing is filled.
    void Sent(int row);
    void Received(const QByteArray& block);

private:
    bool RowInGrid() const;

    TCommandGrid& grid_;
    int row_ = -1;
    bool answered_ = false;
    QString reply_;
    QElapsedTimer sinceSend_;
};
