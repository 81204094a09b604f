#include "platform/win32/Internal.h"

#include <memory>

namespace {
// Outside our namespace, where the macro's HWND is the system's.
const ::HWND kMessageOnlyParent = HWND_MESSAGE;
} // namespace

namespace platform {

namespace win32 {

namespace {

// What a hidden window holds in its user data. Shared so that a handler that
// deallocates its own window keeps running on a live method.
using Method = std::shared_ptr<TWndMethod>;

constexpr const char* kWindowClass = "KeldoraNotifyWindow";

// Creation and destruction messages get the default processing: the method is attached
// only once the window exists and is detached before it goes.
LRESULT CALLBACK NotifyWindowProc(::HWND window, UINT message, ::WPARAM wParam, ::LPARAM lParam) {
    auto* holder = reinterpret_cast<Method*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (holder && message == WM_NCDESTROY) {
        // Destroyed without DeallocateHWnd: its thread has ended.
        ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        delete holder;
        holder = nullptr;
    }
    if (!holder || !*holder)
        return ::DefWindowProcA(window, message, wParam, lParam);
    const Method method = *holder;
    TMessage msg{message, wParam, lParam, 0};
    (*method)(msg);
    return msg.Result;
}

ATOM RegisterNotifyClass() {
    static ATOM atom = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = NotifyWindowProc;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        return ::RegisterClassExA(&windowClass);
    }();
    return atom;
}

} // namespace

::MSG Native(const platform::MSG& msg) {
    ::MSG native{};
    native.hwnd = Native(msg.hwnd);
    native.message = msg.message;
    native.wParam = msg.wParam;
    native.lParam = msg.lParam;
    native.time = msg.time;
    return native;
}

platform::MSG Ours(const ::MSG& msg) {
    return platform::MSG{Ours(msg.hwnd), msg.message, msg.wParam, msg.lParam, msg.time};
}

} // namespace win32

// A message-only window: it receives posted messages on the creating thread and is
// never shown or enumerated.
HWND AllocateHWnd(TWndMethod method) {
    if (!win32::RegisterNotifyClass())
        return nullptr;
    ::HWND window = ::CreateWindowExA(0, win32::kWindowClass, "", 0, 0, 0, 0, 0, kMessageOnlyParent,
                                      nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (!window)
        return nullptr;
    auto* holder = new win32::Method(std::make_shared<TWndMethod>(std::move(method)));
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(holder));
    return win32::Ours(window);
}

void DeallocateHWnd(HWND window) {
    ::HWND native = win32::Native(window);
    if (!window || !::IsWindow(native))
        return;
    auto* holder = reinterpret_cast<win32::Method*>(::GetWindowLongPtrA(native, GWLP_USERDATA));
    ::SetWindowLongPtrA(native, GWLP_USERDATA, 0);
    // Windows drops the messages still queued for a destroyed window.
    ::DestroyWindow(native);
    delete holder;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(win32::Native(window), message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostThreadMessageA(threadId, message, wParam, lParam);
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    if (!msg) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::MSG native{};
    if (!::PeekMessageA(&native, win32::Native(window), filterMin, filterMax, removeMessage))
        return FALSE;
    *msg = win32::Ours(native);
    return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg)
        return FALSE;
    const ::MSG native = win32::Native(*msg);
    return ::TranslateMessage(&native);
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg)
        return 0;
    const ::MSG native = win32::Native(*msg);
    return ::DispatchMessageA(&native);
}

// Windows has no descriptor for a message queue: an owner thread there runs a native
// loop (Qt's does), which dispatches the hidden windows' messages itself.
int ThreadQueueDescriptor() {
    return -1;
}

void DispatchPendingMessages(DWORD sliceMilliseconds) {
    const ULONGLONG start = ::GetTickCount64();
    ::MSG native;
    while (::PeekMessageA(&native, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&native);
        ::DispatchMessageA(&native);
        // What is left stays in the system's queue, which wakes its waiters by itself.
        if (sliceMilliseconds != INFINITE && ::GetTickCount64() - start >= sliceMilliseconds)
            return;
    }
}

} // namespace platform
