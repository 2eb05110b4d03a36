#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"

class TMdoStore;
class TMdoUpdater;

// Undo or redo refused for one item of a batch.
MDO_DECLARE_NAMED_ERROR(EMdoCannotUndo);

enum TeMdoItemStatus : uint8_t {
  mdoItemNoStatus,
  mdoItemNotFound,
  mdoItemNotChanged,
  mdoItemChanged,
  mdoItemCopied,
  mdoItemMoved,
  mdoItemDeleted,
  mdoItemReadError,
  mdoItemWriteError,
};
// mdoCanUndo: the updater becomes the undoable action; mdoCannotUndo: it becomes the last
// action, which cannot be undone; mdoIgnoreUndo: the undo stack does not see it.
enum TeMdoCanUndo : uint8_t { mdoCanUndo, mdoCannotUndo, mdoIgnoreUndo };
enum TeMdoUpdateAction : uint8_t { mdoUpdateProcess, mdoUpdateUndo, mdoUpdateRedo };

// What the item updater remembers of an item for undo and redo.
class TMdoUpdaterOrigValues {
 public:
  virtual ~TMdoUpdaterOrigValues() = default;
};

// One object of a batch.
class TMdoUpdaterItem {
 public:
  TMdoUpdaterItem(TMdoUpdater* Owner, TMdoStore* Store, const std::string& EntryId, const std::string& ParentEntryId);
  // Releases the opened object.
  void Close();
  void Restart();
  IMessage* GetMessageInterface();
  IMAPIFolder* GetFolderInterface();
  void SimulateModifyEvent();
  void SimulateDeleteEvent();

  TMdoUpdater* FOwner;
  TMdoStore* FStore;  // borrowed
  std::string FEntryIdString;
  std::string FParentEntryIdString;
  std::string FOrigEntryIdString;
  TeMdoItemStatus FStatus = mdoItemNoStatus;
  HRESULT FErrorResult = S_OK;
  bool FUndoNeedsNewEntryId = false;
  bool FCannotUndoMultiStore = false;
  std::shared_ptr<IMAPIProp> FMapiObject;
  std::unique_ptr<TMdoUpdaterOrigValues> FOrigValues;
  bool FNotUnSnooze = false;

 private:
  friend class TMdoUpdater;
  void HandleReadError(HRESULT Result, IMAPIProp* Source);
  void HandleWriteError(HRESULT Result, IMAPIProp* Source);
};

struct TMdoCachedFolder {
  TMdoStore* FStore = nullptr;
  std::string FEntryIdString;
  std::shared_ptr<IMAPIFolder> FFolder;
};

// Every change the program makes to items or folders of the stores runs as an updater: a batch
// of objects opened, read, changed and saved one by one, with per-item hooks supplied by a
// subclass, error collection over the batch with one retry for transient errors, and one level
// of undo and redo through the process-wide TMdoUndoStack. Reference counted: the creator and
// the undo stack each hold one.
class TMdoUpdater {
 public:
  // Pushes the new updater on the undo stack (unless mdoIgnoreUndo); the creator ends with
  // Release.
  TMdoUpdater(const std::string& Description, TeMdoCanUndo CanUndo, uint32_t ItemObjectType);
  virtual ~TMdoUpdater();
  TMdoUpdater(const TMdoUpdater&) = delete;
  TMdoUpdater& operator=(const TMdoUpdater&) = delete;

  void AddRef();
  void Release();

  // By catalog store id; raises "Message store not found" for an unknown id.
  void AddItem(uint32_t StoreId, const std::string& EntryId, const std::string& ParentEntryId);
  void AddItem(TMdoStore* Store, const std::string& EntryId, const std::string& ParentEntryId);
  int GetItemCount() const { return static_cast<int>(FItemList.size()); }
  TMdoUpdaterItem* GetItem(int Index) const { return FItemList[Index].get(); }

  void Process();
  void Undo();
  void Redo();
  bool GetCanUndo() const { return FCanUndo == mdoCanUndo && !FIsUndone; }
  bool GetCanRedo() const { return FCanUndo == mdoCanUndo && FIsUndone; }
  TeMdoCanUndo GetUndoMode() const { return FCanUndo; }
  const std::string& GetDescription() const { return FDescription; }

  // For the hooks. Positions are 1-based.
  uint32_t AddReadProp(ULONG Tag);
  const SPropValue& GetProp(uint32_t Id) const;
  SPropValue& AddWriteProp(ULONG Tag);
  uint32_t AddDeleteProp(ULONG Tag);

  void SetDestFolder(uint32_t StoreId, const std::string& EntryId);
  TMdoStore* GetDestStore() const { return FDestStore; }
  const std::shared_ptr<IMAPIFolder>& GetDestFolder() const { return FDestFolder; }
  const std::string& GetDestEntryId() const { return FDestEntryIdString; }
  std::shared_ptr<IMAPIFolder> GetCachedFolder(TMdoStore* Store, const std::string& EntryId);
  std::shared_ptr<IMAPIFolder> GetParentFolder(TMdoUpdaterItem* Item);
  std::shared_ptr<IMAPIFolder> GetDeletedItemsFolder(TMdoUpdaterItem* Item);

  void ChangeEntryIdsAfterMove(const std::string& OldEntryId, const std::string& NewEntryId);
  bool IsEntryIdObsolete(const std::string& EntryId) const;
  void Close();

  TeMdoUpdateAction FUpdateAction = mdoUpdateProcess;
  int32_t FUnSnoozeId = 0;

 protected:
  virtual void BeforeRead(TMdoUpdaterItem* Item);
  virtual void AfterRead(TMdoUpdaterItem* Item);
  virtual void AfterWrite(TMdoUpdaterItem* Item);
  // For a subclass whose changes turn out not to be undoable (a store that deletes instead of
  // recycling): Undo is then disabled rather than failing later.
  void SetCannotUndo();

  std::vector<std::unique_ptr<TMdoUpdaterItem>> FItemList;
  std::vector<std::unique_ptr<TMdoCachedFolder>> FFolderCache;
  bool FIsUndone = false;
  TeMdoCanUndo FCanUndo;
  std::string FDescription;
  uint32_t FItemObjectType;
  TMdoStore* FDestStore = nullptr;
  std::shared_ptr<IMAPIFolder> FDestFolder;
  std::string FDestEntryIdString;
  int32_t FErrorCount = 0;
  std::optional<EMdoNamedError> FFirstException;
  SPropTagArray FReadPropTags;
  std::vector<SPropValue> FReadProps;
  std::vector<SPropValue> FWriteProps;
  SPropTagArray FDeletePropTags;

 private:
  friend class TMdoUpdaterItem;
  void RunItem(TMdoUpdaterItem* Item);
  std::mutex FRefMutex;
  int32_t FRefCount = 0;
};

// The process-wide undo stack: one level, the last undoable updater.
class TMdoUndoStack {
 public:
  static TMdoUndoStack& Instance();
  static void FreeSingleton();

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  void Clear();
  void Push(TMdoUpdater* Updater);
  void PushCannotUndo();
  bool GetCanUndo();
  bool GetCanRedo();
  std::string GetUndoRedoDescription();
  void Undo();
  void Redo();
  void ChangeEntryIdsAfterMove(const std::string& OldEntryId, const std::string& NewEntryId);
  bool IsEntryIdObsolete(const std::string& EntryId);
  // Whether the mail client's offline-store events are broken (from its configuration); undo
  // of an Exchange move explains itself by it.
  static void SetBrokenOstEvents(bool Value);
  static bool BrokenOstEvents();

  ~TMdoUndoStack();

 private:
  TMdoUndoStack() = default;
  // The last updater with a reference taken for the caller (nullptr when none): another
  // thread's Push may release the stack's own reference meanwhile.
  TMdoUpdater* TakeLast();
  std::recursive_mutex FLock;
  std::deque<TMdoUpdater*> FBackStack, FForwardStack;
  TMdoUpdater* FLastUpdater = nullptr;
};

// Renames folders and gives stores their GUID.
class TMdoFolderUpdater : public TMdoUpdater {
 public:
  TMdoFolderUpdater(const std::string& Description, TeMdoCanUndo CanUndo);
  void SetName(const std::u16string& Name);
  void SetStoreGuid(const GUID& Guid);

 protected:
  void BeforeRead(TMdoUpdaterItem* Item) override;
  void AfterRead(TMdoUpdaterItem* Item) override;

 private:
  bool FSetName = false;
  std::u16string FName;
  std::string FNameA;
  uint32_t FNamePropId = 0;
  bool FSetStoreGuid = false;
  GUID FStoreGuid;
  uint32_t FStoreGuidPropId = 0;
};

// The texts of the batch rules.
extern const char* const C_MdoPartialSuccessText;
