/*
 * Checks how the bytes of a command file are split into lines, without touching the disk. Each row
 * gives the bytes and the three results expected together: the lines, whether a leading byte order
 * mark was removed, and where the first NUL stands.
 */
#include "exchange/CommandFileText.h"

#include <gtest/gtest.h>

namespace {

struct TSplitCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    bool bom;
    std::size_t nulLine;
};

TEST(CommandFileSplit, LinesByteOrderMarkAndTheLineOfTheFirstNul) {
    const TSplitCase cases[] = {
        {"empty", "", {}, false, 0},
        {"every line end", "a\r\nb\rc\n\r\nd", {"a", "b", "c", "", "d"}, false, 0},
        {"final line end adds no line", "a\r\n", {"a"}, false, 0},
        {"mark only at the start",
         "\xEF\xBB\xBF"
         "a\r\n\xEF\xBB\xBF"
         "b",
         {"a", "\xEF\xBB\xBF"
               "b"},
         true,
         0},
        {"mark alone", "\xEF\xBB\xBF", {}, true, 0},
        {"two bytes of a mark are text",
         "\xEF\xBB"
         "a",
         {"\xEF\xBB"
          "a"},
         false,
         0},
        {"NUL ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}, false, 2},
        {"NUL first", std::string("\0a", 2), {}, false, 1},
        {"NUL after CR LF", std::string("a\r\n\0", 4), {"a"}, false, 2},
        {"NUL after a lone CR", std::string("a\r\0", 3), {"a"}, false, 2},
        {"NUL after CR then LF", std::string("a\r\rb\n\0", 6), {"a", "", "b"}, false, 4},
        {"NUL after a mark", std::string("\xEF\xBB\xBF\0", 4), {}, true, 1},
        {"UTF-16LE",
         std::string("0\0"
                     "1\0\r\0\n\0",
                     8),
         {"0"},
         false,
         1},
    };
    for (const TSplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandFileText::TText text = CommandFileText::Split(c.bytes);
        EXPECT_EQ(text.Lines, c.lines);
        EXPECT_EQ(text.Bom, c.bom);
        EXPECT_EQ(text.NulLine, c.nulLine);
    }
}

} // namespace
