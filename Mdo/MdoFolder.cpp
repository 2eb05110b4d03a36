/*
 * Presents MAPI folders as a tree whose nodes are made on demand, and carries out folder
 * operations such as move, copy, delete and create. FirstChild fills a node's child list once
 * through ListChildren, which turns each hierarchy row into a node; NextSibling then advances a
 * cursor kept in the parent. GetPropTags and InterpretProps share one column order, used both for
 * table rows and for a folder opened by Read. MAPI folders are opened by OpenMapiFolder when first
 * needed, and failed reads become typed exceptions in HandleReadError.
 */
#include "Mdo/MdoFolder.h"

#include "Mdo/MdoSession.h"
#include "Mdo/MdoStoreAdviseSink.h"
#include "Mdo/MdoSummaries.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Zu/ZuUtils.h"

namespace {

// Empty until a query is set, and OpenMapiFolder treats an empty query as not connected.
std::function<bool()> GExchangeConnected;

constexpr ULONG FOLDER_GENERIC = 1;
constexpr ULONG COPY_SUBFOLDERS = 0x10;
constexpr ULONG FOLDER_DIALOG = 0x2;
constexpr ULONG FOLDER_MOVE = 0x1;
constexpr ULONG DEL_MESSAGES = 0x1;
constexpr ULONG DEL_FOLDERS = 0x4;

std::u16string W(const std::string& S) { return TPlatMapiValue::ToUtf16(S); }

}  // namespace

void TMdoFolder::SetExchangeConnectedQuery(std::function<bool()> Query) { GExchangeConnected = std::move(Query); }

// The profile root belongs to no store: FStore stays null, so OpenMapiFolder does nothing for it
// and ListChildren takes its children from the session. FHasChildren is an assumption until the
// children are listed.
TMdoFolder::TMdoFolder() {
  FName = TMdoSession::Instance().GetProfileName();
  FFolderType = mdoFolderRoot;
  FIsSpecialFolder = true;
  FHasChildren = true;
}

TMdoFolder::TMdoFolder(TMdoFolder* Parent, TMdoStore* Store) {
  FParent = Parent;
  InitStoreTop(Store);
}

// Also used by Read when the opened folder proves to be the store's subtree; the node then shows
// the store's name in place of the folder's own display name, and its parent id is reset.
void TMdoFolder::InitStoreTop(TMdoStore* Store) {
  FStore = Store;
  FName = Store->FName;
  FFolderType = mdoFolderMessageStore;
  FIsSpecialFolder = true;
  FHasChildren = true;
  TMdoUtils::AssignEntryId(Store->FSubtreeEntryIdString, FEntryId, FEntryIdString);
  TMdoUtils::AssignEntryId(SBinary(), FParentEntryId, FParentEntryIdString);
}

// The order matters: InterpretProps needs FStore for the tags and the special folder ids, and
// OpenMapiFolder needs the entry id that InterpretProps sets. The parent id comes from the parent
// node, so the row's own parent column is not taken.
TMdoFolder::TMdoFolder(TMdoFolder* Parent, const std::vector<SPropValue>& Props) {
  FParent = Parent;
  FStore = Parent->FStore;
  TMdoUtils::AssignEntryId(Parent->FEntryIdString, FParentEntryId, FParentEntryIdString);
  InterpretProps(Props, false);
  OpenMapiFolder();
}

// Only stores the two pointers; Read fills in the names, ids and type afterwards.
TMdoFolder::TMdoFolder(TMdoStore* Store, std::shared_ptr<IMAPIFolder> MapiFolder)
    : FStore(Store), FMapiFolder(std::move(MapiFolder)) {}

TMdoFolder::~TMdoFolder() = default;

// Maps a MAPI result to the exception type that callers tell apart; ListChildren, for instance,
// handles three of them itself. There are no breaks because each Raise call throws. The numbers
// identify the place of the error and should stay distinct.
void TMdoFolder::HandleReadError(HRESULT Hr, TMdoErrorSource Source) {
  switch (Hr) {
    case MAPI_E_NOT_FOUND:
    case MAPI_E_INVALID_ENTRYID:
    case MAPI_E_OBJECT_DELETED: Raise_EMdoNotFound(Hr, mdoObjFolder, Source, 'F', 1);
    case E_ACCESSDENIED: Raise_EMdoReadDenied(Hr, mdoObjFolder, Source, 'F', 2);
    case MAPI_E_NOT_AVAILABLE: Raise_EMdoNotAvailable(Hr, mdoObjFolder, Source, 'F', 3);
    case MAPI_E_NETWORK_ERROR: Raise_EMdoNetworkError(Hr, mdoObjFolder, Source, 'F', 20);
    case MAPI_E_FAILONEPROVIDER: Raise_EMdoProviderFailure(Hr, mdoObjFolder, Source, 'F', 21);
    default: Raise_EMdoError(Hr, mdoObjFolder, Source, 'F', 4, "Cannot read folder or its properties");
  }
}

const SPropTagArray& TMdoFolder::GetPropTags() {
  return *FStore->GetOrRegisterPropTagSet(
      mdoPropTagsFolder,
      [this] {
        // InterpretProps reads these columns by index, so a new one belongs at the end. Slot 9
        // holds PR_NULL until the store's named properties are resolved, which keeps the later
        // positions and the column count stable.
        SPropTagArray Tags{PR_ENTRYID,      PR_LONGTERM_ENTRYID_FROM_TABLE, PR_PARENT_ENTRYID, PR_DISPLAY_NAME_W,
                           PR_DISPLAY_NAME_A, PR_CONTENT_COUNT,            PR_SUBFOLDERS,     PR_CONTAINER_CLASS_A,
                           PR_ACCESS,       PR_NULL};
        if (FStore->FNamedProps->Resolved()) Tags[9] = FStore->FNamedProps->GetTag(NP_KEP_STORE_GUID);
        return std::vector<SPropTagArray>{Tags};
      },
      false);
}

const SSortOrderSet& TMdoFolder::GetSortOrderSet() {
  // The lookup comes first so that the set is built only when the store does not have one yet.
  if (const SSortOrderSet* S = FStore->GetSortOrderSet(mdoSortOrderDisplayName)) return *S;
  SSortOrderSet Set;
  Set.aSort.push_back({PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND});
  return *FStore->GetOrRegisterSortOrderSet(mdoSortOrderDisplayName, Set, true);
}

void TMdoFolder::InterpretProps(const std::vector<SPropValue>& P, bool TakeParent) {
  const SPropTagArray& Tags = GetPropTags();
  // A column counts only when its tag matches exactly. This covers short rows as well as failed
  // columns, which MAPI returns with an error type in the tag.
  auto Has = [&](size_t I, ULONG Tag) { return I < P.size() && P[I].ulPropTag == Tag; };
  FName = Has(3, PR_DISPLAY_NAME_W) ? P[3].lpszW : std::u16string();
  FNameA = Has(4, PR_DISPLAY_NAME_A) ? P[4].lpszA() : std::string();
  // The long-term id is preferred because the entry id in a table row may be a short-term one,
  // which is valid only for the current session. The check below refuses a folder left without a
  // long-term id.
  if (Has(1, PR_LONGTERM_ENTRYID_FROM_TABLE)) TMdoUtils::AssignEntryId(P[1].bin, FEntryId, FEntryIdString);
  else if (Has(0, PR_ENTRYID)) TMdoUtils::AssignEntryId(P[0].bin, FEntryId, FEntryIdString);
  if (!TMdoUtils::IsLongTermEntryId(FEntryId))
    Raise_EMdoError(0, mdoObjFolder, nullptr, 'F', 12, "Folder EntryID is not a valid long-term EntryID");
  if (TakeParent && Has(2, PR_PARENT_ENTRYID)) {
    TMdoUtils::AssignEntryId(P[2].bin, FParentEntryId, FParentEntryIdString);
    if (!TMdoUtils::IsLongTermEntryId(FParentEntryId))
      Raise_EMdoError(0, mdoObjFolder, nullptr, 'F', 13, "Folder Parent EntryID is not a valid long-term EntryID");
  }
  if (Has(6, PR_SUBFOLDERS)) FHasChildren = P[6].b;
  if (Has(7, PR_CONTAINER_CLASS_A)) FContainerClass = P[7].lpszA();
  // The type: a default folder of the store by entry id, else by container class.
  FFolderType = mdoFolderMail;
  FIsSpecialFolder = false;
  // The first match wins, so the subtree is tested before the default folders. Ids the store does
  // not have are empty and are skipped.
  const std::pair<const std::string*, TeMdoFolderType> Special[] = {
      {&FStore->FSubtreeEntryIdString, mdoFolderMessageStore}, {&FStore->FInboxEntryIdString, mdoFolderInbox},
      {&FStore->FSentItemsEntryIdString, mdoFolderSentItems},  {&FStore->FDeletedItemsEntryIdString, mdoFolderDeletedItems},
      {&FStore->FOutboxEntryIdString, mdoFolderOutbox},        {&FStore->FCalendarEntryIdString, mdoFolderCalendar},
      {&FStore->FContactsEntryIdString, mdoFolderContacts},    {&FStore->FDraftsEntryIdString, mdoFolderDrafts},
      {&FStore->FJournalEntryIdString, mdoFolderJournal},      {&FStore->FNotesEntryIdString, mdoFolderNotes},
      {&FStore->FTasksEntryIdString, mdoFolderTasks}};
  bool Found = false;
  for (const auto& [Id, Type] : Special)
    if (!Id->empty() && FStore->CompareEntryIds(*Id, FEntryIdString)) {
      FFolderType = Type;
      FIsSpecialFolder = true;
      Found = true;
      break;
    }
  // The class decides the type only for folders that are not special: a second calendar folder
  // gets the calendar type, but FIsSpecialFolder stays false. The comparison is exact, so
  // "IPF.Contact.Custom" remains a mail folder.
  if (!Found && !FContainerClass.empty()) {
    if (FContainerClass == "IPF.Appointment") FFolderType = mdoFolderCalendar;
    else if (FContainerClass == "IPF.Contact") FFolderType = mdoFolderContacts;
    else if (FContainerClass == "IPF.Journal") FFolderType = mdoFolderJournal;
    else if (FContainerClass == "IPF.StickyNote") FFolderType = mdoFolderNotes;
    else if (FContainerClass == "IPF.Task") FFolderType = mdoFolderTasks;
  }
  if (Has(5, PR_CONTENT_COUNT)) FContentCount = static_cast<uint32_t>(P[5].l);
  if (Has(8, PR_ACCESS)) {
    FCanModify = (P[8].l & MAPI_ACCESS_MODIFY) != 0;
    FCanDelete = (P[8].l & MAPI_ACCESS_DELETE) != 0;
  }
  // The tag test keeps the PR_NULL slot from being read as a store GUID, and the length test
  // ensures that exactly 16 bytes are converted.
  if (Tags.size() > 9 && Tags[9] != PR_NULL && Has(9, Tags[9]) && P[9].bin.size() == 16)
    FStoreGuid = GUID::FromBytes(P[9].bin);
}

TMdoFolder* TMdoFolder::Read(TMdoStore* Store, const std::string& EntryId, TteMdoReadFlags ReadFlags) {
  ULONG Flags = 0;
  // With deferred errors OpenEntry may succeed for a folder that cannot be read, and the failure
  // then appears at GetProps. Both calls therefore lead to HandleReadError.
  if (!(ReadFlags & MdoReadFlag(mdoImmediateErrors))) Flags |= MAPI_DEFERRED_ERRORS;
  if (ReadFlags & MdoReadFlag(mdoBestAccess)) Flags |= MAPI_BEST_ACCESS;
  if (ReadFlags & MdoReadFlag(mdoModify)) Flags |= MAPI_MODIFY;
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMAPIFolder;
  IMsgStore* Mapi = Store->FMapiMsgStore.get();
  HRESULT Hr = Mapi ? Mapi->OpenEntry(EntryId, &Iid, Flags, Type, Object) : MAPI_E_NOT_AVAILABLE;
  auto MapiFolder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  if (FAILED(Hr) || !MapiFolder) {
    TraceStartup("HandleReadError TMdoFolder.Read; Store.MapiMsgStore.OpenEntry");
    // HandleReadError is a member function and needs an object, although no folder was opened. The
    // temporary node is released when the exception leaves this block. An object that opens but is
    // not a folder is reported as not found.
    std::unique_ptr<TMdoFolder> Probe(new TMdoFolder(Store, nullptr));
    Probe->HandleReadError(FAILED(Hr) ? Hr : MAPI_E_NOT_FOUND, Mapi);
  }
  std::unique_ptr<TMdoFolder> Folder(new TMdoFolder(Store, MapiFolder));
  std::vector<SPropValue> Props;
  Hr = MapiFolder->GetProps(Folder->GetPropTags(), 0, Props);
  if (FAILED(Hr)) Folder->HandleReadError(Hr, MapiFolder.get());
  Folder->InterpretProps(Props, true);
  // Has to follow InterpretProps, which determines the type and would otherwise overwrite the
  // store's name and the reset parent id.
  if (Folder->FFolderType == mdoFolderMessageStore) Folder->InitStoreTop(Store);
  return Folder.release();
}

// Can be called repeatedly, since an open folder is kept. It may return without a folder and
// without an exception, when the node has no store or for the tolerated folder below, so callers
// have to test FMapiFolder afterwards.
void TMdoFolder::OpenMapiFolder() {
  if (FMapiFolder || !FStore) return;
  IMAPISession* Session = TMdoSession::Instance().MapiSession();
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMAPIFolder;
  HRESULT Hr = Session ? Session->OpenEntry(FEntryIdString, &Iid, MAPI_DEFERRED_ERRORS, Type, Object)
                       : MAPI_E_NOT_AVAILABLE;
  if (FAILED(Hr)) {
    bool Connected = GExchangeConnected && GExchangeConnected();
    // Both names are compared because either name column may be missing from the row. The failure
    // is tolerated only for this folder and only while no connection is reported; in every other
    // case it is raised.
    bool ServerFailures = FName == u"Server Failures" || FName == u"Serverfouten" || FNameA == "Server Failures" ||
                          FNameA == "Serverfouten";
    if (Connected || !ServerFailures) HandleReadError(Hr, Session);
    return;
  }
  if (Type != MAPI_FOLDER || !std::dynamic_pointer_cast<IMAPIFolder>(Object))
    Raise_EMdoError(0, mdoObjFolder, nullptr, 'F', 9, "Invalid folder object");
  FMapiFolder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
}

void TMdoFolder::ListChildren() {
  // Created before the early returns below, because FirstChild reads the list right after this
  // call. A list that exists but is empty also means that the children were already asked for.
  FChildList = std::make_unique<std::vector<std::unique_ptr<TMdoFolder>>>();
  if (FFolderType == mdoFolderRoot) {
    TMdoSession& S = TMdoSession::Instance();
    FChildList->reserve(S.GetStoreCount());
    for (int I = 0; I < S.GetStoreCount(); ++I)
      if (S.GetStore(I)->FIsActive) FChildList->push_back(std::make_unique<TMdoFolder>(this, S.GetStore(I)));
    FHasChildren = !FChildList->empty();
    return;
  }
  if (!FStore->FIsAvailable) {
    FHasChildren = false;
    return;
  }
  OpenMapiFolder();
  if (!FMapiFolder) return;
  std::shared_ptr<IMAPITable> Table;
  HRESULT Hr = FMapiFolder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, Table);
  // Some containers have no hierarchy at all, which is treated as having no children rather than
  // as an error.
  if (Hr == MAPI_E_NO_SUPPORT) {
    FHasChildren = false;
    return;
  }
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjFolder, FMapiFolder.get(), 'F', 10, "GetHierarchyTable failed");
  SRowSet Rows;
  // Asks for the same columns in the same order as Read, so the node constructor can pass each row
  // straight to InterpretProps.
  Hr = HrQueryAllRows(Table.get(), &GetPropTags(), nullptr, &GetSortOrderSet(), 0, Rows);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjContainer, Table.get(), 'F', 11, "HierarchyTable.QueryRows failed");
  for (const auto& Row : Rows.aRow) {
    try {
      FChildList->push_back(std::make_unique<TMdoFolder>(this, Row.lpProps));
    } catch (const EMdoNotAvailable&) {
      return;
    } catch (const EMdoNetworkError&) {
      return;
    } catch (const EMdoProviderFailure&) {
      return;
    }
  }
  FreeProws(Rows);
  FHasChildren = !FChildList->empty();
}

TMdoFolder* TMdoFolder::FirstChild() {
  if (!FChildList) ListChildren();
  // Starts the walk again at the first child, also for a walk over the same parent that is still
  // in progress.
  FChildIndex = 0;
  return FChildList->empty() ? nullptr : (*FChildList)[0].get();
}

// Moves the parent's cursor and does not look up this node's own position, so it must be called on
// the child returned last, and only one walk per parent can run at a time. With two children, the
// first call gives index 1 and the next gives index 2, which returns null.
TMdoFolder* TMdoFolder::NextSibling() {
  if (!FParent || !FParent->FChildList) return nullptr;
  int32_t Next = ++FParent->FChildIndex;
  return Next < static_cast<int32_t>(FParent->FChildList->size()) ? (*FParent->FChildList)[Next].get() : nullptr;
}

std::u16string TMdoFolder::GetName() {
  if (!FName.empty()) return FName;
  if (FNameA.empty()) return u"";
  std::u16string Wide = W(FNameA);
  // Only the narrow name is known here, and it may have lost characters. A Unicode store is
  // therefore asked for the wide name, which is kept for later calls; the widened narrow name is
  // returned without being kept.
  if (FStore && FStore->FSupportsUnicode) {
    OpenMapiFolder();
    SPropValue V;
    if (FMapiFolder && SUCCEEDED(HrGetOneProp(FMapiFolder.get(), PR_DISPLAY_NAME_W, V)) && !V.lpszW.empty()) {
      FName = V.lpszW;
      return FName;
    }
  }
  return Wide;
}

std::string TMdoFolder::GetNameA() { return !FNameA.empty() ? FNameA : TPlatMapiValue::ToUtf8(FName); }

// Builds the path from the folder upwards, putting each name in front: "Projects" under "Inbox"
// gives first "Projects", then "Inbox/Projects" with "/" as delimiter. A folder returned by Read
// has no parent node, so its path is only its own name.
std::u16string TMdoFolder::GetFolderPath(const std::u16string& Delimiter, bool IncludeStoreRoot) {
  std::u16string Path;
  for (TMdoFolder* F = this; F && F->FFolderType != mdoFolderRoot; F = F->FParent) {
    if (F->FFolderType == mdoFolderMessageStore && !IncludeStoreRoot) break;
    Path = Path.empty() ? F->GetName() : F->GetName() + Delimiter + Path;
  }
  return Path;
}

// The summaries are created even without a table: it stays null when the node has no entry id or
// its folder could not be opened.
std::unique_ptr<TMdoSummaries> TMdoFolder::CreateSummaries() {
  std::shared_ptr<IMAPITable> Table;
  if (!FEntryIdString.empty()) {
    OpenMapiFolder();
    if (FMapiFolder) {
      HRESULT Hr = FMapiFolder->GetContentsTable(MAPI_DEFERRED_ERRORS, Table);
      if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjFolder, FMapiFolder.get(), 'F', 8, "GetContentsTable failed");
    }
  }
  return std::make_unique<TMdoSummaries>(this, Table);
}

void TMdoFolder::InternalMoveOrCopy(TMdoStore* TargetStore, const std::string& TargetEntryId, bool IsMove) {
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMAPIFolder;
  HRESULT Hr = TargetStore->FMapiMsgStore->OpenEntry(TargetEntryId, &Iid, MAPI_MODIFY, Type, Object);
  if (FAILED(Hr)) HandleReadError(Hr, TargetStore->FMapiMsgStore.get());
  auto Target = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  // CopyFolder is called on the folder that contains the source, so the parent is opened as well
  // as the target.
  Hr = FStore->FMapiMsgStore->OpenEntry(FParentEntryIdString, &Iid, MAPI_MODIFY, Type, Object);
  if (FAILED(Hr)) HandleReadError(Hr, FStore->FMapiMsgStore.get());
  auto Parent = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  const std::u16string Name = GetName();
  int Instance = 0;
  std::u16string Try = Name;
  ULONG Flags = MAPI_UNICODE | COPY_SUBFOLDERS | FOLDER_DIALOG | (IsMove ? FOLDER_MOVE : 0);
  for (;;) {
    Hr = Parent->CopyFolder(FEntryIdString, Target.get(), Try, Flags);
    // Repeats the call without the Unicode flag for a provider that does not accept wide names.
    // After a collision the next attempt begins with the flag again.
    if (Hr == MAPI_E_BAD_CHARWIDTH) Hr = Parent->CopyFolder(FEntryIdString, Target.get(), Try, Flags & ~MAPI_UNICODE);
    if (Hr == MAPI_E_COLLISION) {
      // The number is added to the original name, not to the last attempt, so "Reports" is
      // followed by "Reports 1" and "Reports 2" rather than "Reports 1 2".
      Try = Name + u" " + W(std::to_string(++Instance));
      continue;
    }
    if (FAILED(Hr))
      Raise_EMdoError(Hr, mdoObjFolder, Parent.get(), 'F', 14, IsMove ? "Cannot move the folder" : "Cannot copy the folder");
    break;
  }
  if (!IsMove) return;
  // Reports the move to the store's advise sink, if there is one; a copy returns before this point
  // and reports nothing.
  if (auto Sink = FStore->GetAdviseSink())
    Sink->SimulateMoveEvent(MAPI_FOLDER, FEntryIdString, TargetEntryId, FParentEntryIdString);
}

void TMdoFolder::Move(TMdoStore* TargetStore, const std::string& TargetEntryId) {
  InternalMoveOrCopy(TargetStore, TargetEntryId, true);
}

void TMdoFolder::Copy(TMdoStore* TargetStore, const std::string& TargetEntryId) {
  InternalMoveOrCopy(TargetStore, TargetEntryId, false);
}

// The target is in the same store, and the numbering for name collisions applies there too, so a
// second deleted "Reports" becomes "Reports 1".
void TMdoFolder::Recycle() { Move(FStore, FStore->FDeletedItemsEntryIdString); }

void TMdoFolder::Delete() {
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMAPIFolder;
  HRESULT Hr = FStore->FMapiMsgStore->OpenEntry(FParentEntryIdString, &Iid, MAPI_MODIFY, Type, Object);
  if (FAILED(Hr)) HandleReadError(Hr, FStore->FMapiMsgStore.get());
  auto Parent = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  // MAPI refuses to delete a folder that still has messages or subfolders unless these flags are
  // given. The node and its parent's child list are not changed here.
  Hr = Parent->DeleteFolder(FEntryIdString, DEL_MESSAGES | DEL_FOLDERS);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjFolder, Parent.get(), 'F', 15, "Cannot delete folder");
}

void TMdoFolder::Empty() {
  // Pending read receipts are sent by the item updater before the folder is emptied; that
  // part joins with the updater.
  OpenMapiFolder();
  if (!FMapiFolder) return;
  HRESULT Hr = FMapiFolder->EmptyFolder(FOLDER_DIALOG);
  if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjFolder, FMapiFolder.get(), 'F', 16, "Cannot empty folder");
}

std::string TMdoFolder::NewChild(const std::string& FolderName, bool GenerateUniqueName) {
  OpenMapiFolder();
  int Instance = 0;
  std::string Name = FolderName;
  std::shared_ptr<IMAPIFolder> Child;
  for (;;) {
    HRESULT Hr = FMapiFolder->CreateFolder(FOLDER_GENERIC, W(Name), u"", MAPI_UNICODE, Child);
    if (Hr == MAPI_E_BAD_CHARWIDTH) Hr = FMapiFolder->CreateFolder(FOLDER_GENERIC, W(Name), u"", 0, Child);
    if (Hr == MAPI_E_COLLISION) {
      // Without GenerateUniqueName the first collision raises the duplicate name error; otherwise
      // numbers are added until a name is free.
      if (!GenerateUniqueName) Raise_EMdoDuplicateName(Hr, mdoObjFolder, FMapiFolder.get(), 'F', 6);
      Name = FolderName + " " + std::to_string(++Instance);
      continue;
    }
    if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjFolder, FMapiFolder.get(), 'F', 7, "Cannot create folder");
    break;
  }
  SPropValue V;
  // The caller and the add event both need the new folder's id, so it is read back from the folder
  // just created.
  HRESULT Hr = HrGetOneProp(Child.get(), PR_ENTRYID, V);
  if (FAILED(Hr)) HandleReadError(Hr, Child.get());
  std::string NewId = V.ulPropTag == PR_ENTRYID ? V.bin : std::string();
  if (auto Sink = FStore->GetAdviseSink()) Sink->SimulateAddEvent(MAPI_FOLDER, NewId, FEntryIdString);
  return NewId;
}

// Works on a best-effort basis: a folder that cannot be opened, read or saved leaves
// FResolveMethod as it was and raises nothing for these failed results.
void TMdoFolder::SetResolveMethod(int32_t Value) {
  try {
    OpenMapiFolder();
  } catch (const std::exception&) {
    return;
  }
  if (!FMapiFolder) return;
  ULONG Type = 0;
  LPUNKNOWN Object;
  IID Iid = IID_IMAPIProp;
  // The folder is opened a second time with modify access, because OpenMapiFolder does not ask for
  // it.
  if (FAILED(FStore->FMapiMsgStore->OpenEntry(FEntryIdString, &Iid, MAPI_MODIFY | MAPI_DEFERRED_ERRORS, Type, Object)))
    return;
  auto Prop = std::dynamic_pointer_cast<IMAPIProp>(Object);
  SPropValue V;
  // Writes only when the property already exists and differs, so folders without it never receive
  // one.
  if (!Prop || FAILED(HrGetOneProp(FMapiFolder.get(), PR_RESOLVE_METHOD, V)) || V.ulPropTag != PR_RESOLVE_METHOD ||
      V.l == Value)
    return;
  if (SUCCEEDED(Prop->SetProps({SPropValue::Long(PR_RESOLVE_METHOD, Value)})) && SUCCEEDED(Prop->SaveChanges(0)))
    FResolveMethod = Value;
}

TMdoFolders::TMdoFolders(TMdoStore* Store) : FRootFolder(std::make_unique<TMdoFolder>(nullptr, Store)) {}

TMdoFolders::TMdoFolders() : FRootFolder(std::make_unique<TMdoFolder>()) {}

void TMdoFolders::Iterate(const TfMdoFoldersIterate& Callback, void* Reference) {
  // A lambda cannot name itself, so it receives itself as Self in order to recurse. Each parent
  // has its own cursor, so walking a subtree does not disturb the level above. The callback must
  // not restart the child walk of the current parent, as that would move the cursor used here.
  auto Walk = [&](auto& Self, TMdoFolder* F) -> void {
    for (TMdoFolder* C = F->FirstChild(); C; C = C->NextSibling()) {
      Callback(C, Reference);
      Self(Self, C);
    }
  };
  Callback(FRootFolder.get(), Reference);
  Walk(Walk, FRootFolder.get());
}
