// The command text beyond hex pairs: double-quoted text with C escapes among the pairs, and
// a line that carries its expected reply after "=>". A text the hex reader takes keeps
// exactly its meaning and its error; only a text that it refuses and that holds a quote is
// read as mixed text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace CommandText {

// The text without its leading and trailing characters of codes 0 to 32.
std::string TrimControls(const std::string& text);
// Where that trimmed text starts and ends in the text: [first, last).
std::pair<std::size_t, std::size_t> TrimmedBounds(std::string_view text);

// The separator between a command and its expected reply.
inline constexpr std::string_view EXPECT_MARK = "=>";

struct TLine {
    // The command part: the whole line when it has no expectation, else the text before the
    // mark without the blanks that end it.
    std::string Command;
    // The text after the mark, when there is one.
    std::optional<std::string> Expectation;
    // The character (from 1) of the line at which the expectation's text starts.
    std::size_t ExpectationColumn = 0;
};

// Splits at the first "=>" outside a quoted text. No line the hex reader takes holds one.
TLine SplitLine(const std::string& line);

// The bytes of a command text: trimmed of codes 0 to 32 at both ends, then read as hex pairs
// with spaces anywhere, else, when it holds a quote, as pairs and quoted texts. Raises
// platform::EConvertError; the errors of the mixed reading name the character (from 1) of
// the text where they stand.
std::string ToBytes(const std::string& text);

// A text's bytes as ToBytes reads them, and whether the reading ended at the text's end on a
// whole pair: no odd last character left unread (the hex reader leaves one), nothing after
// the last character above code 32 but spaces. Pairs written after a whole text, past a
// space, read as if on their own.
struct TReading {
    std::string Bytes;
    bool Whole = false;
};
TReading Read(const std::string& text);

// Reads the quoted text whose opening quote is at text[at]; appends its bytes to out and
// gives the position just past the closing quote. column is the opening quote's character
// number, for the messages. Raises platform::EConvertError.
std::size_t ReadQuoted(std::string_view text, std::size_t at, std::size_t column, std::string& out);

// Raises platform::EConvertError: "'SHOWN' at character COLUMN is not a valid WHAT".
[[noreturn]] void Refuse(std::string_view shown, std::size_t column, std::string_view what);

} // namespace CommandText
