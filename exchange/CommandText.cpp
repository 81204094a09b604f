#include "exchange/CommandText.h"

#include "exchange/func.h"
#include "platform/Exception.h"

#include <algorithm>
#include <cstddef>

namespace CommandText {
namespace {

bool IsControlOrBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// How many characters text[from, to) holds, each as func::CharacterLength counts it.
std::size_t Characters(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    for (std::size_t at = from; at < to; at += func::CharacterLength(text, at))
        ++count;
    return count;
}

// Pairs and quoted texts in text[first, last), spaces between them and between the digits
// of a pair as the hex reader allows; column is the character number of text[first].
std::string ReadMixed(std::string_view text, std::size_t first, std::size_t last,
                      std::size_t column) {
    // Cuts the end but not the start, so offsets still fit the caller's text and a quoted text
    // cannot run on into what was trimmed.
    text = text.substr(0, last);
    std::string bytes;
    std::string pending; // the first character of a pair
    std::size_t pendingColumn = 0;
    std::size_t at = first;
    while (at < last) {
        const std::size_t length = func::CharacterLength(text, at);
        const std::string_view character = text.substr(at, length);
        if (character == "\"") {
            if (!pending.empty())
                Refuse("$" + pending, pendingColumn,
                       "integer value: a quote stands where its second digit should");
            const std::size_t end = ReadQuoted(text, at, column, bytes);
            column += Characters(text, at, end);
            at = end;
            continue;
        }
        at += length;
        ++column;
        if (character == " ")
            continue;
        if (pending.empty()) {
            pending = character;
            // column has already moved past this character, hence the minus 1.
            pendingColumn = column - 1;
            continue;
        }
        pending += character;
        const int value = func::PairValue(pending);
        if (value < 0)
            Refuse("$" + pending, pendingColumn, "integer value");
        bytes += static_cast<char>(value);
        pending.clear();
    }
    if (!pending.empty())
        Refuse("$" + pending, pendingColumn, "integer value: its second digit is missing");
    return bytes;
}

} // namespace

std::pair<std::size_t, std::size_t> TrimmedBounds(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsControlOrBlank(text[first]))
        ++first;
    while (last > first && IsControlOrBlank(text[last - 1]))
        --last;
    return {first, last};
}

std::string TrimControls(const std::string& text) {
    const auto [first, last] = TrimmedBounds(text);
    return text.substr(first, last - first);
}

void Refuse(std::string_view shown, std::size_t column, std::string_view what) {
    throw platform::EConvertError("'" + std::string(shown) + "' at character " +
                                  std::to_string(column) + " is not a valid " + std::string(what));
}

TLine SplitLine(const std::string& line) {
    bool quoted = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (quoted) {
            if (c == '\\')
                ++at; // an escaped quote does not close the text
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (line.compare(at, EXPECT_MARK.size(), EXPECT_MARK) == 0) {
            std::size_t end = at;
            while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t'))
                --end;
            const std::size_t from = at + EXPECT_MARK.size();
            // In '01 =>02' the mark ends at offset 5, so the command is '01' and the expectation
            // starts at character 6, any blanks after the mark kept.
            return {line.substr(0, end), line.substr(from), Characters(line, 0, from) + 1};
        }
    }
    // An unclosed quote hides a later mark too, and the whole line becomes the command.
    return {line, std::nullopt, 0};
}

TReading Read(const std::string& text) {
    const auto [first, last] = TrimmedBounds(text);
    const bool spacesAfter = text.find_first_not_of(' ', last) == std::string::npos;
    try {
        std::string bytes = func::SpacedHexToBytes(text.substr(first, last - first));
        // The pairs are of one-byte digits, so a byte beyond them is the odd last character
        // the hex reader left unread.
        const auto read = static_cast<std::size_t>(std::count_if(
            text.begin() + static_cast<std::ptrdiff_t>(first),
            text.begin() + static_cast<std::ptrdiff_t>(last), [](char c) { return c != ' '; }));
        const bool whole = spacesAfter && read == 2 * bytes.size();
        return {std::move(bytes), whole};
    } catch (const platform::EConvertError&) {
        if (text.find('"') == std::string::npos)
            throw;
    }
    // The mixed reading refuses an odd character left over.
    return {ReadMixed(text, first, last, Characters(text, 0, first) + 1), spacesAfter};
}

std::string ToBytes(const std::string& text) {
    return Read(text).Bytes;
}

std::size_t ReadQuoted(std::string_view text, std::size_t at, std::size_t column,
                       std::string& out) {
    // The character number of text[at], kept as the text is read: counting from the quote
    // at each escape would cost the square of the text's length.
    std::size_t counted = at;
    std::size_t atColumn = column;
    const auto columnOf = [&](std::size_t position) {
        atColumn += Characters(text, counted, position);
        counted = position;
        return atColumn;
    };
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"')
            return at + 1;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at + 1 >= text.size())
            break; // a backslash at the end escapes the quote that would have closed it
        const std::size_t escapeColumn = columnOf(at);
        const char kind = text[at + 1];
        static constexpr std::string_view named = "rnt0\\\"";
        static constexpr std::string_view values{"\r\n\t\0\\\"", 6};
        if (const auto index = named.find(kind); index != std::string_view::npos) {
            out += values[index];
            ++at;
            continue;
        }
        if (kind == 'x') {
            const int value = at + 4 <= text.size() ? func::PairValue(text.substr(at + 2, 2)) : -1;
            if (value < 0) {
                std::size_t end = at + 2;
                for (int digits = 0; digits < 2 && end < text.size() && text[end] != '"'; ++digits)
                    end += func::CharacterLength(text, end);
                Refuse(text.substr(at, end - at), escapeColumn, "escape: \\x takes two hex digits");
            }
            out += static_cast<char>(value);
            at += 3;
            continue;
        }
        Refuse(text.substr(at, 1 + func::CharacterLength(text, at + 1)), escapeColumn,
               "escape: use \\r \\n \\t \\0 \\\\ \\\" or \\xHH");
    }
    Refuse("\"", column, "text: its closing quote is missing");
}

} // namespace CommandText
