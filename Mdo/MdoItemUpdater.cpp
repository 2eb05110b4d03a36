/*
 * Applies a set of wanted changes to a batch of MAPI messages and can take them back. The setters
 * must run first: they record what is wanted, BeforeRead asks for just the columns this needs,
 * AfterRead compares the values read with the wanted ones and queues writes, and AfterWrite
 * copies, deletes or moves the message. Processing stores each message's former state in its
 * TMdoItemOrigValues, and undoing runs the same hooks with old and new exchanged. Read state and
 * receipts bypass the queued writes and go straight to the message. The receipt handlers are
 * shared by all updaters and kept under one lock.
 */
#include "Mdo/MdoItemUpdater.h"

#include <cmath>
#include <cwctype>
#include <mutex>

#include "Lum/LumFormat.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"

const char* const C_MdoCannotUndoAssert = "Undo not supported";

namespace {

constexpr ULONG C_PrFollowupIcon = PROP_TAG(PT_LONG, 0x1095);
// Days from 1601-01-01 to 1899-12-30, and 100-ns units in a day.
constexpr double C_DaysTo1899 = 109205.0;
constexpr double C_TicksPerDay = 864000000000.0;

// Guards the four handlers below, which any updater may read while another thread replaces them.
std::mutex GReceiptLock;
TMdoItemUpdater::TReceiptResponseReader GReceiptReader;
TMdoItemUpdater::TReceiptResponseWriter GReceiptWriter;
TMdoItemUpdater::TReceiptPrompt GReceiptPrompt;
TMdoItemUpdater::TReceiptItemPrompt GReceiptItemPrompt;

// Folds one UTF-16 unit at a time by the C locale, so the length stays the same. Category names
// are compared by folding both sides with it; the text stored keeps its own case.
std::u16string LowerW(const std::u16string& S) {
  std::u16string Out = S;
  for (auto& C : Out) C = static_cast<char16_t>(std::towlower(static_cast<wint_t>(C)));
  return Out;
}

// The current time, UTC, as days since 1899-12-30.
double NowUtc() {
  struct timespec Ts {};
  ::clock_gettime(CLOCK_REALTIME, &Ts);
  // 25569 is the day number of 1970-01-01 counted from 1899-12-30. Noon on 1970-01-02 is 129600
  // seconds, so 25569 + 1.5 = 25570.5.
  return 25569.0 + (static_cast<double>(Ts.tv_sec) + Ts.tv_nsec / 1e9) / 86400.0;
}

[[noreturn]] void Assertion(const std::string& Text) { throw ELumError(Text); }

}  // namespace

TMdoItemUpdater::TMdoItemUpdater(const std::string& Description, TeMdoCanUndo CanUndo)
    : TMdoUpdater(Description, CanUndo, MAPI_MESSAGE) {}

TMdoItemUpdater::~TMdoItemUpdater() = default;

// Any of the three may be empty: without a reader the response counts as 2, without any prompt
// receipts are sent unasked, and without a writer a lasting answer is not stored.
void TMdoItemUpdater::SetReceiptHandlers(TReceiptResponseReader Reader, TReceiptResponseWriter Writer, TReceiptPrompt Prompt) {
  std::lock_guard Lock(GReceiptLock);
  GReceiptReader = std::move(Reader);
  GReceiptWriter = std::move(Writer);
  GReceiptPrompt = std::move(Prompt);
}

// When set, this prompt is used in place of the general one, because it is also given the item in
// question.
void TMdoItemUpdater::SetReceiptItemPrompt(TReceiptItemPrompt Prompt) {
  std::lock_guard Lock(GReceiptLock);
  GReceiptItemPrompt = std::move(Prompt);
}

void TMdoItemUpdater::ReadReceiptResponse() {
  std::lock_guard Lock(GReceiptLock);
  // AskReceipt takes 1 as never send, 2 as ask, and other values as send without asking. The
  // reader runs with the lock held, so it must not call back into the functions that set handlers:
  // the mutex is not recursive.
  FOutlookReceiptResponse = GReceiptReader ? GReceiptReader() : 2;
}

void TMdoItemUpdater::SetActive(TeMdoActive Value) {
  // The separate flag tells "set to zero or empty" from "not requested"; the hooks look at the
  // flag and never at the value to decide whether to act. The other setters follow the same
  // pattern.
  FSetActive = true;
  FActive = Value;
}
void TMdoItemUpdater::SetCategories(const std::u16string& Value) {
  FSetCategories = true;
  FCategories = Value;
}
void TMdoItemUpdater::SetAddCategory(const std::u16string& Category) {
  // Turns on the category step with an empty text; DoCategories then builds the real list for each
  // message from that message's own categories. Removing and renaming rely on this too.
  SetCategories(u"");
  FDoAddCategory = true;
  FCategory = Category;
  FCategoryLower = LowerW(Category);
}
void TMdoItemUpdater::SetRemoveCategory(const std::u16string& Category) {
  SetCategories(u"");
  FDoRemoveCategory = true;
  FCategory = Category;
  FCategoryLower = LowerW(Category);
}
void TMdoItemUpdater::SetRenameCategory(const std::u16string& OldCategory, const std::u16string& NewCategory) {
  SetCategories(u"");
  FDoRenameCategory = true;
  FOldCategory = OldCategory;
  FOldCategoryLower = LowerW(OldCategory);
  FNewCategory = NewCategory;
}
void TMdoItemUpdater::SetFlag(TeMdoFlag Value) {
  FSetFlag = true;
  // Depends on the order of the enum: values up to mdoFlagRed are stored as they stand, and those
  // after it become status 2, told apart by the colour chosen below.
  FFlagStatus = Value <= mdoFlagRed ? static_cast<uint8_t>(Value) : 2;
  switch (Value) {
    case mdoFlagRed: FFlagColor = 6; break;
    case mdoFlagBlue: FFlagColor = 5; break;
    case mdoFlagYellow: FFlagColor = 4; break;
    case mdoFlagGreen: FFlagColor = 3; break;
    case mdoFlagOrange: FFlagColor = 2; break;
    case mdoFlagPurple: FFlagColor = 1; break;
    default: FFlagColor = 0; break;
  }
}
void TMdoItemUpdater::SetFlagText(const std::u16string& Value) {
  FSetFlagText = true;
  FFlagText = Value;
}
void TMdoItemUpdater::SetIsUnread(bool Value) {
  FSetIsUnread = true;
  FIsUnread = Value;
  // Marking as read can release a read receipt, so the user's setting is fetched once here.
  // AskReceipt may later overwrite this copy for the rest of the batch.
  ReadReceiptResponse();
}
void TMdoItemUpdater::SetKeep(bool Value) {
  FSetKeep = true;
  FKeep = Value;
}
void TMdoItemUpdater::SetSubject(const std::u16string& Value) {
  FSetSubject = true;
  FSubject = Value;
}
void TMdoItemUpdater::SetToDo(TeMdoToDo Value) {
  FSetToDo = true;
  FToDo = Value;
}
// Needs SetToDo as well, since DoToDo is what writes the time. The value is in UTC days since
// 1899-12-30.
void TMdoItemUpdater::SetDoLaterTiming(double Value) {
  FSetDoLater = true;
  FDoLaterDateTime = Value;
}
void TMdoItemUpdater::SetNote(uint32_t NoteId) {
  FSetNote = true;
  FNoteId = NoteId;
}
void TMdoItemUpdater::SetCopyTo(uint32_t DestStoreId, const std::string& DestFolderEntryId) {
  FDoCopyTo = true;
  SetDestFolder(DestStoreId, DestFolderEntryId);
}
void TMdoItemUpdater::SetMoveTo(uint32_t DestStoreId, const std::string& DestFolderEntryId) {
  FDoMoveTo = true;
  SetDestFolder(DestStoreId, DestFolderEntryId);
}
void TMdoItemUpdater::SetDelete() {
  FDoDelete = true;
  ReadReceiptResponse();
}
void TMdoItemUpdater::SetRecycle() { FDoRecycle = true; }
// Settles a pending non-read notification as SetDelete would, but leaves the message in place.
void TMdoItemUpdater::SetUpdateNRN() {
  FDoUpdateNRN = true;
  ReadReceiptResponse();
}

TMdoItemOrigValues* TMdoItemUpdater::GetOrigValues(TMdoUpdaterItem* Item) {
  // Made on first use and owned by the item, so that an undo finds what processing stored. The
  // cast below holds as long as nothing else puts another type in FOrigValues.
  if (!Item->FOrigValues) Item->FOrigValues = std::make_unique<TMdoItemOrigValues>();
  return static_cast<TMdoItemOrigValues*>(Item->FOrigValues.get());
}

// ---- hooks ------------------------------------------------------------------------------

void TMdoItemUpdater::BeforeRead(TMdoUpdaterItem* Item) {
  TMdoNamedProps& Names = *Item->FStore->FNamedProps;
  // Lists the changes whose tags come from the store's named properties, which must be resolved
  // before GetTag is asked for them. A new named property has to be added here too; PR_SUBJECT and
  // the flag columns have fixed tags and need no resolving.
  const bool Named = FSetActive || FSetCategories || FSetFlagText || FSetKeep || FSetToDo || FSetDoLater || FSetNote;
  if (Named) Names.Resolve();
  if (FSetActive) FActivePropId = AddReadProp(Names.GetTag(NP_KEP_ACTIVE));
  if (FSetCategories) FCategoriesPropId = AddReadProp(CHANGE_PROP_TYPE(Names.GetTag(NP_KEYWORDS), PT_MV_UNICODE));
  if (FSetFlag) {
    FFlagStatusPropId = AddReadProp(PR_FLAG_STATUS);
    FFlagColorPropId = AddReadProp(C_PrFollowupIcon);
  }
  if (FSetFlagText) FFlagTextPropId = AddReadProp(Names.GetTagW(NP_FLAG_TEXT));
  // Deleting and the notification update need the flags as much as the read state does:
  // MessageFlags raises when this column was not requested.
  if (FDoDelete || FDoUpdateNRN || FSetIsUnread) FMessageFlagsPropId = AddReadProp(PR_MESSAGE_FLAGS);
  if (FSetKeep) FKeepPropId = AddReadProp(Names.GetTag(NP_KEP_KEEP));
  if (FSetSubject) FSubjectPropId = AddReadProp(PR_SUBJECT);
  if (FSetToDo) FToDoPropId = AddReadProp(Names.GetTag(NP_KEP_TODO));
  if (FSetDoLater) FDoLaterDateTimePropId = AddReadProp(Names.GetTag(NP_KEP_DOLATER_DATETIME));
  if (FSetNote) FNotePropId = AddReadProp(Names.GetTag(NP_KEP_NOTE));
}

int32_t TMdoItemUpdater::ReadLong(uint32_t PropId, ULONG Tag, int32_t Default) const {
  const SPropValue& V = GetProp(PropId);
  // MAPI reports a missing property under its own id but with type PT_ERROR, so both id and type
  // must match before the value is used.
  return PROP_ID(V.ulPropTag) == PROP_ID(Tag) && PROP_TYPE(V.ulPropTag) == PT_LONG ? V.l : Default;
}

// With 1 scheduled and 0 found, processing writes 1 and undoing writes 0. With 1 already there,
// neither direction writes. A missing property counts as Default, so scheduling that value on it
// writes nothing.
void TMdoItemUpdater::ChangeLong(uint32_t PropId, ULONG Tag, int32_t Scheduled, int32_t& Orig, int32_t Default) {
  if (Processing()) Orig = ReadLong(PropId, Tag, Default);
  const int32_t New = Undoing() ? Orig : Scheduled;
  const int32_t Previous = Undoing() ? Scheduled : Orig;
  if (New != Previous) AddWriteProp(CHANGE_PROP_TYPE(Tag, PT_LONG)).l = New;
}

// Compares and writes in the store's own text form. The former 8-bit text is kept as its bytes in
// OrigA, so an undo returns it without a conversion. A missing text counts as empty.
void TMdoItemUpdater::ChangeText(TMdoUpdaterItem* Item, uint32_t PropId, ULONG TagW, const std::u16string& Scheduled,
                                 std::u16string& Orig, std::string& OrigA) {
  const SPropValue& V = GetProp(PropId);
  const bool Has = PROP_ID(V.ulPropTag) == PROP_ID(TagW);
  if (Item->FStore->FSupportsUnicode) {
    if (Processing()) Orig = Has && PROP_TYPE(V.ulPropTag) == PT_UNICODE ? V.lpszW : std::u16string();
    const std::u16string& New = Undoing() ? Orig : Scheduled;
    const std::u16string& Previous = Undoing() ? Scheduled : Orig;
    if (New != Previous) AddWriteProp(CHANGE_PROP_TYPE(TagW, PT_UNICODE)).lpszW = New;
  } else {
    // 8-bit texts of the stores are UTF-8.
    const std::string ScheduledA = TPlatMapiValue::ToUtf8(Scheduled);
    if (Processing()) OrigA = Has && PROP_TYPE(V.ulPropTag) == PT_STRING8 ? V.bin : std::string();
    const std::string& New = Undoing() ? OrigA : ScheduledA;
    const std::string& Previous = Undoing() ? ScheduledA : OrigA;
    if (New != Previous) AddWriteProp(CHANGE_PROP_TYPE(TagW, PT_STRING8)).bin = New;
  }
}

void TMdoItemUpdater::AfterRead(TMdoUpdaterItem* Item) {
  TMdoItemOrigValues* Orig = GetOrigValues(Item);
  TMdoNamedProps& Names = *Item->FStore->FNamedProps;
  if (FSetActive) ChangeLong(FActivePropId, Names.GetTag(NP_KEP_ACTIVE), FActive, Orig->Active, 0);
  if (FSetCategories) DoCategories(Item);
  if (FSetFlag) {
    ChangeLong(FFlagStatusPropId, PR_FLAG_STATUS, FFlagStatus, Orig->FlagStatus, 0);
    ChangeLong(FFlagColorPropId, C_PrFollowupIcon, FFlagColor, Orig->FlagColor, 0);
  }
  if (FSetFlagText) ChangeText(Item, FFlagTextPropId, Names.GetTagW(NP_FLAG_TEXT), FFlagText, Orig->FlagText, Orig->FlagTextA);
  if (FSetKeep) ChangeLong(FKeepPropId, Names.GetTag(NP_KEP_KEEP), FKeep ? 1 : 0, Orig->Keep, 0);
  if (FSetSubject) ChangeText(Item, FSubjectPropId, PR_SUBJECT, FSubject, Orig->Subject, Orig->SubjectA);
  if (FSetToDo) DoToDo(Item);
  if (FSetNote) {
    // ChangeLong needs a signed reference while the note id is unsigned. The copy carries the
    // former id in for an undo and back out after processing.
    int32_t Before = static_cast<int32_t>(Orig->NoteId);
    ChangeLong(FNotePropId, Names.GetTag(NP_KEP_NOTE), static_cast<int32_t>(FNoteId), Before, 0);
    Orig->NoteId = static_cast<uint32_t>(Before);
  }
  if (FSetIsUnread) DoReadState(Item);
  // Done here, before AfterWrite deletes the message, because a refusal has to be recorded while
  // the message still exists. An undo skips it.
  if (Processing() && (FDoDelete || FDoUpdateNRN)) DoNonReadNotification(Item);
}

void TMdoItemUpdater::DoCategories(TMdoUpdaterItem* Item) {
  TMdoItemOrigValues* Orig = GetOrigValues(Item);
  const SPropValue& V = GetProp(FCategoriesPropId);
  const ULONG KeywordsTag = CHANGE_PROP_TYPE(Item->FStore->FNamedProps->GetTag(NP_KEYWORDS), PT_MV_UNICODE);
  // Both list types are accepted, since a store may answer with 8-bit texts although Unicode was
  // requested.
  const bool Has = PROP_ID(V.ulPropTag) == PROP_ID(KeywordsTag) &&
                   (PROP_TYPE(V.ulPropTag) == PT_MV_UNICODE || PROP_TYPE(V.ulPropTag) == PT_MV_STRING8);
  if (Processing()) {
    std::vector<std::u16string> Current;
    if (Has && PROP_TYPE(V.ulPropTag) == PT_MV_UNICODE) Current = V.MVszW;
    if (Has && PROP_TYPE(V.ulPropTag) == PT_MV_STRING8)
      for (const auto& A : V.MVszA) Current.push_back(TPlatMapiValue::ToUtf16(A));
    // Cleared first, so that processing the same item again does not append to the earlier list.
    Orig->Categories.clear();
    for (const auto& C : Current) Orig->Categories += C + u", ";
    // With "Red" and "Blue" present, adding "Work" gives "Red, Blue, Work", while adding "blue"
    // gives "Red, Blue, " because the match ignores case. Adding, removing and renaming each start
    // again from Current, so they do not combine: use one per updater.
    if (FDoAddCategory) {
      FCategories.clear();
      bool Present = false;
      for (const auto& C : Current) {
        FCategories += C + u", ";
        Present |= LowerW(C) == FCategoryLower;
      }
      if (!Present) FCategories += FCategory;
    }
    if (FDoRemoveCategory) {
      FCategories.clear();
      for (const auto& C : Current)
        if (LowerW(C) != FCategoryLower) FCategories += C + u", ";
    }
    if (FDoRenameCategory) {
      FCategories.clear();
      for (const auto& C : Current) FCategories += (LowerW(C) == FOldCategoryLower ? FNewCategory : C) + u", ";
    }
  }
  const std::u16string& New = Undoing() ? Orig->Categories : FCategories;
  // A text of nothing but commas and spaces means no categories. Removing "Work" from a message
  // that has only that leaves an empty text, so the property is deleted instead of written, and a
  // message without the property is left alone.
  if (New.find_first_not_of(u", ") != std::u16string::npos) {
    if (Item->FStore->FSupportsUnicode) {
      TMdoUtils::MVszWPropFromCommaText(AddWriteProp(KeywordsTag), New);
    } else {
      TMdoUtils::MVszAPropFromCommaText(AddWriteProp(CHANGE_PROP_TYPE(KeywordsTag, PT_MV_STRING8)), TPlatMapiValue::ToUtf8(New));
    }
  } else if (Has) {
    AddDeleteProp(V.ulPropTag);
  }
}

void TMdoItemUpdater::DoToDo(TMdoUpdaterItem* Item) {
  TMdoItemOrigValues* Orig = GetOrigValues(Item);
  TMdoNamedProps& Names = *Item->FStore->FNamedProps;
  if (Processing()) {
    const int32_t Read = ReadLong(FToDoPropId, Names.GetTag(NP_KEP_TODO), -1);
    // A negative value, including the -1 that stands for a missing property, becomes mdoToDoNone.
    // Otherwise the low byte alone counts: 258 (0x102) reads as 2.
    Orig->ToDo = Read < 0 ? mdoToDoNone : (Read & 0xFF);
  }
  const int32_t New = Undoing() ? Orig->ToDo : FToDo;
  const int32_t Previous = Undoing() ? FToDo : Orig->ToDo;
  if (New != Previous) AddWriteProp(CHANGE_PROP_TYPE(Names.GetTag(NP_KEP_TODO), PT_LONG)).l = New;
  // Other to-do states leave the stored time untouched. The test uses the scheduled state in both
  // directions, so an undo restores the time in exactly the cases where processing could change
  // it.
  if (!(FToDo == mdoDoLater || (FToDo == mdoToDoNone && FSetDoLater))) return;
  const ULONG Tag = Names.GetTag(NP_KEP_DOLATER_DATETIME);
  if (Processing()) {
    // A message without a do-later time counts as due now; UTC like every stored time, so
    // that an undo does not shift it by the local offset.
    Orig->DoLaterDateTime = NowUtc();
    // The id is set only when a time was scheduled; otherwise there is no column to read.
    if (FDoLaterDateTimePropId) {
      const SPropValue& V = GetProp(FDoLaterDateTimePropId);
      if (PROP_ID(V.ulPropTag) == PROP_ID(Tag) && PROP_TYPE(V.ulPropTag) == PT_SYSTIME)
        Orig->DoLaterDateTime = TMdoUtils::MapiFileTimeToDateTime(V.li);
    }
  }
  const double NewTime = Undoing() ? Orig->DoLaterDateTime : FDoLaterDateTime;
  const double PreviousTime = Undoing() ? FDoLaterDateTime : Orig->DoLaterDateTime;
  // Shifts the day count to the 1601 epoch and scales it to 100-ns units: 25569 (1970-01-01) +
  // 109205 = 134774 days, which gives 116444736000000000.
  if (NewTime != PreviousTime)
    AddWriteProp(CHANGE_PROP_TYPE(Tag, PT_SYSTIME)).li = std::llround((NewTime + C_DaysTo1899) * C_TicksPerDay);
}

// Raises instead of falling back to 0, because 0 would pass for an unread message with no receipt
// pending.
ULONG TMdoItemUpdater::MessageFlags() const {
  if (!FMessageFlagsPropId) Assertion("Assertion failure");
  const SPropValue& V = GetProp(FMessageFlagsPropId);
  if (PROP_ID(V.ulPropTag) != PROP_ID(PR_MESSAGE_FLAGS) || PROP_TYPE(V.ulPropTag) != PT_LONG) Assertion("Assertion failure");
  return static_cast<ULONG>(V.l);
}

// Acts on the open message at once, outside the queued property writes, so it has to mark the item
// as changed itself. Location goes into the error that is raised.
void TMdoItemUpdater::SetReadFlag(TMdoUpdaterItem* Item, ULONG Flags, int Location) {
  IMessage* M = Item->GetMessageInterface();
  if (HRESULT Hr = M->SetReadFlag(Flags); FAILED(Hr))
    Raise_EMdoError(Hr, mdoObjItem, M, 'I', Location, "SetReadFlag failed");
  Item->FStatus = mdoItemChanged;
}

// Answers whether the receipt may be sent. A cancel raises EAbort instead of returning, so the
// caller's change to this message is not made.
bool TMdoItemUpdater::AskReceipt(TeMdoReceiptKind Kind, TMdoUpdaterItem* Item) {
  if (FOutlookReceiptResponse == 1) return false;
  if (FOutlookReceiptResponse != 2) return true;
  TReceiptPrompt Prompt;
  TReceiptItemPrompt ItemPrompt;
  TReceiptResponseWriter Writer;
  {
    // Copies the handlers so that the prompt runs without the lock; a question waiting for the
    // user would otherwise block every other updater that needs them.
    std::lock_guard Lock(GReceiptLock);
    Prompt = GReceiptPrompt;
    ItemPrompt = GReceiptItemPrompt;
    Writer = GReceiptWriter;
  }
  if (!Prompt && !ItemPrompt) return true;
  bool DontAskAgain = false;
  TeMdoReceiptAnswer Answer = ItemPrompt ? ItemPrompt(Item, Kind, GetItemCount() > 1, DontAskAgain)
                                         : Prompt(Kind, GetItemCount() > 1, DontAskAgain);
  if (Answer == mdoReceiptCancel) throw EAbort("");
  const bool Send = Answer == mdoReceiptYes || Answer == mdoReceiptYesToAll;
  // "to all" answers and the box that stops further questions hold for the rest of the batch.
  if (Answer == mdoReceiptYesToAll || Answer == mdoReceiptNoToAll || DontAskAgain) FOutlookReceiptResponse = Send ? 0 : 1;
  // A "to all" answer lasts for this updater, while the box also stores the choice through the
  // writer. FOutlookReceiptResponse is already 0 or 1 by now, never 2.
  if (DontAskAgain && Writer) Writer(FOutlookReceiptResponse);
  return Send;
}

void TMdoItemUpdater::DoReadState(TMdoUpdaterItem* Item) {
  TMdoItemOrigValues* Orig = GetOrigValues(Item);
  const ULONG Flags = MessageFlags();
  if (Processing()) Orig->IsUnread = (Flags & MSGFLAG_READ) == 0;
  const bool New = Undoing() ? Orig->IsUnread : FIsUnread;
  const bool Previous = Undoing() ? FIsUnread : Orig->IsUnread;
  if (New == Previous) return;
  if (New) {
    SetReadFlag(Item, CLEAR_READ_FLAG, 23);
    return;
  }
  // A refusal must clear the pending reports before the message is marked as read, because marking
  // it sends a receipt that is still pending. The question also comes up when undoing a change to
  // unread marks the message as read again.
  if ((Flags & MSGFLAG_RN_PENDING) && !AskReceipt(mdoReceiptRead, Item)) SetReadFlag(Item, CLEAR_RN_PENDING | CLEAR_NRN_PENDING, 23);
  SetReadFlag(Item, 0, 23);
}

void TMdoItemUpdater::DoNonReadNotification(TMdoUpdaterItem* Item) {
  if (!(MessageFlags() & MSGFLAG_NRN_PENDING)) return;
  // On a yes the pending flag is left as it is, and the store can still send the notification.
  if (!AskReceipt(mdoReceiptNotification, Item)) SetReadFlag(Item, CLEAR_RN_PENDING | CLEAR_NRN_PENDING, 22);
}

void TMdoItemUpdater::AfterWrite(TMdoUpdaterItem* Item) {
  // The copy comes before deleting and moving because it needs the message in its source folder.
  // Neither a copy nor a delete can be undone, so both raise when undoing.
  if (FDoCopyTo) {
    if (!Processing()) Assertion(C_MdoCannotUndoAssert);
    auto Parent = GetParentFolder(Item);
    if (HRESULT Hr = Parent->CopyMessages({Item->FEntryIdString}, GetDestFolder().get(), 0); FAILED(Hr))
      Raise_EMdoError(Hr, mdoObjFolder, Parent.get(), 'I', 24, "Cannot copy item");
    Item->FStatus = mdoItemCopied;
  }
  if (FDoDelete) {
    if (!Processing()) Assertion(C_MdoCannotUndoAssert);
    auto Parent = GetParentFolder(Item);
    if (HRESULT Hr = Parent->DeleteMessages({Item->FEntryIdString}, 0); FAILED(Hr))
      Raise_EMdoError(Hr, mdoObjFolder, Parent.get(), 'I', 26, "Cannot delete item");
    Item->FStatus = mdoItemDeleted;
  }
  if (FDoMoveTo) DoMove(Item, false);
  if (FDoRecycle) DoMove(Item, true);
}

void TMdoItemUpdater::DoMove(TMdoUpdaterItem* Item, bool Recycle) {
  TMdoStore* Store = Item->FStore;
  if (Recycle && Store->FStoreType == mdoImapStore) {
    // The store deletes what it recycles: nothing to undo, so undo is disabled at once rather
    // than failing later.
    if (!Processing()) Assertion(C_MdoCannotUndoAssert);
    auto Parent = GetParentFolder(Item);
    if (HRESULT Hr = Parent->DeleteMessages({Item->FEntryIdString}, 0); FAILED(Hr))
      Raise_EMdoError(Hr, mdoObjFolder, Parent.get(), 'I', 26, "Cannot delete item");
    Item->FStatus = mdoItemChanged;
    SetCannotUndo();
    return;
  }
  std::string EntryId;
  // Takes a copy of the entry id under the undo stack's lock, so that the move works with one
  // consistent value even if the item's id is replaced meanwhile.
  TMdoUndoStack::Instance().Lock();
  EntryId = Item->FEntryIdString;
  TMdoUndoStack::Instance().Unlock();
  TMdoItemOrigValues* Orig = GetOrigValues(Item);
  const std::string& DestId = Recycle ? Store->FDeletedItemsEntryIdString : GetDestEntryId();
  if (Processing()) {
    if (Recycle && DestId.empty())
      Raise_EMdoError(0, mdoObjMessageStore, nullptr, 'I', 20,
                      Format("Message store %s does not have Deleted Items folder", {TPlatMapiValue::ToUtf8(Store->FName)}));
    // The message is already in the destination. Returning before the folders are stored is also
    // what tells an undo that there is nothing to move back.
    if (Store->CompareEntryIds(Item->FParentEntryIdString, DestId)) return;
    // Both folders stay open in the item's original values, and an undo moves between the same two
    // in the opposite direction.
    Orig->SourceFolder = GetParentFolder(Item);
    Orig->DestFolder = Recycle ? GetDeletedItemsFolder(Item) : GetDestFolder();
  } else if (!Orig->SourceFolder || !Orig->DestFolder) {
    return;  // nothing was moved
  }
  IMAPIFolder* From = Undoing() ? Orig->DestFolder.get() : Orig->SourceFolder.get();
  IMAPIFolder* To = Undoing() ? Orig->SourceFolder.get() : Orig->DestFolder.get();
  if (HRESULT Hr = From->CopyMessages({EntryId}, To, MESSAGE_MOVE); FAILED(Hr))
    Raise_EMdoError(Hr, mdoObjFolder, From, 'I', Recycle ? 32 : 28, Recycle ? "Cannot move item to Deleted Items" : "Cannot move item");
  Item->FStatus = mdoItemMoved;
  // Exchange gives a moved message a new entry id, so the one held here no longer finds it and an
  // undo needs the new one first.
  if (Store->GetIsExchangeStore()) Item->FUndoNeedsNewEntryId = true;
  // Recycling stays within the item's own store, so only a move to a chosen folder can cross
  // stores and rule out the undo.
  if (!Recycle && GetDestStore() && GetDestStore()->FStoreId != Store->FStoreId) Item->FCannotUndoMultiStore = true;
}
