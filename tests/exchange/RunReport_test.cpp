/*
 * Checks the TSV and JUnit XML reports made from a run that is played by hand on an invented
 * clock, with no port and no device. Rows() gives the prepared lines, PlayedRun() feeds them
 * sends, replies and a fault, and Info() adds what the reports need beyond the run: names,
 * properties, traffic and the reason it ended. The tests compare exact report text, so a change in
 * wording, column order or number format shows up here. The locale test changes LC_NUMERIC for the
 * whole process and has to put it back before it ends.
 */
#include "exchange/RunReport.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const auto& UMTS = CrcPresets::Default();

// The row numbers go 1, 2, 4, with a gap, so that a report which printed index + 1 in place of the
// row's own number would say 3 for the last row and fail. The quotes, angle brackets and ampersand
// in row 2 and the backslash in the last row are there for the TSV and XML escaping.
std::vector<Run::TRow> Rows() {
    std::vector<Run::TRow> rows;
    rows.push_back(Run::PrepareRow(1, "\"A\" => \"A\"", false, UMTS));
    rows.push_back(Run::PrepareRow(2, "02 \"<&>\" => 01 CRC", false, UMTS));
    rows.push_back(Run::PrepareRow(4, "\"x\\ty\"", false, UMTS));
    return rows;
}

// Three rounds asked of: a pass, a failure, a row without expectation; round 2 fails its
// second row again, and a port fault ends the run at round 3's second row. So two failures
// and one error, told apart, and round 3's last row never run.
Run::TRun PlayedRun() {
    // The options are a time-out of 1000 ms, no stop at the first failure, and three rounds. With
    // a stop at the first failure the run would end at its second row.
    Run::TRun run(Rows(), UMTS, {1000ms, false, 3});
    Run::TTime now{};
    // Eight sends cover two full rounds of three rows (i = 0 to 5) and two rows of the third. The
    // fault comes at i = 7, which is round 3, row index 1.
    for (std::uint64_t i = 0; i < 8; ++i) {
        run.Sent(i + 1, now);
        run.Written(i + 1, now);
        if (i == 7) {
            run.Lost("the port has gone away", now + 3ms);
        } else {
            // i % 3 is the row's index, so row 2 gets 01 00 00, whose CRC should be 80 05, and the
            // others get "A". The length is given because the string holds zero bytes, which would
            // otherwise cut it after 01.
            run.Received(i % 3 == 1 ? std::string("\x01\x00\x00", 3) : std::string("A"), now + 5ms);
            // The row without an expectation has nothing to match, so it settles only when the gap
            // has passed in silence after its reply. Without this step the next Sent would come
            // while that row is still open.
            run.TimePassed(now + 5ms + Run::DEFAULT_GAP);
        }
        now += 1s;
    }
    return run;
}

// Report details shared by the tests. The suite name holds angle brackets so that each place it is
// written in the XML needs escaping. The text in ended comes back as the reason of rows not run in
// the TSV and in system-err in the XML.
RunReport::TReportInfo Info(std::string ended = {}) {
    RunReport::TReportInfo info;
    info.SuiteName = "list<1>.txt";
    info.Hostname = "bench";
    info.Timestamp = "2026-12-16T19:00:00";
    info.Seconds = 4.5;
    info.Properties = {{"port", "/dev/pts/3"}};
    RunReport::AppendTrafficLine(info.TrafficLog, "19:00:00.000\tSent\t1\t41\tA\t\t");
    // A control byte and angle brackets in the traffic: the XML has to show the first as \x01 and
    // escape the others.
    RunReport::AppendTrafficLine(info.TrafficLog, "<\x01>");
    info.Rounds = 3;
    info.Ended = std::move(ended);
    return info;
}

TEST(RunReport, TsvQuotesEveryCellThatHoldsAQuoteAndListsRowsNotRun) {
    const auto run = PlayedRun();
    const std::string tsv = RunReport::TsvReport(run, Info("the port failed"));
    EXPECT_EQ(tsv.substr(0, tsv.find("\r\n")),
              "Round\tRow\tCommand\tExpected\tSent\tReceived\tVerdict\tFailure\tReason\tTime (ms)");
    // A cell with quotes is wrapped in quotes and its own are doubled, so 02 "<&>" becomes "02
    // ""<&>""". The time of 5 ms runs from the write's end to the reply's first byte.
    EXPECT_EQ(RunReport::TsvLine(run, run.Results()[1]),
              "1\t2\t\"02 \"\"<&>\"\"\"\t01 CRC\t02 3C 26 3E\t01 00 00\tfail\tcrc\tbad CRC at "
              "offset 1: received 00 00, expected 80 05 (CRC-16/UMTS)\t5");
    // The tab inside the quoted text stays as the file has it: \t, two characters.
    EXPECT_EQ(RunReport::TsvLine(run, run.Results()[2]),
              "1\t4\t\"\"\"x\\ty\"\"\"\t\t78 09 79\t41\tno expectation\t\t\t5");
    // For the row the fault ended, Received and Failure stay empty, the reason is the text given
    // to Lost, and the time is the 3 ms from the send to the fault.
    EXPECT_EQ(
        RunReport::TsvLine(run, run.Results()[7]),
        "3\t2\t\"02 \"\"<&>\"\"\"\t01 CRC\t02 3C 26 3E\t\terror\t\tthe port has gone away\t3");
    // Round 3's row after the fault, as not run, then nothing after the last CR LF.
    EXPECT_TRUE(tsv.ends_with("\r\n3\t4\t\"\"\"x\\ty\"\"\"\t\t78 09 79\t\tnot run\t\tthe port "
                              "failed\t\r\n"))
        << tsv;
}

TEST(RunReport, CaseNamesCarryTheRoundWheneverMoreThanOneIsAsked) {
    const auto run = PlayedRun();
    std::set<std::string> names;
    // insert() reports false for a name already in the set, so two results with the same name fail
    // here. Without the round, row 1 would appear three times under one name.
    for (const auto& result : run.Results())
        EXPECT_TRUE(
            names.insert(RunReport::CaseName(run.Rows()[result.Index], result.Round, 3)).second);
    // The last argument is the number of rounds asked for, not the round reached: round 1 is named
    // when there are 2 or 3 rounds and left out when there is just 1. The name uses the command
    // part of the line, without its expectation.
    EXPECT_EQ(RunReport::CaseName(run.Rows()[0], 1, 3), "round 1 row 1: \"A\"");
    EXPECT_EQ(RunReport::CaseName(run.Rows()[0], 1, 1), "row 1: \"A\"");
    EXPECT_EQ(RunReport::CaseName(run.Rows()[1], 1, 2), "round 1 row 2: 02 \"<&>\"");
}

TEST(RunReport, XmlTextEscapesAndShowsWhatXmlCannotHold) {
    EXPECT_EQ(RunReport::XmlText("a<b>&\"c\"'"), "a&lt;b&gt;&amp;&quot;c&quot;&apos;");
    // The explicit length of 5 keeps the final zero byte. The tab is allowed in XML and stays; E9
    // alone is not valid UTF-8, so it is shown as \xE9.
    EXPECT_EQ(RunReport::XmlText(std::string("\x01\t\x7F\xE9\0", 5)), "\\x01\t\\x7F\\xE9\\x00");
    // C3 A9 is a valid character and passes through. EF BF BF is well-formed UTF-8 for U+FFFF, but
    // XML does not allow that character, so its three bytes are shown one by one.
    EXPECT_EQ(RunReport::XmlText("\xC3\xA9 \xEF\xBF\xBF"), "\xC3\xA9 \\xEF\\xBF\\xBF");
}

TEST(RunReport, JUnitCountsFailuresAndErrorsApart) {
    const auto run = PlayedRun();
    const std::string xml = RunReport::JUnitReport(run, Info("the port failed"));
    // Cases: 3 passes, 2 failures, 1 port error; the rows without an expectation, run or
    // not, are none.
    EXPECT_NE(xml.find("<testsuite package=\"keldora\" id=\"0\" name=\"list&lt;1&gt;.txt\" "
                       "timestamp=\"2026-12-16T19:00:00\" hostname=\"bench\" tests=\"6\" "
                       "failures=\"2\" errors=\"1\" time=\"4.500\">"),
              std::string::npos)
        << xml;
    // Row 4 has no expectation, so there is nothing to pass or fail. It is absent from the XML
    // although the TSV lists it.
    EXPECT_EQ(xml.find("row 4:"), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"port\" value=\"/dev/pts/3\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"complete\" value=\"no\"/>"), std::string::npos);
    // The failure's type is the same word as in the TSV's Failure column, and the time is in
    // seconds: 5 ms gives 0.005.
    EXPECT_NE(xml.find("<testcase name=\"round 2 row 2: 02 &quot;&lt;&amp;&gt;&quot;\" "
                       "classname=\"list&lt;1&gt;.txt\" time=\"0.005\">\n      <failure "
                       "type=\"crc\" message=\"bad CRC at offset 1: received 00 00, "
                       "expected 80 05 (CRC-16/UMTS)\">"),
              std::string::npos)
        << xml;
    // A port fault is written as an error element, not a failure, so a reader of the report can
    // tell a wrong reply from a broken connection.
    EXPECT_NE(xml.find("<testcase name=\"round 3 row 2: 02 &quot;&lt;&amp;&gt;&quot;\" "
                       "classname=\"list&lt;1&gt;.txt\" time=\"0.003\">\n      <error "
                       "type=\"port\" message=\"the port has gone away\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<system-out>19:00:00.000\tSent"), std::string::npos);
    EXPECT_NE(xml.find("&lt;\\x01&gt;\n</system-out>"), std::string::npos);
    EXPECT_NE(xml.find("<system-err>the run did not complete: the port failed\n</system-err>"),
              std::string::npos);
}

TEST(RunReport, ACompleteRunListsNothingAsNotRunAndSaysSo) {
    Run::TRun run(Rows(), UMTS, {1000ms, false, 1});
    Run::TTime now{};
    // The loop ends when the run says it is over, after one send for each of the three rows. Each
    // reply is "A", so row 1 passes, row 2 fails on its first byte (41 where 01 is expected) and
    // row 4 has no verdict.
    for (std::uint64_t number = 1; !run.Over(); ++number) {
        run.Sent(number, now);
        run.Written(number, now);
        run.Received("A", now + 1ms);
        run.TimePassed(now + 1ms + Run::DEFAULT_GAP);
    }
    RunReport::TReportInfo info = Info();
    // Info() sets three rounds, but this run was made with one. The report's count has to agree
    // with the run's options.
    info.Rounds = 1;
    EXPECT_TRUE(RunReport::RowsNotRun(run, info).empty());
    const std::string xml = RunReport::JUnitReport(run, info);
    // Two cases from three rows, as the one without an expectation is not counted. A failed row
    // does not make the run incomplete: the property below is still yes.
    EXPECT_NE(xml.find("tests=\"2\" failures=\"1\" errors=\"0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<property name=\"complete\" value=\"yes\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<system-err></system-err>"), std::string::npos);
}

TEST(RunReport, APortThatCouldNotBeUsedIsAnErrorCaseAndEveryRowNotRun) {
    // Nothing is ever sent, so the run has no results and the reports are built from its rows and
    // PortError alone.
    const Run::TRun run(Rows(), UMTS, {1000ms, false, 2});
    RunReport::TReportInfo info = Info();
    info.Rounds = 2;
    info.PortError = "/dev/ttyUSB7: no such device";
    const std::string xml = RunReport::JUnitReport(run, info);
    // The three errors are the case for opening the port plus rows 1 and 2 of round 1. Round 2 was
    // asked for too, but adds no cases.
    EXPECT_NE(xml.find("tests=\"3\" failures=\"0\" errors=\"3\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase name=\"open the port\" classname=\"list&lt;1&gt;.txt\" "
                       "time=\"0.000\">\n      <error type=\"port\" message=\"/dev/ttyUSB7: no "
                       "such device\">"),
              std::string::npos);
    // A row that was not run has its own error type, "not run", with the port's error as its
    // message and a time of zero. The name still carries the round because two were asked for.
    EXPECT_NE(xml.find("<testcase name=\"round 1 row 2: 02 &quot;&lt;&amp;&gt;&quot;\" "
                       "classname=\"list&lt;1&gt;.txt\" time=\"0.000\">\n      <error "
                       "type=\"not run\" message=\"/dev/ttyUSB7: no such device\">"),
              std::string::npos)
        << xml;
    const std::string tsv = RunReport::TsvReport(run, info);
    // The TSV also lists the row without an expectation, with the same reason. Its Received,
    // Failure and Time cells are empty.
    EXPECT_NE(
        tsv.find("\r\n1\t4\t\"\"\"x\\ty\"\"\"\t\t78 09 79\t\tnot run\t\t/dev/ttyUSB7: no such "
                 "device\t\r\n"),
        std::string::npos)
        << tsv;
}

// A locale whose decimal separator is a comma: an installed one, else one built from the
// system's locale sources into a folder of the test's own.
bool UseCommaLocale(const std::filesystem::path& folder) {
    // Reads the separator of the locale now in force. An accepted name is not enough: the test
    // needs a comma to prove anything.
    const auto comma = [] { return std::localeconv()->decimal_point[0] == ','; };
    // On success the new LC_NUMERIC stays in force for the caller, who must restore it. A failed
    // setlocale leaves the locale as it was, so the next name can be tried.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr && comma())
            return true;
#ifdef _WIN32
    (void)folder;
    for (const char* name : {"de-DE", "German_Germany.1252"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr && comma())
            return true;
    return false;
#else
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    // LOCPATH makes the C library look for the locale in the folder just filled. The outcome is
    // kept in a variable so that LOCPATH is cleared on success and failure alike before returning.
    const bool made = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr && comma();
    ::unsetenv("LOCPATH");
    return made;
#endif
}

// Qt's start-up calls setlocale(LC_ALL, ""), so a German desktop must still get 4.500.
TEST(RunReport, NumbersAreTheSameInAnyLocale) {
    const auto run = PlayedRun();
    const std::string before = RunReport::JUnitReport(run, Info());
    // setlocale with a null name only asks for the current one. The text it returns may be
    // overwritten by the next call, so it is copied into a string.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // The process number keeps test programs that run at the same time out of each other's folder,
    // which is removed at the end.
    const auto folder =
        std::filesystem::temp_directory_path() / ("keldora-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const bool switched = UseCommaLocale(folder);
    const std::string after = RunReport::JUnitReport(run, Info());
    const std::string seconds = RunReport::SecondsText(1.25);
    // The locale and the folder are put back before the first check, because a failed ASSERT or a
    // skip returns from the test at once and would leave the comma in force for the tests that
    // follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    std::filesystem::remove_all(folder);
#ifdef _WIN32
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma here";
#endif
    // Without a switched locale both reports would be made under the same separator and be equal
    // whatever the code does, so this has to fail rather than pass unnoticed.
    ASSERT_TRUE(switched) << "no locale with a decimal comma could be had (package locales)";
    EXPECT_EQ(after, before);
    EXPECT_EQ(seconds, "1.250");
}

// The start as the report has it, in UTC to the second, for instants a calendar gets wrong
// when it is computed carelessly: the epoch, a leap day, the century years, before 1970.
TEST(RunReport, TimestampIsTheUtcCalendarTime) {
    // Second -1 must fall on the day before, so the division into days has to round down and not
    // towards zero. 951868799 and 951868800 are neighbours on either side of midnight after 29
    // February 2000, a leap year; 2100 is not one, and a calendar that took it for one would give
    // 29 February for 4107542400.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00"},          {-1, "1969-12-31T23:59:59"},
        {951868799, "2000-02-29T23:59:59"},  {951868800, "2000-03-01T00:00:00"},
        {1709251199, "2024-02-29T23:59:59"}, {4107542400, "2100-03-01T00:00:00"},
        {1798761599, "2026-12-31T23:59:59"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RunReport::ReportTimestamp(
                      std::chrono::system_clock::time_point(std::chrono::seconds(seconds))),
                  text)
            << seconds;
    // An empty host name is replaced, so the report's hostname attribute has a value.
    EXPECT_EQ(RunReport::ReportHostname(""), "localhost");
    EXPECT_EQ(RunReport::ReportHostname("bench-7"), "bench-7");
}

} // namespace
