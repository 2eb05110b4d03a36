#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Lum/LumSet.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltFolderImages.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnFolder.h"

class TCltNavigateState;

// The folder commands a folder answers for (one byte each).
enum TeCltFolderAction : uint8_t {
  cltFolderNoAction,
  cltFolderCombine,
  cltFolderCopy,
  cltFolderDelete,
  cltFolderEmpty,
  cltFolderJump,
  cltFolderMakeHot,
  cltFolderMove,
  cltFolderMoveInHot,
  cltFolderMoveToCorresp,
  cltFolderMoveToBulk,
  cltFolderNewChild,
  cltFolderNewSearch,
  cltFolderPromote,
  cltFolderRemove,
  cltFolderRename,
  cltFolderRefreshSearch,
  cltFolderResetActiveMail,
  cltFolderResetCorrespActiveMail,
  cltFolderResetBulkActiveMail,
  cltFolderSearchInFolder,
  cltFolderSetAutoCleanup,
  cltFolderSetAutoCreate,
  cltFolderSetCountDisplay,
  cltFolderSetNotPending,
  cltFolderSetSpamFolder,
  cltFolderSetNotActiveFolder,
  cltFolderNewMessageTo,
  cltFolderOpenContact,
};
inline constexpr int C_CltFolderActionCount = 29;

// A command as a folder answers for it: offered (Enabled), shown greyed (Visible, not
// Enabled) or hidden (neither). The caller prepares it (Enabled false; Visible true for a
// command that is to be shown) and UpdateAction changes what the folder's kind says.
struct TCltActionState {
  bool Enabled = false;
  bool Visible = true;
};

// Options of a new child folder.
enum TeCltNewChildOption : uint8_t { cltNewChildNoGroupFolder };
using TteCltNewChildOptions = TLumSet<TeCltNewChildOption, 1>;

// Colours as the platform's TColor: 0x00BBGGRR, or a system colour (high byte 0xFF).
using TCltColor = uint32_t;
inline constexpr TCltColor clWindowText = 0xFF000008;
inline constexpr TCltColor clHotLight = 0xFF00001A;
inline constexpr TCltColor clGreen = 0x00008000;
inline constexpr TCltColor clBlue = 0x00FF0000;

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TLumSet<TFontStyle, 4>;

// A drop onto a folder (the drop rules of the kinds are the folder drop menu's part); Effect
// 1 copy, 2 move, 0 none.
struct TrCltFolderDrop {
  void* Target = nullptr;
  void* Source = nullptr;
  uint32_t Shift = 0;
  int32_t Mode = 0;
  int32_t Effect = 0;
  bool Accept = false;
};

// The folder picker's question (the target-folder dialog).
struct TrCltFolderTargetRequest {
  std::string Caption;
  std::string Description;
  int32_t FolderId = 0;
  uint32_t UserView = 0;
  TteCltNewChildOptions NewChildOptions;
  TteZuFolderType IncludedTypes;
  TteZuFolderType ExcludedTypes;
};

// The new-correspondent dialog: what it is opened with and what the user entered.
struct TrCltNewCorrespRequest {
  std::string DefaultCaption;  // caption of the default radio button
  TeZuFolderType FolderType = zuCorrespFolder;
  bool DisplayFolderName = false;
  bool DisplayOriginalName = false;
  bool HideGroupInfo = false;
};
struct TrCltNewCorrespAnswer {
  bool GroupFolder = false;  // the group radio button was chosen
  std::u16string Name;       // the group's name
  std::u16string FirstName, MiddleName, LastName, OrganizationName;
  TeZuSummaryNameDisplay NameDisplay = zuSummaryDisplayFolderName;
};

class TCltFolder;

// What the folder orders compare of one folder, worked out once for a sort: the collation keys
// (case ignored) of its name and sort prefix and its store's default flag. A sort of 50,000
// siblings compares each some 16 times, and collating both names afresh at every comparison
// held the window's thread for most of a second.
struct TrCltFolderSortKey {
  const TCltFolder* Folder = nullptr;
  std::string NameKey, PrefixKey;
  int StoreFlag = -1;  // the store's default flag (0 or 1); -1: no store, or not found
  int32_t InboxHotSort = 0;
  bool bCollated = false;  // both keys made; else the names are collated at each comparison
};

// The client's folder object: the catalog folder as the views, commands and property pages see
// it. Its class, chosen by Factory from the folder type, answers every question about the
// folder (permitted commands and their captions, what each command does, picture, colours,
// counts, property page), so no caller tests folder types for them. Main thread only; the
// changing operations run their requests on MainSession with immediate events, so the folder
// cache has seen the change when they return.
//
// Every operation takes the steps it is to run (zuEdit checks, zuGetInfo asks for what the
// caller did not give, zuConfirm asks for confirmation, zuExecute does the work). A cancelled
// dialog or a declined confirmation ends the operation with EAbort (the silent abort: the
// top-level handler shows nothing) before anything has changed.
class TCltFolder : public TTxnDataFolder {
 public:
  TCltFolder();
  ~TCltFolder() override;

  // ---- The subsystem's dialogs, registered by the windows ----
  // Each answers as a user who cancels while none is registered (command mode, engine tests).
  // The folder picker: the chosen folder (owned by the folder cache), nullptr when cancelled.
  using TfFolderTargetDialog = std::function<TCltFolder*(const TrCltFolderTargetRequest&)>;
  static void SetFolderTargetDialog(TfFolderTargetDialog Dialog);
  // Asks the registered picker; nullptr when cancelled or none is registered.
  static TCltFolder* AskFolderTarget(const TrCltFolderTargetRequest& Request);
  // The enter-name dialog: the entered name; empty when cancelled.
  using TfEnterNameDialog = std::function<std::u16string(const std::string& Caption)>;
  static void SetEnterNameDialog(TfEnterNameDialog Dialog);
  // The new-correspondent dialog: true for OK with the answer filled.
  using TfNewCorrespDialog =
      std::function<bool(const TrCltNewCorrespRequest&, TrCltNewCorrespAnswer&)>;
  static void SetNewCorrespDialog(TfNewCorrespDialog Dialog);
  // The folder properties dialog on a folder.
  static void SetPropertiesDialog(std::function<void(TCltFolder&)> Dialog);
  // The hourglass cursor on (true) and off; none: nothing to show.
  static void SetBusyCursor(std::function<void(bool bBusy)> Busy);
  // The application's pending window messages, run once; none: the main-thread queue.
  static void SetProcessMessages(std::function<void()> Process);
  // The picture of an attachment extension in the folder image list (the image form adds the
  // desktop's icon once per extension). None: the generic attachment picture.
  static void SetAttachmentImageQuery(std::function<int(const std::string& Extension)> Query);

  // The new object of the class for the folder type.
  static std::unique_ptr<TTxnDataFolder> Factory(TeZuFolderType eFolderType);

  // ---- The virtual operations ----
  virtual void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction);
  virtual std::string GetActionText(TeCltFolderAction eAction);
  virtual void Combine(TCltFolder* TargetFolder, TteZuAction Actions);
  virtual void Copy(TCltFolder* TargetFolder, TteZuAction Actions);
  virtual void Delete(TteZuAction Actions);
  virtual void DrillDown();
  virtual void Empty(TteZuAction Actions);
  virtual void Jump(TteZuAction Actions);
  virtual void MakeHot(bool bIsHot, TteZuAction Actions);
  virtual void Move(TCltFolder* TargetFolder, TteZuAction Actions);
  virtual void MoveInHot(TCltFolder* TargetFolder, TteZuAction Actions);
  virtual void MoveToCorresp(TteZuAction Actions);
  virtual void MoveToBulk(TteZuAction Actions);
  virtual int32_t NewChild(const std::u16string& swFolderName, TteCltNewChildOptions teOptions,
                           TteZuAction Actions);
  virtual void NewSearch(TteZuAction Actions);
  virtual void Promote(TeZuPromotionState ePromotionState, TteZuAction Actions);
  virtual void Recycle(TteZuAction Actions);
  virtual void RefreshSearch(TteZuAction Actions);
  virtual void Remove(TteZuAction Actions);
  virtual void Rename(const std::u16string& swFolderName, TteZuAction Actions);
  virtual void ResetActiveMail(bool bResetCorresp, bool bResetBulk, TteZuAction Actions);
  virtual void SearchInFolder(TteZuAction Actions);
  virtual void SetAutoCleanup(TeZuAutoCleanup eAutoCleanup, int32_t iAutoCleanupDays,
                              TteZuAction Actions);
  virtual void SetAutoCreate(TteZuAutoCreate teAutoCreate, TteZuAction Actions);
  virtual void SetCountDisplay(TeZuCountDisplay eCountDisplay, TteZuAction Actions);
  virtual void SetNotPending(TteZuAction Actions);
  virtual void SetSpamFolder(bool bIsSpamFolder, TteZuAction Actions);
  virtual bool DragAllowed(void* Source);
  virtual void DragOver(TrCltFolderDrop& Drop);
  virtual void DragDrop(TrCltFolderDrop& Drop);
  virtual bool GetIsExpandedDefault(TeZuFolderTreeContext eDisplayContext);
  virtual TCltColor GetFolderNameColor(TeZuFolderTreeContext eDisplayContext);
  virtual TFontStyles GetFolderNameStyle(TeZuFolderTreeContext eDisplayContext);
  virtual uint8_t GetImageIndex();
  virtual uint8_t GetOverlayIndex(int32_t iUserView);
  // The frame class of the folder's property page, by name.
  virtual std::string GetPropertyEditor();
  virtual int32_t GetTotalCount(const TteZuMailClass& teMailClass);
  virtual int32_t GetUnreadCount(const TteZuMailClass& teMailClass);
  virtual std::u16string GetUnreadCountText(const TteZuMailClass& teMailClass);
  virtual TCltColor GetUnreadCountColor();
  virtual std::string GetTypeName();

  // ---- Plain operations ----
  bool IsPermitted(TeCltFolderAction eAction);
  // Returns when permitted, else Error_ActionNotPermitted.
  void Edit_IsActionPermitted(TeCltFolderAction eAction);
  // Shows "The requested action is not permitted for this folder" and aborts silently.
  [[noreturn]] static void Error_ActionNotPermitted();
  // Runs the action's operation with all steps (the property pages' links).
  void ExecuteAction(TeCltFolderAction eAction);

  // Negative when this folder sorts first.
  int CompareAlpha(const TTxnDataFolder& Folder) const;
  int CompareDate(const TTxnDataFolder& Folder) const;
  int CompareTree(const TTxnDataFolder& Folder) const;
  // This folder's key for a sort in the order. Keys compare (CompareSortKeys) exactly as
  // CompareTree, CompareAlpha and CompareDate compare the folders they were made of, while
  // nothing that those read changes.
  TrCltFolderSortKey MakeSortKey(TeZuFolderSort eFolderSort) const;
  static int CompareSortKeys(TeZuFolderSort eFolderSort, const TrCltFolderSortKey& A,
                             const TrCltFolderSortKey& B);
  // The folder tree sets these while it loads: the Inbox's folder id and whether the hot tree
  // is the active view (they decide where a hot Inbox sorts).
  static int32_t iInboxFolderId;
  static bool bActiveInHot;

  TeCltContentId GetViewId() const;
  std::string GetViewName() const;
  int32_t OutlookFolderType() const;
  int32_t OutlookItemType() const;
  std::string OutlookItemTypeAsString() const;
  static TCltColor GetSystemFolderNameColor() { return clHotLight; }

  // Folder creation below this folder; each returns the new folder id (0: none created).
  int32_t CreateNewChildInCatalog(const std::u16string& swFolderName, TeZuFolderType eFolderType,
                                  TeAppDuplicateHandling eDuplicateHandling,
                                  const TteZuFolderType& teDuplicateTypes);
  int32_t CreateNewGroup(TeZuFolderType eFolderType);
  int32_t CreateNewCorrespBulk(const std::string& sDefaultCaption, TeZuFolderType eFolderType,
                               TeZuFolderType eGroupFolderType, TteCltNewChildOptions teOptions);
  int32_t CreateNewCorresp(TteCltNewChildOptions teOptions);
  // Never permitted in this program.
  void SetNotInActiveFolder(bool bIsNotInActiveFolder, TteZuAction Actions);

  // The place last seen in this folder, made on first use.
  TCltNavigateState& GetNavigateState();

  std::unique_ptr<TCltNavigateState> FNavigateState;

 protected:
  // Both of the action's answers at once: hidden, greyed or offered.
  static void SetHidden(TCltActionState& Action);
  static void SetEnabled(TCltActionState& Action, bool bEnabled);
};

// Every step of an operation.
extern const TteZuAction teZuAllActions;

class TCltGroupFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  void Recycle(TteZuAction Actions) override;
  uint8_t GetImageIndex() override { return cltImageGroup; }
  std::string GetPropertyEditor() override { return "TFrameBasicFolder"; }
  std::string GetTypeName() override { return "Group"; }
};

class TCltSystemFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  bool GetIsExpandedDefault(TeZuFolderTreeContext eDisplayContext) override;
  TCltColor GetFolderNameColor(TeZuFolderTreeContext) override { return GetSystemFolderNameColor(); }
  TFontStyles GetFolderNameStyle(TeZuFolderTreeContext) override { return {fsBold}; }
  uint8_t GetImageIndex() override { return cltImageNone; }
  std::string GetPropertyEditor() override;
  std::string GetTypeName() override { return "Top-level"; }
};

// The kinds below hold folders that no view of this program shows: they offer no command.
class TCltStatusFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  void ResetActiveMail(bool bResetCorresp, bool bResetBulk, TteZuAction Actions) override;
  uint8_t GetImageIndex() override;
  std::string GetPropertyEditor() override { return "TFrameStandardFolder"; }
  std::string GetTypeName() override { return "Status"; }
};

class TCltToDoFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  uint8_t GetImageIndex() override { return cltImageToDo; }
  // The folder tree's and the message-location list's pictures of the do-later folders.
  uint8_t GetImageIndexDoLater() { return cltImageDoLater; }
  uint8_t GetImageIndexDoLaterFinished() { return cltImageDoLaterFinished; }
  std::string GetPropertyEditor() override { return "TFrameStandardFolder"; }
  std::string GetTypeName() override { return "Status"; }
};

class TCltCorrespFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  // Merges this correspondent into another: its addresses and messages go to the target.
  void Combine(TCltFolder* TargetFolder, TteZuAction Actions) override;
  void MoveToBulk(TteZuAction Actions) override;
  TCltColor GetFolderNameColor(TeZuFolderTreeContext eDisplayContext) override {
    return TCltFolder::GetFolderNameColor(eDisplayContext);
  }
  uint8_t GetImageIndex() override { return cltImageCorresp; }
  std::string GetPropertyEditor() override { return "TFrameCorrespFolder"; }
  std::string GetTypeName() override { return "Correspondent"; }
};

class TCltBulkFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  void Combine(TCltFolder* TargetFolder, TteZuAction Actions) override;
  void MoveToCorresp(TteZuAction Actions) override;
  uint8_t GetImageIndex() override;
  std::string GetPropertyEditor() override { return "TFrameCorrespFolder"; }
  std::string GetTypeName() override { return "Bulk Mail"; }
};

class TCltDateFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  uint8_t GetImageIndex() override { return cltImageDate; }
  std::string GetPropertyEditor() override { return "TFrameStandardFolder"; }
  std::string GetTypeName() override { return "Date"; }
};

class TCltAttachFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  uint8_t GetImageIndex() override;
  std::string GetPropertyEditor() override { return "TFrameStandardFolder"; }
  std::string GetTypeName() override { return "Attachment"; }
};

class TCltCategoryFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  void Combine(TCltFolder* TargetFolder, TteZuAction Actions) override;
  void Move(TCltFolder* TargetFolder, TteZuAction Actions) override;
  void Remove(TteZuAction Actions) override;
  void Rename(const std::u16string& swFolderName, TteZuAction Actions) override;
  uint8_t GetImageIndex() override;
  std::string GetPropertyEditor() override { return "TFrameStandardFolder"; }
  std::string GetTypeName() override { return "Category"; }
};

class TCltSearchFolder : public TCltFolder {
 public:
  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  void NewSearch(TteZuAction Actions) override;
  void RefreshSearch(TteZuAction Actions) override;
  uint8_t GetImageIndex() override { return cltImageSearch; }
  std::string GetPropertyEditor() override { return "TFrameStandardFolder"; }
  std::string GetTypeName() override { return "Search"; }
};

// A folder that mirrors an Outlook folder.
class TCltOutlookFolder : public TCltFolder, public ITxnOutlookFolder {
 public:
  void SetHasChildren(bool bHasChildren) override { FHasChildren = bHasChildren; }
  bool HasChildren() const { return FHasChildren; }

  void UpdateAction(TCltActionState& Action, TeCltFolderAction eAction) override;
  void Copy(TCltFolder* TargetFolder, TteZuAction Actions) override;
  void Delete(TteZuAction Actions) override;
  // Opening an Outlook folder's properties shows the folder in Outlook instead.
  void DrillDown() override;
  void Empty(TteZuAction Actions) override;
  // Asks Outlook to show the folder.
  void Jump(TteZuAction Actions) override;
  void Move(TCltFolder* TargetFolder, TteZuAction Actions) override;
  int32_t NewChild(const std::u16string& swFolderName, TteCltNewChildOptions teOptions,
                   TteZuAction Actions) override;
  void Recycle(TteZuAction Actions) override;
  void Rename(const std::u16string& swFolderName, TteZuAction Actions) override;
  bool GetIsExpandedDefault(TeZuFolderTreeContext eDisplayContext) override;
  TCltColor GetFolderNameColor(TeZuFolderTreeContext eDisplayContext) override;
  TFontStyles GetFolderNameStyle(TeZuFolderTreeContext eDisplayContext) override;
  uint8_t GetImageIndex() override;
  std::string GetPropertyEditor() override { return "TFrameOutlookFolder"; }
  std::string GetTypeName() override { return "Outlook"; }

  bool FHasChildren = false;
  bool IsSynchronized = false;  // set by a full synchronisation for every folder it met
};
