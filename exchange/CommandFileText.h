// The command file format's line rules, in one place for the window and keldora-run: a
// line ends at CR LF, a lone CR or a lone LF; a line end at the very end adds no line;
// nothing is trimmed; a UTF-8 byte order mark at the start belongs to no line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace CommandFileText {

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

struct TText {
    // The file began with a UTF-8 byte order mark; writing the lines back puts it back.
    bool Bom = false;
    // The lines before the first NUL byte: the NUL ends the text, as the window reads it.
    std::vector<std::string> Lines;
    // The line (from 1) that holds the first NUL byte; 0 when there is none. A UTF-16 file
    // holds them too, so a reader that must not lose text refuses the file there.
    std::size_t NulLine = 0;
};

TText Split(std::string_view bytes);

} // namespace CommandFileText
