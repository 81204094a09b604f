// TComm's published properties as text: numbers in decimal, Boolean as True/False,
// enumerations by value name, Char as its code; a text that is none of these is refused
// with the property's name and what it takes.
#include "platform/Exception.h"
#include "serial/TComm.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

using namespace platform;

namespace {

// Published names of the enumerations, in ordinal order.
constexpr std::array<std::string_view, 5> ParityNames = {"None", "Odd", "Even", "Mark", "Space"};
// The position is the value: ParseEnum casts the index found here to the enumeration and EnumText
// indexes by the value, so "_1_5" stands for ordinal 1. Reordering the names would change what
// stored texts mean.
constexpr std::array<std::string_view, 3> StopBitsNames = {"_1", "_1_5", "_2"};
constexpr std::array<std::string_view, 4> ByteSizeNames = {"_5", "_6", "_7", "_8"};
constexpr std::array<std::string_view, 3> DtrControlNames = {"DtrEnable", "DtrDisable",
                                                             "DtrHandshake"};
constexpr std::array<std::string_view, 4> RtsControlNames = {
    "RtsEnable", "RtsDisable", "RtsHandshake", "RtsTransmissionAvailable"};

// Always throws. The attribute lets the parsers below end in a call to it without a return value
// after it.
[[noreturn]] void BadValue(const std::string& property, const std::string& text,
                           std::string_view expected) {
    throw Exception("Invalid value \"" + text + "\" for property " + property + ": " +
                    std::string(expected) + " expected");
}

// Compares without regard to case for A to Z only, independent of locale; other characters must
// match exactly. The length test comes first so that b[i] stays in range in the loop.
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Unsigned decimal up to max; nothing else in the text.
DWORD ParseUnsigned(const std::string& property, const std::string& text, DWORD max,
                    std::string_view typeName) {
    DWORD value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no sign for an unsigned type, so " 5" and "+5" fail
    // here; a number too large for DWORD comes back as an error, not wrapped round.
    const auto [last, error] = std::from_chars(text.data(), end, value);
    // Stopping short of the end refuses trailing text such as "96x". The test against max catches
    // what fits a DWORD but not the property: "70000" parses, yet is refused where max is 65535.
    if (text.empty() || error != std::errc() || last != end || value > max)
        BadValue(property, text, typeName);
    return value;
}

bool ParseBoolean(const std::string& property, const std::string& text) {
    if (SameLetters(text, "True"))
        return true;
    if (SameLetters(text, "False"))
        return false;
    BadValue(property, text, "True or False");
}

// A character as its code, "#17", or quoted, "'A'".
char ParseChar(const std::string& property, const std::string& text) {
    // Tested before the code form; the middle character may be anything, a quote or '#' included.
    if (text.size() == 3 && text.front() == '\'' && text.back() == '\'')
        return text[1];
    // The digits go on without the '#', so "#300" is refused with "300" quoted in the message.
    // Codes above 127 may turn negative in a signed char; CharText undoes that.
    if (text.size() >= 2 && text.front() == '#')
        return static_cast<char>(ParseUnsigned(property, text.substr(1), 255, "a character code"));
    BadValue(property, text, "a character code such as #17");
}

// The cast to unsigned char keeps the text readable by ParseChar: code 200 held in a signed char
// is -56, and would otherwise come out as "#-56" rather than "#200".
std::string CharText(char value) {
    return "#" + std::to_string(static_cast<unsigned char>(value));
}

// TEnum can't be deduced from the arguments, so callers name it. The first match wins, and its
// index becomes the value: "even" against ParityNames gives 2.
template <class TEnum, std::size_t N>
TEnum ParseEnum(const std::string& property, const std::string& text,
                const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (SameLetters(text, names[i]))
            return static_cast<TEnum>(i);
    // Reached only when no name matched; for the stop bits it builds "one of _1 _1_5 _2".
    std::string expected = "one of";
    for (const auto name : names)
        expected += " " + std::string(name);
    BadValue(property, text, expected);
}

template <class TEnum, std::size_t N>
std::string EnumText(TEnum value, const std::array<std::string_view, N>& names) {
    // at() throws for a value with no name in the table, where plain indexing would read past its
    // end.
    return std::string(names.at(static_cast<std::size_t>(value)));
}

std::string BooleanText(bool value) {
    return value ? "True" : "False";
}

// The getter's return type sets the upper bound, so the cast to T never cuts a number short: a
// WORD getter stops at 65535, a DWORD one at 4294967295. The type name doubles as the "expected"
// part of the refusal.
template <class Get, class Set>
TPublishedProperty NumberProperty(TComm* comm, const char* name, const char* type, Get get,
                                  Set set) {
    using T = std::invoke_result_t<Get, TComm*>;
    // Captured by value because both closures run after this function has returned. They hold the
    // bare pointers, so comm and the name and type texts must outlive them.
    return {name, type, [=] { return std::to_string((comm->*get)()); },
            [=](const std::string& text) {
                (comm->*set)(
                    static_cast<T>(ParseUnsigned(name, text, std::numeric_limits<T>::max(), type)));
            }};
}

template <class Get, class Set>
TPublishedProperty BooleanProperty(TComm* comm, const char* name, Get get, Set set) {
    // The text is parsed before the setter is called, so a refused one throws and leaves the
    // property as it was.
    return {name, "Boolean", [=] { return BooleanText((comm->*get)()); },
            [=](const std::string& text) { (comm->*set)(ParseBoolean(name, text)); }};
}

template <class Get, class Set, std::size_t N>
TPublishedProperty EnumProperty(TComm* comm, const char* name, const char* type,
                                const std::array<std::string_view, N>& names, Get get, Set set) {
    using T = std::invoke_result_t<Get, TComm*>;
    // Capturing names by value copies the whole array into each closure, although the parameter is
    // a reference.
    return {name, type, [=] { return EnumText((comm->*get)(), names); },
            [=](const std::string& text) { (comm->*set)(ParseEnum<T>(name, text, names)); }};
}

template <class Get, class Set>
TPublishedProperty CharProperty(TComm* comm, const char* name, Get get, Set set) {
    return {name, "Char", [=] { return CharText((comm->*get)()); },
            [=](const std::string& text) { (comm->*set)(ParseChar(name, text)); }};
}

} // namespace

// Publishes in the order the header gives as the stored one; a new property needs its place in
// both. Texts are applied through the public setters, so they have the same effect as a call from
// code.
void TComm::PublishProperties() {
    // Built by hand since a string needs no parsing: any text is taken, even an empty one.
    Publish({"CommName", "string", [this] { return CommName(); },
             [this](const std::string& value) { SetCommName(value); }});
    Publish(NumberProperty(this, "BaudRate", "Cardinal", &TComm::BaudRate, &TComm::SetBaudRate));
    Publish(BooleanProperty(this, "ParityCheck", &TComm::ParityCheck, &TComm::SetParityCheck));
    Publish(BooleanProperty(this, "Outx_CtsFlow", &TComm::Outx_CtsFlow, &TComm::SetOutx_CtsFlow));
    Publish(BooleanProperty(this, "Outx_DsrFlow", &TComm::Outx_DsrFlow, &TComm::SetOutx_DsrFlow));
    Publish(EnumProperty(this, "DtrControl", "TDtrControl", DtrControlNames, &TComm::DtrControl,
                         &TComm::SetDtrControl));
    Publish(
        BooleanProperty(this, "DsrSensitivity", &TComm::DsrSensitivity, &TComm::SetDsrSensitivity));
    Publish(BooleanProperty(this, "TxContinueOnXoff", &TComm::TxContinueOnXoff,
                            &TComm::SetTxContinueOnXoff));
    Publish(BooleanProperty(this, "Outx_XonXoffFlow", &TComm::Outx_XonXoffFlow,
                            &TComm::SetOutx_XonXoffFlow));
    Publish(BooleanProperty(this, "Inx_XonXoffFlow", &TComm::Inx_XonXoffFlow,
                            &TComm::SetInx_XonXoffFlow));
    Publish(BooleanProperty(this, "ReplaceWhenParityError", &TComm::ReplaceWhenParityError,
                            &TComm::SetReplaceWhenParityError));
    Publish(
        BooleanProperty(this, "IgnoreNullChar", &TComm::IgnoreNullChar, &TComm::SetIgnoreNullChar));
    Publish(EnumProperty(this, "RtsControl", "TRtsControl", RtsControlNames, &TComm::RtsControl,
                         &TComm::SetRtsControl));
    Publish(NumberProperty(this, "XonLimit", "Word", &TComm::XonLimit, &TComm::SetXonLimit));
    Publish(NumberProperty(this, "XoffLimit", "Word", &TComm::XoffLimit, &TComm::SetXoffLimit));
    Publish(EnumProperty(this, "ByteSize", "TByteSize", ByteSizeNames, &TComm::ByteSize,
                         &TComm::SetByteSize));
    // SetParity merely stores the value, so setting this text does not itself touch an open port.
    Publish(
        EnumProperty(this, "Parity", "TParity", ParityNames, &TComm::Parity, &TComm::SetParity));
    Publish(EnumProperty(this, "StopBits", "TStopBits", StopBitsNames, &TComm::StopBits,
                         &TComm::SetStopBits));
    // With the default of 17 this reads "#17". A quoted "'A'" is accepted too, but reads back as
    // "#65".
    Publish(CharProperty(this, "XonChar", &TComm::XonChar, &TComm::SetXonChar));
    Publish(CharProperty(this, "XoffChar", &TComm::XoffChar, &TComm::SetXoffChar));
    Publish(CharProperty(this, "ReplacedChar", &TComm::ReplacedChar, &TComm::SetReplacedChar));
    // The time-outs take the full DWORD range, so 4294967295 (MAXDWORD) can be given as text.
    Publish(NumberProperty(this, "ReadIntervalTimeout", "Cardinal", &TComm::ReadIntervalTimeout,
                           &TComm::SetReadIntervalTimeout));
    Publish(NumberProperty(this, "ReadTotalTimeoutMultiplier", "Cardinal",
                           &TComm::ReadTotalTimeoutMultiplier,
                           &TComm::SetReadTotalTimeoutMultiplier));
    Publish(NumberProperty(this, "ReadTotalTimeoutConstant", "Cardinal",
                           &TComm::ReadTotalTimeoutConstant, &TComm::SetReadTotalTimeoutConstant));
    Publish(NumberProperty(this, "WriteTotalTimeoutMultiplier", "Cardinal",
                           &TComm::WriteTotalTimeoutMultiplier,
                           &TComm::SetWriteTotalTimeoutMultiplier));
    Publish(NumberProperty(this, "WriteTotalTimeoutConstant", "Cardinal",
                           &TComm::WriteTotalTimeoutConstant,
                           &TComm::SetWriteTotalTimeoutConstant));
}
