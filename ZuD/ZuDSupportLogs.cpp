/*
 * Gathers log files as plain lines and turns them into text for support. Reading appends to a
 * caller's vector, so several logs can be chained into one; the report builder puts sender and
 * description before such lines, and ZuDReportData flattens the result into one bounded string.
 * The mail helpers instead write to a stream, picking the tail of a log by scanning backwards from
 * its end. Nothing is kept between calls.
 */
#include "ZuD/ZuDSupportLogs.h"

#include <filesystem>
#include <fstream>
#include <ostream>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"

// ZuDCombinedLog and ZuDLogSendReport compare against some of these names as literals, so a name
// changed here must change there too.
const char* const C_ZuDLogNames[4] = {"Support.log", "Synchronize.log", "WordIndex.log",
                                      "Error.log"};

namespace {

// Appends the file's lines (CR LF or LF); answers whether the file was there.
bool AppendFileLines(const std::string& Path, std::vector<std::string>& Lines) {
  // The error code overload makes a failing file query answer false instead of throwing.
  std::error_code Ec;
  if (!std::filesystem::is_regular_file(Path, Ec)) return false;
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::string Line;
  while (std::getline(In, Line)) {
    // Binary mode leaves the CR of a CR LF ending in the line, so it is dropped here.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Lines.push_back(Line);
  }
  return true;
}

std::string Titled(const std::string& Title, const std::string& Value) {
  return TLumExceptionHandler::FormatReportTitle(Title) + Value;
}

// The third blank-separated word of a log line (its first two are the date and the time).
std::string ThirdWord(const std::string& Line) {
  size_t Pos = 0;
  for (int Word = 0; Word < 3; ++Word) {
    Pos = Line.find_first_not_of(' ', Pos);
    if (Pos == std::string::npos) return {};
    const size_t End = Line.find(' ', Pos);
    // A count of npos takes the rest of the line, for a third word that ends it: "a b c" and "a b
    // c d" both give "c".
    if (Word == 2) return Line.substr(Pos, End == std::string::npos ? End : End - Pos);
    Pos = End;
    if (Pos == std::string::npos) return {};
  }
  return {};
}

bool ThirdWordStarts(const std::string& Line, const char* Prefix) {
  // Compares exactly seven characters, so Prefix must have at least seven. A shorter word never
  // matches; a longer run of "=" does.
  return ThirdWord(Line).compare(0, 7, Prefix, 7) == 0;
}

}  // namespace

std::string ZuDLogFolder() { return TLumEnvironment::Instance().FLogDataPath; }

void ZuDReadLogFile(const std::string& FilePath, std::vector<std::string>& Lines) {
  // Lines may already hold other logs, so growth is what counts, not emptiness. A file that exists
  // but has no content also ends in the empty-log line.
  const size_t Before = Lines.size();
  AppendFileLines(TLumLog::OldLogFilename(FilePath), Lines);
  AppendFileLines(FilePath, Lines);
  if (Lines.size() == Before) Lines.push_back(C_ZuDLogEmpty);
}

std::vector<std::string> ZuDCombinedLog() {
  std::vector<std::string> Lines;
  for (const char* Name : C_ZuDLogNames) {
    ZuDReadLogFile(ZuDLogFolder() + "/" + Name, Lines);
    Lines.emplace_back();
    const std::string N = Name;
    if (N == "Synchronize.log" || N == "WordIndex.log")
      Lines.push_back(TLumExceptionHandler::GetReportSeparator());
  }
  return Lines;
}

std::vector<std::string> ZuDLogSendReport(const std::string& Name, const std::string& Email,
                                          const std::string& Description,
                                          const std::string& LogName,
                                          const std::vector<std::string>& LogLines) {
  std::vector<std::string> Report;
  const std::string From = Email.empty() ? Name : Format("%s  <%s>", {Name, Email});
  if (!From.empty()) Report.push_back(Titled("From", From));
  bool First = true;
  size_t Start = 0;
  // The last line sets Start to size + 1, which ends the loop. An empty description runs once and
  // adds nothing. Blank lines are dropped, and only the first kept line carries the title: "a",
  // blank, "b" gives two lines.
  while (Start <= Description.size()) {
    size_t End = Description.find('\n', Start);
    if (End == std::string::npos) End = Description.size();
    std::string Line = Description.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.find_first_not_of(" \t") != std::string::npos) {
      Report.push_back(Titled(First ? "Description" : "", Line));
      First = false;
    }
    Start = End + 1;
  }
  Report.push_back(TLumExceptionHandler::GetReportSeparator());
  Report.insert(Report.end(), LogLines.begin(), LogLines.end());
  // Every other name, the combined log's included, gets the system information.
  if (LogName != "Support.log") {
    Report.push_back(TLumExceptionHandler::GetReportSeparator());
    TLumExceptionHandler::Instance().AppendSystemInfo(Report);
  }
  return Report;
}

std::string ZuDReportData(const std::vector<std::string>& Report) {
  std::string Text;
  for (size_t i = 0; i < Report.size(); ++i) {
    if (i) Text += "\r\n";
    Text += Report[i];
  }
  // Count characters (UTF-8 lead bytes) and cut before the first one past the limit.
  size_t Chars = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so i stands on a
    // character's first byte when the cut is made. A text of exactly 65500 characters comes back
    // whole; the mark is added on top of the limit.
    if ((static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80) continue;
    if (Chars == C_ZuDMaxReportChars) return Text.substr(0, i) + C_ZuDTruncatedMark;
    ++Chars;
  }
  return Text;
}

void ZuDAddLastSync(std::ostream& Stream, const std::vector<std::string>& SyncLog) {
  size_t Start = 0;
  // The body sees i from the last index down to 2, which keeps i - 2 valid; fewer than three lines
  // skip the loop. Going backwards, the first header met is the latest run's.
  for (size_t i = SyncLog.size(); i-- > 2;) {
    if (ThirdWordStarts(SyncLog[i], "=======") && ThirdWordStarts(SyncLog[i - 1], "[Start]") &&
        ThirdWordStarts(SyncLog[i - 2], "=======")) {
      Start = i - 2;
      break;
    }
  }
  for (size_t i = Start; i < SyncLog.size(); ++i) Stream << SyncLog[i] << "\r\n";
  Stream << TLumExceptionHandler::GetReportSeparator() << "\r\n";
}

void ZuDAddLastErrors(std::ostream& Stream, const std::vector<std::string>& ErrorLog, int Count,
                      int CurrentYear) {
  // A line opens an entry when it begins with one of these years and a dash, for 2031 "2031-" or
  // "2030-". Other lines are not counted but are copied along with the entry above them.
  const std::string This = std::to_string(CurrentYear) + "-";
  const std::string Last = std::to_string(CurrentYear - 1) + "-";
  size_t Start = 0;
  int Found = 0;
  for (size_t i = ErrorLog.size(); i-- > 0;) {
    const std::string& L = ErrorLog[i];
    if (L.rfind(This, 0) == 0 || L.rfind(Last, 0) == 0) {
      if (++Found == Count) {
        Start = i;
        break;
      }
    }
  }
  Stream << "Error log:\r\n" << TLumExceptionHandler::GetReportSeparator() << "\r\n";
  for (size_t i = Start; i < ErrorLog.size(); ++i) Stream << ErrorLog[i] << "\r\n";
}

std::string ZuDSupportMailTemplate(bool Remote) {
  const std::string Note = std::string(70, '-') +
                           "\r\n"
                           "NOTE:  The information below is included to assist with problem \r\n"
                           "diagnosis. It contains configuration and diagnostic information \r\n"
                           "relevant to KEP and Outlook. This information is used only for product\r\n"
                           "support purposes and will remain strictly confidential.\r\n" +
                           std::string(70, '-') + "\r\n";
  // The leading CR LF leaves a blank line under the "Suggestions:" line that ends the text before
  // it in both variants.
  const std::string Suggestions =
      "\r\n"
      "   * Problem description\r\n"
      "   * Exact error message (if there was one)\r\n"
      "   * Steps to reproduce the problem (if reproducible)\r\n"
      "   * Severity - let us know if it's stopping your use of KEP\r\n"
      "   * If you think it might help, insert or attach screen shots\r\n";
  std::string Text =
      "\r\n\r\n-------------------------------------------------- (include this line)\r\n";
  if (!Remote) {
    Text +=
        "If you have a support plan, please give its plan number and the name it is "
        "registered under:\r\n"
        "   Support plan number: \r\n"
        "   Registered name: \r\n" +
        std::string(50, '-') + " " +
        "Please write your message above the line. For comments and suggestions, please use "
        "\"Make a Comment\" instead.\r\n"
        "If you have a problem, please provide detailed information. Suggestions:\r\n" +
        Suggestions +
        "\r\nMany answers are in our knowledge base: see the support pages of the program's "
        "Help menu.\r\n\r\n" +
        Note;
  } else {
    Text +=
        "Please give your support plan's number and the name it is registered under, and the "
        "number of your remote-desktop credit:\r\n"
        "   Support plan number: \r\n"
        "   Registered name: \r\n"
        "   Remote-desktop credit number: \r\n"
        "Proposed timeslot(s):  "
        "\r\n\r\nAlso use this email to describe the problem to be solved.\r\n"
        "Use the area above the line.\r\n"
        "For your problem, please provide detailed information. Suggestions:\r\n" +
        Suggestions + "\r\n" + Note;
  }
  return Text;
}
