#pragma once
#include <cstdint>
#include <string>

class TMdoItem;
class TTxnDataSummary;

// What "Message Properties" shows of an item, and the support diagnostics it writes. Qt-free.

// The facts of the "General" page; "n/a" where a time does not apply or cannot be converted.
struct TrZuDMsgFacts {
  std::string Subject;
  std::string Size;  // "12 KB", or "12 KB (1 attachment)"
  std::string Sent = "n/a", Received = "n/a", Modified = "n/a", SnoozedUntil = "n/a";
  std::string Header;  // the trimmed transport header; empty: the "Header" page is hidden
  bool IsMessage = false;
};

// "%s (%d %s)" with "attachment" or "attachments"; the size alone without attachments.
std::string ZuDMsgSizeText(int64_t Size, int Attachments);
// A UTC time (days since 1899-12-30) in local time with the format; "n/a" for 0 or a failure.
std::string ZuDMsgTimeText(double Utc, const char* Format);
// The facts of an item; NowUtc decides whether the snooze time is shown (later than twelve
// months before now).
TrZuDMsgFacts ZuDMsgFacts(TMdoItem& Item, double NowUtc);

// The three texts of a message's diagnostics: the catalog's (addresses and their folders),
// the item's own (header, and with ShowBody its bodies) and, with ShowIndex, the word index's
// view of it (a failure there is appended as "*** Exception getting Index Diagnostics: ").
struct TrZuDMsgDiagnostics {
  std::string Catalog, Item, Index;
};
// The item's own two texts (Catalog untouched).
void ZuDItemDiagnostics(TMdoItem& Item, bool ShowBody, bool ShowIndex, TrZuDMsgDiagnostics& Texts);
// Runs the catalog request on MainSession, then ZuDItemDiagnostics.
TrZuDMsgDiagnostics ZuDBuildMsgDiagnostics(const TTxnDataSummary& Summary, TMdoItem& Item, bool ShowBody,
                                           bool ShowIndex);

// "MsgDiagnostics.log" in the program's log folder.
std::string ZuDMsgDiagnosticsFileName();
// Replaces the file with the three texts in order, nothing between them, through the log
// writer (so the file is private to the user, mode 0600). Returns the file's name.
std::string ZuDWriteMsgDiagnostics(const TrZuDMsgDiagnostics& Texts);
