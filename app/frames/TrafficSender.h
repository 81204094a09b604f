// What the window's traffic asks of the window: to send a row staged as a double click
// stages it, or the command box as it reads (neither moves the focus or the current cell),
// and, for a run of the list, the port's reads as a run needs them. The window implements
// it; repeats and runs of the list send through it alone.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

struct TSendOutcome {
    enum class TKind : std::uint8_t {
        Sent,          // the bytes were handed to the port
        NothingToSend, // no bytes: nothing went out, nothing was refused
        Refused        // by the port, or by a command that does not read; Why says which
    };
    TKind Kind = TKind::Sent;
    QString Why;
};

class TTrafficSender {
public:
    // A failure has been shown to the operator (error box or notice) when this returns.
    virtual TSendOutcome SendRow(int row) = 0;
    virtual TSendOutcome SendBox() = 0;
    // Whether staging appends the CRC ("Add CRC").
    virtual bool AddCrc() const = 0;
    // On: the port hands over each read as soon as bytes are there, for a run that joins a
    // reply's pieces itself. Off: its own time-outs again. Never raises.
    virtual void RunReads(bool on) = 0;
    // Whether the port has news (blocks, write ends) queued that the loop has not handed
    // over yet.
    virtual bool PortNewsWaiting() const = 0;
    // The most bytes the port hands over as one block: a block that size may go on.
    virtual std::size_t FullRead() const = 0;

protected:
    ~TTrafficSender() = default;
};
