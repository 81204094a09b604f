/*
 * Writes a run's results as a tab-separated table and as a JUnit XML report, each built as one
 * string in memory. A result finds its row through Index, so both must come from the same run.
 * Commands, expectations and reasons pass through Readable, which spells out control bytes and
 * invalid UTF-8; for XML, XmlText then escapes the markup characters, and Attribute does this for
 * its values. Sent and received bytes appear as hex.
 */
#include "exchange/RunReport.h"

#include "exchange/func.h"

#include <cstdio>
#include <iterator>

namespace Run {
namespace {

// The high four bits pick the first digit and the low four the second: 27 gives \x1B.
std::string ByteEscape(unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {'\\', 'x', digits[byte >> 4], digits[byte & 0x0F]};
}

// The text with every control byte (but a kept tab) and every byte outside a valid UTF-8
// sequence as \xHH.
std::string Readable(std::string_view text, bool keepTabs = false) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = func::CharacterLength(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        // U+FFFE and U+FFFF are no characters to XML either.
        const bool nonCharacter = length == 3 && text.compare(at, 2, "\xEF\xBF") == 0 &&
                                  static_cast<unsigned char>(text[at + 2]) >= 0xBE;
        // The tab test comes first, because a tab is below 32 and would be escaped by the next
        // branch.
        if (keepTabs && lead == '\t')
            out += '\t';
        else if ((length == 1 && (lead < 32 || lead >= 127)) || nonCharacter)
            out += ByteEscape(lead);
        else
            out.append(text.substr(at, length));
        // A noncharacter is stepped through one byte at a time, so its other two bytes are escaped
        // on their own: U+FFFE comes out as \xEF\xBF\xBE.
        at += nonCharacter ? 1 : length;
    }
    return out;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Dividing as a double keeps the fraction: 12345 microseconds give 0.012345, which Seconds shows
// as 0.012.
double SecondsOf(std::chrono::microseconds elapsed) {
    return static_cast<double>(elapsed.count()) / 1e6;
}

// The leading space lets calls be chained after an element's name. The name is not escaped, so it
// must already be a valid one.
std::string Attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + XmlText(value) + "\"";
}

} // namespace

// Readable runs first, and its \xHH forms hold no markup characters. A single pass then escapes
// each character once, so the & of an entity is not escaped again. A line feed in the text becomes
// \x0A, not a line break.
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

// The order must match the fields array in TsvLine.
std::string TsvHeading() {
    return "Round\tRow\tCommand\tExpected\tSent\tReceived\tVerdict\tFailure\tReason\tTime (ms)";
}

std::string TsvLine(const TRun& run, const TResult& result) {
    const TRow& row = run.Rows()[result.Index];
    // Readable is used without keeping tabs, so a tab in a command becomes \x09 and cannot shift
    // the columns. The time is cut to whole milliseconds: 1999 microseconds give 1.
    const std::string fields[] = {
        std::to_string(result.Round), std::to_string(row.Number),
        Readable(row.Command),        Readable(row.Expected),
        func::HexText(row.Bytes),     func::HexText(result.Reply),
        VerdictText(result.Verdict),  FailureText(result.Failure),
        Readable(result.Reason),      std::to_string(result.Elapsed.count() / 1000)};
    std::string line = fields[0];
    for (std::size_t i = 1; i < std::size(fields); ++i)
        line += '\t' + fields[i];
    return line;
}

// Every line ends in CR LF, the last one too; a run without results gives just the heading.
std::string TsvReport(const TRun& run) {
    std::string text = TsvHeading() + "\r\n";
    for (const TResult& result : run.Results())
        text += TsvLine(run, result) + "\r\n";
    return text;
}

std::string CaseName(const TRun& run, const TResult& result) {
    const TRow& row = run.Rows()[result.Index];
    std::string name;
    // Rounds only grow, so the last result tells whether there was more than one. Once round 2 has
    // a result, the cases of round 1 are named "round 1" as well, which keeps names of the same
    // row apart. The results must not be empty.
    if (run.Results().back().Round > 1)
        name = "round " + std::to_string(result.Round) + " ";
    return name + "row " + std::to_string(row.Number) + ": " + Readable(row.Command);
}

std::string JUnitReport(const TRun& run, const TReportInfo& info) {
    const TSummary summary = run.Summary();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    xml += "  <testsuite" + Attribute("package", "keldora") + Attribute("id", "0") +
           Attribute("name", info.SuiteName) + Attribute("timestamp", info.Timestamp) +
           Attribute("hostname", info.Hostname) +
           Attribute("tests", std::to_string(run.Results().size())) +
           Attribute("failures", std::to_string(summary.Failed)) +
           Attribute("errors", std::to_string(summary.Errors)) +
           Attribute("time", Seconds(info.Seconds)) + ">\n";
    xml += "    <properties>\n";
    for (const auto& [name, value] : info.Properties)
        xml += "      <property" + Attribute("name", name) + Attribute("value", value) + "/>\n";
    xml += "    </properties>\n";
    for (const TResult& result : run.Results()) {
        const TRow& row = run.Rows()[result.Index];
        xml += "    <testcase" + Attribute("name", CaseName(run, result)) +
               Attribute("classname", info.SuiteName) +
               Attribute("time", Seconds(SecondsOf(result.Elapsed)));
        // Rows that passed or had no expectation become an empty testcase element; without an
        // expectation nothing sets them apart from a pass.
        if (result.Verdict != TVerdict::Fail && result.Verdict != TVerdict::Error) {
            xml += "/>\n";
            continue;
        }
        const bool failed = result.Verdict == TVerdict::Fail;
        const char* element = failed ? "failure" : "error";
        // The line breaks are added outside XmlText, which would turn them into \x0A.
        const std::string body = XmlText(result.Reason) + "\nexpected: " + XmlText(row.Expected) +
                                 "\nsent: " + func::HexText(row.Bytes) +
                                 "\nreceived: " + func::HexText(result.Reply);
        // A port fault carries no TFailure of its own, so its type is the fixed word "port".
        xml += ">\n      <" + std::string(element) +
               Attribute("type", failed ? FailureText(result.Failure) : "port") +
               Attribute("message", result.Reason) + ">" + body + "</" + element +
               ">\n    </testcase>\n";
    }
    xml += "    <system-out>";
    // Each log line is escaped before its line feed is added, so the log keeps its lines.
    for (const std::string& line : info.TrafficLog)
        xml += XmlText(line) + "\n";
    xml += "</system-out>\n    <system-err></system-err>\n  </testsuite>\n</testsuites>\n";
    return xml;
}

} // namespace Run
