/*
 * Turns a mail item into display texts for its properties dialog, and gathers and writes its
 * support diagnostics. ZuDMsgFacts formats sizes and times through the two small text helpers,
 * where failures become plain values instead of exceptions. ZuDBuildMsgDiagnostics joins a catalog
 * request with the item's own reports, and ZuDWriteMsgDiagnostics puts the result into one file.
 */
#include "ZuD/ZuDMsgProp.h"

#include <filesystem>

#include "Lum/LumEnvironment.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumText.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoMessage.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnMessage.h"
#include "ZuW/AppIndexEngine.h"

std::string ZuDMsgSizeText(int64_t Size, int Attachments) {
  const std::string Text = FormatIntegerAsKbMb(Size);
  if (Attachments <= 0) return Text;
  return Text + " (" + std::to_string(Attachments) + (Attachments == 1 ? " attachment)" : " attachments)");
}

// Zero stands for an unset time and is caught before conversion, since it would otherwise print as
// a date in 1899.
std::string ZuDMsgTimeText(double Utc, const char* Format) {
  if (Utc == 0) return "n/a";
  try {
    TLumTimestamp T;
    T.PutUTCDateTime(Utc);
    return LumFormatDateTime(Format, T.GetLocalDateTime());
  } catch (const std::exception&) {
    return "n/a";
  }
}

namespace {

std::string Trimmed(const std::string& S) {
  const size_t B = S.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return {};
  // E is the index of the last character kept, hence the + 1: in " \r\nA b\r\n" B is 3 and E is 5,
  // which gives the three characters "A b".
  const size_t E = S.find_last_not_of(" \t\r\n");
  return S.substr(B, E - B + 1);
}

}  // namespace

// Subject and size are filled for every item; the rest keeps its defaults unless the item is a
// mail message or post. An unset snooze time of 0 fails the one-year test too. With NowUtc 45365,
// a snooze time of 45000 is dropped and 45001 is shown.
TrZuDMsgFacts ZuDMsgFacts(TMdoItem& Item, double NowUtc) {
  TrZuDMsgFacts F;
  F.Subject = TPlatMapiValue::ToUtf8(Item.FSubject);
  int Attachments = 0;
  // An attachment list that cannot be read counts as 0, so the size appears alone and the page
  // still opens.
  try {
    Attachments = Item.GetAttachments().GetCount();
  } catch (const std::exception&) {
  }
  F.Size = ZuDMsgSizeText(Item.FSize, Attachments);
  auto* Message = dynamic_cast<TMdoMessage*>(&Item);
  F.IsMessage = Message && (Item.ItemType() == mdoItemMessage || Item.ItemType() == mdoItemPost);
  if (!F.IsMessage) return F;
  F.Sent = ZuDMsgTimeText(Message->FSendDateTime, "ddd c");
  F.Modified = ZuDMsgTimeText(Item.FModifyDateTime, "ddd c");
  // A snooze time long past is left over from an old snooze: not shown.
  if (Message->FDoLaterDateTime > NowUtc - 365.0) F.SnoozedUntil = ZuDMsgTimeText(Message->FDoLaterDateTime, "ddddd t");
  if (Message->FDirection == mdoDirectionReceive) F.Received = ZuDMsgTimeText(Message->FReceiveDateTime, "ddd c");
  F.Header = Trimmed(Message->FMessageHeader);
  return F;
}

TrZuDMsgDiagnostics ZuDBuildMsgDiagnostics(const TTxnDataSummary& Summary, TMdoItem& Item, bool ShowBody,
                                           bool ShowIndex) {
  TrZuDMsgDiagnostics D;
  TTxnMessageDiagnostics Txn;
  Txn.MessageCid = Summary.ShortcutCid;
  Txn.Process(MainSession, zuImmediateEvents);
  D.Catalog = Txn.Diagnostics;
  ZuDItemDiagnostics(Item, ShowBody, ShowIndex, D);
  return D;
}

// Other item types leave D as it came in. Only the index step is guarded: an exception from
// GetAsDiagnostics reaches the caller.
void ZuDItemDiagnostics(TMdoItem& Item, bool ShowBody, bool ShowIndex, TrZuDMsgDiagnostics& D) {
  if (Item.ItemType() != mdoItemMessage && Item.ItemType() != mdoItemPost) return;
  D.Item = Item.GetAsDiagnostics(ShowBody);
  if (!ShowIndex) return;
  try {
    TAppIndexEngine Engine;
    D.Index = Engine.GetIndexStreamAsDiagnostics(Item);
  } catch (const std::exception& E) {
    // Whatever was produced stays; the failure is part of the report.
    D.Index += "\r\n\r\n*** Exception getting Index Diagnostics: " + std::string(E.what());
  }
}

std::string ZuDMsgDiagnosticsFileName() {
  return (std::filesystem::path(TLumEnvironment::Instance().FLogDataPath) / "MsgDiagnostics.log").string();
}

std::string ZuDWriteMsgDiagnostics(const TrZuDMsgDiagnostics& Texts) {
  const std::string File = ZuDMsgDiagnosticsFileName();
  std::error_code Ec;
  // Errors go into Ec, which is not looked at, so a missing old file does not stop the write. The
  // old file is removed first so that the new one holds this report alone.
  std::filesystem::create_directories(std::filesystem::path(File).parent_path(), Ec);
  std::filesystem::remove(File, Ec);
  TLumLog Log(File, TLumLog::OldLogFilename(File), 0, "");
  Log.WriteLine(Texts.Catalog + Texts.Item + Texts.Index);
  Log.Close();
  return File;
}
