// TReadThread: the reader of one open port. Keeps one read and one line-event wait
// outstanding and posts every received block and line event to the component's window.
// Full blocks of a stream are posted in batches, so that the window wakes once a batch
// rather than once a block; anything else posts what is held first, so the order stays.
#pragma once

#include "platform/Comm.h"
#include "platform/TThread.h"
#include "platform/Types.h"
#include "serial/OverlappedWork.h"
#include "serial/PortMessages.h"
#include "serial/ReceiveBacklog.h"

#include <chrono>
#include <cstdint>

class TReadThread : public platform::TThread, public TPortHandOver {
public:
    explicit TReadThread(bool createSuspended);
    ~TReadThread() override;

    // From the owner's thread, once the port's time-outs have changed: the read under way
    // began with the old ones and would keep them, so it ends with what it holds (posted
    // like any block) and the next read takes up the new ones.
    void TakeUpTimeouts();

    // Handed over by OpenPort before Start, with the rest, and never changed afterwards.
    // The owner's count of received bytes not yet handled; none: no bound.
    ReceiveBacklog* Backlog = nullptr;

protected:
    void Execute() override;

private:
    // Everything an outstanding operation may still complete into (see OverlappedWork).
    struct WorkingData {
        platform::BYTE Buffer[READ_BUFFER_SIZE];
        platform::DWORD Count;
        platform::DWORD Mask;
        platform::OVERLAPPED ReadRecord;
        platform::OVERLAPPED EventRecord;
        platform::HANDLE WaitList[4];
        bool ReadPending;
        bool EventWaitPending;
    };

    // Full blocks held back at most, how long the stream may pause before they go, and
    // how long the first of them may wait in all.
    static constexpr int BATCH_BLOCKS = 64;
    static constexpr platform::DWORD BATCH_PAUSE_MS = 1;
    static constexpr std::chrono::milliseconds BATCH_AGE{5};
    // Reads taken at most from a port that has failed, before its hang-up request: more
    // than the port and the driver hold between them.
    static constexpr int HANGUP_READS = 32;

    bool StartRead();
    // After a read or wait that did not complete at once: true, with `pending` set, when
    // it is under way; false when the port has failed (a hang-up request unless the
    // handle is already closed).
    bool Outstanding(bool& pending);
    bool FinishRead();
    // The outstanding read ends with what it holds, and a new one begins.
    bool RestartRead();
    bool DeliverBlock(const platform::BYTE* bytes, platform::DWORD n);
    // Allocates the block and posts it, after whatever is held; false when either fails.
    bool PostBlock(const platform::BYTE* bytes, platform::DWORD n);
    // Posts the held blocks in order; false, releasing those not posted, when one fails.
    bool PostHeld();
    // Before a hang-up request: the bytes the outstanding read already holds, then those
    // the port still has for reading.
    void DeliverOutstandingRead();
    // Aborts the outstanding read and posts what it holds; false when it held nothing or
    // could not be collected or posted.
    bool CollectAborted();
    bool StartEventWait();
    bool ProcessLineEvent(bool collect);
    bool PostData(platform::HLOCAL block, platform::DWORD n, std::uint64_t firstByte);
    // The stamp of the first byte of the read just completed (PortStamp).
    std::uint64_t FirstByteStamp() const;
    bool PostLineErrors(platform::DWORD errors);
    bool PostModemChange(platform::DWORD code);
    void PostHangupRequest();
    // Ends the event wait, which the purge does not abort, and frees the working data
    // once neither operation can complete into it any more.
    void SettleOutstanding(OverlappedWork<WorkingData>& work);

    WorkingData* Work = nullptr;                // set while Execute runs
    platform::HANDLE TimeoutsChanged = nullptr; // auto-reset; set by TakeUpTimeouts
    struct HeldBlock {
        platform::HLOCAL block;
        platform::DWORD n;
        std::uint64_t firstByte;
    };
    HeldBlock Held[BATCH_BLOCKS] = {};
    int HeldCount = 0;
    std::chrono::steady_clock::time_point HeldSince; // when the first held block came
};
