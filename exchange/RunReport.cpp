/*
 * Renders a run as TSV lines, a JUnit XML suite and one-line verdicts. TReportFeed::Add turns each
 * result into text in the feed's buffers; WriteTsvLines and WriteJUnitSuite later pass those
 * buffers to the caller's writer, adding the rows that RowsNotRun finds unsettled. Results and
 * unsettled rows hold indexes into the run's rows, so a feed must be given the same run
 * throughout. TsvReport and JUnitReport do the whole sequence for a run's stored results.
 */
#include "exchange/RunReport.h"

#include "exchange/func.h"

#include <charconv>
#include <cstdio>
#include <iterator>

namespace RunReport {

using Run::FailureText;
using Run::TFailure;
using Run::TResult;
using Run::TRow;
using Run::TRun;
using Run::TSummary;
using Run::TVerdict;
using Run::VerdictText;

// Gives the UTC date and time without a zone mark; ReportProperties names the zone separately. The
// seconds are floored, so a moment before 1970 goes to the earlier second.
std::string ReportTimestamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(at).time_since_epoch().count();
    // Days and the time of day, then the civil date of the day (proleptic Gregorian).
    std::int64_t days = seconds / 86400, daySeconds = seconds % 86400;
    // Division truncates towards zero, so times before 1970 need a borrowed day: -1 second becomes
    // day -1 with 86399 seconds, which is 1969-12-31T23:59:59.
    if (daySeconds < 0) {
        daySeconds += 86400;
        --days;
    }
    // Counts days from 1 March of year 0 instead, so that a leap day is the last day of its
    // counted year and shifts no month after it.
    days += 719468;
    // An era is 400 years, or 146097 days. The adjustment makes the division round down for
    // negative days, which keeps dayOfEra between 0 and 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year, from 0 to
    // 399.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. For 1970-01-01 the shifted day is 719468, which gives era 4,
    // year 369 of it and day 306; that makes month index 10, day 1, so January.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February close the counted year but belong to the next calendar year: 369 + 1600
    // + 1 is 1970.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[128]; // room for any year a 64-bit count of seconds can hold
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(daySeconds / 3600),
                  static_cast<long long>(daySeconds / 60 % 60),
                  static_cast<long long>(daySeconds % 60));
    return text;
}

std::string ReportHostname(std::string_view systemName) {
    return systemName.empty() ? std::string("localhost") : std::string(systemName);
}
namespace {

std::string ByteEscape(unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {'\\', 'x', digits[byte >> 4], digits[byte & 0x0F]};
}

// The text with every control byte (but a kept tab) and every byte outside a valid UTF-8
// sequence as \xHH.
std::string Readable(std::string_view text, bool keepTabs = false) {
    // The loop moves on by the character length, which must therefore be at least 1.
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = func::CharacterLength(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        // U+FFFE and U+FFFF are no characters to XML either.
        const bool nonCharacter = length == 3 && text.compare(at, 2, "\xEF\xBF") == 0 &&
                                  static_cast<unsigned char>(text[at + 2]) >= 0xBE;
        if (keepTabs && lead == '\t')
            out += '\t';
        else if ((length == 1 && (lead < 32 || lead >= 127)) || nonCharacter)
            out += ByteEscape(lead);
        else
            out.append(text.substr(at, length));
        // After a noncharacter only its first byte has been written, so the step is one byte and
        // the other two are escaped in turn: U+FFFE comes out as \xEF\xBF\xBE.
        at += nonCharacter ? 1 : length;
    }
    return out;
}

double SecondsOf(std::chrono::microseconds elapsed) {
    return static_cast<double>(elapsed.count()) / 1e6;
}

// Starts with a space so that calls can be chained straight after an element name. The value is
// escaped here, so callers pass it raw; text already escaped would be escaped twice.
std::string Attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + XmlText(value) + "\"";
}

} // namespace

// Control bytes are made readable first because XML 1.0 does not allow most of them even as
// references. Tabs are allowed and kept, but a line feed becomes \x0A, so the result is a single
// line.
std::string XmlText(std::string_view text) {
    std::string out;
    for (const char c : Readable(text, true)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// std::to_chars ignores the locale, so the decimal separator is a point everywhere: 12345
// microseconds give 0.012.
std::string SecondsText(double seconds) {
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string("0.000");
}

std::vector<std::pair<std::string, std::string>>
ReportProperties(const TRunSettings& settings, const CrcPresets::TCrcPreset& preset) {
    std::vector<std::pair<std::string, std::string>> properties = {
        {"port", settings.Port},
        {"baud", std::to_string(settings.Baud)},
        {"format", settings.Format},
        {"crc", preset.Name()},
        {"add-crc", settings.AddCrc ? "yes" : "no"},
        {"timeout-ms", std::to_string(settings.Timeout.count())},
        {"repeat", std::to_string(settings.Repeat)},
        {"stop-on-failure", settings.StopOnFailure ? "yes" : "no"},
        {"timestamp-zone", "UTC"}};
    if (!settings.NotTaken.empty())
        properties.emplace_back("not-taken", settings.NotTaken);
    return properties;
}

// The line is escaped as it is added because WriteJUnitSuite writes the traffic log out untouched.
// The line feed goes in afterwards, or XmlText would turn it into \x0A.
void AppendTrafficLine(std::string& log, std::string_view line) {
    log += XmlText(line);
    log += '\n';
}

// Lists what is left of the round in which the run broke off; later rounds are not listed. A run
// with neither an end reason nor a port error has nothing left to list.
std::vector<TNotRun> RowsNotRun(const TRun& run, const TReportInfo& info) {
    std::vector<TNotRun> rows;
    if ((info.Ended.empty() && info.PortError.empty()) || run.Rows().empty())
        return rows;
    // Rows settle in order, round after round.
    const std::size_t settled = run.SettledCount();
    // With three rows and four settled, this gives round 2 and index 1, so the second and third
    // rows of round 2 are listed.
    const std::size_t round = settled / run.Rows().size() + 1;
    const std::size_t next = settled % run.Rows().size();
    // The last round was completed before the run ended: three rows, two rounds and six settled
    // give round 3, which does not exist. A run that settled nothing passes this test and lists
    // its first round.
    if (settled > 0 && next == 0 && round > info.Rounds)
        return rows;
    for (std::size_t index = next; index < run.Rows().size(); ++index)
        rows.push_back({round, index});
    return rows;
}

namespace {

// A TSV cell as RFC 4180 has it: quoted, its quotes doubled, when it holds a quote.
std::string Cell(std::string text) {
    // Only quotes are looked for, since Readable has already turned tabs and line ends in free
    // text into escapes. The text a"b becomes "a""b".
    if (text.find('"') == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

std::string TsvFields(std::initializer_list<std::string> fields) {
    std::string line;
    bool first = true;
    for (const std::string& field : fields) {
        if (!first)
            line += '\t';
        first = false;
        line += Cell(field);
    }
    return line;
}

// Decides which of the rows not run count as test cases; a row that expects nothing has nothing to
// fail.
bool IsCase(const TRow& row) {
    return row.Expectation.has_value();
}

} // namespace

// The columns must keep the order of the fields in TsvLine and WriteTsvLines, and the Port column
// belongs with a feed that was given a port. The line end is left to the caller.
std::string TsvHeading(bool portColumn) {
    return std::string(portColumn ? "Port\t" : "") +
           "Round\tRow\tCommand\tExpected\tSent\tReceived\tVerdict\tFailure\tReason\tTime (ms)";
}

// The time is cut down to whole milliseconds, so 1999 microseconds show as 1.
std::string TsvLine(const TRun& run, const TResult& result) {
    const TRow& row = run.Rows()[result.Index];
    return TsvFields({std::to_string(result.Round), std::to_string(row.Number),
                      Readable(row.Command), Readable(row.Expected), func::HexText(row.Bytes),
                      func::HexText(result.Reply), VerdictText(result.Verdict),
                      FailureText(result.Failure), Readable(result.Reason),
                      std::to_string(result.Elapsed.count() / 1000)});
}

std::string TsvReport(const TRun& run, const TReportInfo& info) {
    TReportFeed feed(true, false, info.SuiteName, info.Rounds);
    for (const TResult& result : run.Results())
        feed.Add(run, result);
    std::string text = TsvHeading() + "\r\n";
    feed.WriteTsvLines(run, info, [&](std::string_view piece) { text += piece; });
    return text;
}

// The round is named only when there are several, which tells apart the cases of one row repeated
// in each round, as in "round 2 row 5: ".
std::string CaseName(const TRow& row, std::size_t round, std::size_t rounds) {
    std::string name;
    if (rounds > 1)
        name = "round " + std::to_string(round) + " ";
    return name + "row " + std::to_string(row.Number) + ": " + Readable(row.Command);
}

// A timed-out row may read "row 4: PING: fail (timeout), 1000 ms: no reply within 1000 ms
// [expected: PONG]". A port error shows its reason but not the expectation.
std::string VerdictLine(const TRun& run, const TResult& result, std::size_t rounds) {
    const TRow& row = run.Rows()[result.Index];
    std::string line = CaseName(row, result.Round, rounds) + ": " + VerdictText(result.Verdict);
    if (result.Failure != TFailure::None)
        line += std::string(" (") + FailureText(result.Failure) + ")";
    line += ", " + std::to_string(result.Elapsed.count() / 1000) + " ms";
    if (!result.Reason.empty())
        line += ": " + result.Reason;
    if (result.Verdict == TVerdict::Fail)
        line += " [expected: " + row.Expected + "]";
    return line;
}

// The port cell is built once with its tab and stays empty without a port, so it can be put before
// each line without a test.
TReportFeed::TReportFeed(bool tsv, bool junit, std::string classname, std::size_t rounds,
                         std::optional<std::string> port)
    : tsv_(tsv), junit_(junit), classname_(std::move(classname)), rounds_(rounds),
      tsvPrefix_(port ? Cell(Readable(*port)) + '\t' : std::string()) {}

// The TSV takes each result, while the JUnit cases leave out those with no expectation. Call it
// once per result, as the suite's counts come from the run and not from what was added.
void TReportFeed::Add(const TRun& run, const TResult& result) {
    if (tsv_)
        tsvLines_ += tsvPrefix_ + TsvLine(run, result) + "\r\n";
    if (!junit_ || result.Verdict == TVerdict::NoExpectation)
        return;
    const TRow& row = run.Rows()[result.Index];
    cases_ += "    <testcase" + Attribute("name", CaseName(row, result.Round, rounds_)) +
              Attribute("classname", classname_) +
              Attribute("time", SecondsText(SecondsOf(result.Elapsed)));
    if (result.Verdict == TVerdict::Pass) {
        cases_ += "/>\n";
        return;
    }
    // Passes and rows without an expectation have returned by now, so what is not a failure is a
    // port error.
    const bool failed = result.Verdict == TVerdict::Fail;
    const char* element = failed ? "failure" : "error";
    // The body goes into the element as it stands and so is escaped here, while the message below
    // is passed raw because Attribute escapes it.
    const std::string body = XmlText(result.Reason) + "\nexpected: " + XmlText(row.Expected) +
                             "\nsent: " + func::HexText(row.Bytes) +
                             "\nreceived: " + func::HexText(result.Reply);
    cases_ += ">\n      <" + std::string(element) +
              Attribute("type", failed ? FailureText(result.Failure) : "port") +
              Attribute("message", result.Reason) + ">" + body + "</" + element +
              ">\n    </testcase>\n";
}

// Writes the settled lines, then one line for each row not run, with its received, failure and
// time cells empty. A port error takes precedence over the end reason. The buffers are left as
// they are.
void TReportFeed::WriteTsvLines(const TRun& run, const TReportInfo& info,
                                const TWrite& write) const {
    write(tsvLines_);
    std::string text;
    const std::string why = Readable(info.PortError.empty() ? info.Ended : info.PortError);
    for (const TNotRun& notRun : RowsNotRun(run, info)) {
        const TRow& row = run.Rows()[notRun.Index];
        text += tsvPrefix_ +
                TsvFields({std::to_string(notRun.Round), std::to_string(row.Number),
                           Readable(row.Command), Readable(row.Expected), func::HexText(row.Bytes),
                           "", "not run", "", why, ""}) +
                "\r\n";
    }
    write(text);
}

void TReportFeed::WriteJUnitSuite(const TRun& run, const TReportInfo& info, std::size_t id,
                                  const TWrite& write) const {
    const TSummary summary = run.Summary();
    const std::vector<TNotRun> notRun = RowsNotRun(run, info);
    std::size_t notRunCases = 0;
    for (const TNotRun& row : notRun)
        notRunCases += IsCase(run.Rows()[row.Index]) ? 1 : 0;
    const std::size_t portCase = info.PortError.empty() ? 0 : 1;
    // Must equal the number of testcase elements written below. With 3 passed, 1 failed, 2
    // expecting rows not run and a port error, there are 7 tests, 1 failure and 3 errors.
    const std::size_t tests =
        summary.Passed + summary.Failed + summary.Errors + notRunCases + portCase;
    const bool complete = info.Ended.empty() && info.PortError.empty();

    std::string xml =
        "  <testsuite" + Attribute("package", "keldora") + Attribute("id", std::to_string(id)) +
        Attribute("name", info.SuiteName) + Attribute("timestamp", info.Timestamp) +
        Attribute("hostname", info.Hostname) + Attribute("tests", std::to_string(tests)) +
        Attribute("failures", std::to_string(summary.Failed)) +
        Attribute("errors", std::to_string(summary.Errors + notRunCases + portCase)) +
        Attribute("time", SecondsText(info.Seconds)) + ">\n";
    xml += "    <properties>\n";
    for (const auto& [name, value] : info.Properties)
        xml += "      <property" + Attribute("name", name) + Attribute("value", value) + "/>\n";
    xml += "      <property" + Attribute("name", "complete") +
           Attribute("value", complete ? "yes" : "no") + "/>\n";
    xml += "    </properties>\n";
    // A port error gets a case of its own, so the suite shows an error even when no row has an
    // expectation.
    if (portCase != 0)
        xml += "    <testcase" + Attribute("name", "open the port") +
               Attribute("classname", classname_) + Attribute("time", "0.000") + ">\n      <error" +
               Attribute("type", "port") + Attribute("message", info.PortError) + ">" +
               XmlText(info.PortError) + "</error>\n    </testcase>\n";
    write(xml);
    write(cases_);
    // The head has been written already; without clearing, it would go out again after the cases.
    xml.clear();
    const std::string why = info.PortError.empty() ? info.Ended : info.PortError;
    for (const TNotRun& row : notRun) {
        const TRow& shown = run.Rows()[row.Index];
        if (!IsCase(shown))
            continue;
        xml += "    <testcase" + Attribute("name", CaseName(shown, row.Round, rounds_)) +
               Attribute("classname", classname_) + Attribute("time", "0.000") + ">\n      <error" +
               Attribute("type", "not run") + Attribute("message", why) +
               ">not run: " + XmlText(why) + "\nexpected: " + XmlText(shown.Expected) +
               "\nsent: " + func::HexText(shown.Bytes) + "</error>\n    </testcase>\n";
    }
    // The log goes to the writer directly instead of being copied into this string, so the opening
    // and closing tags are written around it in separate pieces.
    xml += "    <system-out>";
    write(xml);
    write(info.TrafficLog);
    xml = "</system-out>\n    <system-err>";
    // The element is written for a complete run as well, but then it is empty.
    if (!complete)
        xml += "the run did not complete: " + XmlText(why) + "\n";
    xml += "</system-err>\n  </testsuite>\n";
    write(xml);
}

// Head and tail are kept apart from the suite so that several suites can be written between them,
// each with its own id.
std::string JUnitHead() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
}

std::string JUnitTail() {
    return "</testsuites>\n";
}

// The single suite takes id 0. Its results must all be added before it is written, because the
// cases come from the feed's buffer.
std::string JUnitReport(const TRun& run, const TReportInfo& info) {
    TReportFeed feed(false, true, info.SuiteName, info.Rounds);
    for (const TResult& result : run.Results())
        feed.Add(run, result);
    std::string xml = JUnitHead();
    feed.WriteJUnitSuite(run, info, 0, [&](std::string_view piece) { xml += piece; });
    return xml + JUnitTail();
}

} // namespace RunReport
