#include "serial/ReceiveBacklog.h"

#include "platform/Exception.h"
#include "platform/Sync.h"
#include "serial/PortMessages.h"

#include <algorithm>

using namespace platform;

ReceiveBacklog::ReceiveBacklog() : room_(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {
    if (!room_)
        throw Exception("Cannot create the serial port's receive backlog event");
}

ReceiveBacklog::~ReceiveBacklog() {
    CloseHandle(room_);
}

bool ReceiveBacklog::WaitForRoom(DWORD n, HANDLE stopEvent) {
    while (bytes_.load() + Cost(n) > LIMIT) {
        // Reset, then look again: room made before the reset is seen here, room made after
        // it signals the event.
        ResetEvent(room_);
        if (bytes_.load() + Cost(n) <= LIMIT)
            break;
        HANDLE waitList[2] = {stopEvent, room_};
        if (WaitForMultipleObjects(2, waitList, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return false;
    }
    return true;
}

void ReceiveBacklog::Add(DWORD n) {
    bytes_ += Cost(n);
}

void ReceiveBacklog::Remove(DWORD n) {
    // Never below nothing, whoever posted the block.
    std::size_t before = bytes_.load();
    while (!bytes_.compare_exchange_weak(before, before - std::min(before, Cost(n)))) {
    }
    // Rung when a reader's block first fits again: a waiting reader needs no more.
    const std::size_t after = before - std::min(before, Cost(n));
    if (before + Cost(READ_BUFFER_SIZE) > LIMIT && after + Cost(READ_BUFFER_SIZE) <= LIMIT)
        SetEvent(room_);
}
