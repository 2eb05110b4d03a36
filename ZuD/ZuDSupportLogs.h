#pragma once
#include <iosfwd>
#include <string>
#include <vector>

// The Qt-free half of the support forms: reading the program's logs (older part first), the
// combined log, the report that the log-send form posts, and the texts of the support mails.
// The forms (FormLogViewer, FormLogSend, FormReportProblem) show and send what this builds.

// The four logs the viewer knows, in the viewer's order.
extern const char* const C_ZuDLogNames[4];
// The single line shown for a log that has nothing to read.
inline constexpr char C_ZuDLogEmpty[] = "-- log file is empty --";
// The name the combined log is sent under.
inline constexpr char C_ZuDCombinedLog[] = "Combined log";
// A report posted to the web service is cut to this many characters and marked.
inline constexpr size_t C_ZuDMaxReportChars = 65500;
inline constexpr char C_ZuDTruncatedMark[] = "  ***TRUNCATED***";

// The logging service's folder.
std::string ZuDLogFolder();
// Appends the older part (the name less its last four characters, ".OLD") when it exists and
// then the log when it exists; when nothing was read, the single empty-log line.
void ZuDReadLogFile(const std::string& FilePath, std::vector<std::string>& Lines);
// The four logs of the log folder one after the other, each followed by an empty line, the
// synchronisation and word-index logs also by the report separator.
std::vector<std::string> ZuDCombinedLog();

// The report of a log sent to support, line by line: the sender, the description, the
// separator, the log and (except for "Support.log") another separator and the system
// information.
std::vector<std::string> ZuDLogSendReport(const std::string& Name, const std::string& Email,
                                          const std::string& Description,
                                          const std::string& LogName,
                                          const std::vector<std::string>& LogLines);
// The lines joined by CR LF; a text longer than C_ZuDMaxReportChars characters is cut there
// and marked (characters, not bytes: a character is never split).
std::string ZuDReportData(const std::vector<std::string>& Report);

// The support mail's additions: the last synchronisation run of the lines given (from its
// "[Start]" header; all lines without one) followed by the separator, and the last Count
// entries of the error log of this or last year (all lines when there are fewer).
void ZuDAddLastSync(std::ostream& Stream, const std::vector<std::string>& SyncLog);
void ZuDAddLastErrors(std::ostream& Stream, const std::vector<std::string>& ErrorLog, int Count,
                      int CurrentYear);

// The maker's addresses for the support mails.
inline constexpr char C_ZuDSupportAddress[] = "support@kepvazo.example";
inline constexpr char C_ZuDRemoteSupportAddress[] = "remote@kepvazo.example";
inline constexpr char C_ZuDCommentAddress[] = "comments@kepvazo.example";
// The mail template of a support request (Remote: the remote-desktop request), with its
// introduction put in.
std::string ZuDSupportMailTemplate(bool Remote);
