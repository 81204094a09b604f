/*
 * Hooks the five events of a TComm and appends each one to a single list, which the queries then
 * scan in order of arrival. The list has no lock, so events and queries must share a thread, the
 * one that pumps the messages.
 */
#include "tests/support/EventLog.h"

namespace serialtest {

using platform::DWORD;
using platform::TObject;

EventLog::EventLog(TComm& comm) : comm_(comm) {
    comm.OnReceiveData = [this](TObject* sender, void* buffer, std::uint16_t length) {
        const auto* bytes = static_cast<const char*>(buffer);
        // The bytes are copied, so the record does not depend on the buffer afterwards.
        // bytes[length] reads one past the block, so the buffer must hold a byte there: for "in",
        // length is 2 and bytes[2] is checked.
        Raised data{Event::Data, length, std::string(bytes, length), bytes[length] == 0,
                    sender == &comm_};
        raised_.push_back(std::move(data));
    };
    comm.OnReceiveError = [this](TObject* sender, DWORD mask) { Add(sender, Event::Error, mask); };
    comm.OnModemStateChange = [this](TObject* sender, DWORD code) {
        Add(sender, Event::Modem, code);
    };
    comm.OnRequestHangup = [this](TObject* sender) { Add(sender, Event::Hangup, 0); };
    comm.OnSendDataEmpty = [this](TObject* sender) { Add(sender, Event::SendIdle, 0); };
}

// The handlers hold this, so they must go before the log does. The component must therefore
// outlive the log, as the order of members in FakePortTest ensures.
EventLog::~EventLog() {
    comm_.OnReceiveData = nullptr;
    comm_.OnReceiveError = nullptr;
    comm_.OnModemStateChange = nullptr;
    comm_.OnRequestHangup = nullptr;
    comm_.OnSendDataEmpty = nullptr;
}

void EventLog::Add(TObject* sender, Event kind, DWORD value) {
    raised_.push_back(Raised{kind, value, {}, false, sender == &comm_});
}

std::size_t EventLog::Count(Event kind) const {
    std::size_t count = 0;
    for (const auto& event : raised_)
        count += event.Kind == kind;
    return count;
}

std::string EventLog::Received() const {
    std::string bytes;
    for (const auto& event : raised_)
        if (event.Kind == Event::Data)
            bytes += event.Bytes;
    return bytes;
}

std::vector<std::size_t> EventLog::BlockSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& event : raised_)
        if (event.Kind == Event::Data)
            sizes.push_back(event.Bytes.size());
    return sizes;
}

std::vector<std::pair<Event, DWORD>> EventLog::LineEvents() const {
    std::vector<std::pair<Event, DWORD>> events;
    for (const auto& event : raised_)
        if (event.Kind != Event::Data)
            events.emplace_back(event.Kind, event.Value);
    return events;
}

} // namespace serialtest
