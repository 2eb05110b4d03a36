/*
 * Reads the attachment table of a message, classifies each attachment as inline, external or
 * hidden, and finds the one an HTML body refers to by URL. TMdoAttachments::GetProps fetches the
 * rows once and builds a TMdoAttachment on each; the attachments keep pointers into those rows and
 * decode their names on first request. The MAPI attachment object is opened later, when its stream
 * or full size is needed. Deleting works on the message itself and ends with a save.
 */
#include "Mdo/MdoAttachment.h"

#include <strings.h>

#include <algorithm>

#include "Mdo/MdoDebugStream.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuUtils.h"

namespace {

constexpr HRESULT MAPI_E_EXTENDED_ERROR = MakeHResult(0x80040119);

// The ATTACH_ index constants are positions in this list, so its order must match them. Callers
// copy it before AdjustUnicodeTags changes the copy, which keeps the shared static list
// unmodified.
const SPropTagArray& AttachmentColumns() {
  static const SPropTagArray Tags = {
      PROP_TAG(PT_STRING8, 0x3711), PROP_TAG(PT_STRING8, 0x3712), PROP_TAG(PT_STRING8, 0x3713),
      PROP_TAG(PT_LONG, 0x3714),    PROP_TAG(PT_STRING8, 0x3716), PROP_TAG(PT_UNICODE, 0x3707),
      PROP_TAG(PT_UNICODE, 0x3704), PROP_TAG(PT_STRING8, 0x370D), PR_ATTACH_METHOD,
      PROP_TAG(PT_STRING8, 0x370E), PR_ATTACH_NUM,                PR_ATTACH_SIZE,
      PROP_TAG(PT_BOOLEAN, 0x7FFE), PROP_TAG(PT_UNICODE, 0x3001), PR_ATTACH_READ_CUT};
  return Tags;
}

bool StartsNoCase(const std::string& S, const char* Prefix) {
  size_t N = std::char_traits<char>::length(Prefix);
  return S.size() >= N && strncasecmp(S.data(), Prefix, N) == 0;
}

// Comparing the sizes first keeps a mere prefix from counting as equal.
bool EqualsNoCase(const std::string& A, const std::string& B) {
  return A.size() == B.size() && strncasecmp(A.data(), B.data(), A.size()) == 0;
}

const char* TypeText(TeMdoAttachmentType T) {
  switch (T) {
    case mdoAttachmentInline: return "Inline";
    case mdoAttachmentExternal: return "External";
    case mdoAttachmentHidden: return "Hidden";
  }
  return "?";
}

const char* MethodText(TeMdoAttachMethod M) {
  // Indexed by the enum value, so the order of the texts must follow TeMdoAttachMethod.
  static const char* const Texts[] = {"None", "ByValue", "ByReference", "Item", "OleObject", "Unknown"};
  return M <= mdoAttachMethodUnknown ? Texts[M] : "?";
}

}  // namespace

// Keeps the Props pointer for GetFilename and GetName, so the row must outlive the attachment.
// With null Props the fields keep their defaults.
TMdoAttachment::TMdoAttachment(TMdoItem* Item, const std::vector<SPropValue>* Props) : FItem(Item), FProps(Props) {
  if (!Props) return;
  SPropTagArray Tags = AttachmentColumns();
  Item->FStore->AdjustUnicodeTags(Tags);
  const auto& P = *Props;
  // The tags are adjusted for the same store as in TMdoAttachments::GetProps, so a supplied column
  // matches exactly. A column the store could not supply carries another tag and is ignored.
  auto Has = [&](size_t I) { return I < P.size() && P[I].ulPropTag == Tags[I]; };
  auto Text = [&](size_t I) { return Has(I) ? P[I].lpszA() : std::string(); };
  FContentBase = Text(ATTACH_CONTENT_BASE);
  FContentId = Text(ATTACH_CONTENT_ID);
  FContentLocation = Text(ATTACH_CONTENT_LOCATION);
  FContentDisposition = Text(ATTACH_CONTENT_DISPOSITION);
  FPathname = Text(ATTACH_LONG_PATHNAME);
  FContentType = Text(ATTACH_MIME_TAG);
  if (Has(ATTACH_FLAGS)) FAttachFlags = static_cast<uint32_t>(P[ATTACH_FLAGS].l);
  if (Has(ATTACH_SIZE)) FSize = static_cast<uint32_t>(P[ATTACH_SIZE].l);
  if (Has(ATTACH_NUM)) FAttachmentNumber = static_cast<uint32_t>(P[ATTACH_NUM].l);
  if (Has(ATTACHMENT_HIDDEN)) FAttachmentHidden = P[ATTACHMENT_HIDDEN].b;
  if (Has(ATTACH_READ_CUT)) FSizeCut = P[ATTACH_READ_CUT].b;
  if (Has(ATTACH_METHOD)) {
    // The three reference methods, 2 to 4, are treated alike, and OpenAttachedStream refuses them.
    // A value outside 1 to 6, including 0, becomes mdoAttachMethodUnknown.
    switch (P[ATTACH_METHOD].l) {
      case 1: FAttachMethod = mdoAttachByValue; break;
      case 2:
      case 3:
      case 4: FAttachMethod = mdoAttachByReference; break;
      case 5: FAttachMethod = mdoAttachItem; break;
      case 6: FAttachMethod = mdoAttachOleObject; break;
      default: FAttachMethod = mdoAttachMethodUnknown;
    }
  }
  // The order of the tests decides. Hidden wins over everything else, and the two signature and
  // encryption wrapper types count as hidden because they carry the message rather than a file the
  // user attached.
  if (FAttachmentHidden || EqualsNoCase(FContentType, "multipart/signed") ||
      EqualsNoCase(FContentType, "application/x-pkcs7-mime")) {
    FAttachmentType = mdoAttachmentHidden;
  } else if ((!FContentId.empty() || !FContentLocation.empty()) && !StartsNoCase(FContentDisposition, "attachment")) {
    FAttachmentType = mdoAttachmentInline;
    // Two cases turn inline back into external: an id beginning with "Pine." without a
    // disposition, and an item whose FHideAttachments is off, where nothing is to be held back
    // from the list.
    if ((StartsNoCase(FContentId, "Pine.") && FContentDisposition.empty()) || !Item->FHideAttachments)
      FAttachmentType = mdoAttachmentExternal;
  } else {
    FAttachmentType = mdoAttachmentExternal;
  }
  // Records a disagreement between the type worked out above and the attachment's flags: inline
  // with no flags, or external with some. Hidden attachments are not checked.
  FAttachmentTypeAssert = (FAttachmentType == mdoAttachmentInline && FAttachFlags == 0) ||
                          (FAttachmentType == mdoAttachmentExternal && FAttachFlags != 0);
}

std::u16string TMdoAttachment::GetFilename() {
  if (!FFilenameDone) {
    // Set before the work, so a name that turns out empty is also remembered and not looked up on
    // each call.
    FFilenameDone = true;
    FFilename.clear();
    if (FProps) {
      SPropTagArray Tags = AttachmentColumns();
      FItem->FStore->AdjustUnicodeTags(Tags);
      // The long name is tried first, and the short one is used when the long column holds no
      // string. Either string type is accepted; 8-bit text is converted through the item.
      for (size_t I : {size_t(ATTACH_LONG_FILENAME), size_t(ATTACH_FILENAME)}) {
        if (I >= FProps->size()) continue;
        const SPropValue& V = (*FProps)[I];
        if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_UNICODE)) FFilename = V.lpszW;
        else if (V.ulPropTag == CHANGE_PROP_TYPE(Tags[I], PT_STRING8)) FFilename = FItem->PCharToWideString(V.lpszA());
        else continue;
        break;
      }
    }
  }
  return FFilename;
}

std::u16string TMdoAttachment::GetName() {
  if (!FNameDone) {
    FNameDone = true;
    FName.clear();
    if (FProps && ATTACH_DISPLAY_NAME < FProps->size()) {
      const SPropValue& V = (*FProps)[ATTACH_DISPLAY_NAME];
      if (V.ulPropTag == PROP_TAG(PT_UNICODE, 0x3001)) FName = V.lpszW;
      else if (V.ulPropTag == PROP_TAG(PT_STRING8, 0x3001)) FName = FItem->PCharToWideString(V.lpszA());
    }
    // Without a display name the file name stands in, so the result is empty just when both are.
    if (FName.empty()) FName = GetFilename();
  }
  return FName;
}

std::string TMdoAttachment::GetContentBaseLocation() {
  if (!FContentBaseLocationDone) {
    FContentBaseLocationDone = true;
    // Base and location are joined as they are, with no separator added: "img/" and "a.png" give
    // "img/a.png". A base without a location gives an empty text, since it names no part.
    FContentBaseLocation = FContentBase.empty() || FContentLocation.empty() ? FContentLocation
                                                                             : FContentBase + FContentLocation;
  }
  return FContentBaseLocation;
}

// Rates how well Candidate matches the start of the id, the location or the joined location,
// ignoring ASCII case. For "img1" the value "img1" is exact, "img1@x" is an id part and "img10@x"
// just a prefix. Taking the maximum relies on the constants rising from prefix to id part to
// exact.
int TMdoAttachment::MatchText(const std::string& Candidate) {
  // An empty text would be the prefix of everything.
  if (Candidate.empty()) return 0;
  int Best = 0;
  for (const std::string& Value : {FContentId, FContentLocation, GetContentBaseLocation()}) {
    if (Value.size() < Candidate.size() || strncasecmp(Value.data(), Candidate.data(), Candidate.size()) != 0) continue;
    // Reading the character after the prefix stays in range, because a shorter value was skipped
    // and an equal length was handled first.
    int Level = Value.size() == Candidate.size() ? MatchExact : Value[Candidate.size()] == '@' ? MatchIdPart : MatchPrefix;
    Best = std::max(Best, Level);
  }
  return Best;
}

// Tries the URL as a whole, for locations that contain a scheme, and also the part after its first
// colon, so "cid:img1" is looked up as "img1" too. For "cid:" that second part is empty and scores
// 0.
int TMdoAttachment::MatchLevel(const std::string& sURL) {
  if (sURL.empty()) return 0;
  size_t Colon = sURL.find(':');
  std::string Id = Colon == std::string::npos ? sURL : sURL.substr(Colon + 1);
  return std::max(MatchText(sURL), MatchText(Id));
}

// Marks the attachment as used on any match, even a mere prefix, whereas FindByUrl marks just the
// one it picks.
bool TMdoAttachment::MatchesURL(const std::string& sURL) {
  bool Match = MatchLevel(sURL) > 0;
  if (Match) FUsedInline = true;
  return Match;
}

void TMdoAttachment::OpenMapiAttachment() {
  if (FMapiAttachment) return;
  // Has to come first, because the next line goes through FMapiMessage.
  FItem->ReopenMapiMessage();
  // With MAPI_DEFERRED_ERRORS a failure may not show until the attachment is used, so callers
  // still check their own results.
  HRESULT Hr = FItem->FMapiMessage->OpenAttach(FAttachmentNumber, MAPI_DEFERRED_ERRORS, FMapiAttachment);
  if (FAILED(Hr) || !FMapiAttachment) {
    // Left null on failure, so the next call tries to open again instead of returning early.
    FMapiAttachment.reset();
    Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjItem, FItem->FMapiMessage.get(), 'I', 19, "OpenAttachment failed");
  }
}

std::shared_ptr<IStream> TMdoAttachment::OpenAttachedStream() {
  if (FAttachMethod == mdoAttachByReference) {
    // The path is the mail's word, not the user's: opening it would let a message read any
    // local file it names.
    Raise_EMdoError(MAPI_E_NO_SUPPORT, mdoObjAttachment, nullptr, 'I', 15,
                    "Cannot open attach stream from PR_ATTACH_PATHNAME");
  }
  if (FAttachMethod != mdoAttachByValue)
    Raise_EMdoError(0, mdoObjAttachment, nullptr, 'I', 16, "No attached stream available");
  OpenMapiAttachment();
  std::shared_ptr<IStream> Stream;
  HRESULT Hr = FMapiAttachment->OpenProperty(PR_ATTACH_DATA_BIN, 0, Stream);
  if (FAILED(Hr) || !Stream)
    Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjAttachment, FMapiAttachment.get(), 'I', 14,
                    "Cannot open attach stream from PR_DATA_BIN");
  return Stream;
}

// Returns true when FSize is the whole size. If the table read cut it, the attachment itself is
// opened and asked again. On false neither FSize nor FSizeCut has changed, so a later call can try
// once more.
bool TMdoAttachment::ReadWholeSize() {
  if (!FSizeCut) return true;
  try {
    OpenMapiAttachment();
  } catch (const std::exception&) {
    return false;
  }
  std::vector<SPropValue> Values;
  const SPropTagArray Tags = {PR_ATTACH_SIZE, PR_ATTACH_READ_CUT};
  // The new size is accepted just when both properties came back with their own tags and the store
  // says this reading is not cut as well.
  if (FAILED(FMapiAttachment->GetProps(Tags, 0, Values)) || Values.size() != 2 ||
      Values[0].ulPropTag != PR_ATTACH_SIZE || Values[1].ulPropTag != PR_ATTACH_READ_CUT || Values[1].b)
    return false;
  FSize = static_cast<uint32_t>(Values[0].l);
  FSizeCut = false;
  return true;
}

std::unique_ptr<TMdoItem> TMdoAttachment::OpenAttachedItem() {
  Raise_EMdoError(MAPI_E_NO_SUPPORT, mdoObjAttachment, nullptr, 'I', 17, "Cannot open attached item");
}

void TMdoAttachment::OpenAttachedOleObject() {
  Raise_EMdoError(MAPI_E_NO_SUPPORT, mdoObjAttachment, nullptr, 'I', 18, "Cannot open attached object");
}

void TMdoAttachment::WriteDebugInfo(TMdoDebugStream& Stream) {
  Stream.WriteLineW("Name", GetName(), mdoDebugFormatNone);
  Stream.WriteLineW("Filename", GetFilename(), mdoDebugFormatNone);
  Stream.WriteLineA("Type", TypeText(FAttachmentType), mdoDebugFormatNone);
  Stream.WriteLineA("Method", MethodText(FAttachMethod), mdoDebugFormatNone);
  Stream.WriteLineA("ContentType", FContentType, mdoDebugFormatNone);
  Stream.WriteLineA("ContentId", FContentId, mdoDebugFormatNone);
  Stream.WriteLine("Size", FSize, mdoDebugFormatNone);
}

TMdoAttachments::~TMdoAttachments() = default;

void TMdoAttachments::GetProps(bool Encrypted) {
  if (FRowsRead) return;
  // Set before the read, so a call that raises is not repeated: later calls return at once and
  // leave the list as it is.
  FRowsRead = true;
  std::shared_ptr<IMAPITable> Table;
  IMessage* Message = FItem->FMapiMessage.get();
  // A missing message is turned into an error code, so it is raised below as I12 like a failed
  // table request.
  HRESULT Hr = Message ? Message->GetAttachmentTable(MAPI_DEFERRED_ERRORS, Table) : MAPI_E_NOT_FOUND;
  if (Encrypted && Hr == MAPI_E_NOT_AVAILABLE) {
    // What the mail client would list cannot be read here: the list stays empty.
    FNotAvailable = true;
    return;
  }
  if (FAILED(Hr) || !Table) Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjItem, Message, 'I', 12, "GetAttachTable failed");
  SPropTagArray Tags = AttachmentColumns();
  FItem->FStore->AdjustUnicodeTags(Tags);
  Hr = HrQueryAllRows(Table.get(), &Tags, nullptr, nullptr, 0, FAttachmentRows);
  // The table was requested with deferred errors, so its failure may surface here. These codes
  // count as attachments not available rather than as an error, and rows already read are dropped
  // so that no partial list remains.
  if (Hr == E_FAIL || Hr == MAPI_E_EXTENDED_ERROR || Hr == MAPI_E_NOT_FOUND) {
    FNotAvailable = true;
    FAttachmentRows.aRow.clear();
    return;
  }
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, Table.get(), 'I', 13, "AttachTable.QueryRows failed");
  // Whether attachments past the store's bound of a read are left out (a store that does not
  // know the property bounds nothing).
  std::vector<SPropValue> Cut;
  if (SUCCEEDED(Message->GetProps({PR_MESSAGE_READ_CUT}, 0, Cut)) && Cut.size() == 1 &&
      Cut[0].ulPropTag == PR_MESSAGE_READ_CUT)
    FReadCut = Cut[0].b;
  for (const SRow& Row : FAttachmentRows.aRow) {
    // Points into FAttachmentRows, so those rows must not be changed or moved while the
    // attachments exist. The loop variable has to be a reference, as a copy would leave the
    // pointer dangling.
    auto A = std::make_unique<TMdoAttachment>(FItem, &Row.lpProps);
    A->FEncrypted = Encrypted;
    // Inline and hidden attachments do not count here, so a message that has just embedded images
    // does not report an attachment.
    if (A->FAttachmentType == mdoAttachmentExternal) FHasAttachment = true;
    FAttachmentList.push_back(std::move(A));
  }
}

// Asks the message for the attachment numbers afresh instead of using FAttachmentRows, so it does
// not depend on GetProps having run. The numbers are all collected before the first deletion, and
// the first failure raises and ends the loop before the save.
void TMdoAttachments::DeleteAttachments() {
  if (!FItem->FMapiMessage)
    FItem->FMapiMessage = TMdoItem::Open(FItem->FStore, FItem->FEntryIdString, FItem->FReadFlags | MdoReadFlag(mdoModify));
  IMessage* Message = FItem->FMapiMessage.get();
  std::shared_ptr<IMAPITable> Table;
  HRESULT Hr = Message->GetAttachmentTable(0, Table);
  if (FAILED(Hr) || !Table)
    Raise_EMdoError(FAILED(Hr) ? Hr : E_FAIL, mdoObjItem, Message, 'I', 50, "DeleteAttachments GetAttachmentTable failed");
  const SPropTagArray Columns = {PR_ATTACH_NUM};
  SRowSet Rows;
  Hr = HrQueryAllRows(Table.get(), &Columns, nullptr, nullptr, 0, Rows);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, Table.get(), 'I', 50, "DeleteAttachments HrQueryAllRows failed");
  for (size_t I = 0; I < Rows.aRow.size(); ++I) {
    const std::vector<SPropValue>& Row = Rows.aRow[I].lpProps;
    // A row without its number names no attachment: MAPI would answer for number 0.
    const ULONG Num = !Row.empty() && Row[0].ulPropTag == PR_ATTACH_NUM ? static_cast<ULONG>(Row[0].l) : 0;
    Hr = Message->DeleteAttach(Num, 0, nullptr, 0);
    if (FAILED(Hr))
      Raise_EMdoError(Hr, mdoObjItem, Message, 'I', 50, "Delete attachment " + std::to_string(I) + " failed");
  }
  FreeProws(Rows);
  // The attachments opened from the list name parts that are gone.
  ReleaseMapiInterfaces();
  // MAPI makes deletions permanent at the save. An error raised earlier therefore leaves the
  // stored message unchanged, even if some DeleteAttach calls had succeeded.
  Hr = Message->SaveChanges(0);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjItem, Message, 'I', 50, "DeleteAttachments save failed");
}

// The position is kept in the list, so one walk at a time is possible; calling this again restarts
// it.
TMdoAttachment* TMdoAttachments::First() {
  FIndex = 0;
  return Next();
}

TMdoAttachment* TMdoAttachments::Next() {
  if (FIndex >= GetCount()) return nullptr;
  return FAttachmentList[FIndex++].get();
}

TMdoAttachment* TMdoAttachments::GetAttachment(int Index) const {
  return Index >= 0 && Index < GetCount() ? FAttachmentList[Index].get() : nullptr;
}

TMdoAttachment* TMdoAttachments::FindByUrl(const std::string& sURL) {
  // The closest match wins, the first of equals: the whole id or location, then an id whose
  // part before "@" is the URL ("cid:img1" finds "img1@x" before "img10@x"), then any id or
  // location that begins with it.
  TMdoAttachment* Best = nullptr;
  int BestLevel = 0;
  for (auto& A : FAttachmentList) {
    int Level = A->MatchLevel(sURL);
    // The strict comparison keeps the earlier of two equal matches. As BestLevel starts at 0, an
    // attachment that does not match is never picked and the result stays null.
    if (Level > BestLevel) {
      Best = A.get();
      BestLevel = Level;
    }
  }
  if (Best) Best->FUsedInline = true;
  return Best;
}

void TMdoAttachments::ReleaseMapiInterfaces() {
  for (auto& A : FAttachmentList) A->ReleaseMapiInterfaces();
}

// Reports what has been read so far and does not call GetProps itself. Writing each attachment
// does fill its cached name and file name.
void TMdoAttachments::WriteDebugInfo(TMdoDebugStream& Stream) {
  Stream.WriteTitle("Attachments");
  Stream.WriteLine("Count", static_cast<int32_t>(GetCount()), mdoDebugFormatNone);
  Stream.WriteLine("HasAttachment", FHasAttachment, mdoDebugFormatNone);
  Stream.WriteLine("NotAvailable", FNotAvailable, mdoDebugFormatNone);
  for (auto& A : FAttachmentList) A->WriteDebugInfo(Stream);
}
