/*
 * Cuts a file's bytes into lines: the byte order mark goes first, then everything from the first
 * NUL on, and only what remains is split.
 */
#include "exchange/CommandFileText.h"

namespace CommandFileText {

TText Split(std::string_view bytes) {
    TText text;
    if (bytes.starts_with(UTF8_BOM)) {
        text.Bom = true;
        bytes.remove_prefix(UTF8_BOM.size());
    }
    if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
        std::size_t line = 1;
        for (std::size_t at = 0; at < nul; ++at)
            if (bytes[at] == '\n' ||
                (bytes[at] == '\r' && (at + 1 >= nul || bytes[at + 1] != '\n')))
                ++line;
        text.NulLine = line;
        bytes = bytes.substr(0, nul);
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            text.Lines.emplace_back(bytes.substr(start));
            break;
        }
        text.Lines.emplace_back(bytes.substr(start, end - start));
        start = end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    return text;
}

} // namespace CommandFileText
