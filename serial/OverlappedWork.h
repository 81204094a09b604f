// OverlappedWork: what a worker's outstanding overlapped operations may still complete
// into (their records, a buffer), kept on the heap. At the worker's end it is freed, with
// its records' events, only once every operation has let go of it; if a cancellation
// cannot be confirmed it is left to the operation, which could otherwise write into
// memory that is in other hands by then.
#pragma once

#include "platform/Comm.h"
#include "platform/Types.h"

#include <initializer_list>
#include <memory>
#include <new>

// How long a worker waits for a cancelled operation to let go of its record. Only a
// broken driver needs more.
inline constexpr platform::DWORD CancelConfirmTimeout = 5000;

// A record of the work, and whether an operation on it may still be outstanding.
struct RecordUse {
    platform::OVERLAPPED* Record;
    bool Pending;
};

// Waits, each within CancelConfirmTimeout, until the pending records are let go. Then
// closes every record's event and gives true; otherwise gives false and closes nothing.
bool SettleRecords(std::initializer_list<RecordUse> records);

template <class Data>
class OverlappedWork {
public:
    OverlappedWork() : data_(new (std::nothrow) Data{}) {}

    // Null when there was no memory for it.
    Data* get() const { return data_.get(); }
    explicit operator bool() const { return data_ != nullptr; }

    // Frees the data once the operations on `records` have let go, else leaves it to
    // them. Gives whether it was freed.
    bool End(std::initializer_list<RecordUse> records) {
        if (!SettleRecords(records)) {
            static_cast<void>(data_.release());
            return false;
        }
        data_.reset();
        return true;
    }

private:
    std::unique_ptr<Data> data_;
};
