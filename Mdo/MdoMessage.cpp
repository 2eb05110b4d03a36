/*
 * Turns the MAPI properties of one mail message into the fields of TMdoMessage, and renders the
 * message as diagnostic text or XML. The tag list is the item's columns followed by the message's
 * own, and InterpretProps finds each value by its position in that list, so table, enum and list
 * must keep one order. Addresses come partly from those properties and partly from the recipient
 * table, read when PopulateAddresses runs. Both renderings draw on the fields, the address list
 * and the body streams; the XML one passes its values through the escaping of TMdoMessageXml.
 */
#include "Mdo/MdoMessage.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "Lum/LumTimestamp.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoDebugStream.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuUtils.h"

namespace {

// Holds the place of a named property, whose real tag depends on the store. AssignNamedProps
// overwrites it, and MsgProp treats a position that still holds it as an absent property.
constexpr ULONG C_NamedPlaceholder = 0x00000001;
// The message's own columns start here in both the tag list and FProps, so column P is found at
// C_ItemCount + P.
constexpr size_t C_ItemCount = ITEM_PROP_COUNT;
constexpr int32_t MSGFLAG_SUBMIT = 0x4;

// The entries must stand in the order of TeMessageProps, one for each value before
// MESSAGE_PROP_COUNT. Adding a property in one place but not the other shifts all later columns.
// The seven placeholders line up with MESSAGE_KEP_ACTIVE through MESSAGE_KEP_DOLATER_DATETIME.
const SPropTagArray& MessageTagTable() {
  static const SPropTagArray Tags = {
      PR_CLIENT_SUBMIT_TIME,           PROP_TAG(PT_BINARY, 0x0071),    PROP_TAG(PT_UNICODE, 0x0070),
      PR_IMPORTANCE,                   PR_LAST_VERB_EXECUTED,          PROP_TAG(PT_SYSTIME, 0x1082),
      PR_MESSAGE_DELIVERY_TIME,        PR_MESSAGE_FLAGS,               PROP_TAG(PT_LONG, 0x0026),
      PR_SENTMAIL_ENTRYID,             PR_SENSITIVITY,                 PR_TRANSPORT_MESSAGE_HEADERS_A,
      PROP_TAG(PT_STRING8, 0x5901),    C_NamedPlaceholder,             C_NamedPlaceholder,
      C_NamedPlaceholder,              C_NamedPlaceholder,             C_NamedPlaceholder,
      C_NamedPlaceholder,              C_NamedPlaceholder,             PROP_TAG(PT_STRING8, 0x0064),
      PROP_TAG(PT_STRING8, 0x0065),    PROP_TAG(PT_BINARY, 0x0041),    PROP_TAG(PT_UNICODE, 0x0042),
      PROP_TAG(PT_STRING8, 0x0C1E),    PROP_TAG(PT_STRING8, 0x0C1F),   PROP_TAG(PT_BINARY, 0x0C19),
      PROP_TAG(PT_UNICODE, 0x0C1A),    PROP_TAG(PT_STRING8, 0x0050)};
  return Tags;
}

// The display name is asked for twice, as Unicode and as 8-bit text, so that PopulateAddresses can
// fall back to the second when the first is missing.
const SPropTagArray RecipientColumns = {
    PROP_TAG(PT_STRING8, 0x3002), PROP_TAG(PT_UNICODE, 0x3001), PROP_TAG(PT_STRING8, 0x3001),
    PROP_TAG(PT_STRING8, 0x3003), PR_ENTRYID,                   PROP_TAG(PT_STRING8, 0x403D),
    PROP_TAG(PT_STRING8, 0x403E), PR_RECIPIENT_TYPE};
// Cell positions in a recipient row. They index both RecipientColumns and the returned row, so a
// change of order has to be made in both lists.
enum {
  RECIPIENT_ADDRTYPE,
  RECIPIENT_DISPLAY_NAME_W,
  RECIPIENT_DISPLAY_NAME_A,
  RECIPIENT_EMAIL_ADDRESS,
  RECIPIENT_ENTRYID,
  RECIPIENT_ORIGINAL_ADDRTYPE,
  RECIPIENT_ORIGINAL_EMAIL_ADDRESS,
  RECIPIENT_RECIPIENT_TYPE
};

std::string Utf8(const std::u16string& S) { return TPlatMapiValue::ToUtf8(S); }

// Stores the status as bit number S, the layout that TMdoMessage::Has reads back.
void Include(TteMdoMessageStatus& Set, TeMdoMessageStatus S) { Set |= 1u << S; }

// Reports count as received mail when InterpretProps works out the direction, whatever their
// headers say.
bool IsReport(TeMdoMessageType T) {
  switch (T) {
    case mdoMessageDeliveryReport:
    case mdoMessageNonDeliveryReport:
    case mdoMessageReadReport:
    case mdoMessageNonReadReport:
    case mdoMessageOtherReport:
    case mdoMessageRecallReport:
    case mdoMessageRecallReportSuccess:
    case mdoMessageRecallReportFailure: return true;
    default: return false;
  }
}

// The local time now as a date-time value.
double LocalNow() {
  // Shifts Unix seconds by the zone's current offset, daylight saving included, then converts them
  // to days since 1899-12-30. 25569 is the day number of 1970-01-01, so T = 43200 at an offset of
  // 0 gives 25569.5, noon of that day.
  time_t T = ::time(nullptr);
  struct tm Local {};
  localtime_r(&T, &Local);
  return static_cast<double>(T + Local.tm_gmtoff) / 86400.0 + 25569.0;
}

// A date that cannot be formatted becomes "n/a" here, so that it does not end the building of the
// whole XML document in ToXml.
std::string FormatXmlTime(double Value) {
  try {
    return LumFormatDateTime("ddd c", Value);
  } catch (const std::exception&) {
    return "n/a";
  }
}

// Reads from the stream's current position without rewinding, so the caller decides where to
// start. A null stream gives an empty string.
std::string ReadStream(IStream* Stream) {
  std::string Bytes;
  if (!Stream) return Bytes;
  char Buffer[10000];
  for (;;) {
    ULONG Done = 0;
    // A short read does not end the loop; a read of zero bytes or a result other than S_OK does.
    // After a failure the bytes gathered so far are still returned, and the caller is not told.
    if (Stream->Read(Buffer, sizeof Buffer, Done) != S_OK || Done == 0) break;
    Bytes.append(Buffer, Done);
  }
  return Bytes;
}

}  // namespace

// The once flag makes repeated calls, also from several threads, register the two factories a
// single time. Each factory returns a new object as a raw pointer.
void TMdoMessage::RegisterClasses() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    RegisterItemClass(mdoItemMessage, [](TMdoStore* S, std::shared_ptr<IMessage> M, const std::string& Id,
                                         TteMdoReadFlags F) { return new TMdoMessage(S, std::move(M), Id, F); });
    RegisterItemClass(mdoItemPost, [](TMdoStore* S, std::shared_ptr<IMessage> M, const std::string& Id,
                                      TteMdoReadFlags F) { return new TMdoPost(S, std::move(M), Id, F); });
  });
}

// The classes are registered first because TMdoItem::Read creates its object through the item
// factory. The unchecked downcast relies on the requested type mdoItemMessage having been enforced
// by that call. Ownership passes from the item pointer to the returned one.
std::unique_ptr<TMdoMessage> TMdoMessage::Read(TMdoStore* Store, const std::string& EntryId,
                                               TteMdoReadFlags ReadFlags) {
  RegisterClasses();
  std::unique_ptr<TMdoItem> Item = TMdoItem::Read(Store, EntryId, ReadFlags, mdoItemMessage);
  return std::unique_ptr<TMdoMessage>(static_cast<TMdoMessage*>(Item.release()));
}

void TMdoMessage::AssignNamedProps(SPropTagArray& PropTags) {
  TMdoItem::AssignNamedProps(PropTags);
  TMdoNamedProps& Named = *FStore->FNamedProps;
  // With unresolved names the placeholders stay in the list, and the program's own properties then
  // read as absent. The size check keeps the writes below within a list that has the message
  // columns appended.
  if (!Named.Resolved() || PropTags.size() < C_ItemCount + MESSAGE_PROP_COUNT) return;
  auto Put = [&](TeMessageProps P, TeMdoNamedPropIndex N) { PropTags[C_ItemCount + P] = Named.GetTag(N); };
  Put(MESSAGE_KEP_ACTIVE, NP_KEP_ACTIVE);
  Put(MESSAGE_KEP_KEEP, NP_KEP_KEEP);
  Put(MESSAGE_KEP_TODO, NP_KEP_TODO);
  Put(MESSAGE_KEP_NOTE, NP_KEP_NOTE);
  Put(MESSAGE_KEP_DOLATER_DATETIME, NP_KEP_DOLATER_DATETIME);
  Put(MESSAGE_REMOTE_DOWNLOAD, NP_REMOTE_DOWNLOAD);
  Put(MESSAGE_REMOTE_DELETE, NP_REMOTE_DELETE);
}

const SPropTagArray& TMdoMessage::GetPropTags() {
  // Made outside the store's lock, which the registration below holds.
  const SPropTagArray& ItemTags = TMdoItem::GetPropTags();
  return *FStore->GetOrRegisterPropTagSet(
      mdoPropTagsMessage,
      [this, &ItemTags] {
        // Works on a copy, so the item's own tag list stays as it is. Appending after it is what
        // puts the message columns at offset C_ItemCount, and the named tags can be filled in only
        // once those columns exist.
        SPropTagArray Tags = ItemTags;
        const SPropTagArray& Own = MessageTagTable();
        Tags.insert(Tags.end(), Own.begin(), Own.end());
        AssignNamedProps(Tags);
        return std::vector<SPropTagArray>{Tags};
      },
      true);
}

// Gives the value only when the returned tag equals the requested one. MAPI marks a property it
// cannot deliver by changing the type in its tag to PT_ERROR, so such a column fails the
// comparison and yields null. The same holds for a text returned in another character width.
const SPropValue* TMdoMessage::MsgProp(TeMessageProps P) const {
  const SPropTagArray* Tags = FStore->GetPropTagSet(mdoPropTagsMessage);
  size_t I = C_ItemCount + P;
  if (!Tags || I >= Tags->size() || I >= FProps.size()) return nullptr;
  ULONG Tag = (*Tags)[I];
  if (Tag == C_NamedPlaceholder || FProps[I].ulPropTag != Tag) return nullptr;
  return &FProps[I];
}

void TMdoMessage::InterpretProps(const std::vector<SPropValue>& Props) {
  TMdoItem::InterpretProps(Props);
  // Called for its side effect: MsgProp and the topic code below look the tag set up in the store,
  // and the latter dereferences it without a null test.
  GetPropTags();
  FIsEncrypted = FMessageClassInfo.Has(mdoItemIsEncrypted);
  FIsSigned = FMessageClassInfo.Has(mdoItemIsSigned);
  FMessageType = FMessageClassInfo.MessageType;
  // Zero serves as the mark for a missing time in the tests that follow.
  FSendDateTime = FReceiveDateTime = 0;
  if (auto* P = MsgProp(MESSAGE_CLIENT_SUBMIT_TIME)) FSendDateTime = TMdoUtils::MapiFileTimeToDateTime(P->li);
  if (auto* P = MsgProp(MESSAGE_MESSAGE_DELIVERY_TIME)) FReceiveDateTime = TMdoUtils::MapiFileTimeToDateTime(P->li);
  // After these three steps both times are set. A draft with neither gets the current UTC time for
  // both; a message with just one, say a receive time of 45000.5, gets that value for the other
  // too.
  if (FSendDateTime == 0 && FReceiveDateTime == 0) FSendDateTime = FReceiveDateTime = UTCNow();
  else if (FSendDateTime == 0) FSendDateTime = FReceiveDateTime;
  else if (FReceiveDateTime == 0) FReceiveDateTime = FSendDateTime;
  // Reset first, so that a message without a conversation index does not keep values from an
  // earlier interpretation.
  FThreadIndex.clear();
  FThreadIndexLength = 0;
  FThreadIndexGUID.fill(0);
  if (auto* P = MsgProp(MESSAGE_CONVERSATION_INDEX)) {
    FThreadIndex = P->bin;
    FThreadIndexLength = static_cast<uint32_t>(P->bin.size());
    for (size_t I = 0; I < FThreadIndexGUID.size() && I < P->bin.size(); ++I)
      FThreadIndexGUID[I] = static_cast<uint8_t>(P->bin[I]);
  }
  FThreadTopic.clear();
  {
    // Compared by hand instead of through MsgProp, because the topic may come back as 8-bit text,
    // and MsgProp would reject that as a different tag.
    const SPropTagArray& Tags = *FStore->GetPropTagSet(mdoPropTagsMessage);
    size_t I = C_ItemCount + MESSAGE_CONVERSATION_TOPIC;
    if (I < FProps.size()) {
      if (FProps[I].ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_UNICODE)) FThreadTopic = FProps[I].lpszW;
      else if (FProps[I].ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_STRING8))
        FThreadTopic = PCharToWideString(FProps[I].lpszA());
    }
  }
  // Normal covers a missing property as well as values other than 0 and 2.
  FImportance = mdoImportanceNormal;
  if (auto* P = MsgProp(MESSAGE_IMPORTANCE)) {
    if (P->l == 0) FImportance = mdoImportanceLow;
    else if (P->l == 2) FImportance = mdoImportanceHigh;
  }
  // The bits are collected from several properties below, the kept mark last, so this reset has to
  // come before all of them.
  FMessageStatus = 0;
  // MAPI keeps just the last verb, so at most one of the three reply and forward bits is set. A
  // message replied to and later forwarded shows as forwarded.
  if (auto* P = MsgProp(MESSAGE_LAST_VERB_EXECUTED)) {
    if (P->l == 102) Include(FMessageStatus, mdoMessageIsReplied);
    else if (P->l == 103) Include(FMessageStatus, mdoMessageIsRepliedAll);
    else if (P->l == 104) Include(FMessageStatus, mdoMessageIsForwarded);
  }
  FReplyForwardDateTime = 0;
  if (auto* P = MsgProp(MESSAGE_LAST_VERB_EXECUTION_TIME)) FReplyForwardDateTime = TMdoUtils::MapiFileTimeToDateTime(P->li);
  if (auto* P = MsgProp(MESSAGE_MESSAGE_FLAGS)) {
    if (P->l & MSGFLAG_SUBMIT) Include(FMessageStatus, mdoMessageIsSubmitted);
    // Unread is the absence of the read bit. If the flags property itself is missing, this test is
    // not reached and the message counts as read.
    if (!(P->l & MSGFLAG_READ)) Include(FMessageStatus, mdoMessageIsUnread);
    if (P->l & MSGFLAG_UNSENT) Include(FMessageStatus, mdoMessageIsUnsent);
  }
  FIsUnread = Has(mdoMessageIsUnread);
  FPriority = mdoPriorityNormal;
  if (auto* P = MsgProp(MESSAGE_PRIORITY)) {
    if (P->l == -1) FPriority = mdoPriorityNonUrgent;
    else if (P->l == 1) FPriority = mdoPriorityUrgent;
  }
  FReplyToAddresses = MsgProp(MESSAGE_REPLY_RECIPIENT_NAMES) ? MsgProp(MESSAGE_REPLY_RECIPIENT_NAMES)->lpszA() : "";
  // Values outside 0 to 3 are not cast to the enumeration and leave the sensitivity at normal.
  FSensitivity = mdoSensitivityNormal;
  if (auto* P = MsgProp(MESSAGE_SENSITIVITY))
    if (P->l >= 0 && P->l <= 3) FSensitivity = static_cast<TeMdoSensitivity>(P->l);
  if (auto* P = MsgProp(MESSAGE_TRANSPORT_MESSAGE_HEADERS)) FMessageHeader = P->lpszA();
  else if (auto* O = MsgProp(MESSAGE_OBSOLETE_INTERNET_HEADER)) FMessageHeader = O->lpszA();
  else FMessageHeader.clear();
  FActive = mdoActiveNone;
  if (auto* P = MsgProp(MESSAGE_KEP_ACTIVE)) FActive = static_cast<TeMdoActive>(P->l);
  FNoteId = 0;
  if (auto* P = MsgProp(MESSAGE_KEP_NOTE)) FNoteId = P->l;
  if (auto* P = MsgProp(MESSAGE_KEP_KEEP))
    if (P->b) Include(FMessageStatus, mdoMessageIsKept);
  FToDo = mdoToDoNone;
  if (auto* P = MsgProp(MESSAGE_KEP_TODO))
    if (P->l != 0) FToDo = static_cast<TeMdoToDo>(P->l);
  // Falls back to the receive time, so this must come after the missing times have been filled in
  // above.
  FDoLaterDateTime = FReceiveDateTime;
  if (auto* P = MsgProp(MESSAGE_KEP_DOLATER_DATETIME)) FDoLaterDateTime = TMdoUtils::MapiFileTimeToDateTime(P->li);
  // Three states: no property gives None, the value 1 gives Marked, and other values give
  // NotMarked.
  FRemoteDelete = mdoRemoteDeleteNone;
  if (auto* P = MsgProp(MESSAGE_REMOTE_DELETE)) FRemoteDelete = P->l == 1 ? mdoRemoteDeleteMarked : mdoRemoteDeleteNotMarked;
  FRemoteDownload = mdoRemoteDownloadNone;
  if (auto* P = MsgProp(MESSAGE_REMOTE_DOWNLOAD))
    FRemoteDownload = P->l == 1 ? mdoRemoteHeaderDownloaded : mdoRemoteMessageDownloaded;

  // Direction, first rule that applies.
  FDirection = mdoDirectionUnknown;
  if (ItemType() == mdoItemPost) {
    FDirection = mdoDirectionReceive;
  } else if (Has(mdoMessageIsUnsent)) {
    FDirection = mdoDirectionSend;
  } else if (IsReport(FMessageType)) {
    FDirection = mdoDirectionReceive;
  } else {
    // A sent-mail entry id points to an outgoing message. The exception applies only when the
    // whole header text equals this one line, with nothing after it.
    if (MsgProp(MESSAGE_SENTMAIL_ENTRYID))
      FDirection = FMessageHeader == "From: The Microsoft Outlook Team" ? mdoDirectionReceive : mdoDirectionSend;
    // Runs last so that it overrides the rule above: a message with both a sent-mail entry id and
    // a "Received: " line ends up as received. With neither, the direction stays unknown.
    if (HeaderHasReceivedLine(FMessageHeader)) FDirection = mdoDirectionReceive;
  }
}

// Goes through the header line by line, skipping leading spaces and ignoring case, and stops at
// the first blank line so that quoted headers further down do not count. "From: a\r\n\r\nReceived:
// b" therefore gives false.
bool TMdoMessage::HeaderHasReceivedLine(const std::string& Header) {
  const char* P = Header.c_str();
  const char* End = P + Header.size();
  while (P < End && *P) {
    while (P < End && *P == ' ') ++P;
    // The length test comes first so that the comparison is made only where ten characters remain.
    if (End - P >= 10 && strncasecmp(P, "Received: ", 10) == 0) return true;
    // To the line's end or a NUL (the string's own ends it at End): libc's scan, not a loop of
    // our own over every byte of every message's header block.
    P += std::strcspn(P, "\r\n");
    int Lfs = 0;
    // Counts line feeds over the whole run of line-end characters. "\r\n" gives 1 and goes on to
    // the next line, "\r\n\r\n" gives 2 and means a blank line.
    while (P < End && (*P == '\r' || *P == '\n')) {
      if (*P == '\n') ++Lfs;
      ++P;
    }
    if (Lfs >= 2) return false;
  }
  return false;
}

// Adds the originator from the properties already read, then the To, Cc and Bcc entries from the
// open MAPI message's recipient table. The originator has to come first, because the sender's role
// depends on whether a From address is in the list.
void TMdoMessage::PopulateAddresses() {
  TMdoAddresses& List = *FAddresses;
  auto Text = [&](TeMessageProps P) { return MsgProp(P) ? MsgProp(P)->lpszA() : std::string(); };
  // Takes the name in either character width and converts 8-bit text to UTF-16; a missing property
  // gives an empty name.
  auto WideName = [&](TeMessageProps P) {
    const SPropTagArray& Tags = *FStore->GetPropTagSet(mdoPropTagsMessage);
    size_t I = C_ItemCount + P;
    if (I >= FProps.size()) return std::u16string();
    if (FProps[I].ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_UNICODE)) return FProps[I].lpszW;
    if (FProps[I].ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_STRING8)) return TPlatMapiValue::ToUtf16(FProps[I].lpszA());
    return std::u16string();
  };
  auto Add = [&](TeMdoAddressRole Role, const std::string& NameSpace, const std::string& Address,
                 const std::u16string& Name, const SBinary& EntryId) {
    // An entry with a name but no address is kept under the name space NOADDRESS, with an address
    // built from the name: "Ann" becomes "NoAddress.Name=Ann". With both empty nothing is added.
    if (Address.empty()) {
      if (Name.empty()) return;
      List.Add(std::make_unique<TMdoAddress>(Role, mdoItemAddress, "NOADDRESS", "NoAddress.Name=" + Utf8(Name), Name,
                                             EntryId));
      return;
    }
    List.Add(std::make_unique<TMdoAddress>(Role, mdoItemAddress, NameSpace, Address, Name, EntryId));
  };
  std::string FromSpace = Text(MESSAGE_SENT_REPRESENTING_ADDRTYPE);
  std::string FromAddress = Text(MESSAGE_SENT_REPRESENTING_EMAIL_ADDRESS);
  Add(mdoFromAddress, FromSpace, FromAddress, WideName(MESSAGE_SENT_REPRESENTING_NAME),
      MsgProp(MESSAGE_SENT_REPRESENTING_ENTRYID) ? MsgProp(MESSAGE_SENT_REPRESENTING_ENTRYID)->bin : SBinary());
  std::string SenderSpace = Text(MESSAGE_SENDER_ADDRTYPE);
  std::string SenderAddress = Text(MESSAGE_SENDER_EMAIL_ADDRESS);
  auto SameNoCase = [](const std::string& A, const std::string& B) {
    return A.size() == B.size() && strncasecmp(A.data(), B.data(), A.size()) == 0;
  };
  // The sender is listed only when its type or address differs from the From entry, ignoring case.
  // If no From entry was added, the sender takes that role, so a message with only sender
  // properties still has a From address.
  if (!(SameNoCase(SenderSpace, FromSpace) && SameNoCase(SenderAddress, FromAddress)))
    Add(List.Count(mdoFromAddress) > 0 ? mdoSendAddress : mdoFromAddress, SenderSpace, SenderAddress,
        WideName(MESSAGE_SENDER_NAME),
        MsgProp(MESSAGE_SENDER_ENTRYID) ? MsgProp(MESSAGE_SENDER_ENTRYID)->bin : SBinary());

  std::shared_ptr<IMAPITable> Table;
  HRESULT Hr = FMapiMessage->GetRecipientTable(0, Table);
  // A call that succeeds but delivers no table is raised as E_FAIL, so the code below can rely on
  // having one.
  if (FAILED(Hr) || !Table)
    Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjItem, FMapiMessage.get(), 'M', 1, "GetRecipientTable failed");
  SRowSet Rows;
  Hr = HrQueryAllRows(Table.get(), &RecipientColumns, nullptr, nullptr, 0, Rows);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, Table.get(), 'M', 2, "RecipientTable.QueryRows failed");
  for (const SRow& Row : Rows.aRow) {
    const auto& P = Row.lpProps;
    // Hides the member Has within this loop: here it tells whether a cell holds the requested
    // column rather than an error value.
    auto Has = [&](size_t I) { return I < P.size() && P[I].ulPropTag == RecipientColumns[I]; };
    // A row without a recipient type has no role the address list takes: it is left out.
    if (!Has(RECIPIENT_RECIPIENT_TYPE)) continue;
    TeMdoAddressRole Role;
    switch (P[RECIPIENT_RECIPIENT_TYPE].l) {
      case MAPI_TO: Role = mdoToAddress; break;
      case MAPI_CC: Role = mdoCcAddress; break;
      case MAPI_BCC: Role = mdoBccAddress; break;
      // Continues with the next row, so recipients of other types are left out.
      default: continue;
    }
    // The original address type wins when it has at least two characters; a shorter one is treated
    // as missing. An original type of "X" beside the type "SMTP" gives "SMTP". The address below
    // follows the same rule but is chosen separately.
    std::string Space = Has(RECIPIENT_ORIGINAL_ADDRTYPE) && P[RECIPIENT_ORIGINAL_ADDRTYPE].lpszA().size() >= 2
                            ? P[RECIPIENT_ORIGINAL_ADDRTYPE].lpszA()
                        : Has(RECIPIENT_ADDRTYPE) ? P[RECIPIENT_ADDRTYPE].lpszA()
                                                  : std::string();
    std::string Address =
        Has(RECIPIENT_ORIGINAL_EMAIL_ADDRESS) && P[RECIPIENT_ORIGINAL_EMAIL_ADDRESS].lpszA().size() >= 2
            ? P[RECIPIENT_ORIGINAL_EMAIL_ADDRESS].lpszA()
        : Has(RECIPIENT_EMAIL_ADDRESS) ? P[RECIPIENT_EMAIL_ADDRESS].lpszA()
                                       : std::string();
    std::u16string Name = Has(RECIPIENT_DISPLAY_NAME_W)   ? P[RECIPIENT_DISPLAY_NAME_W].lpszW
                          : Has(RECIPIENT_DISPLAY_NAME_A) ? TPlatMapiValue::ToUtf16(P[RECIPIENT_DISPLAY_NAME_A].lpszA())
                                                          : std::u16string();
    Add(Role, Space, Address, Name, Has(RECIPIENT_ENTRYID) ? P[RECIPIENT_ENTRYID].bin : SBinary());
  }
  FreeProws(Rows);
}

void TMdoMessage::WriteInheritedDebugInfo(TMdoDebugStream& Stream) { Stream.WriteTitle("Message"); }

// Reopens the message before anything else, then writes the addresses, the trimmed header and four
// body sections. The header section is dropped when only blanks and control characters are left;
// the body sections always appear, if only with a marker.
std::string TMdoMessage::GetAsDiagnostics(bool ShowBody) {
  TZuDiagnostics D;
  ReopenMapiMessage();
  GetAddresses().WriteDiagnostics(D);
  std::string Header = FMessageHeader;
  size_t B = 0, E = Header.size();
  while (B < E && static_cast<unsigned char>(Header[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(Header[E - 1]) <= ' ') --E;
  if (E > B) {
    D.WriteHeader("SMTP Header:");
    D.WriteText(Header.substr(B, E - B));
    D.WriteText("\r\n");
  }
  TMdoBody& Body = GetBody();
  struct TSection {
    const char* Title;
    std::shared_ptr<IStream> Stream;
  };
  std::shared_ptr<IStream> Rtf = Body.GetRawRtfStream();
  std::shared_ptr<IStream> Parsed = Body.GetParsedHtmlStream();
  std::shared_ptr<IStream> Html = Body.GetRawHtmlStream();
  std::shared_ptr<IStream> Text = Body.GetRawTextStream();
  for (const TSection& S : {TSection{"RTF Body:", Rtf}, TSection{"HTML Body (Parsed):", Parsed},
                            TSection{"HTML Body (Native):", Html}, TSection{"Text Body:", Text}}) {
    D.WriteHeader(S.Title);
    // Tested before the stream, so with bodies hidden the output does not tell whether a body
    // exists.
    if (!ShowBody) {
      D.WriteText("<hidden>");
    } else if (!S.Stream) {
      D.WriteText("<empty>");
    } else {
      uint64_t Position = 0;
      // ReadStream starts at the current position, so the stream is rewound first, and again
      // afterwards to leave it at its start for a later reader.
      S.Stream->Seek(0, 0, Position);
      std::string Bytes = ReadStream(S.Stream.get());
      S.Stream->Seek(0, 0, Position);
      // Replaces control characters other than tab, LF and CR one for one. The cast keeps bytes
      // from 128 up, which a signed char would make negative, from being replaced too.
      for (char& C : Bytes)
        if (static_cast<unsigned char>(C) < 32 && C != 9 && C != 10 && C != 13) C = '?';
      D.WriteText(Bytes);
    }
    D.WriteText("\r\n");
  }
  return D.FString;
}

std::string TMdoMessage::ToXml(const std::string& NewLine) {
  TMdoMessageXml X;
  // Set directly rather than through SetUseCRLF, which can give only "\r\n" or "\n", while
  // GetAsXML needs an empty separator.
  X.FNewLine = NewLine;
  X.FUseCRLF = NewLine == "\r\n";
  std::string Out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + NewLine + "<message>" + NewLine;
  try {
    // Collected apart from Out and appended once complete. An exception while it is built leaves
    // out all of these elements; one thrown while the body is read keeps them and omits only the
    // body element.
    std::string Block;
    struct TGroup {
      const char* Name;
      TeMdoAddressRole Role;
      bool Single;
    };
    // The order here is the order of the elements in the document. A single group gives only its
    // first address, without an index; the others number theirs from 1, so a second To recipient
    // gets index="2" on both its name and its address.
    const TGroup Groups[] = {{"sender", mdoSendAddress, true},
                             {"from", mdoFromAddress, true},
                             {"to", mdoToAddress, false},
                             {"cc", mdoCcAddress, false},
                             {"bcc", mdoBccAddress, false}};
    TMdoAddresses& List = GetAddresses();
    for (const TGroup& G : Groups) {
      std::string Inner;
      int Count = 0;
      for (const auto& A : List.FAddressList) {
        if (A->FAddressRole != G.Role) continue;
        ++Count;
        std::string Name = std::string(G.Name) + "name", Address = std::string(G.Name) + "address";
        if (G.Single) {
          Inner += X.Tag(Name, Utf8(A->FName)) + X.Tag(Address, A->FAddress);
          break;
        }
        std::string Index = std::to_string(Count);
        Inner += X.TagWithAttribute(Name, Utf8(A->FName), "index", Index) +
                 X.TagWithAttribute(Address, A->FAddress, "index", Index);
      }
      // Inner already consists of escaped elements, so it goes through Structure; Tag would escape
      // its markup again. A group without addresses still gives an empty element.
      Block += Count == 0 ? X.Tag(G.Name, "") : X.Structure(G.Name, Inner);
    }
    Block += X.Tag("sent", FormatXmlTime(FSendDateTime));
    Block += X.Tag("received", FormatXmlTime(FReceiveDateTime));
    Block += X.Tag("generated", FormatXmlTime(LocalNow()));
    Block += X.Tag("subject", Utf8(FSubject));
    Block += X.Tag("categories", Utf8(FormatCategories(u", ")));
    // Indexed by the direction value. Anything above mdoDirectionReceive is shown as "Unknown",
    // which keeps the lookup inside the array.
    static const char* const Directions[] = {"Unknown", "Send", "Receive"};
    Block += X.Tag("direction", Directions[FDirection <= mdoDirectionReceive ? FDirection : 0]);
    Out += Block;
    std::string Body;
    // Without a display stream the body stays empty and an empty body element is written.
    if (auto Stream = GetBody().GetDisplayStream()) Body = ReadStream(Stream.get());
    Out += X.Tag("body", Body);
  } catch (const std::exception&) {
    // A message that cannot be read whole still gives what was built.
  }
  Out += "</message>";
  return Out;
}

// The empty separator puts the whole document on one line, apart from line breaks inside the
// values.
std::string TMdoMessage::GetAsXML() { return ToXml(""); }

std::string TMdoMessage::GetAsXML_ForVOB() { return ToXml("\r\n"); }

std::string TMdoMessageXml::Escape(const std::string& In) {
  // Bodies reach here with whatever bytes their mail held (an RTF body is its raw bytes): what
  // XML cannot hold becomes U+FFFD first, so the document stays well-formed UTF-8.
  const std::string Safe = XmlSafeUtf8(In);
  std::string Out;
  Out.reserve(Safe.size() + Safe.size() / 8);
  // Going byte by byte is enough for UTF-8, since the bytes of a multi-byte character are all 128
  // or above and cannot match these five. Each input byte is looked at once, so the "&" of an
  // inserted entity is not escaped again: "a<b" becomes "a&lt;b".
  for (char C : Safe) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&apos;"; break;
      default: Out.push_back(C);
    }
  }
  return Out;
}

// Only the value is escaped. The name is written as given, so it must already be a valid XML name.
std::string TMdoMessageXml::Tag(const std::string& Name, const std::string& Value) const {
  return "<" + Name + ">" + Escape(Value) + "</" + Name + ">" + FNewLine;
}

std::string TMdoMessageXml::TagWithAttribute(const std::string& Name, const std::string& Value,
                                             const std::string& AttrName, const std::string& AttrValue) const {
  return "<" + Name + " " + AttrName + "=\"" + Escape(AttrValue) + "\">" + Escape(Value) + "</" + Name + ">" + FNewLine;
}

// Inner is inserted unchanged and must hold finished elements, such as those from Tag. These
// already end with FNewLine, so the closing tag starts on its own line when a separator is set.
std::string TMdoMessageXml::Structure(const std::string& Name, const std::string& Inner) const {
  return "<" + Name + ">" + FNewLine + Inner + "</" + Name + ">" + FNewLine;
}
