// A server's bytes, as arbitrary as a hostile or broken one sends them, through the telnet
// and COM-PORT-OPTION engine, in pieces cut anywhere: the data never outgrow the input, the
// replies stay within three bytes per byte received, and the data, framed again and read
// by a fresh session, come back as they were.
#include "platform/Rfc2217.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace platform::rfc2217;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const bool comPort = data[0] & 1;
    const std::size_t piece = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    Session session(comPort);
    Bytes replies;
    session.Start(replies);
    const std::size_t opening = replies.size();
    std::vector<std::uint8_t> decoded(size);
    std::size_t count = 0;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        count += session.Receive(data + at, n, decoded.data() + count, replies);
        if (count > at + n)
            std::abort();
    }
    if (replies.size() > opening + 3 * size)
        std::abort();
    if (auto modem = session.ModemState(); modem && (*modem & 0x0F))
        std::abort();
    if (session.TakeLineErrors() & ~(LINE_BREAK | LINE_FRAMING | LINE_PARITY | LINE_OVERRUN))
        std::abort();

    std::vector<std::uint8_t> framed(2 * count + 1);
    std::size_t written = 0;
    if (EncodeData(decoded.data(), count, framed.data(), framed.size(), &written) != count)
        std::abort();
    Session again(comPort);
    Bytes ignored;
    std::vector<std::uint8_t> back(written + 1);
    if (again.Receive(framed.data(), written, back.data(), ignored) != count || !ignored.empty())
        std::abort();
    for (std::size_t i = 0; i < count; ++i)
        if (back[i] != decoded[i])
            std::abort();
    return 0;
}
