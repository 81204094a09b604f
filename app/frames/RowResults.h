// The grid's result columns, filled by whatever runs a row's command: "Received" holds the
// head of the row's reply as hex, at most HEAD_BYTES bytes, then "... N bytes" for the whole
// count (the traffic log keeps every byte); "Run time(ms)" the device's time to the reply.
// A block costs what its own bytes do, however long the reply has grown.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class TCommandGrid;

class TRowResults {
public:
    static constexpr qsizetype HEAD_BYTES = 256;

    explicit TRowResults(TCommandGrid& grid);

    // The row's command went out: its cells are emptied and its reply starts afresh.
    void Begin(int row);
    // A block of the row's reply, in the order received.
    void Block(int row, const QByteArray& block);
    void SetRunTime(int row, qint64 milliseconds);
    // The row's reply is complete; later blocks for it start nothing new. Its cells stay.
    void End(int row);
    // Every row's reply ends (the grid's rows have been replaced).
    void EndAll();

private:
    struct TReply {
        QString head; // hex of the first HEAD_BYTES bytes at most
        qint64 bytes = 0;
    };
    bool RowInGrid(int row) const;

    TCommandGrid& grid_;
    QHash<int, TReply> replies_; // the rows whose reply is being gathered
};
