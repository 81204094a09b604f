// The known pseudo-random byte stream both ends of a benchmark agree on: a table of a
// prime length, repeated, so that any offset can be checked with one compare.
// bench/pyserial_side.py builds the same table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class SerialPattern {
public:
    static constexpr std::size_t kPeriod = 65537;

    static const SerialPattern& Get() {
        static const SerialPattern pattern;
        return pattern;
    }

    std::uint8_t At(std::uint64_t offset) const { return table_[offset % kPeriod]; }

    void Fill(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
        while (n > 0) {
            const std::size_t start = offset % kPeriod;
            const std::size_t run = std::min(n, kPeriod);
            std::memcpy(out, table_.data() + start, run);
            out += run;
            offset += run;
            n -= run;
        }
    }

    bool Matches(std::uint64_t offset, const std::uint8_t* data, std::size_t n) const {
        while (n > 0) {
            const std::size_t start = offset % kPeriod;
            const std::size_t run = std::min(n, kPeriod);
            if (std::memcmp(data, table_.data() + start, run) != 0)
                return false;
            data += run;
            offset += run;
            n -= run;
        }
        return true;
    }

private:
    // Twice the period, so that a run starting anywhere in the first copy reads on
    // without wrapping.
    SerialPattern() : table_(2 * kPeriod) {
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < kPeriod; ++i) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            table_[i] = table_[i + kPeriod] = std::uint8_t((x * 0x2545F4914F6CDD1Dull) >> 56);
        }
    }

    std::vector<std::uint8_t> table_;
};
