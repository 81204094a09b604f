/*
 * Turns one complete frame into its answer and keeps no state between calls. The tests run in a
 * fixed order: AT command, length, CRC, then the shape and range of a register read. The first
 * that decides settles the answer, so a frame that passes the CRC but is no valid read is echoed.
 */
#include "tools/vdev/RegisterDevice.h"

#include "exchange/func.h"

namespace vdev {
namespace {

constexpr unsigned char READ_HOLDING_REGISTERS = 0x03;
constexpr std::size_t READ_REQUEST_SIZE = 8; // address, function, first, count, CRC

std::uint16_t Word(const std::string& bytes, std::size_t at) {
    // Without the unsigned casts a low byte of 0x80 or more could sign-extend and overwrite the
    // high half.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

void AppendWord(std::string& bytes, std::uint16_t word) {
    bytes += static_cast<char>(word >> 8);
    bytes += static_cast<char>(word & 0xFF);
}

// "AT" in either case, any printable text, and the CR that ends a modem's command line.
bool IsAtCommand(const std::string& frame) {
    if (frame.size() < 3 || (frame[0] != 'A' && frame[0] != 'a') ||
        (frame[1] != 'T' && frame[1] != 't') || frame.back() != '\r')
        return false;
    for (std::size_t i = 2; i + 1 < frame.size(); ++i)
        if (frame[i] < 32 || frame[i] > 126)
            return false;
    return true;
}

std::uint16_t CrcOf(const std::string& bytes, std::size_t count) {
    return func::Crc16(bytes, static_cast<std::int32_t>(count));
}

} // namespace

std::uint16_t RegisterValue(std::uint16_t address) {
    return static_cast<std::uint16_t>(0x1000 + address);
}

FrameAnswer AnswerFrame(const std::string& frame) {
    if (IsAtCommand(frame))
        return {FrameKind::AtCommand, "OK\r\n"};
    if (frame.size() < 3)
        return {FrameKind::Echo, frame};

    const std::size_t body = frame.size() - 2;
    const std::uint16_t received = Word(frame, body);
    const std::uint16_t expected = CrcOf(frame, body);
    if (received != expected)
        return {FrameKind::BadCrc, {}, received, expected};

    if (frame.size() != READ_REQUEST_SIZE ||
        static_cast<unsigned char>(frame[1]) != READ_HOLDING_REGISTERS)
        return {FrameKind::Echo, frame};
    const std::uint32_t first = Word(frame, 2);
    const std::uint32_t count = Word(frame, 4);
    // The sum is taken in 32 bits, so first 0xFFFF with count 1 cannot wrap to 0. First 0xFF with
    // count 1 gives 256 and passes; with count 2 it is echoed.
    if (count < 1 || count > MAX_READ_COUNT || first + count > REGISTER_COUNT)
        return {FrameKind::Echo, frame};

    std::string reply;
    // Three header bytes, the data and two CRC bytes: AA 03 0010 0002 asks for two registers and
    // gets AA 03 04 1010 1011 plus CRC, 5 + 4 = 9 bytes.
    reply.reserve(5 + 2 * count);
    reply += frame[0];
    reply += static_cast<char>(READ_HOLDING_REGISTERS);
    // At most 250, given the limit on count, so it fits the single length byte.
    reply += static_cast<char>(2 * count);
    for (std::uint32_t r = first; r < first + count; ++r)
        AppendWord(reply, RegisterValue(static_cast<std::uint16_t>(r)));
    AppendWord(reply, CrcOf(reply, reply.size()));
    return {FrameKind::ReadRegisters, std::move(reply)};
}

} // namespace vdev
