/*
 * Carries out the commands, display and ordering of the folders in the catalog's trees. Factory
 * picks the class for a folder type; a command then runs through ExecuteAction into a virtual
 * operation that works in the steps its action set names: zuEdit checks the permission given by
 * UpdateAction, zuGetInfo asks for a target, zuConfirm puts a question, zuExecute makes the
 * change. Dialogs, busy cursor and message processing are callbacks kept under one mutex and
 * copied before use. InitializeZuC hooks the factory, the tree order and the background services
 * into other modules, and FinalizeZuC takes them out again.
 */
#include "ZuC/CltFolder.h"

#include "ZuC/CltCatalogDamage.h"
#include "ZuC/CltFolderDropMenu.h"

#include <mutex>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtils.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltDbFolderActions.h"
#include "ZuC/CltFolderMessageRequests.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltMapiEvents.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/CltOutlook.h"
#include "ZuC/CltQuickFile.h"
#include "ZuC/CltSearch.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltFolderPromote.h"
#include "ZuC/CltSupportLog.h"
#include "ZuC/CltTimerEvents.h"
#include "ZuC/CltWebTask.h"
#include "ZuS/App/AppCategoryWriter.h"
#include "ZuS/App/AppContactReader.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "ZuS/Txn/TxnRetry.h"
#include "ZuW/SeSearchRequest.h"

// The session that ProcessOnMain, Remove and Combine work on; it is null until something assigns
// it, so commands have to wait until then.
TZuSession* MainSession = nullptr;
TZuSession* ReadSession = nullptr;
TZuSession* TaskSession = nullptr;

// The complete run of a command as ExecuteAction asks for it. A caller that already has its
// answers passes fewer steps: Promote, for one, calls Move with zuEdit and zuExecute and so skips
// the picker.
const TteZuAction teZuAllActions = {zuEdit, zuGetInfo, zuConfirm, zuExecute};

// CompareTreeBy puts the folder with this id ahead of the other hot folders when the configured
// inbox order asks for it.
int32_t TCltFolder::iInboxFolderId = 0;
// While this is true, an inbox order setting of 1 has no effect in CompareTreeBy; a setting of 2
// still has.
bool TCltFolder::bActiveInHot = false;

namespace {

// Being noreturn, it can close a switch in functions such as GetActionText without a return value
// behind it.
[[noreturn]] void AssertionFailure(int Line) {
  throw ELumException("Assertion failure (CltFolder, line " + std::to_string(Line) + ")");
}

// Guards the seven callbacks below. It is held while one is copied or replaced but not while one
// runs, so a dialog that is open may itself lead to another callback.
std::mutex GSeamLock;
TCltFolder::TfFolderTargetDialog GFolderTargetDialog;
TCltFolder::TfEnterNameDialog GEnterNameDialog;
TCltFolder::TfNewCorrespDialog GNewCorrespDialog;
std::function<void(TCltFolder&)> GPropertiesDialog;
std::function<void(bool)> GBusyCursor;
std::function<void()> GProcessMessages;
std::function<int(const std::string&)> GAttachmentImageQuery;

// The copy keeps the callback's target alive through the call even when another thread replaces
// the callback meanwhile. An unset callback comes back empty, so callers test the copy before they
// call it.
template <typename T>
T SeamCopy(const T& Value) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  return Value;
}
// The old target may be destroyed while the lock is held, so its destructor must not call one of
// the setters: that would lock the same mutex twice on one thread.
template <typename T>
void Store(T& Target, T Value) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  Target = std::move(Value);
}

// The hourglass for the scope of a step that does the work, restored on every path.
class TBusyCursor {
 public:
  // The callback is copied once and kept, so the destructor sends its false to the same callback
  // that got the true, even if SetBusyCursor has put in another one since.
  TBusyCursor() : FBusy(SeamCopy(GBusyCursor)) {
    if (FBusy) FBusy(true);
  }
  ~TBusyCursor() {
    if (FBusy) FBusy(false);
  }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  std::function<void(bool)> FBusy;
};

// Other handlers may run inside this call. Combine therefore places it before its execute step,
// when nothing has been sent to the catalog yet.
void ProcessMessages() {
  if (auto Process = SeamCopy(GProcessMessages))
    Process();
  else
    TLumMainThread::Drain();
}

}  // namespace

// Null means either a cancelled picker or no dialog set at all. PickFolder below treats the two
// alike as well, but turns the null into an EAbort that ends the command.
TCltFolder* TCltFolder::AskFolderTarget(const TrCltFolderTargetRequest& Request) {
  auto Dialog = SeamCopy(GFolderTargetDialog);
  return Dialog ? Dialog(Request) : nullptr;
}

namespace {

// The chosen folder, or the silent abort when the user cancelled the picker.
TCltFolder* PickFolder(const TrCltFolderTargetRequest& Request) {
  auto Dialog = SeamCopy(GFolderTargetDialog);
  TCltFolder* Target = Dialog ? Dialog(Request) : nullptr;
  if (!Target) throw EAbort("");
  return Target;
}

// string::compare promises a sign but no size; this brings its result to -1, 0 or 1, the same
// values that the collator's result gives after CSTR_EQUAL is taken off.
int Sign(int Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

// The collator answers 1, 2 or 3 for less, equal or greater, and 0 when it fails. Taking off
// CSTR_EQUAL, which is 2, gives -1, 0 or 1. Two names that differ just in case come out as 0,
// except in the fallback, where code units decide and case counts.
int CollateIgnoreCase(const std::u16string& A, const std::u16string& B) {
  const int Result = StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.c_str(),
                                 static_cast<int>(A.size()), B.c_str(), static_cast<int>(B.size()));
  if (Result == 0) return Sign(A.compare(B));  // the collator failed: code-unit order
  return Result - CSTR_EQUAL;
}

// Results such as a new folder's id are read from the transaction's Data after this returns; Data
// may be null, which callers turn into an id of 0 or an empty text.
void ProcessOnMain(TTxn& Txn) { Txn.Process(MainSession, zuImmediateEvents); }

TCltView* ActiveView() {
  ICltDockingManager* Manager = TCltContent::DockingManager();
  return Manager ? Manager->GetActiveView() : nullptr;
}

// Callers fetch the parent's Cid before they send their transaction, so this needs no cached
// folder object afterwards. Without a docking manager or an active view nothing happens.
void ExpandInActiveView(const TrZuCid& ParentCid) {
  if (TCltView* View = ActiveView()) View->ExpandFolder(ParentCid, true);
}

// The default-store flag of a folder's store (0 or 1); false when the store is not found.
bool StoreDefaultFlag(uint32_t iStoreId, int& Flag) {
  // Without a session the flag counts as unknown, and CompareTreeBy then leaves the stores out of
  // the order.
  if (!TMdoSession::Exists()) return false;
  // A comparison must not throw in the middle of a sort, so an unknown store is asked for as a
  // null result, not as an exception.
  TMdoStore* Store = TMdoSession::Instance().FindStore(iStoreId, mdoNoException);
  if (!Store) return false;
  Flag = Store->FIsDefaultStore ? 1 : 0;
  return true;
}

// The folder tree's order of two folders. Where the stores' default flags and the collation
// of the sort prefixes and names come from is the caller's: looked up at each comparison, or
// once per folder for a sort (the sort keys). StoreFlags(FlagA, FlagB) is false when either
// store is not known; Collate(bPrefix) collates the two prefixes or the two names.
template <typename TfStoreFlags, typename TfCollate>
int CompareTreeBy(const TTxnDataFolder& A, const TTxnDataFolder& B, int32_t iInboxHotSort,
                  TfStoreFlags StoreFlags, TfCollate Collate) {
  bool bDecided = false;
  int Result = 0;
  // Stores decide only between two folders that both have one; a StoreId of 0 on either side skips
  // the test.
  if (A.StoreId != 0 && B.StoreId != 0) {
    int FlagA = 0, FlagB = 0;
    if (StoreFlags(FlagA, FlagB)) {
      // The default store comes first: with FlagA 1 and FlagB 0 the result is -1, which puts A
      // ahead. The verdict is held back, because the inbox rule below goes before it.
      Result = FlagB - FlagA;
      bDecided = true;
    }
  }
  // A setting of 2 applies the inbox rule in any case, a setting of 1 only while bActiveInHot is
  // false, and zero or less switches it off.
  if (iInboxHotSort > 0 && (!TCltFolder::bActiveInHot || iInboxHotSort == 2)) {
    // Both folders must be hot. Against a folder that is not, the inbox takes its ordinary place
    // by store, type, prefix and name.
    const bool bBothHot = A.HotType == zuHot && B.HotType == zuHot;
    if (bBothHot && A.FolderId == TCltFolder::iInboxFolderId) return -1;
    if (bBothHot && B.FolderId == TCltFolder::iInboxFolderId) return 1;
  }
  // Equal flags, two default stores or two others, settle nothing, so the order goes on to the
  // type key, the sort prefix and last the name.
  if (bDecided && Result != 0) return Result;
  // The table is indexed by the folder type, so a new type needs its entry there. The lower key
  // comes first, whatever the prefixes and names are.
  const int32_t KeyA = aiZuFolderSortKey[A.FolderType], KeyB = aiZuFolderSortKey[B.FolderType];
  if (KeyA != KeyB) return KeyA < KeyB ? -1 : 1;
  const int Prefix = Collate(true);
  if (Prefix != 0) return Prefix;
  return Collate(false);
}

// Without a configuration the answer is 0, which switches the inbox rule off.
int32_t InboxHotSortSetting() { return Configuration ? Configuration->InboxHotSort().AsInteger() : 0; }

// Looks up the stores and converts the prefixes anew for each pair. That suits a single
// comparison; for a sort of many folders MakeSortKey does this work once per folder and
// CompareSortKeys uses the result.
int CompareTreeOf(const TTxnDataFolder& A, const TTxnDataFolder& B) {
  return CompareTreeBy(
      A, B, InboxHotSortSetting(),
      [&](int& FlagA, int& FlagB) { return StoreDefaultFlag(A.StoreId, FlagA) && StoreDefaultFlag(B.StoreId, FlagB); },
      [&](bool bPrefix) {
        return bPrefix ? CollateIgnoreCase(Utf8ToUtf16(A.FolderSortPrefix), Utf8ToUtf16(B.FolderSortPrefix))
                       : CollateIgnoreCase(A.FolderName, B.FolderName);
      });
}

// The collation key of a text as CollateIgnoreCase collates it; false when the collator fails
// (then CollateIgnoreCase falls back to the code-unit order, and so must the sort).
bool CollationKeyIgnoreCase(const std::u16string& Text, std::string& Key) {
  // An empty text is passed as a terminated one: the key function refuses a length of 0.
  const char16_t* Source = Text.c_str();
  const int Length = Text.empty() ? -1 : static_cast<int>(Text.size());
  // A key of up to 256 bytes is made on the stack in one call. A longer one makes that call fail,
  // and the call with no buffer below then asks for the size needed.
  uint8_t Buffer[256];
  int Size = StrMapSortKeyW(Source, Length, Buffer, sizeof Buffer);
  if (Size > 0) {
    Key.assign(reinterpret_cast<const char*>(Buffer), static_cast<size_t>(Size));
    return true;
  }
  Size = StrMapSortKeyW(Source, Length, nullptr, 0);
  // No size even without a buffer means that the collator itself failed, not that the buffer was
  // short.
  if (Size <= 0) return false;
  Key.resize(static_cast<size_t>(Size));
  // A second answer that differs from the announced size counts as a failure, so the caller does
  // not sort by a partly filled key.
  return StrMapSortKeyW(Source, Length, reinterpret_cast<uint8_t*>(Key.data()), Size) == Size;
}

// Keys made by the same collator compare bytewise as it collates their texts.
int CompareCollationKeys(const std::string& A, const std::string& B) { return Sign(A.compare(B)); }

}  // namespace

// ---- Construction and seams ------------------------------------------------------------------

TCltFolder::TCltFolder() = default;
TCltFolder::~TCltFolder() = default;

// The setters accept an empty function, which takes the callback out again. Folder pickers and
// new-folder dialogs then act as if the user had cancelled, DrillDown does nothing, and
// ProcessMessages drains the main thread's queue itself.
void TCltFolder::SetFolderTargetDialog(TfFolderTargetDialog Dialog) {
  Store(GFolderTargetDialog, std::move(Dialog));
}
void TCltFolder::SetEnterNameDialog(TfEnterNameDialog Dialog) {
  Store(GEnterNameDialog, std::move(Dialog));
}
void TCltFolder::SetNewCorrespDialog(TfNewCorrespDialog Dialog) {
  Store(GNewCorrespDialog, std::move(Dialog));
}
void TCltFolder::SetPropertiesDialog(std::function<void(TCltFolder&)> Dialog) {
  Store(GPropertiesDialog, std::move(Dialog));
}
void TCltFolder::SetBusyCursor(std::function<void(bool)> Busy) { Store(GBusyCursor, std::move(Busy)); }
void TCltFolder::SetProcessMessages(std::function<void()> Process) {
  Store(GProcessMessages, std::move(Process));
}
// The query gets a file extension and answers with an image index; TCltAttachFolder::GetImageIndex
// replaces an index out of range by the message image.
void TCltFolder::SetAttachmentImageQuery(std::function<int(const std::string&)> Query) {
  Store(GAttachmentImageQuery, std::move(Query));
}

// InitializeZuC hands this to the transactions as their folder factory, and the caller owns the
// object. A type that none of the sets claims becomes a plain TCltFolder, whose UpdateAction hides
// every action.
std::unique_ptr<TTxnDataFolder> TCltFolder::Factory(TeZuFolderType eFolderType) {
  // The first set that claims the type decides; the order matters where sets overlap.
  if (teZuCorrespFolders.Contains(eFolderType)) return std::make_unique<TCltCorrespFolder>();
  if (teZuBulkFolders.Contains(eFolderType)) return std::make_unique<TCltBulkFolder>();
  if (teZuCategoryFolders.Contains(eFolderType)) return std::make_unique<TCltCategoryFolder>();
  if (teZuOutlookFolders.Contains(eFolderType)) return std::make_unique<TCltOutlookFolder>();
  if (teZuAttachFolders.Contains(eFolderType)) return std::make_unique<TCltAttachFolder>();
  if (teZuDateFolders.Contains(eFolderType)) return std::make_unique<TCltDateFolder>();
  if (teZuToDoFolders.Contains(eFolderType)) return std::make_unique<TCltToDoFolder>();
  if (teZuStatusFolders.Contains(eFolderType)) return std::make_unique<TCltStatusFolder>();
  if (teZuSearchFolders.Contains(eFolderType)) return std::make_unique<TCltSearchFolder>();
  if (teZuGroupFolders.Contains(eFolderType)) return std::make_unique<TCltGroupFolder>();
  // Root folders share the system folders' class and with it their commands and their rule for
  // starting expanded.
  if (teZuSystemFolders.Contains(eFolderType) || teZuRootFolders.Contains(eFolderType))
    return std::make_unique<TCltSystemFolder>();
  return std::make_unique<TCltFolder>();
}

// The state is made at the first request and belongs to this object: when the catalog's folder
// gets a new object, that one starts with a fresh state.
TCltNavigateState& TCltFolder::GetNavigateState() {
  if (!FNavigateState) FNavigateState = std::make_unique<TCltNavigateState>();
  return *FNavigateState;
}

// ---- Permissions ---------------------------------------------------------------------------

void TCltFolder::SetHidden(TCltActionState& Action) {
  // Hiding has to disable as well, because IsPermitted looks at Enabled alone.
  Action.Enabled = false;
  Action.Visible = false;
}

// Visible stays as the caller set it, so a disabled action can remain in sight greyed, unlike one
// that went through SetHidden.
void TCltFolder::SetEnabled(TCltActionState& Action, bool bEnabled) { Action.Enabled = bEnabled; }

// The base class permits nothing; a kind of folder allows an action by enabling it in its
// override. The override serves the display of the command and the permission check in one.
void TCltFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction) { SetHidden(Action); }

// Asks UpdateAction with a scratch state, so that what a menu offers and what an operation allows
// follow the same rule. Enabled starts as false: an action that an override leaves untouched
// counts as not permitted.
bool TCltFolder::IsPermitted(TeCltFolderAction eAction) {
  TCltActionState Action;
  Action.Enabled = false;
  UpdateAction(Action, eAction);
  return Action.Enabled;
}

// Returns only when the action is permitted. Otherwise the message is shown and EAbort thrown, so
// the steps after an edit check need no test of their own.
void TCltFolder::Edit_IsActionPermitted(TeCltFolderAction eAction) {
  if (!IsPermitted(eAction)) Error_ActionNotPermitted();
}

// Functions such as NewChild end in this call without a return value, so it must not come back.
// The exception carries no text because the user has just read the message.
void TCltFolder::Error_ActionNotPermitted() {
  TLumDialogService::MessageDlg("The requested action is not permitted for this folder",
                                mtInformation, {mbOK});
  throw EAbort("");
}

// Names the same actions as the switch in ExecuteAction; a new command needs a case in both.
// Actions in neither, such as cltFolderPromote, end in the assertion.
std::string TCltFolder::GetActionText(TeCltFolderAction eAction) {
  switch (eAction) {
    case cltFolderCombine: return "Combine folder with...";
    case cltFolderCopy: return "Copy folder to...";
    case cltFolderDelete: return "Delete this folder";
    case cltFolderEmpty: return "Empty this folder";
    case cltFolderJump: return "Jump to Outlook folder";
    case cltFolderMakeHot:
      return teZuHotOn.Contains(HotType) ? "Remove from Hot view" : "Show in Hot view";
    case cltFolderMove: return "Move folder to...";
    case cltFolderMoveToCorresp: return "Change to Correspondent";
    case cltFolderMoveToBulk: return "Change to Bulk Mail";
    case cltFolderNewChild: return "Create new folder...";
    case cltFolderRemove: return "Remove folder";
    case cltFolderRename: return "Rename folder";
    case cltFolderRefreshSearch: return "Refresh search";
    case cltFolderResetActiveMail: return "Reset all Active Mail";
    case cltFolderResetCorrespActiveMail: return "Reset Corresp Active Mail";
    case cltFolderResetBulkActiveMail: return "Reset Bulk Active Mail";
    case cltFolderSearchInFolder: return "Search in this folder";
    case cltFolderSetNotPending: return "Change to non-pending";
    default: AssertionFailure(__LINE__);
  }
}

// Runs a command with its complete set of steps. The null targets given to Combine and Move are
// filled in by their zuGetInfo step, which opens the folder picker.
void TCltFolder::ExecuteAction(TeCltFolderAction eAction) {
  switch (eAction) {
    case cltFolderCombine: Combine(nullptr, teZuAllActions); return;
    case cltFolderCopy: Copy(nullptr, teZuAllActions); return;
    case cltFolderDelete: Delete(teZuAllActions); return;
    case cltFolderEmpty: Empty(teZuAllActions); return;
    case cltFolderJump: Jump(teZuAllActions); return;
    // Passes the opposite of the present state, by the same test that GetActionText uses, so that
    // the menu's text and the value agree.
    case cltFolderMakeHot: MakeHot(!teZuHotOn.Contains(HotType), teZuAllActions); return;
    case cltFolderMove: Move(nullptr, teZuAllActions); return;
    case cltFolderMoveToCorresp: MoveToCorresp(teZuAllActions); return;
    case cltFolderMoveToBulk: MoveToBulk(teZuAllActions); return;
    case cltFolderNewChild: NewChild({}, {}, teZuAllActions); return;
    case cltFolderRemove: Remove(teZuAllActions); return;
    case cltFolderRename: Rename({}, teZuAllActions); return;
    case cltFolderRefreshSearch: RefreshSearch(teZuAllActions); return;
    // The first flag stands for correspondents, the second for bulk mail.
    case cltFolderResetActiveMail: ResetActiveMail(true, true, teZuAllActions); return;
    case cltFolderResetCorrespActiveMail: ResetActiveMail(true, false, teZuAllActions); return;
    case cltFolderResetBulkActiveMail: ResetActiveMail(false, true, teZuAllActions); return;
    case cltFolderSearchInFolder: SearchInFolder(teZuAllActions); return;
    case cltFolderSetNotPending: SetNotPending(teZuAllActions); return;
    default: AssertionFailure(__LINE__);
  }
}

// ---- Base operations -----------------------------------------------------------------------------

void TCltFolder::Combine(TCltFolder*, TteZuAction) { Error_ActionNotPermitted(); }
// These refuse whatever steps they are asked for, while the operations further down refuse in
// their zuEdit step alone. A class that supports one overrides it, as TCltCorrespFolder does with
// Combine.
void TCltFolder::Copy(TCltFolder*, TteZuAction) { Error_ActionNotPermitted(); }
void TCltFolder::Delete(TteZuAction) { Error_ActionNotPermitted(); }
void TCltFolder::Jump(TteZuAction) { Error_ActionNotPermitted(); }
void TCltFolder::MoveToCorresp(TteZuAction) { Error_ActionNotPermitted(); }
void TCltFolder::MoveToBulk(TteZuAction) { Error_ActionNotPermitted(); }
void TCltFolder::NewSearch(TteZuAction) { Error_ActionNotPermitted(); }
void TCltFolder::RefreshSearch(TteZuAction) { Error_ActionNotPermitted(); }
void TCltFolder::ResetActiveMail(bool, bool, TteZuAction) { Error_ActionNotPermitted(); }

// No view or command of this program runs these on a folder that permits them: only their
// permission check remains.
void TCltFolder::Empty(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderEmpty);
}
void TCltFolder::MakeHot(bool, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderMakeHot);
}
void TCltFolder::MoveInHot(TCltFolder*, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderMoveInHot);
}
// Recycling has no action of its own and goes by the permission to delete.
void TCltFolder::Recycle(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderDelete);
}
void TCltFolder::SetNotPending(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderSetNotPending);
}
void TCltFolder::SetAutoCleanup(TeZuAutoCleanup, int32_t, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderSetAutoCleanup);
}
void TCltFolder::SetAutoCreate(TteZuAutoCreate, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderSetAutoCreate);
}
void TCltFolder::SetNotInActiveFolder(bool, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderSetNotActiveFolder);
}

// Shows the folder's properties, or does nothing when no dialog is set; TCltOutlookFolder
// overrides this to go to Outlook instead.
void TCltFolder::DrillDown() {
  if (auto Dialog = SeamCopy(GPropertiesDialog)) Dialog(*this);
}

// Moves the folder under a target that the caller passes or the user picks. With zuGetInfo the
// picker's answer replaces the argument; without it the caller must pass a target, or the execute
// step ends in the assertion.
void TCltFolder::Move(TCltFolder* TargetFolder, TteZuAction Actions) {
  // ELumMessage carries its text to whoever catches it, where Edit_IsActionPermitted would show
  // its general message at once and abort.
  if (Actions.Contains(zuEdit) && !IsPermitted(cltFolderMove))
    throw ELumMessage("This folder cannot be moved.");
  if (Actions.Contains(zuGetInfo)) {
    TrCltFolderTargetRequest Request;
    Request.Caption = "Move Folder";
    Request.Description = Format("Move '%s' to:", {FolderName});
    Request.FolderId = FolderId;
    // The picker is limited to the kinds that hold other folders, though a caller may still pass a
    // correspondent as the target; the search for a destination below deals with that.
    Request.IncludedTypes = teZuRootFolders + teZuSystemFolders + teZuGroupFolders;
    TargetFolder = PickFolder(Request);
  }
  // A call with zuEdit alone ends here and so works as a permission test that changes nothing.
  if (!Actions.Contains(zuExecute)) return;
  if (!TargetFolder) AssertionFailure(__LINE__);
  // A folder goes under the nearest group, system, root or Outlook folder at or above the
  // target: dropping on a correspondent puts it beside that correspondent.
  TCltFolder* Destination =
      TCltFolders::Instance().GetGroupOrSystemFolder(TargetFolder->FolderId, 0);
  // When no container is found at or above the target, the target itself becomes the new parent.
  if (!Destination) Destination = TargetFolder;
  TBusyCursor Busy;
  TTxnFolderMove Txn;
  Txn.SourceFolderCid = GetFolderCid();
  Txn.DestinationFolderCid = Destination->GetFolderCid();
  ProcessOnMain(Txn);
}

// The name parameter is not used: the dialogs opened in the execute step ask for it. The result is
// the new folder's id, or 0 when nothing was created.
int32_t TCltFolder::NewChild(const std::u16string&, TteCltNewChildOptions teOptions,
                             TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderNewChild);
  if (!Actions.Contains(zuExecute)) return 0;
  // Among correspondents the dialog decides between a correspondent and a group; in the search
  // tree a group is the one thing that can be made.
  if (teZuCorrespSubtree.Contains(FolderType)) return CreateNewCorresp(teOptions);
  if (teZuSearchSubtree.Contains(FolderType)) return CreateNewGroup(zuSearchGroupFolder);
  // The other subtrees' folders are never shown by this program's views.
  Error_ActionNotPermitted();
}

// Adds the folder directly below this one, without a permission check and without looking for a
// suitable parent: callers settle both beforehand. The result is 0 when the transaction brings no
// data.
int32_t TCltFolder::CreateNewChildInCatalog(const std::u16string& swFolderName,
                                            TeZuFolderType eFolderType,
                                            TeAppDuplicateHandling eDuplicateHandling,
                                            const TteZuFolderType& teDuplicateTypes) {
  TBusyCursor Busy;
  TTxnFolderAdd Txn;
  Txn.ParentFolderCid = GetFolderCid();
  Txn.FolderName = swFolderName;
  Txn.FolderType = eFolderType;
  // The name is sent as typed; how a clash is treated is left to DuplicateHandling and the types
  // listed beside it.
  Txn.GenerateUniqueName = false;
  Txn.DuplicateHandling = eDuplicateHandling;
  Txn.DuplicateTypes = teDuplicateTypes;
  ProcessOnMain(Txn);
  return Txn.Data ? Txn.Data->FolderId : 0;
}

int32_t TCltFolder::CreateNewGroup(TeZuFolderType eFolderType) {
  auto Dialog = SeamCopy(GEnterNameDialog);
  const std::u16string Name = Dialog ? Dialog("Create Group Folder") : std::u16string();
  // An empty name stands for a cancelled dialog or for none being set; nothing is created then.
  if (Name.empty()) return 0;
  // The command may start from a folder that holds no others, so the group goes under the nearest
  // container at or above it, as in Move.
  TCltFolder* Parent = TCltFolders::Instance().GetGroupOrSystemFolder(FolderId, 0);
  if (!Parent) Parent = this;
  // Taken before the transaction runs, so Parent need not be used once the folder cache may have
  // changed.
  const TrZuCid ParentCid = Parent->GetFolderCid();
  const int32_t iNewId =
      Parent->CreateNewChildInCatalog(Name, eFolderType, appNoDuplicateSiblings, {eFolderType});
  ExpandInActiveView(ParentCid);
  return iNewId;
}

// Asks for the names in one dialog and then goes one of two ways: a group is added as a plain
// child folder, a correspondent as a folder with its name parts. A cancel throws EAbort here,
// whereas CreateNewGroup answers a cancel with 0.
int32_t TCltFolder::CreateNewCorrespBulk(const std::string& sDefaultCaption,
                                         TeZuFolderType eFolderType,
                                         TeZuFolderType eGroupFolderType,
                                         TteCltNewChildOptions teOptions) {
  TrCltNewCorrespRequest Request;
  Request.DefaultCaption = sDefaultCaption;
  Request.FolderType = eFolderType;
  Request.DisplayFolderName = eFolderType == zuCorrespFolder;
  Request.DisplayOriginalName = false;
  // This takes the choice of a group out of the dialog; the answer's GroupFolder still decides
  // below which way is taken.
  Request.HideGroupInfo = teOptions.Contains(cltNewChildNoGroupFolder);
  TrCltNewCorrespAnswer Answer;
  auto Dialog = SeamCopy(GNewCorrespDialog);
  if (!Dialog || !Dialog(Request, Answer)) throw EAbort("");
  TCltFolder* Parent = TCltFolders::Instance().GetGroupOrSystemFolder(FolderId, 0);
  if (!Parent) Parent = this;
  const TrZuCid ParentCid = Parent->GetFolderCid();
  int32_t iNewId = 0;
  // The group way sets no busy cursor here because CreateNewChildInCatalog has its own.
  if (Answer.GroupFolder) {
    iNewId = Parent->CreateNewChildInCatalog(WideTrim(Answer.Name), eGroupFolderType,
                                             appNoDuplicateSiblings, {eGroupFolderType});
  } else {
    TBusyCursor Busy;
    TTxnNameFolderAdd Txn;
    Txn.FolderType = eFolderType;
    Txn.ModifyDateTime = UTCNow();
    Txn.ParentFolderCid = ParentCid;
    // Blanks around a part are cut off, so a stray one typed in the dialog does not become part of
    // the name.
    Txn.FirstName = WideTrim(Answer.FirstName);
    Txn.MiddleName = WideTrim(Answer.MiddleName);
    Txn.LastName = WideTrim(Answer.LastName);
    Txn.OrganizationName = WideTrim(Answer.OrganizationName);
    Txn.SummaryNameDisplay = Answer.NameDisplay;
    ProcessOnMain(Txn);
    iNewId = Txn.Data ? Txn.Data->FolderId : 0;
  }
  ExpandInActiveView(ParentCid);
  return iNewId;
}

// The ampersand makes the letter after it the access key of the caption.
int32_t TCltFolder::CreateNewCorresp(TteCltNewChildOptions teOptions) {
  return CreateNewCorrespBulk("&Correspondent folder", zuCorrespFolder, zuCorrespGroupFolder,
                              teOptions);
}

// Puts the folder under the system folder that stands for the given state. Targets exist for the
// correspondent subtree only: with a folder of another tree, or a state outside the three, the id
// stays 0 and the assertion fires. For a correspondent and zuStateDormant, for example, the target
// is zuCorrespDormantSystemFolder.
void TCltFolder::Promote(TeZuPromotionState ePromotionState, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderPromote);
  if (!Actions.Contains(zuExecute)) return;
  // System folders carry the id of their type.
  int32_t iSystemFolderId = 0;
  if (teZuCorrespSubtree.Contains(FolderType)) {
    switch (ePromotionState) {
      case zuStateNew: iSystemFolderId = zuCorrespNewSystemFolder; break;
      case zuStateCurrent: iSystemFolderId = zuCorrespCurrentSystemFolder; break;
      case zuStateDormant: iSystemFolderId = zuCorrespDormantSystemFolder; break;
      default: break;
    }
  }
  TCltFolder* SystemFolder =
      iSystemFolderId ? TCltFolders::Instance().GetSystemFolder(iSystemFolderId, 0) : nullptr;
  if (!SystemFolder) AssertionFailure(__LINE__);
  // The target is known, so the picker step is left out. The edit step stays in, which means that
  // the folder must permit cltFolderMove as well as cltFolderPromote.
  Move(SystemFolder, {zuEdit, zuExecute});
}

// A zuConfirm in Actions has no effect here: the matter of confirming is handed on to
// TCltDbFolderActions::Delete as zuDefaultConfirm.
void TCltFolder::Remove(TteZuAction Actions) {
  if (Actions.Contains(zuEdit) && !IsPermitted(cltFolderRemove))
    throw ELumMessage("This folder cannot be removed.");
  if (!Actions.Contains(zuExecute)) return;
  TBusyCursor Busy;
  // The folder's subtree goes with its shortcuts; the messages stay in the catalog.
  TCltDbFolderActions::Delete(MainSession, GetFolderCid(), true, true, zuDefaultConfirm,
                              zuFolderDeleteShortcuts);
}

void TCltFolder::Rename(const std::u16string& swFolderName, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderRename);
  if (!Actions.Contains(zuExecute)) return;
  TBusyCursor Busy;
  TTxnFolderUpdate Txn;
  Txn.FolderCid = GetFolderCid();
  // The flag marks the field beside it as one to write. SetCountDisplay uses the same transaction
  // with the flag of its own field, and neither touches the other's value.
  Txn.FolderName_Update = true;
  Txn.FolderName = swFolderName;
  ProcessOnMain(Txn);
}

namespace {

// The place left goes on the history; showing the Search view is part of the command, not a
// place the user went to. The docking manager, or nullptr without one (nothing happened).
ICltDockingManager* ShowSearchViewForCommand() {
  ICltDockingManager* Manager = TCltContent::DockingManager();
  if (!Manager) return nullptr;
  // This has to come before ShowView, while the view being left is still the active one.
  TCltNavigate::Instance().PushState(Manager->GetActiveView());
  // Lives until the function returns and so covers ShowView; without it the change of view could
  // enter the history as a place of its own.
  TCltNavigateRestoring Restoring;
  Manager->ShowView(cltViewSearch);
  return Manager;
}

}  // namespace

void TCltFolder::SearchInFolder(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderSearchInFolder);
  if (!Actions.Contains(zuExecute)) return;
  ICltDockingManager* Manager = ShowSearchViewForCommand();
  if (!Manager) return;
  // The active view is asked for again here, because ShowView has just changed it.
  if (TCltView* View = Manager->GetActiveView()) View->SetFocus(cltFocusDefault);
  if (TCltView* Search = Manager->GetView(cltViewSearch)) Search->SearchInFolder(this);
}

// Changes the catalog's setting by which GetUnreadCountText and GetUnreadCountColor choose the
// counts and their colour.
void TCltFolder::SetCountDisplay(TeZuCountDisplay eCountDisplay, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderSetCountDisplay);
  if (!Actions.Contains(zuExecute)) return;
  TBusyCursor Busy;
  TTxnFolderUpdate Txn;
  Txn.FolderCid = GetFolderCid();
  Txn.CountDisplay_Update = true;
  Txn.CountDisplay = eCountDisplay;
  ProcessOnMain(Txn);
}

// Enters the folder in its store's list of spam folders, or takes it out, and then queues a
// background synchronisation of it. The configuration is saved first, so that the synchronisation
// works with the new list. FolderType itself is not changed here.
void TCltFolder::SetSpamFolder(bool bIsSpamFolder, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderSetSpamFolder);
  if (!Actions.Contains(zuExecute)) return;
  // These are the same three types for which TCltOutlookFolder::UpdateAction enables the action.
  // They are tested again for a caller that leaves out zuEdit; a change to one list needs the
  // other changed too.
  if (FolderType != zuSyncUserFolder && FolderType != zuSyncSpamFolder &&
      FolderType != zuNotInActiveFolder)
    AssertionFailure(__LINE__);
  TBusyCursor Busy;
  TSrvStoreConfig* StoreConfig = nullptr;
  // Stays locked until Unlock. An exception on the way, the assertion for an unknown store
  // included, passes through the catch block, which unlocks before it throws on.
  TSrvCatalogConfig* Config = TSrvCatalogConfig::LockInstance();
  try {
    StoreConfig = Config->FindStore(StoreId);
    if (!StoreConfig) AssertionFailure(__LINE__);
    // Deleted in both cases: a folder that is already listed is then not entered twice, and
    // switching the mark off needs no branch of its own.
    StoreConfig->DeleteSpamFolder(EntryId);
    if (bIsSpamFolder) StoreConfig->AddSpamFolder(EntryId);
    Config->Save();
  } catch (...) {
    TSrvCatalogConfig::Unlock(Config);
    throw;
  }
  // Released before the event dictionary is cleared and the task is queued, so neither of these
  // steps runs under the configuration's lock.
  TSrvCatalogConfig::Unlock(Config);
  // The event thread remembers which folders it re-filed; the folder's kind just changed.
  TCltMapiEvents::Instance().ClearFolderDictionary();
  TCltSyncTask::QueueSyncFolderBackground(StoreConfig, *this);
}

// A drag of a folder is a move, so the permission to move decides; the argument is not used.
bool TCltFolder::DragAllowed(void*) { return IsPermitted(cltFolderMove); }

// The drop rules of the kinds live with the folder drop menu.
void TCltFolder::DragOver(TrCltFolderDrop& Drop) { TCltFolderDropMenu::DragOver(*this, Drop); }

void TCltFolder::DragDrop(TrCltFolderDrop& Drop) { TCltFolderDropMenu::DragDrop(*this, Drop); }

// ---- Display -----------------------------------------------------------------------------------

bool TCltFolder::GetIsExpandedDefault(TeZuFolderTreeContext) { return false; }

TCltColor TCltFolder::GetFolderNameColor(TeZuFolderTreeContext) { return clWindowText; }

// Unread messages make the name bold in the zuFolderTreeInView context alone; in other contexts it
// stays plain.
TFontStyles TCltFolder::GetFolderNameStyle(TeZuFolderTreeContext eDisplayContext) {
  if (eDisplayContext == zuFolderTreeInView && UnreadShortcuts > 0) return {fsBold};
  return {};
}

uint8_t TCltFolder::GetImageIndex() { return cltImageFolder; }

uint8_t TCltFolder::GetOverlayIndex(int32_t iUserView) {
  // The hot tree shows only hot folders: the mark would say nothing there.
  if (teZuHotOn.Contains(HotType) && iUserView != 1) return cltImageHotOverlay;
  return cltImageNone;
}

std::string TCltFolder::GetPropertyEditor() { return "TFrameBasicFolder"; }

// The folder stores the total and the correspondents' part, and the bulk count is the difference:
// 10 visible with 4 from correspondents leave 6. A class set other than these two gets the total.
int32_t TCltFolder::GetTotalCount(const TteZuMailClass& teMailClass) {
  if (teMailClass == teZuMailClassCorresp) return CorrespondentShortcuts;
  if (teMailClass == teZuMailClassBulk) return VisibleShortcuts - CorrespondentShortcuts;
  return VisibleShortcuts;
}

// Works like GetTotalCount on the unread figures: 5 unread with 2 from correspondents leave 3 for
// bulk mail.
int32_t TCltFolder::GetUnreadCount(const TteZuMailClass& teMailClass) {
  if (teMailClass == teZuMailClassCorresp) return UnreadCorrespShortcuts;
  if (teMailClass == teZuMailClassBulk) return UnreadShortcuts - UnreadCorrespShortcuts;
  return UnreadShortcuts;
}

// With 3 unread of 12 the text is "(3)", "[12]" or "(3 of 12)", depending on CountDisplay. Another
// display value, or nothing to count, gives an empty text.
std::u16string TCltFolder::GetUnreadCountText(const TteZuMailClass& teMailClass) {
  const int32_t iUnread = GetUnreadCount(teMailClass), iTotal = GetTotalCount(teMailClass);
  std::string Text;
  switch (CountDisplay) {
    case zuDisplayUnreadCount:
      if (iUnread > 0) Text = Format("(%d)", {iUnread});
      break;
    case zuDisplayTotalCount:
      if (iTotal > 0) Text = Format("[%d]", {iTotal});
      break;
    case zuDisplayBothCounts:
      // The sum is tested, so a folder with no unread messages still shows "(0 of 12)"; the text
      // is left out when both counts are 0.
      if (iUnread + iTotal > 0) Text = Format("(%d of %d)", {iUnread, iTotal});
      break;
  }
  return Utf8ToUtf16(Text);
}

// Green goes with the texts that contain the total, blue with the unread count alone.
TCltColor TCltFolder::GetUnreadCountColor() {
  return CountDisplay == zuDisplayTotalCount || CountDisplay == zuDisplayBothCounts ? clGreen
                                                                                    : clBlue;
}

std::string TCltFolder::GetTypeName() { return "Unknown"; }

// ---- Ordering, views, Outlook classes ------------------------------------------------------------

int TCltFolder::CompareAlpha(const TTxnDataFolder& Folder) const {
  return CollateIgnoreCase(FolderName, Folder.FolderName);
}

// The folder used longest ago comes first. Equal dates fall back to the names in reverse, so that
// the order read backwards gives the newest first and, within one date, the names from A to Z.
int TCltFolder::CompareDate(const TTxnDataFolder& Folder) const {
  if (Folder.MruDateTime > MruDateTime) return -1;
  if (Folder.MruDateTime < MruDateTime) return 1;
  return -CompareAlpha(Folder);
}

int TCltFolder::CompareTree(const TTxnDataFolder& Folder) const { return CompareTreeOf(*this, Folder); }

// Prepares once per folder what CompareTreeOf works out for each pair. The key points at this
// folder and does not own it, so it must not outlive the folder.
TrCltFolderSortKey TCltFolder::MakeSortKey(TeZuFolderSort eFolderSort) const {
  TrCltFolderSortKey Key;
  Key.Folder = this;
  Key.bCollated = CollationKeyIgnoreCase(FolderName, Key.NameKey);
  // The orders by name and by date are complete here; prefix, store flag and inbox setting matter
  // to the tree order alone.
  if (eFolderSort != zuFolderSortTree) return Key;
  // One failed key marks the folder as not collated altogether, and CompareSortKeys then collates
  // the texts in each comparison with it.
  Key.bCollated = Key.bCollated && CollationKeyIgnoreCase(Utf8ToUtf16(FolderSortPrefix), Key.PrefixKey);
  int Flag = 0;
  // CompareSortKeys reads a negative StoreFlag as unknown, so a folder without a known store must
  // keep such a value here.
  if (StoreId != 0 && StoreDefaultFlag(StoreId, Flag)) Key.StoreFlag = Flag;
  // Every tree key carries the setting, but CompareSortKeys reads it from A alone, so the keys of
  // one sort should be made under the same setting.
  Key.InboxHotSort = InboxHotSortSetting();
  return Key;
}

// Must give the same order as CompareAlpha, CompareDate and CompareTree: a change to one of them
// belongs here too. Both keys have to be made for the same eFolderSort, since a key made for names
// or dates holds no prefix, store flag or inbox setting.
int TCltFolder::CompareSortKeys(TeZuFolderSort eFolderSort, const TrCltFolderSortKey& A,
                                const TrCltFolderSortKey& B) {
  const TCltFolder& FA = *A.Folder;
  const TCltFolder& FB = *B.Folder;
  // A key cannot be compared with a text, so one folder without keys sends the pair back to
  // collating both texts. Where both have keys, string::compare takes the bytes as unsigned, as
  // sort keys need: 0x80 comes after 0x7F.
  const bool bKeys = A.bCollated && B.bCollated;
  const auto Names = [&] {
    return bKeys ? CompareCollationKeys(A.NameKey, B.NameKey) : CollateIgnoreCase(FA.FolderName, FB.FolderName);
  };
  switch (eFolderSort) {
    case zuFolderSortAlpha:
      return Names();
    case zuFolderSortDate:
      if (FB.MruDateTime > FA.MruDateTime) return -1;
      if (FB.MruDateTime < FA.MruDateTime) return 1;
      // Reversed for equal dates, as in CompareDate.
      return -Names();
    default:
      return CompareTreeBy(
          FA, FB, A.InboxHotSort,
          [&](int& FlagA, int& FlagB) {
            // A negative flag on either side stands for the false that StoreDefaultFlag gives in
            // CompareTreeOf, and the stores then decide nothing.
            FlagA = A.StoreFlag;
            FlagB = B.StoreFlag;
            return FlagA >= 0 && FlagB >= 0;
          },
          [&](bool bPrefix) {
            if (!bPrefix) return Names();
            return bKeys ? CompareCollationKeys(A.PrefixKey, B.PrefixKey)
                         : CollateIgnoreCase(Utf8ToUtf16(FA.FolderSortPrefix), Utf8ToUtf16(FB.FolderSortPrefix));
          });
  }
}

// The first subtree that contains the type decides. A type in none of them has no view and gives
// cltContentNoId, which GetViewName shows as "Unknown".
TeCltContentId TCltFolder::GetViewId() const {
  if (teZuStatusSubtree.Contains(FolderType)) return cltViewStatus;
  if (teZuCategorySubtree.Contains(FolderType)) return cltViewCategory;
  if (teZuCorrespSubtree.Contains(FolderType)) return cltViewCorresp;
  if (teZuBulkSubtree.Contains(FolderType)) return cltViewBulk;
  if (teZuDateSubtree.Contains(FolderType)) return cltViewDate;
  if (teZuSearchSubtree.Contains(FolderType)) return cltViewSearch;
  if (teZuAttachSubtree.Contains(FolderType)) return cltViewAttach;
  if (teZuOutlookSubtree.Contains(FolderType)) return cltViewOutlook;
  return cltContentNoId;
}

std::string TCltFolder::GetViewName() const {
  const TeCltContentId ViewId = GetViewId();
  if (ViewId == cltContentNoId) return "Unknown";
  std::u16string Name;
  ICltDockingManager* Manager = TCltContent::DockingManager();
  // A folder that has a view needs a docking manager that knows the view's tab; without either,
  // the assertion fires and no name is made up.
  if (!Manager || !Manager->GetDockingTabName(ViewId, Name)) AssertionFailure(__LINE__);
  return Utf16ToUtf8(Name);
}

// The numbers are those of Outlook's OlDefaultFolders constants, so they must not be renumbered; 0
// says that the folder is none of these five kinds.
int32_t TCltFolder::OutlookFolderType() const {
  switch (SourceFolderType) {
    case mdoFolderCalendar: return 9;
    case mdoFolderContacts: return 10;
    case mdoFolderJournal: return 11;
    case mdoFolderNotes: return 12;
    case mdoFolderTasks: return 13;
    default: return 0;
  }
}

// These follow Outlook's OlItemType constants, whose order differs from that of the folder numbers
// above: tasks are 3 here, ahead of journal entries and notes. The default of 0 is a mail item.
int32_t TCltFolder::OutlookItemType() const {
  switch (SourceFolderType) {
    case mdoFolderCalendar: return 1;
    case mdoFolderContacts: return 2;
    case mdoFolderJournal: return 4;
    case mdoFolderNotes: return 5;
    case mdoFolderTasks: return 3;
    default: return 0;
  }
}

std::string TCltFolder::OutlookItemTypeAsString() const {
  switch (SourceFolderType) {
    case mdoFolderCalendar: return "Appointment";
    case mdoFolderContacts: return "Contact";
    case mdoFolderJournal: return "Journal Entry";
    case mdoFolderNotes: return "Note";
    case mdoFolderTasks: return "Task";
    default: return "Message";
  }
}

// ---- Group and system folders -------------------------------------------------------------------

void TCltGroupFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  switch (eAction) {
    case cltFolderDelete:
    case cltFolderMove:
    case cltFolderNewChild:
    case cltFolderRename: SetEnabled(Action, true); break;
    // Promotion depends on the tree that the group belongs to: other groups, such as those of
    // searches, keep the command disabled.
    case cltFolderPromote:
      SetEnabled(Action, FolderType == zuCorrespGroupFolder || FolderType == zuBulkGroupFolder ||
                             FolderType == zuCategoryGroupFolder);
      break;
    case cltFolderSetAutoCreate: SetEnabled(Action, false); break;
    default: SetHidden(Action);
  }
}

void TCltGroupFolder::Recycle(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderDelete);
}

void TCltSystemFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  // Nothing is enabled here, so IsPermitted is false for any action on a system folder. The four
  // named actions are just disabled and not hidden.
  switch (eAction) {
    case cltFolderDelete:
    case cltFolderNewChild:
    case cltFolderSetAutoCleanup:
    case cltFolderSetAutoCreate: SetEnabled(Action, false); break;
    default: SetHidden(Action);
  }
}

// The type decides here, where the base class starts every folder collapsed.
bool TCltSystemFolder::GetIsExpandedDefault(TeZuFolderTreeContext) {
  return teZuNewSystemFolders.Contains(FolderType) ||
         teZuCurrentSystemFolders.Contains(FolderType) ||
         teZuExposedRootFolders.Contains(FolderType);
}

std::string TCltSystemFolder::GetPropertyEditor() {
  if (teZuNewSystemFolders.Contains(FolderType)) return "TFrameNewSystemFolder";
  if (teZuCurrentSystemFolders.Contains(FolderType)) return "TFrameCurrentSystemFolder";
  if (teZuDormantSystemFolders.Contains(FolderType)) return "TFrameDormantSystemFolder";
  return "TFrameBasicFolder";
}

// ---- Kinds that no view shows -------------------------------------------------------------------
// They offer no command; only the folder properties dialog, which can reach any folder, may
// change how the folder pane counts them.

namespace {
// Writes Visible as well as Enabled, so the one permitted action appears even when the state
// arrives hidden; SetEnabled would leave it so.
void CountDisplayOnly(TCltActionState& Action, TeCltFolderAction eAction) {
  Action.Enabled = eAction == cltFolderSetCountDisplay;
  Action.Visible = Action.Enabled;
}
}  // namespace

void TCltStatusFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  CountDisplayOnly(Action, eAction);
}
// CountDisplayOnly does not permit this action, so an edit step ends in the refusal. Without
// zuEdit nothing happens, whereas the base version refuses in any case.
void TCltStatusFolder::ResetActiveMail(bool, bool, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderResetActiveMail);
}
uint8_t TCltStatusFolder::GetImageIndex() {
  switch (FolderType) {
    case zuUnreadFolder: return cltImageUnread;
    case zuFlaggedFolder: return cltImageFlagged;
    case zuKeptFolder: return cltImageKept;
    case zuNewSinceFolder: return cltImageNewSince;
    case zuImportantFolder: return cltImageImportant;
    case zuRecycledFolder: return cltImageDeletedItems;
    case zuNotedFolder: return cltImageNoted;
    case zuNoCategoryFolder: return cltImageNoCategory;
    case zuAllItemsFolder: return cltImageAllItems;
    default: return cltImageFolder;
  }
}

void TCltToDoFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  CountDisplayOnly(Action, eAction);
}

void TCltBulkFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  CountDisplayOnly(Action, eAction);
}
void TCltBulkFolder::Combine(TCltFolder*, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderCombine);
}
void TCltBulkFolder::MoveToCorresp(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderMoveToCorresp);
}
uint8_t TCltBulkFolder::GetImageIndex() {
  return teZuBulkSpamFolders.Contains(FolderType) ? cltImageBulkSpam : cltImageBulk;
}

void TCltDateFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  CountDisplayOnly(Action, eAction);
}

void TCltAttachFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  CountDisplayOnly(Action, eAction);
}
uint8_t TCltAttachFolder::GetImageIndex() {
  if (FolderType == zuAttachMessageFolder) return cltImageAttachMessage;
  if (FolderType == zuAttachAllFolder) return cltImageFolder;
  auto Query = SeamCopy(GAttachmentImageQuery);
  if (!Query) return cltImageAttachMessage;
  const int Index = Query(Utf16ToUtf8(AttachExtension));
  // The answer must lie below cltImageNone, which stands for no image, and must fit the uint8_t.
  // Anything else, a -1 for example, falls back to the message image.
  if (Index < 0 || Index >= cltImageNone) return cltImageAttachMessage;
  return static_cast<uint8_t>(Index);
}

void TCltCategoryFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  CountDisplayOnly(Action, eAction);
}
void TCltCategoryFolder::Combine(TCltFolder*, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderCombine);
}
// This override and those of Remove and Rename below hold nothing but the edit step. They keep the
// base versions, which would send a transaction when called with zuExecute alone, from running on
// a category.
void TCltCategoryFolder::Move(TCltFolder*, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderMove);
}
void TCltCategoryFolder::Remove(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderRemove);
}
void TCltCategoryFolder::Rename(const std::u16string&, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderRename);
}
uint8_t TCltCategoryFolder::GetImageIndex() {
  return FolderType == zuCategoryPrivateFolder ? cltImageCategoryPrivate : cltImageCategoryPublic;
}

// ---- Correspondent folders ---------------------------------------------------------------------

void TCltCorrespFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  switch (eAction) {
    case cltFolderCombine:
    case cltFolderDelete:
    case cltFolderMove:
    case cltFolderNewChild:
    case cltFolderPromote:
    case cltFolderRename:
    case cltFolderSearchInFolder:
    case cltFolderSetCountDisplay:
    case cltFolderOpenContact: SetEnabled(Action, true); break;
    case cltFolderMakeHot:
    case cltFolderMoveInHot:
    case cltFolderMoveToBulk:
    case cltFolderNewMessageTo: SetEnabled(Action, false); break;
    // The command stays disabled for a correspondent that is not pending, as there is nothing to
    // change.
    case cltFolderSetNotPending: SetEnabled(Action, IsPending); break;
    // Removing falls under this case, so Remove refuses a correspondent in its edit step, although
    // moving and renaming are permitted.
    default: SetHidden(Action);
  }
}

// Merges this folder into the target, which remains. The steps run in a fixed order: own
// permission, picker, check of the target, question, request. The target must be known before the
// check and the question, because both use it.
void TCltCorrespFolder::Combine(TCltFolder* TargetFolder, TteZuAction Actions) {
  if (Actions.Contains(zuEdit) && !IsPermitted(cltFolderCombine))
    throw ELumMessage("This folder cannot be combined with another folder.");
  if (Actions.Contains(zuGetInfo)) {
    TrCltFolderTargetRequest Request;
    Request.Caption = "Combine Folders";
    Request.Description = Format("Combine '%s' with:", {FolderName});
    Request.FolderId = FolderId;
    TargetFolder = PickFolder(Request);
  }
  // The picker above is given no IncludedTypes, so this test is what turns down a group or a
  // system folder. It rejects a null target too, and asks the target's own UpdateAction whether it
  // may be combined.
  if (Actions.Contains(zuEdit) &&
      !(TargetFolder && teZuCorrespFolders.Contains(TargetFolder->FolderType) &&
        TargetFolder->IsPermitted(cltFolderCombine)))
    throw ELumMessage("The destination folder cannot be combined with this folder.");
  if (Actions.Contains(zuConfirm)) {
    // With the setting off, or without a configuration, the merge goes ahead unasked.
    if (Configuration && Configuration->ConfirmFolderCombine().AsBoolean()) {
      // The numbered places fix which name goes where: this folder is 0 and the target, which
      // keeps existing, is 1.
      const std::string Question =
          Format("Combine name \"%0:s\" with \"%1:s\"?", {FolderName, TargetFolder->FolderName});
      // Only mrYes goes on; any other way of closing the question ends the command silently.
      if (TLumDialogService::MessageDlg(Question, mtConfirmation, {mbYes, mbNo}) != mrYes)
        throw EAbort("");
    }
    ProcessMessages();
  }
  if (!Actions.Contains(zuExecute)) return;
  // Catches a caller that passes no target and leaves out both the picker and the edit step.
  if (!TargetFolder) AssertionFailure(__LINE__);
  TBusyCursor Busy;
  TTxnAddressMergeFolders Txn;
  Txn.SourceFolderCid = GetFolderCid();
  Txn.DestinationFolderCid = TargetFolder->GetFolderCid();
  // The merge deletes this folder: its cached object may be gone when the request returns.
  ProcessOnMain(Txn);
  // No member of this object may be used from here on; the call takes the session and nothing of
  // the folder.
  ProcessAddressQueue(MainSession);
}

void TCltCorrespFolder::MoveToBulk(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderMoveToBulk);
}

// ---- Search folders ------------------------------------------------------------------------------

void TCltSearchFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  // The type splits the commands: a saved search can be deleted, removed or renamed, the current
  // one can start a new search, and any search folder can be refreshed.
  const bool bSaved = FolderType == zuSavedSearchFolder;
  switch (eAction) {
    case cltFolderDelete:
    case cltFolderRemove:
    case cltFolderRename: SetEnabled(Action, bSaved); break;
    case cltFolderNewSearch: SetEnabled(Action, FolderType == zuCurrentSearchFolder); break;
    // A new child is refused here, so a search group is created from an existing group folder of
    // the search tree, whose class permits it.
    case cltFolderMakeHot:
    case cltFolderMove:
    case cltFolderMoveInHot:
    case cltFolderNewChild: SetEnabled(Action, false); break;
    case cltFolderRefreshSearch:
    case cltFolderSetCountDisplay: SetEnabled(Action, true); break;
    default: SetHidden(Action);
  }
}

void TCltSearchFolder::NewSearch(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderNewSearch);
  if (!Actions.Contains(zuExecute)) return;
  ICltDockingManager* Manager = ShowSearchViewForCommand();
  if (!Manager) return;
  // The view may be missing even with a docking manager; then no new search is started.
  if (TCltView* Search = Manager->GetView(cltViewSearch)) {
    Search->SetFocus(cltFocusViewSearch);
    Search->NewSearch();
  }
}

// Reads the criteria stored for this folder from the catalog as XML and runs the search again with
// this folder as its target. If the read brings no data, the request is filled from an empty text.
void TCltSearchFolder::RefreshSearch(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderRefreshSearch);
  if (!Actions.Contains(zuExecute)) return;
  TTxnFolderReadDetail Read;
  Read.FolderCid = GetFolderCid();
  ProcessOnMain(Read);
  TCltSearch Runner;
  Runner.FSearchRequest->SetAsXML(Read.Data ? Read.Data->SearchCriteria : std::string());
  Runner.Execute(*this);
}

// ---- Outlook folders -----------------------------------------------------------------------------

void TCltOutlookFolder::UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) {
  switch (eAction) {
    case cltFolderJump:
    case cltFolderSetCountDisplay: SetEnabled(Action, true); break;
    case cltFolderCopy:
    case cltFolderDelete:
    case cltFolderMakeHot:
    case cltFolderMove:
    case cltFolderMoveInHot:
    case cltFolderNewChild:
    case cltFolderRename:
    case cltFolderSetNotActiveFolder: SetEnabled(Action, false); break;
    case cltFolderSearchInFolder:
      // The range relies on the order of the enumeration: a type inserted between
      // zuSyncRecycleRootFolder and zuSyncUserFolder becomes searchable without a change here.
      SetEnabled(Action, (FolderType >= zuSyncRecycleRootFolder && FolderType <= zuSyncUserFolder) ||
                             FolderType == zuSyncSpamFolder || FolderType == zuNotInActiveFolder);
      break;
    case cltFolderSetSpamFolder:
      SetEnabled(Action, FolderType == zuSyncUserFolder || FolderType == zuSyncSpamFolder ||
                             FolderType == zuNotInActiveFolder);
      break;
    default: SetHidden(Action);
  }
}

// Outlook's own folders are changed in Outlook: these refuse in their edit step.
void TCltOutlookFolder::Copy(TCltFolder*, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderCopy);
}
// UpdateAction never enables deletion here, so an edit step always throws; with zuExecute alone
// the call does nothing.
void TCltOutlookFolder::Delete(TteZuAction Actions) {
  if (Actions.Contains(zuEdit) && !IsPermitted(cltFolderDelete))
    throw ELumMessage("This folder cannot be deleted.");
}
void TCltOutlookFolder::Empty(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderEmpty);
}
// Without this override a call with zuExecute alone would reach the base version and send a
// TTxnFolderMove for an Outlook folder.
void TCltOutlookFolder::Move(TCltFolder*, TteZuAction Actions) {
  if (Actions.Contains(zuEdit) && !IsPermitted(cltFolderMove))
    throw ELumMessage("This folder cannot be moved.");
}
int32_t TCltOutlookFolder::NewChild(const std::u16string&, TteCltNewChildOptions,
                                    TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderNewChild);
  // 0 tells the caller that no folder was created.
  return 0;
}
void TCltOutlookFolder::Recycle(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderDelete);
}
void TCltOutlookFolder::Rename(const std::u16string&, TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderRename);
}

void TCltOutlookFolder::DrillDown() { Jump(teZuAllActions); }

void TCltOutlookFolder::Jump(TteZuAction Actions) {
  if (Actions.Contains(zuEdit)) Edit_IsActionPermitted(cltFolderJump);
  if (!Actions.Contains(zuExecute)) return;
  TBusyCursor Busy;
  // An unknown store is asked for as an exception, so the result is used without a null test;
  // StoreDefaultFlag asks for a null instead and has to test it.
  TMdoStore* Store = TMdoSession::Instance().FindStore(StoreId, mdoException);
  TCltOutlook::Switch(SourceFolderType, TSrvCatalogConfig::IdToHex(Store->FEntryIdString), EntryId);
}

// A message store's node starts expanded; the two methods below also give it the system folders'
// colour and a bold name in any context.
bool TCltOutlookFolder::GetIsExpandedDefault(TeZuFolderTreeContext eDisplayContext) {
  if (FolderType == zuSyncMessageStoreFolder) return true;
  return TCltFolder::GetIsExpandedDefault(eDisplayContext);
}

TCltColor TCltOutlookFolder::GetFolderNameColor(TeZuFolderTreeContext eDisplayContext) {
  if (FolderType == zuSyncMessageStoreFolder) return GetSystemFolderNameColor();
  return TCltFolder::GetFolderNameColor(eDisplayContext);
}

TFontStyles TCltOutlookFolder::GetFolderNameStyle(TeZuFolderTreeContext eDisplayContext) {
  if (FolderType == zuSyncMessageStoreFolder) return {fsBold};
  return TCltFolder::GetFolderNameStyle(eDisplayContext);
}

uint8_t TCltOutlookFolder::GetImageIndex() {
  // The catalog's own type goes first, so a spam, excluded or inactive folder shows its state even
  // if it is, say, the quick-file default.
  if (FolderType == zuSyncSpamFolder || FolderType == zuSyncExcludedFolder)
    return cltImageOutlookSpam;
  if (FolderType == zuNotInActiveFolder) return cltImageNotInActive;
  uint8_t Index = cltImageFolder;
  switch (SourceFolderType) {
    case mdoFolderRoot:
    // The root and the message stores carry no image, unless the quick-file test below puts one
    // in.
    case mdoFolderMessageStore: Index = cltImageNone; break;
    case mdoFolderDrafts: Index = cltImageDrafts; break;
    case mdoFolderInbox: Index = cltImageInbox; break;
    case mdoFolderOutbox: Index = cltImageOutbox; break;
    case mdoFolderSentItems: Index = cltImageSentItems; break;
    case mdoFolderDeletedItems: Index = cltImageDeletedItems; break;
    case mdoFolderCalendar:
    case mdoFolderContacts:
    case mdoFolderJournal:
    case mdoFolderNotes:
    case mdoFolderTasks: Index = cltImageNonMail; break;
    default: break;
  }
  // Tested last, so the mark of the default quick-file folder replaces the image chosen by the
  // Outlook kind. An unset default is ruled out first and so cannot match any folder.
  const TCltQuickFileFolder& Default = TCltQuickFile::Instance().FDefaultFolder;
  if (!Default.IsEmpty() && TCltQuickFile::CompareEntryIds(Default.FEntryIdString, EntryId))
    Index = cltImageQuickFileDefault;
  return Index;
}

// ---- Unit start-up ---------------------------------------------------------------------------------

void InitializeZuC() {
  // From here on, the folder objects that transactions create are of the client classes, with
  // their commands and display.
  SetTxnClientFolderFactory(&TCltFolder::Factory);
  // Sorted child lists follow the folder trees' order.
  TTxnFolderReadChildren::SetCompareTree(
      [](const TTxnDataFolder& A, const TTxnDataFolder& B) { return CompareTreeOf(A, B); });
  // Closing the catalog forgets the places of the history: they name its folders.
  TCltCatalog::SetNavigationClear([] { TCltNavigate::Instance().Clear(); });
  TCltDbFolderActions::SetMessageRequests(&TCltFolderMessageRequests::Instance());
  // New correspondents take their names from the logged-on session's contacts.
  AppRegisterContactReader();
  // A subject rule's category reaches the Outlook item through the item updater.
  AppRegisterCategoryWriter();
  // Each timer round carries out the due timer actions through the timer rules' request.
  SetTimerActionFactory([] { return std::unique_ptr<TTxn>(new TTxnTimerAction); });
  // The task manager yields while the store event thread files an event.
  InitializeCltMapiEvents();
  // The word index's schedule queues the online archives' synchronisation.
  InitializeCltSync();
  // The support log for the Outlook check and the error reports' keywords.
  InitializeCltSupportLog();
  // The catalog's open schedules the daily folder organisation.
  InitializeCltFolderPromote();
  // ... and the check for updates shortly after an existing catalog opens.
  InitializeCltWebTask();
  // Damage of the open catalog's database, wherever a statement first meets it, is told once.
  CltInitializeCatalogDamageWatch();
}

// Undoes InitializeZuC in reverse order, save that the contact reader goes before the category
// writer. The services end first, while the hooks they may use are still in place, and then the
// hooks are set to null. A step added to one function needs its counterpart in the other.
void FinalizeZuC() {
  CltFinalizeCatalogDamageWatch();
  FinalizeCltWebTask();
  FinalizeCltFolderPromote();
  FinalizeCltSupportLog();
  FinalizeCltSync();
  FinalizeCltMapiEvents();
  SetTimerActionFactory(nullptr);
  TAppAddress::SetContactReader(nullptr);
  TAppMessageAddress::SetCategoryWriter(nullptr);
  TCltDbFolderActions::SetMessageRequests(nullptr);
  TCltCatalog::SetNavigationClear(nullptr);
  TTxnFolderReadChildren::SetCompareTree(nullptr);
  SetTxnClientFolderFactory(nullptr);
}
