/*
 * Passes three kinds of platform call on to the real functions and keeps the latest result or
 * target of each, so that a test can pick up a handle, window or thread it was not given. The
 * wrappers may run on any thread while a test reads, so the records are atomics. They belong to
 * the whole program and are not reset between tests: a value read before the component has made
 * its call may come from an earlier test.
 */
#include "tests/support/ComponentCalls.h"

#include "platform/Messages.h"
#include "serial/PortMessages.h"

#include <atomic>

// As in BlockCounter.cpp: CMakeLists.txt passes the mangled names in, the link sends the
// calls here, and the originals are __real_*.
#define KELDORA_JOIN_(a, b) a##b
// The extra step expands KELDORA_CREATE_FILE and the like to the mangled names before ## joins
// them; joined directly, the macro's own name would be pasted.
#define KELDORA_JOIN(a, b) KELDORA_JOIN_(a, b)
#define REAL_CREATE_FILE KELDORA_JOIN(__real_, KELDORA_CREATE_FILE)
#define WRAP_CREATE_FILE KELDORA_JOIN(__wrap_, KELDORA_CREATE_FILE)
#define REAL_ALLOCATE_HWND KELDORA_JOIN(__real_, KELDORA_ALLOCATE_HWND)
#define WRAP_ALLOCATE_HWND KELDORA_JOIN(__wrap_, KELDORA_ALLOCATE_HWND)
#define REAL_POST_THREAD_MESSAGE KELDORA_JOIN(__real_, KELDORA_POST_THREAD_MESSAGE)
#define WRAP_POST_THREAD_MESSAGE KELDORA_JOIN(__wrap_, KELDORA_POST_THREAD_MESSAGE)

using namespace platform;

extern "C" {
// C linkage keeps the compiler from mangling these names again, which would stop them matching the
// symbols the linker looks for.
HANDLE REAL_CREATE_FILE(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                        void* securityAttributes, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE WRAP_CREATE_FILE(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                        void* securityAttributes, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile);
HWND REAL_ALLOCATE_HWND(TWndMethod method);
HWND WRAP_ALLOCATE_HWND(TWndMethod method);
BOOL REAL_POST_THREAD_MESSAGE(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WRAP_POST_THREAD_MESSAGE(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
}

namespace {

std::atomic<HANDLE> lastOpened{nullptr};
std::atomic<long> windows{0};
std::atomic<HWND> lastWindow{nullptr};
std::atomic<DWORD> lastWriter{0};

} // namespace

HANDLE WRAP_CREATE_FILE(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                        void* securityAttributes, DWORD creationDisposition,
                        DWORD flagsAndAttributes, HANDLE templateFile) {
    const HANDLE opened = REAL_CREATE_FILE(fileName, desiredAccess, shareMode, securityAttributes,
                                           creationDisposition, flagsAndAttributes, templateFile);
    // A failed open, whether null or INVALID_HANDLE_VALUE, leaves the previous handle on record.
    if (opened && opened != INVALID_HANDLE_VALUE)
        lastOpened = opened;
    return opened;
}

HWND WRAP_ALLOCATE_HWND(TWndMethod method) {
    const HWND window = REAL_ALLOCATE_HWND(std::move(method));
    if (window) {
        ++windows;
        lastWindow = window;
    }
    return window;
}

BOOL WRAP_POST_THREAD_MESSAGE(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    // Noted before the post, so the record is in place by the time the writer can act on the
    // block; it stays even if the post fails. Other messages, such as a test's own WM_USER + 77,
    // leave it alone.
    if (message == UM_PORTWRITE)
        lastWriter = threadId;
    return REAL_POST_THREAD_MESSAGE(threadId, message, wParam, lParam);
}

namespace serialtest {

HANDLE LastOpenedHandle() {
    return lastOpened.load();
}

long WindowsAllocated() {
    return windows.load();
}

HWND LastAllocatedWindow() {
    return lastWindow.load();
}

DWORD LastWriterThread() {
    return lastWriter.load();
}

} // namespace serialtest
