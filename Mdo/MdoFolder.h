#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoNamedProps.h"
#include "Mdo/MdoStore.h"

class TMdoSummaries;

// One folder of a store (or the profile, or a store's top): a node of a tree built on demand.
class TMdoFolder : public TMdoAbstractFolder {
 public:
  // The profile root: its children are the active stores.
  TMdoFolder();
  // A store's top (its IPM subtree).
  TMdoFolder(TMdoFolder* Parent, TMdoStore* Store);
  // A child from one hierarchy-table row (opens the folder).
  TMdoFolder(TMdoFolder* Parent, const std::vector<SPropValue>& Props);
  // An opened MAPI folder.
  TMdoFolder(TMdoStore* Store, std::shared_ptr<IMAPIFolder> MapiFolder);
  ~TMdoFolder() override;
  TMdoFolder(const TMdoFolder&) = delete;
  TMdoFolder& operator=(const TMdoFolder&) = delete;

  // Opens a folder by entry id and reads its columns; the caller owns it. Raises by the read
  // error mapping (EMdoNotFound F01 when the folder does not exist).
  static TMdoFolder* Read(TMdoStore* Store, const std::string& EntryId, TteMdoReadFlags ReadFlags);

  TMdoFolder* FirstChild();
  TMdoFolder* NextSibling();
  std::u16string GetName();
  std::string GetNameA();
  std::u16string GetFolderPath(const std::u16string& Delimiter, bool IncludeStoreRoot);
  std::unique_ptr<TMdoSummaries> CreateSummaries();
  void OpenMapiFolder();
  void Move(TMdoStore* TargetStore, const std::string& TargetEntryId);
  void Copy(TMdoStore* TargetStore, const std::string& TargetEntryId);
  void Recycle();
  void Delete();
  void Empty();
  std::string NewChild(const std::string& FolderName, bool GenerateUniqueName);
  void SetResolveMethod(int32_t Value);
  const SPropTagArray& GetPropTags();
  const SSortOrderSet& GetSortOrderSet();

  // Whether Outlook reports a connected Exchange connection (asked through the automation
  // thread); without an answer a "Server Failures" folder that cannot be opened is skipped.
  static void SetExchangeConnectedQuery(std::function<bool()> Query);

  int32_t FResolveMethod = 0;
  std::u16string FName;
  std::string FNameA;
  TMdoStore* FStore = nullptr;
  TrMdoEntryId FEntryId;
  std::string FEntryIdString;
  TrMdoEntryId FParentEntryId;
  std::string FParentEntryIdString;
  GUID FStoreGuid;
  std::string FContainerClass;
  TeMdoFolderType FFolderType = mdoFolderNotSpecified;
  bool FIsSpecialFolder = false;
  bool FHasChildren = false;
  std::unique_ptr<std::vector<std::unique_ptr<TMdoFolder>>> FChildList;
  int32_t FChildIndex = 0;
  uint32_t FContentCount = 0;
  TMdoFolder* FParent = nullptr;
  bool FCanModify = false;
  bool FCanDelete = false;
  void* FUserPointer = nullptr;
  std::shared_ptr<IMAPIFolder> FMapiFolder;

 private:
  void InitStoreTop(TMdoStore* Store);
  void InterpretProps(const std::vector<SPropValue>& Props, bool TakeParent);
  void ListChildren();
  void InternalMoveOrCopy(TMdoStore* TargetStore, const std::string& TargetEntryId, bool IsMove);
  [[noreturn]] void HandleReadError(HRESULT Result, TMdoErrorSource Source);
};

// A tree of folders (of one store, or of the profile) and a walk over it.
class TMdoFolders {
 public:
  explicit TMdoFolders(TMdoStore* Store);
  TMdoFolders();
  using TfMdoFoldersIterate = std::function<void(TMdoFolder* Folder, void* Reference)>;
  // The root, then every folder depth first (each child, then its subtree).
  void Iterate(const TfMdoFoldersIterate& Callback, void* Reference);
  TMdoFolder* Root() const { return FRootFolder.get(); }

 private:
  std::unique_ptr<TMdoFolder> FRootFolder;
};
