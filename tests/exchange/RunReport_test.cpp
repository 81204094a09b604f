#include "exchange/RunReport.h"

#include <gtest/gtest.h>
#include <set>

namespace {

using namespace std::chrono_literals;

const auto& UMTS = CrcPresets::Default();

// Two rounds of: a pass, a failure, a row without expectation; one with a port fault last.
Run::TRun PlayedRun() {
    std::vector<Run::TRow> rows;
    rows.push_back(Run::PrepareRow(1, "\"A\" => \"A\"", false, UMTS));
    rows.push_back(Run::PrepareRow(2, "02 \"<&>\" => 01 CRC", false, UMTS));
    rows.push_back(Run::PrepareRow(4, "\"x\\ty\"", false, UMTS));
    Run::TRun run(std::move(rows), UMTS, {1000ms, false, 2});
    Run::TTime now{};
    for (std::uint64_t i = 0; i < 5; ++i) {
        run.Sent(i + 1, now);
        run.Written(i + 1, now);
        if (i == 4) {
            run.Lost("the port has gone away", now + 3ms);
        } else {
            run.Received(i % 3 == 1 ? std::string("\x01\x00\x00", 3) : std::string("A"), now + 5ms);
            run.TimePassed(now + 5ms + Run::DEFAULT_GAP);
        }
        now += 1s;
    }
    return run;
}

TEST(RunReport, TsvHasOneLinePerRowRunWithBytesInHex) {
    const auto run = PlayedRun();
    const std::string tsv = Run::TsvReport(run);
    EXPECT_EQ(tsv.substr(0, tsv.find("\r\n")),
              "Round\tRow\tCommand\tExpected\tSent\tReceived\tVerdict\tFailure\tReason\tTime (ms)");
    EXPECT_EQ(Run::TsvLine(run, run.Results()[1]),
              "1\t2\t02 \"<&>\"\t01 CRC\t02 3C 26 3E\t01 00 00\tfail\tcrc\tbad CRC at offset 1: "
              "received 00 00, expected 80 05 (CRC-16/UMTS)\t5");
    // The tab inside the quoted text stays as the file has it: \t, two characters.
    EXPECT_EQ(Run::TsvLine(run, run.Results()[2]),
              "1\t4\t\"x\\ty\"\t\t78 09 79\t41\tno expectation\t\t\t5");
    EXPECT_EQ(Run::TsvLine(run, run.Results()[4]),
              "2\t2\t02 \"<&>\"\t01 CRC\t02 3C 26 3E\t\terror\t\tthe port has gone away\t3");
}

TEST(RunReport, CaseNamesAreUniqueAcrossRounds) {
    const auto run = PlayedRun();
    std::set<std::string> names;
    for (const auto& result : run.Results())
        EXPECT_TRUE(names.insert(Run::CaseName(run, result)).second);
    EXPECT_EQ(Run::CaseName(run, run.Results()[3]), "round 2 row 1: \"A\"");
}

TEST(RunReport, XmlTextEscapesAndShowsWhatXmlCannotHold) {
    EXPECT_EQ(Run::XmlText("a<b>&\"c\"'"), "a&lt;b&gt;&amp;&quot;c&quot;&apos;");
    EXPECT_EQ(Run::XmlText(std::string("\x01\t\x7F\xE9\0", 5)), "\\x01\t\\x7F\\xE9\\x00");
    EXPECT_EQ(Run::XmlText("\xC3\xA9 \xEF\xBF\xBF"), "\xC3\xA9 \\xEF\\xBF\\xBF");
}

TEST(RunReport, JUnitCountsAndMarksEachCase) {
    const auto run = PlayedRun();
    Run::TReportInfo info{"list<1>.txt",
                          "bench",
                          "2026-12-16T19:00:00",
                          4.5,
                          {{"port", "/dev/pts/3"}},
                          {"19:00:00.000\tSent\t1\t41\tA\t\t", "<\x01>"}};
    const std::string xml = Run::JUnitReport(run, info);
    EXPECT_NE(xml.find("<testsuite package=\"keldora\" id=\"0\" name=\"list&lt;1&gt;.txt\" "
                       "timestamp=\"2026-12-16T19:00:00\" hostname=\"bench\" tests=\"5\" "
                       "failures=\"1\" errors=\"1\" time=\"4.500\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<property name=\"port\" value=\"/dev/pts/3\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<failure type=\"crc\" message=\"bad CRC at offset 1: received 00 00, "
                       "expected 80 05 (CRC-16/UMTS)\">"),
              std::string::npos);
    EXPECT_NE(xml.find("<error type=\"port\" message=\"the port has gone away\">"),
              std::string::npos);
    EXPECT_NE(xml.find("<system-out>19:00:00.000\tSent"), std::string::npos);
    EXPECT_NE(xml.find("&lt;\\x01&gt;\n</system-out>"), std::string::npos);
}

} // namespace
