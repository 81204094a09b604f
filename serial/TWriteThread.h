// TWriteThread: the writer of one open port. Takes the blocks queued to its own message
// queue one at a time, writes each completely, and reports when the queue runs empty.
#pragma once

#include "platform/Comm.h"
#include "platform/TThread.h"
#include "platform/Types.h"
#include "serial/OverlappedWork.h"
#include "serial/PortMessages.h"

#include <atomic>

class TWriteThread : public platform::TThread, public TPortHandOver {
public:
    using platform::TThread::TThread;

    // Handed over by OpenPort before Start, with the rest, and never changed afterwards.
    // The component's SendIdle; the writer only ever stores true into it.
    std::atomic<bool>* SendIdleFlag = nullptr;

protected:
    void Execute() override;

private:
    // What an outstanding write may still complete into (see OverlappedWork); the block
    // itself stays with the writer, which leaves it unreleased in the same case.
    struct WorkingData {
        platform::OVERLAPPED WriteRecord;
        bool WritePending;
    };

    bool WriteBlock(const platform::BYTE* block, platform::DWORD n);
    void SetSendIdle();

    WorkingData* Work = nullptr; // set while Execute runs
};
