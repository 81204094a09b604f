#include "tools/vdev/ByteStream.h"

#include <algorithm>

namespace vdev {

ByteStream::ByteStream(std::uint32_t bytesPerSecond, Clock::time_point start)
    : rate_(bytesPerSecond), creditCap_(std::max<std::int64_t>(1, bytesPerSecond / 20) * UNIT),
      last_(start) {}

std::string ByteStream::Owed(Clock::time_point now) {
    if (now > last_) {
        // Capping the step before multiplying keeps rate * ns far inside 64 bits.
        const std::int64_t ns =
            std::min<std::int64_t>((now - last_) / std::chrono::nanoseconds(1), UNIT);
        credit_ = std::min(creditCap_, credit_ + ns * rate_);
        last_ = now;
    }
    // A pseudo-terminal takes a few kilobytes per write; more would only be built for nothing.
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(credit_ / UNIT, 65536));
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((position_ + i) & 0xFF);
    return bytes;
}

void ByteStream::Sent(std::size_t count) {
    credit_ -= static_cast<std::int64_t>(count) * UNIT;
    position_ += count;
}

Clock::time_point ByteStream::NextWrite(Clock::time_point now) const {
    // Time until the credit holds one whole byte, rounded up.
    const std::int64_t missing = std::max<std::int64_t>(0, UNIT - credit_);
    const std::chrono::nanoseconds untilByte((missing + rate_ - 1) / rate_);
    return now + std::max<Clock::duration>(TICK, untilByte);
}

} // namespace vdev
