/*
 * Turns a MAPI message class such as IPM.Note.SMIME into an item type, a message or contact kind
 * and a set of flags. Analyze cuts the string at its dots and lets the first word choose the
 * route: an IPM class looks up its second word in a table, whose row gives defaults that later
 * words refine, while a REPORT class is decided by its last word. Other first words stay plain
 * documents. The result lives in the caller's record, which WriteDebugInfo later renders as two
 * lines of a dump; nothing is kept between calls.
 */
#include "Mdo/MdoMessageClass.h"

#include <vector>

#include "Lum/LumFormat.h"
#include "Mdo/MdoDebugStream.h"

namespace {

// A word matches a keyword when it equals the keyword's beginning over its own whole length,
// ASCII case ignored (so "Con" matches "Contact", and an empty word matches anything).
bool Matches(const std::string& Word, const char* Keyword) {
  // The keyword running out before the word is a mismatch, so "TaskRequest" does not match the
  // shorter "Task".
  size_t I = 0;
  for (; I < Word.size(); ++I) {
    char K = Keyword[I];
    if (!K) return false;
    char W = Word[I];
    if (W >= 'A' && W <= 'Z') W = static_cast<char>(W + 32);
    if (K >= 'A' && K <= 'Z') K = static_cast<char>(K + 32);
    if (W != K) return false;
  }
  return true;
}

}  // namespace

void TMdoMessageClass::Analyze(const std::string& MessageClass, TrMdoMessageClassInfo& Info) {
  // The reset lets a caller reuse one record: flags and kinds of an earlier class cannot leak into
  // this one, and an empty class leaves the item type unknown.
  Info = TrMdoMessageClassInfo{};
  // Text after an embedded NUL is ignored; without a NUL, find answers npos and the whole string
  // is taken.
  std::string Text = MessageClass.substr(0, MessageClass.find('\0'));
  if (Text.empty()) return;
  // Words 1..11; every word after the 11th replaces the 11th, so the last word is kept.
  std::vector<std::string> Words;
  size_t Start = 0;
  // The text is not empty here, so at least one word is stored and Words[0] and Words.back() below
  // are valid. Two dots in a row yield an empty word, which keeps its position.
  for (;;) {
    size_t Dot = Text.find('.', Start);
    std::string W = Text.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start);
    if (Words.size() < 11) Words.push_back(W);
    else Words[10] = W;
    if (Dot == std::string::npos) break;
    Start = Dot + 1;
  }
  // N counts from 1, and null means the class has no such word. The pointers aim into Words, which
  // must not change from here on.
  auto Word = [&](size_t N) -> const std::string* { return N <= Words.size() ? &Words[N - 1] : nullptr; };
  // This stands for a class that is neither IPM nor REPORT, and also for "IPM" without a second
  // word.
  Info.ItemType = mdoItemDocument;
  auto Sync = [&](bool On) { On ? Info.Include(mdoItemIsSynchronized) : Info.Exclude(mdoItemIsSynchronized); };
  const std::string& W1 = Words[0];
  if (Matches(W1, "IPM")) {
    const std::string* W2 = Word(2);
    if (!W2) return;
    const std::string* W3 = Word(3);
    const std::string* W4 = Word(4);
    struct TRow {
      const char* Key;
      TeMdoItemType Type;
      bool Sync;
      // A row with -1 here leaves the message type at the mdoMessageNone of the reset, unless a
      // later word sets it.
      int Message;  // -1: unchanged
      int Contact;
    };
    // The first matching row wins, so order matters for shortened words: "Con" reaches Contact
    // before Conflict, and "Task" must stand before TaskRequest because it is a beginning of both.
    static const TRow Rows[] = {
        {"Note", mdoItemMessage, true, mdoMessageNormal, -1},
        {"Appointment", mdoItemAppointment, false, -1, -1},
        {"Contact", mdoItemContact, true, -1, mdoContactPerson},
        {"Activity", mdoItemJournal, false, -1, -1},
        {"Conflict", mdoItemOther, false, -1, -1},
        {"ContentClassDef", mdoItemOther, false, -1, -1},
        {"DistList", mdoItemContact, true, -1, mdoContactGroup},
        {"Document", mdoItemDocument, false, -1, -1},
        {"Microsoft", mdoItemOther, false, -1, -1},
        {"Object", mdoItemOther, false, -1, -1},
        {"Organization", mdoItemContact, true, -1, mdoContactOrganization},
        {"Outlook", mdoItemMessage, true, -1, -1},
        {"Post", mdoItemPost, true, -1, -1},
        {"PropertyDef", mdoItemOther, false, -1, -1},
        {"Recall", mdoItemMessage, true, -1, -1},
        {"Report", mdoItemMessage, true, mdoMessageOtherReport, -1},
        {"Schedule", mdoItemMessage, true, -1, -1},
        {"StickyNote", mdoItemNote, false, -1, -1},
        {"Task", mdoItemTask, false, -1, -1},
        {"TaskRequest", mdoItemMessage, true, mdoMessageTaskRequest, -1},
        {"RuleOrganizer", mdoItemOther, false, -1, -1},
        {"MessageManager", mdoItemOther, false, -1, -1},
        {"Configuration", mdoItemOther, false, -1, -1},
    };
    const TRow* Hit = nullptr;
    for (const TRow& R : Rows)
      if (Matches(*W2, R.Key)) {
        Hit = &R;
        break;
      }
    // An IPM class with an unlisted second word, such as a custom form, is still treated as a
    // synchronized message, of the kind "other".
    if (!Hit) {
      Info.ItemType = mdoItemMessage;
      Sync(true);
      Info.MessageType = mdoMessageOther;
      return;
    }
    Info.ItemType = Hit->Type;
    Sync(Hit->Sync);
    if (Hit->Message >= 0) Info.MessageType = static_cast<TeMdoMessageType>(Hit->Message);
    if (Hit->Contact >= 0) Info.ContactType = static_cast<TeMdoContactType>(Hit->Contact);
    // The branches below compare the table's spelling, not the word of the class, so "IPM.note"
    // and "IPM.NOTE" take the same route.
    const std::string Key = Hit->Key;
    if (Key == "Note" && W3) {
      if (Matches(*W3, "Secure") || Matches(*W3, "SMIME")) {
        Info.Include(mdoItemIsEncrypted);
        // A signature replaces the encrypted flag set just above: IPM.Note.SMIME ends as
        // encrypted, IPM.Note.SMIME.MultipartSigned as signed only.
        if (W4 && (Matches(*W4, "Sign") || Matches(*W4, "MultipartSigned"))) {
          Info.Include(mdoItemIsSigned);
          Info.Exclude(mdoItemIsEncrypted);
        }
      } else if (Matches(*W3, "RECEIPT")) {
        if (W4 && Matches(*W4, "SMIME")) {
          Info.MessageType = mdoMessageReadReport;
          Info.Include(mdoItemIsSigned);
        }
      } else if (Matches(*W3, "FolderPub")) {
        Sync(false);
      }
    } else if (Key == "Outlook") {
      if (W3 && Matches(*W3, "Recall")) Info.MessageType = mdoMessageRecallRequest;
    } else if (Key == "Document") {
      // The keyword holds blanks but no dot, so it arrives here as a single word. Such a document
      // is reclassified as an ordinary message, which overrides all three values taken from the
      // row.
      if (W3 && Matches(*W3, "Microsoft Internet Mail Message")) {
        Info.ItemType = mdoItemMessage;
        Sync(true);
        Info.MessageType = mdoMessageNormal;
      }
    } else if (Key == "Recall") {
      if (W3 && Matches(*W3, "Report")) {
        Info.MessageType = mdoMessageRecallReport;
        if (W4 && Matches(*W4, "Success")) Info.MessageType = mdoMessageRecallReportSuccess;
        else if (W4 && Matches(*W4, "Failure")) Info.MessageType = mdoMessageRecallReportFailure;
      }
    } else if (Key == "Schedule") {
      // IPM.Schedule.Meeting.Resp.Pos passes through here to become an accepted response. Where a
      // word is absent or unlisted, the message type stays mdoMessageNone.
      if (W3 && W4 && Matches(*W3, "Meeting")) {
        if (Matches(*W4, "Canceled")) Info.MessageType = mdoMessageMeetingCanceled;
        else if (Matches(*W4, "Request")) Info.MessageType = mdoMessageMeetingRequest;
        else if (Matches(*W4, "Resp") && Word(5)) {
          const std::string& W5 = *Word(5);
          if (Matches(W5, "Neg")) Info.MessageType = mdoMessageMeetingResponseDeclined;
          else if (Matches(W5, "Pos")) Info.MessageType = mdoMessageMeetingResponseAccepted;
          else if (Matches(W5, "Tent")) Info.MessageType = mdoMessageMeetingResponseTentative;
        }
      }
    } else if (Key == "TaskRequest") {
      // The row has already set mdoMessageTaskRequest, which remains when no third word names an
      // answer or an update.
      if (W3 && Matches(*W3, "Accept")) Info.MessageType = mdoMessageTaskResponseAccepted;
      else if (W3 && Matches(*W3, "Decline")) Info.MessageType = mdoMessageTaskResponseDeclined;
      else if (W3 && Matches(*W3, "Update")) Info.MessageType = mdoMessageTaskUpdated;
    }
    return;
  }
  if (Matches(W1, "REPORT")) {
    Info.ItemType = mdoItemMessage;
    Sync(true);
    // The original class sits between the first and last words, as in REPORT.IPM.Note.NDR, so only
    // the end tells the kind of report. For "REPORT" alone the last word is the first one, and the
    // result is "other report".
    const std::string& Last = Words.back();
    if (Matches(Last, "DR")) Info.MessageType = mdoMessageDeliveryReport;
    else if (Matches(Last, "NDR") || Matches(Last, "IPNNDR")) Info.MessageType = mdoMessageNonDeliveryReport;
    else if (Matches(Last, "IPNRN")) Info.MessageType = mdoMessageReadReport;
    else if (Matches(Last, "IPNNRN")) Info.MessageType = mdoMessageNonReadReport;
    else Info.MessageType = mdoMessageOtherReport;
  }
}

void TMdoMessageClass::WriteDebugInfo(TMdoDebugStream& Stream, const TrMdoMessageClassInfo& Info) {
  std::string Type = MdoItemTypeText(Info.ItemType);
  // Only messages and contacts have a sub-kind, shown in parentheses after the type.
  if (Info.ItemType == mdoItemMessage) Type = Format("%s (%s)", {Type, MdoMessageTypeText(Info.MessageType)});
  else if (Info.ItemType == mdoItemContact) Type = Format("%s (%s)", {Type, MdoContactTypeText(Info.ContactType)});
  Stream.WriteLineA("ItemType", Type, mdoDebugFormatNone);
  std::string Flags;
  for (int F = mdoItemIsSynchronized; F < mdoItemTypeFlagsCount; ++F) {
    if (!Info.Has(static_cast<TeMdoItemTypeFlags>(F))) continue;
    std::string T = MdoItemTypeFlagText(static_cast<TeMdoItemTypeFlags>(F));
    Flags = Flags.empty() ? T : Format("%s, %s", {Flags, T});
  }
  // The line is written even when no flag is set, then with an empty value.
  Stream.WriteLineA("ItemTypeFlags", Flags, mdoDebugFormatNone);
}
