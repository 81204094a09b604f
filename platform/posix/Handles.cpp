/*
 * Maps handle values to shared objects for the whole process and supplies the failure for each
 * operation that a kind of handle does not override. Inserting and removing take the table's lock
 * alone, lookups share it, and objects are used after it is released. Closing removes the entry
 * first and then tells the object.
 */
#include "platform/Sync.h"
#include "platform/posix/Internal.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {
namespace posix {

namespace {

struct HandleTable {
    // Lookups, which every wait and every I/O call makes, share the lock.
    std::shared_mutex mutex;
    // Raised by 4 before use, so the first handle is 0x1004 and the next 0x1008.
    std::uintptr_t next = 0x1000;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects;
};

HandleTable& Table() {
    // Never destroyed: threads may still close handles while the program exits.
    static auto* table = new HandleTable;
    return *table;
}

} // namespace

HANDLE InsertHandle(std::shared_ptr<Object> object) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    table.next += 4;
    table.objects.emplace(table.next, std::move(object));
    return reinterpret_cast<HANDLE>(table.next);
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
    auto& table = Table();
    std::shared_lock lock(table.mutex);
    const auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The reference is copied under the lock, so the object outlives a removal by another thread
    // while the caller uses it.
    return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle) {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end())
        return nullptr;
    // Moved out so that the table never drops the last reference itself: a destructor then runs in
    // the caller, after the lock is released.
    auto object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

BOOL Object::Read(void*, DWORD, DWORD*, OVERLAPPED*) {
    return Fail(ERROR_INVALID_HANDLE);
}
BOOL Object::Write(const void*, DWORD, DWORD*, OVERLAPPED*) {
    return Fail(ERROR_INVALID_HANDLE);
}
BOOL Object::OverlappedResult(OVERLAPPED*, DWORD*, BOOL) {
    return Fail(ERROR_INVALID_HANDLE);
}
BOOL Object::ModemStatus(DWORD*) {
    return Fail(ERROR_INVALID_HANDLE);
}
// From here on the handle may be good but its object is no port, hence a different error from the
// one above.
BOOL Object::SetupComm(DWORD, DWORD) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::Purge(DWORD) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::GetState(DCB*) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::SetState(const DCB&) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::GetTimeouts(COMMTIMEOUTS*) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::SetTimeouts(const COMMTIMEOUTS&) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::SetMask(DWORD) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::GetMask(DWORD*) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::WaitEvent(DWORD*, OVERLAPPED*) {
    return Fail(ERROR_INVALID_FUNCTION);
}
BOOL Object::ClearError(DWORD*, COMSTAT*) {
    return Fail(ERROR_INVALID_FUNCTION);
}

} // namespace posix

BOOL CloseHandle(HANDLE handle) {
    using namespace posix;
    // When two threads close the same handle, only one gets the object and the other fails, so
    // Close runs once per handle. It also runs without the table's lock.
    const auto object = RemoveHandle(handle);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    // An event's eventfd lives until its last waiter lets go of it.
    object->Close();
    return TRUE;
}

} // namespace platform
