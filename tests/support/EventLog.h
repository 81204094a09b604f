// Records every event a TComm raises, in order, as the owner's thread sees them.
#pragma once

#include "platform/Types.h"
#include "serial/TComm.h"

#include <cstddef>
#include <string>
#include <vector>

namespace serialtest {

enum class Event { Data, Error, Modem, Hangup, SendIdle };

struct Raised {
    Event Kind;
    platform::DWORD Value = 0; // EventMask, ModemEvent or BufferLength
    std::string Bytes;         // the block of a Data event
    bool ZeroAfter = false;    // a zero byte followed the block
    bool FromComm = false;     // Sender was the component
};

class EventLog {
public:
    // Assigns all five events of comm, and unassigns them again when destroyed.
    explicit EventLog(TComm& comm);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    const std::vector<Raised>& All() const { return raised_; }
    std::size_t Count(Event kind) const;
    // Every received byte, in order.
    std::string Received() const;
    std::vector<std::size_t> BlockSizes() const;
    // The events other than Data, in order, as (kind, value).
    std::vector<std::pair<Event, platform::DWORD>> LineEvents() const;
    void Clear() { raised_.clear(); }

private:
    void Add(platform::TObject* sender, Event kind, platform::DWORD value);

    TComm& comm_;
    std::vector<Raised> raised_;
};

} // namespace serialtest
