#include "serial/TWriteThread.h"

#include "platform/Memory.h"
#include "platform/Messages.h"
#include "platform/Sync.h"

#include <algorithm>

using namespace platform;

namespace {

// MsgWaitForMultipleObjects' wake mask: any input that reaches the queue.
constexpr DWORD AnyInput = 0xFF;

// Polls without waiting; a failed wait also counts as a stop.
bool StopRequested(HANDLE closeEvent) {
    return WaitForSingleObject(closeEvent, 0) != WAIT_TIMEOUT;
}

// Whoever takes a write request off the queue owns its block and must free it.
HLOCAL BlockOf(const MSG& msg) {
    return reinterpret_cast<HLOCAL>(msg.lParam);
}

bool IsWriteRequest(const MSG& msg) {
    return msg.hwnd == nullptr && msg.message == UM_PORTWRITE;
}

} // namespace

void TWriteThread::Execute() {
    HLOCAL blockInHand = nullptr;
    OverlappedWork<WorkingData> work;
    Work = work.get();
    if (Work)
        Work->WriteRecord.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    bool running = Work && Work->WriteRecord.hEvent;
    if (!running)
        RequestHangup();

    bool reportIdle = true;
    while (running) {
        MSG msg;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            SetSendIdle();
            if (reportIdle && !PostMessageA(NotifyWindow, UM_PORTSENDIDLE, 0, 0)) {
                RequestHangup();
                break;
            }
            reportIdle = false;
            const DWORD woken =
                MsgWaitForMultipleObjects(1, &CloseEvent, FALSE, INFINITE, AnyInput);
            if (woken == WAIT_OBJECT_0)
                break;
            if (woken != WAIT_OBJECT_0 + 1) {
                RequestHangup();
                break;
            }
            continue;
        }
        if (StopRequested(CloseEvent)) {
            // Not written; released with the rest once the purge has run.
            if (IsWriteRequest(msg))
                blockInHand = BlockOf(msg);
            break;
        }
        if (msg.hwnd != nullptr) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            continue;
        }
        if (msg.message != UM_PORTWRITE)
            continue;
        HLOCAL block = BlockOf(msg);
        if (!WriteBlock(static_cast<const BYTE*>(block), PortStamp::Count(msg.wParam))) {
            blockInHand = block;
            break;
        }
        // Stamped as it completes: a reply's time is the device's, from here to its first byte.
        const std::uint64_t written = PortStamp::Of(PortStamp::Clock::now());
        reportIdle = true;
        LocalFree(block);
        if (!PostMessageA(NotifyWindow, UM_PORTWRITTEN, PortStamp::Above(msg.wParam),
                          static_cast<LPARAM>(written))) {
            RequestHangup();
            break;
        }
    }

    PurgeComm(PortHandle, PURGE_TXABORT | PURGE_TXCLEAR);
    const bool settled = !work || work.End({{&Work->WriteRecord, Work->WritePending}});
    Work = nullptr;
    // An unsettled write may still be reading its block: that one is left to it.
    if (blockInHand && settled)
        LocalFree(blockInHand);
    // Blocks still queued would die with the queue; nobody else can release them.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (IsWriteRequest(msg))
            LocalFree(BlockOf(msg));
    }
    SetSendIdle();
}

bool TWriteThread::WriteBlock(const BYTE* block, DWORD n) {
    const HANDLE waitList[2] = {CloseEvent, Work->WriteRecord.hEvent};
    DWORD offset = 0;
    DWORD remaining = n;
    while (remaining != 0) {
        // A device that keeps taking nothing at once must not keep the stop waiting.
        if (offset != 0 && StopRequested(CloseEvent))
            return false;
        DWORD written = 0;
        if (!WriteFile(PortHandle, block + offset, remaining, &written, &Work->WriteRecord)) {
            DWORD error = GetLastError();
            if (error == ERROR_INVALID_HANDLE)
                return false;
            if (error != ERROR_IO_PENDING) {
                RequestHangup();
                return false;
            }
            Work->WritePending = true;
            const DWORD woken = WaitForMultipleObjects(2, waitList, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0)
                return false; // left outstanding until the purge at the end aborts it
            if (woken != WAIT_OBJECT_0 + 1) {
                RequestHangup();
                return false;
            }
            if (!GetOverlappedResult(PortHandle, &Work->WriteRecord, &written, TRUE)) {
                error = GetLastError();
                if (error != ERROR_IO_INCOMPLETE)
                    Work->WritePending = false;
                if (error != ERROR_INVALID_HANDLE)
                    RequestHangup();
                return false;
            }
            Work->WritePending = false;
        }
        written = std::min(written, remaining);
        remaining -= written;
        offset += written;
    }
    return true;
}

void TWriteThread::SetSendIdle() {
    if (SendIdleFlag)
        SendIdleFlag->store(true);
}
