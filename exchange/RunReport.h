// A finished run written down: as tab-separated text, one line per row run, and as JUnit XML
// in the strict schema's shape, which test servers read. Bytes are written as hex only.
#pragma once

#include "exchange/RunEngine.h"

#include <string>
#include <utility>
#include <vector>

namespace Run {

struct TReportInfo {
    std::string SuiteName; // the command file's name
    std::string Hostname;
    std::string Timestamp; // "YYYY-MM-DDTHH:MM:SS", no zone, as the schema has it
    double Seconds = 0;    // the whole run
    std::vector<std::pair<std::string, std::string>> Properties; // port, baud, ...
    std::vector<std::string> TrafficLog; // the traffic log's lines, in order
};

std::string TsvHeading();
// One line per result, no line end: round, row, command, expected, sent, received,
// verdict, failure, reason, time in ms. Commands are shown with their control bytes as
// \xHH, so that no cell holds a tab or a line break.
std::string TsvLine(const TRun& run, const TResult& result);
// The heading and every result, each line ended by CR LF as the command files are.
std::string TsvReport(const TRun& run);

// The test case's name: unique within the run ("row 3: 01 03 00 00 00 01", with the round
// in front when the list ran more than once).
std::string CaseName(const TRun& run, const TResult& result);

std::string JUnitReport(const TRun& run, const TReportInfo& info);

// The text with & < > " ' escaped and whatever XML cannot hold (control bytes but the tab,
// broken UTF-8) shown as \xHH.
std::string XmlText(std::string_view text);

} // namespace Run
