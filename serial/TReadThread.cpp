#include "serial/TReadThread.h"

#include "platform/Memory.h"
#include "platform/Messages.h"
#include "platform/Sync.h"

#include <cstring>

using namespace platform;

namespace {

// Line events the reader waits for; arriving data come through the outstanding read.
constexpr DWORD LineEventMask = EV_RLSD | EV_ERR | EV_RING;

bool StopRequested(HANDLE closeEvent) {
    return WaitForSingleObject(closeEvent, 0) != WAIT_TIMEOUT;
}

} // namespace

TReadThread::TReadThread(bool createSuspended)
    : platform::TThread(createSuspended),
      TimeoutsChanged(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

TReadThread::~TReadThread() {
    if (TimeoutsChanged)
        CloseHandle(TimeoutsChanged);
}

void TReadThread::TakeUpTimeouts() {
    if (TimeoutsChanged)
        SetEvent(TimeoutsChanged);
}

void TReadThread::Execute() {
    OverlappedWork<WorkingData> work;
    if (!work) {
        PostHangupRequest();
        return;
    }
    Work = work.get();

    Work->ReadRecord.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (Work->ReadRecord.hEvent)
        Work->EventRecord.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    bool running = Work->ReadRecord.hEvent && Work->EventRecord.hEvent && TimeoutsChanged;
    if (!running)
        PostHangupRequest();

    if (running) {
        Work->WaitList[0] = CloseEvent;
        Work->WaitList[1] = Work->EventRecord.hEvent;
        Work->WaitList[2] = Work->ReadRecord.hEvent;
        Work->WaitList[3] = TimeoutsChanged;
        if (!SetCommMask(PortHandle, LineEventMask)) {
            PostHangupRequest();
            running = false;
        }
    }
    running = running && StartEventWait() && StartRead();

    while (running) {
        // Held blocks wait only while the stream goes on.
        const DWORD limit = HeldCount > 0 ? BATCH_PAUSE_MS : INFINITE;
        switch (WaitForMultipleObjects(4, Work->WaitList, FALSE, limit)) {
        case WAIT_TIMEOUT:
            running = PostHeld();
            if (!running)
                PostHangupRequest();
            break;
        case WAIT_OBJECT_0:
            running = false;
            break;
        case WAIT_OBJECT_0 + 1:
            running = ProcessLineEvent(true) && StartEventWait();
            break;
        case WAIT_OBJECT_0 + 2:
            running = FinishRead() && StartRead();
            break;
        case WAIT_OBJECT_0 + 3:
            running = RestartRead();
            break;
        default:
            PostHangupRequest();
            running = false;
            break;
        }
    }

    PurgeComm(PortHandle, PURGE_RXABORT | PURGE_RXCLEAR);
    SettleOutstanding(work);
    Work = nullptr;
    // Posted like any block read before the stop; the owner releases what it never takes.
    PostHeld();
}

void TReadThread::SettleOutstanding(OverlappedWork<WorkingData>& work) {
    // The purge aborts the read but not the event wait; changing the mask completes it.
    if (Work->EventWaitPending)
        SetCommMask(PortHandle, 0);
    work.End(
        {{&Work->ReadRecord, Work->ReadPending}, {&Work->EventRecord, Work->EventWaitPending}});
}

bool TReadThread::Outstanding(bool& pending) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        pending = true;
        return true;
    }
    if (error != ERROR_INVALID_HANDLE)
        PostHangupRequest();
    return false;
}

bool TReadThread::StartRead() {
    for (;;) {
        if (StopRequested(CloseEvent))
            return false;
        // The owner must have what is held before the reader waits for it to make room.
        if (Backlog && HeldCount > 0 && !Backlog->HasRoom(READ_BUFFER_SIZE) && !PostHeld()) {
            PostHangupRequest();
            return false;
        }
        if (Backlog && !Backlog->WaitForRoom(READ_BUFFER_SIZE, CloseEvent)) {
            if (!StopRequested(CloseEvent))
                PostHangupRequest();
            return false;
        }
        Work->Count = 0;
        if (ReadFile(PortHandle, Work->Buffer, READ_BUFFER_SIZE, &Work->Count, &Work->ReadRecord)) {
            if (!DeliverBlock(Work->Buffer, Work->Count))
                return false;
            continue;
        }
        return Outstanding(Work->ReadPending);
    }
}

bool TReadThread::FinishRead() {
    if (GetOverlappedResult(PortHandle, &Work->ReadRecord, &Work->Count, FALSE)) {
        Work->ReadPending = false;
        return DeliverBlock(Work->Buffer, Work->Count);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_INCOMPLETE)
        Work->ReadPending = false;
    if (error != ERROR_INVALID_HANDLE)
        PostHangupRequest();
    return false;
}

bool TReadThread::DeliverBlock(const BYTE* bytes, DWORD n) {
    if (n == 0)
        return false;
    if (!PostBlock(bytes, n)) {
        PostHangupRequest();
        return false;
    }
    return true;
}

bool TReadThread::PostBlock(const BYTE* bytes, DWORD n) {
    if (n > READ_BUFFER_SIZE)
        n = READ_BUFFER_SIZE; // a driver cannot have read more than it was given room for
    // Not zeroed: the bytes cover all of it but the terminating zero.
    HLOCAL block = LocalAlloc(LMEM_FIXED, n + 1);
    if (!block)
        return false;
    std::memcpy(block, bytes, n);
    static_cast<BYTE*>(block)[n] = 0;
    const std::uint64_t firstByte = FirstByteStamp();
    if (n == READ_BUFFER_SIZE && HeldCount < BATCH_BLOCKS - 1) {
        const auto now = std::chrono::steady_clock::now();
        if (HeldCount == 0)
            HeldSince = now;
        if (now - HeldSince < BATCH_AGE) {
            // Counted now: the bound covers what the reader holds as well.
            if (Backlog)
                Backlog->Add(n);
            Held[HeldCount++] = {block, n, firstByte};
            return true;
        }
    }
    if (!PostHeld() || !PostData(block, n, firstByte)) {
        // Never reached its receiver, so it is still ours to release.
        LocalFree(block);
        return false;
    }
    return true;
}

bool TReadThread::PostHeld() {
    int posted = 0;
    while (posted < HeldCount &&
           PostMessageA(NotifyWindow, UM_PORTDATA,
                        PortStamp::Pack(Held[posted].n, Held[posted].firstByte),
                        reinterpret_cast<LPARAM>(Held[posted].block)))
        ++posted;
    const bool all = posted == HeldCount;
    for (int i = posted; i < HeldCount; ++i) {
        if (Backlog)
            Backlog->Remove(Held[i].n);
        LocalFree(Held[i].block);
    }
    HeldCount = 0;
    return all;
}

bool TReadThread::CollectAborted() {
    // The abort completes a read that is still waiting for more with what it holds, and
    // leaves a completed one as it is.
    PurgeComm(PortHandle, PURGE_RXABORT);
    if (WaitForSingleObject(Work->ReadRecord.hEvent, CancelConfirmTimeout) != WAIT_OBJECT_0)
        return false;
    Work->Count = 0;
    if (!GetOverlappedResult(PortHandle, &Work->ReadRecord, &Work->Count, FALSE) &&
        GetLastError() == ERROR_IO_INCOMPLETE)
        return false;
    Work->ReadPending = false;
    return Work->Count > 0 && PostBlock(Work->Buffer, Work->Count);
}

bool TReadThread::RestartRead() {
    if (Work->ReadPending) {
        const bool posted = CollectAborted();
        if (Work->ReadPending || (!posted && Work->Count > 0)) {
            PostHangupRequest();
            return false;
        }
    }
    return StartRead();
}

void TReadThread::DeliverOutstandingRead() {
    if (!Work)
        return;
    // A device that answers and goes away fails the event wait and completes the read
    // together; the wait, standing first, is seen first.
    if (Work->ReadPending && !CollectAborted())
        return;
    // Then whatever the port still holds for reading (what it read ahead of the reads
    // asked for). Bounded: a line that is still up could go on giving.
    for (int round = 0; round < HANGUP_READS; ++round) {
        Work->Count = 0;
        if (ReadFile(PortHandle, Work->Buffer, READ_BUFFER_SIZE, &Work->Count, &Work->ReadRecord)) {
            if (Work->Count == 0 || !PostBlock(Work->Buffer, Work->Count))
                return;
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING)
            return;
        // Nothing more was there at once: take what came meanwhile and stop.
        Work->ReadPending = true;
        CollectAborted();
        return;
    }
}

bool TReadThread::StartEventWait() {
    for (;;) {
        if (StopRequested(CloseEvent))
            return false;
        Work->Mask = 0;
        if (WaitCommEvent(PortHandle, &Work->Mask, &Work->EventRecord)) {
            if (!ProcessLineEvent(false))
                return false;
            continue;
        }
        return Outstanding(Work->EventWaitPending);
    }
}

bool TReadThread::ProcessLineEvent(bool collect) {
    if (collect) {
        DWORD unused = 0;
        if (!GetOverlappedResult(PortHandle, &Work->EventRecord, &unused, FALSE)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_INCOMPLETE)
                Work->EventWaitPending = false;
            if (error != ERROR_INVALID_HANDLE)
                PostHangupRequest();
            return false;
        }
        Work->EventWaitPending = false;
    }

    bool posted = false;
    if (Work->Mask & EV_ERR) {
        DWORD errors = 0;
        if (!ClearCommError(PortHandle, &errors, nullptr)) {
            if (GetLastError() != ERROR_INVALID_HANDLE)
                PostHangupRequest();
            return false;
        }
        if (!PostLineErrors(errors)) {
            PostHangupRequest();
            return false;
        }
        posted = true;
    }

    DWORD code = 0;
    if (Work->Mask & EV_RLSD)
        code = MODEM_EVENT_RLSD;
    if (Work->Mask & EV_RING)
        code |= MODEM_EVENT_RING;
    if (code != 0) {
        if (!PostModemChange(code)) {
            PostHangupRequest();
            return false;
        }
        posted = true;
    }

    if (!(Work->Mask & EV_ERR) && code == 0) {
        PostHangupRequest();
        return false;
    }
    return posted;
}

std::uint64_t TReadThread::FirstByteStamp() const {
    // Where the system cannot tell, the read's completion: the latest the bytes began.
    PortStamp::Clock::time_point at;
    if (!ReadFirstByteTime(PortHandle, &at))
        at = PortStamp::Clock::now();
    return PortStamp::Short(PortStamp::Of(at));
}

bool TReadThread::PostData(HLOCAL block, DWORD n, std::uint64_t firstByte) {
    // Counted before the post: the owner may handle the block before PostMessageA returns.
    if (Backlog)
        Backlog->Add(n);
    if (PostMessageA(NotifyWindow, UM_PORTDATA, PortStamp::Pack(n, firstByte),
                     reinterpret_cast<LPARAM>(block)))
        return true;
    if (Backlog)
        Backlog->Remove(n);
    return false;
}

bool TReadThread::PostLineErrors(DWORD errors) {
    return PostHeld() && PostMessageA(NotifyWindow, UM_PORTERROR, 0, static_cast<LPARAM>(errors));
}

bool TReadThread::PostModemChange(DWORD code) {
    return PostHeld() && PostMessageA(NotifyWindow, UM_PORTMODEM, 0, static_cast<LPARAM>(code));
}

void TReadThread::PostHangupRequest() {
    // The owner learns of the lost line only after the last bytes that came over it.
    DeliverOutstandingRead();
    PostHeld();
    RequestHangup();
}
