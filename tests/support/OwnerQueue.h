// Runs the owner thread's message queue in tests that have no event loop of their own.
#pragma once

#include <chrono>
#include <functional>

namespace serialtest {

// Dispatches the calling thread's messages until done() holds or bound passes; gives done().
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(10));
// Dispatches the calling thread's messages for the whole period.
void PumpFor(std::chrono::milliseconds period);

} // namespace serialtest
