// TComm's published property table on every platform: order, types and defaults, every
// property by name as text and back, and the texts a property refuses.
#include "platform/Exception.h"
#include "serial/TComm.h"

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace serialtest {
namespace {

// Compares the whole table as one vector of name, type and text, so a missing, extra, renamed or
// moved property fails just as a wrong default does.
TEST(TCommProperties, ArePublishedInTheirStoredOrderWithTheirTypesAndDefaults) {
    TComm comm(nullptr);
    // Defaults are in the text form the properties give: enum values by name, characters as # and
    // their decimal code, so the XON character 17 reads "#17".
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"CommName", "string", "COM2"},
        {"BaudRate", "Cardinal", "9600"},
        {"ParityCheck", "Boolean", "False"},
        {"Outx_CtsFlow", "Boolean", "False"},
        {"Outx_DsrFlow", "Boolean", "False"},
        {"DtrControl", "TDtrControl", "DtrEnable"},
        {"DsrSensitivity", "Boolean", "False"},
        {"TxContinueOnXoff", "Boolean", "True"},
        {"Outx_XonXoffFlow", "Boolean", "True"},
        {"Inx_XonXoffFlow", "Boolean", "True"},
        {"ReplaceWhenParityError", "Boolean", "False"},
        {"IgnoreNullChar", "Boolean", "False"},
        {"RtsControl", "TRtsControl", "RtsEnable"},
        {"XonLimit", "Word", "500"},
        {"XoffLimit", "Word", "500"},
        {"ByteSize", "TByteSize", "_8"},
        {"Parity", "TParity", "None"},
        {"StopBits", "TStopBits", "_1"},
        {"XonChar", "Char", "#17"},
        {"XoffChar", "Char", "#19"},
        {"ReplacedChar", "Char", "#0"},
        {"ReadIntervalTimeout", "Cardinal", "100"},
        {"ReadTotalTimeoutMultiplier", "Cardinal", "0"},
        {"ReadTotalTimeoutConstant", "Cardinal", "0"},
        {"WriteTotalTimeoutMultiplier", "Cardinal", "0"},
        {"WriteTotalTimeoutConstant", "Cardinal", "0"},
    };
    std::vector<std::tuple<std::string, std::string, std::string>> published;
    // Nothing has been set on this component yet, so what Get() returns here is the default.
    for (const auto& property : comm.PublishedProperties())
        published.emplace_back(property.Name, property.Type, property.Get());
    EXPECT_EQ(published, expected);
}

TEST(TCommProperties, TakeEveryPropertyByNameAsTextAndGiveItBack) {
    TComm comm(nullptr);
    // Each text differs from the property's default, so a setter that did nothing would be caught.
    // Several sit at the edge of their type: 4294967295 for a Cardinal, 65535 and 0 for a Word,
    // #255 for a Char.
    const std::vector<std::pair<std::string, std::string>> layout = {
        {"CommName", "/dev/ttyUSB3"},
        {"BaudRate", "4294967295"},
        {"ParityCheck", "True"},
        {"Outx_CtsFlow", "True"},
        {"Outx_DsrFlow", "True"},
        {"DtrControl", "DtrHandshake"},
        {"DsrSensitivity", "True"},
        {"TxContinueOnXoff", "False"},
        {"Outx_XonXoffFlow", "False"},
        {"Inx_XonXoffFlow", "False"},
        {"ReplaceWhenParityError", "True"},
        {"IgnoreNullChar", "True"},
        {"RtsControl", "RtsTransmissionAvailable"},
        {"XonLimit", "65535"},
        {"XoffLimit", "0"},
        {"ByteSize", "_5"},
        {"Parity", "Space"},
        {"StopBits", "_1_5"},
        {"XonChar", "#255"},
        {"XoffChar", "#65"},
        {"ReplacedChar", "#63"},
        {"ReadIntervalTimeout", "4294967295"},
        {"ReadTotalTimeoutMultiplier", "1"},
        {"ReadTotalTimeoutConstant", "2"},
        {"WriteTotalTimeoutMultiplier", "3"},
        {"WriteTotalTimeoutConstant", "4"},
    };
    for (const auto& [name, text] : layout)
        comm.SetPropertyText(name, text);
    // Reads back only after everything has been set; checking inside the first loop would miss a
    // setter that overwrites a property set before it.
    for (const auto& [name, text] : layout)
        EXPECT_EQ(comm.GetPropertyText(name), text) << name;

    // The typed getters show that the text was converted to the real value and not just kept as a
    // string.
    EXPECT_EQ(comm.BaudRate(), 4294967295u);
    EXPECT_EQ(comm.DtrControl(), TDtrControl::DtrHandshake);
    EXPECT_EQ(comm.StopBits(), TStopBits::_1_5);
    // Where char is signed, code 255 is held as -1 and would not equal 255 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(comm.XonChar()), 255);
    EXPECT_EQ(comm.XoffChar(), 'A');

    // The other spellings a layout may hold.
    comm.SetPropertyText("XonChar", "'Q'");
    EXPECT_EQ(comm.XonChar(), 'Q');
    comm.SetPropertyText("ParityCheck", "false");
    // The layout above left ParityCheck True, so False here proves that the lower-case spelling
    // was taken.
    EXPECT_FALSE(comm.ParityCheck());
}

TEST(TCommProperties, RefuseATextTheyCannotTakeAndKeepTheirValue) {
    TComm comm(nullptr);
    // Numbers just past a range (4294967296, 65536, #256), stray spaces, letters O in place of
    // zeros, enum names without their underscore, and names that are not in the published table.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"BaudRate", ""},         {"BaudRate", "-1"},      {"BaudRate", "4294967296"},
        {"BaudRate", "96OO"},     {"BaudRate", " 9600"},   {"XonLimit", "65536"},
        {"ParityCheck", "yes"},   {"ParityCheck", "1"},    {"DtrControl", "DtrSometimes"},
        {"ByteSize", "8"},        {"Parity", "Even "},     {"StopBits", "2"},
        {"XonChar", "#256"},      {"XonChar", "17"},       {"XonChar", "#"},
        {"ReplacedChar", "'ab'"}, {"NoSuchProperty", "1"}, {"OnReceiveData", ""},
    };
    for (const auto& [name, text] : bad) {
        // These two names have no published text to compare; the empty string marks them so that
        // the last check is skipped.
        const std::string before = name == "NoSuchProperty" || name == "OnReceiveData"
                                       ? std::string()
                                       : comm.GetPropertyText(name);
        try {
            comm.SetPropertyText(name, text);
            // Not fatal, so the remaining texts are still tried after one is wrongly taken.
            ADD_FAILURE() << name << " took \"" << text << "\"";
        } catch (const platform::Exception& error) {
            EXPECT_FALSE(error.Message().empty());
        }
        // No default text is empty, so this check runs for each published property in the list.
        if (!before.empty()) {
            EXPECT_EQ(comm.GetPropertyText(name), before) << name;
        }
    }
}

} // namespace
} // namespace serialtest
