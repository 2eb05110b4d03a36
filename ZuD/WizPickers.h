#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TMdoSession;
class TMdoStore;
class TMdoFolder;
class TMdoFolders;
class TSrvCatalogConfig;
class TSrvStoreConfig;

// The rules of the store and folder pickers, which turn the user's choice of message stores
// and folders into the catalog configuration. The frames (FrameSelectStores,
// FrameSelectFolders) only show these rows and forward the user's clicks, so every rule here
// runs without a display. Refusals are told through the dialog service.

// ---- Store picker -----------------------------------------------------------------------

class TWizStorePicker {
 public:
  struct TRow {
    TMdoStore* Store = nullptr;  // lent: the session owns its stores
    bool bChecked = false;
    bool bVisible = true;
  };

  // Works on the given session (the session singleton when none).
  explicit TWizStorePicker(TMdoSession* Session = nullptr);

  // Fills the rows from the session: the default store(s) first, then every other store; a
  // store the program does not support gets a hidden row; a supported, available store that
  // is neither a delegate mailbox nor an online archive is checked at once. Answers whether
  // the profile holds an online archive store.
  bool LoadSessionStores();
  // Checks exactly the rows whose store is enabled in the configuration.
  void ApplyPrevConfig(TSrvCatalogConfig* Config);
  // The user checks a row: refused (false) when it would put a delegate mailbox beside
  // another mailbox (told in an information box); an unavailable store raises ELumMessage
  // "The message store is not available." with its open error; otherwise the store is
  // opened and the row checked. Any exception leaves the row unchecked.
  bool CheckRow(int32_t Index);
  void UncheckRow(int32_t Index) { FRows.at(size_t(Index)).bChecked = false; }
  // The stores of the checked rows in row order; with bConfirm each checked online archive
  // store is confirmed first (Cancel unchecks it and leaves it out).
  std::vector<TMdoStore*> GetSelectedStores(bool bConfirm);
  // The store of the first checked delegate mailbox, or none.
  TMdoStore* GetSelectedDelegateMailbox() const;
  // Writes the choice into the configuration: checked stores enabled (new ones take the
  // first free store id, which the MAPI store takes over), unchecked and vanished ones
  // marked for removal. FChangedStores lists what the caller must synchronise.
  void UpdateCatalogConfig(TSrvCatalogConfig& Config);

  int32_t RowCount() const { return static_cast<int32_t>(FRows.size()); }
  const TRow& Row(int32_t Index) const { return FRows.at(size_t(Index)); }

  std::vector<TRow> FRows;
  // Not owned: the configuration's store entries newly added, enabled again or marked for
  // removal by UpdateCatalogConfig (never cleared between calls).
  std::vector<TSrvStoreConfig*> FChangedStores;

 private:
  TMdoSession* FSession;
};

// ---- Folder pickers -----------------------------------------------------------------------

// Which per-store folder list of the configuration a folder picker edits.
enum TFolderTypeSelect : uint8_t {
  ftsSpamFolder = 0,
  ftsNotInActiveFolder = 1,
  ftsSentFolder = 2,
  ftsAllItemsFolder = 3,
};

struct TWizFolderNode {
  TMdoStore* Store = nullptr;
  TMdoFolder* Folder = nullptr;  // the store's root folder on a store row
  bool bStoreRow = false;
  bool bHasCheckBox = false;
  bool bChecked = false;
  bool bVisible = false;
  bool bExpanded = false;
  TWizFolderNode* Parent = nullptr;
  std::vector<std::unique_ptr<TWizFolderNode>> Children;
};

class TWizFolderPicker {
 public:
  // The spam picker, the sent-items picker (IMAP stores only, rows expanded) and the
  // "All Mail" picker (likewise).
  explicit TWizFolderPicker(TFolderTypeSelect Select, TMdoSession* Session = nullptr);
  ~TWizFolderPicker();
  TWizFolderPicker(const TWizFolderPicker&) = delete;
  TWizFolderPicker& operator=(const TWizFolderPicker&) = delete;

  // One hidden row without a check box for every store of the session.
  void Initialize();
  // Shows the folders of the given stores (the spam picker: all of them; the others: the
  // open IMAP stores only), opening a store and loading its folders the first time; other
  // store rows are hidden. FHasIMAP tells whether a given store is an open IMAP store.
  void ShowSelectedStores(const std::vector<TMdoStore*>& Stores);
  // Unchecks every row and checks the folders the configuration lists for their store;
  // nothing without a configuration.
  void ApplyPrevConfig(TSrvCatalogConfig* Config);
  // Replaces the edited list of every visible store row's entry by its checked folders.
  void UpdateCatalogConfig(TSrvCatalogConfig& Config);
  // The user checks a folder row: only a plain mail folder may be (else an information box
  // "Special folders, such as the Inbox, cannot be excluded." and false).
  bool CheckNode(TWizFolderNode& Node);
  void ExpandAll();

  // Whether a folder name is checked by default in the spam picker (junk, synchronisation
  // problems and hidden service folders, in the languages Outlook names them).
  static bool IsDefaultSpamName(const std::u16string& Name);

  TFolderTypeSelect FFolderSelect;
  bool FHasIMAP = false;
  std::vector<std::unique_ptr<TWizFolderNode>> FStoreRows;

 private:
  void LoadStoreFolders(TWizFolderNode& StoreRow);
  void AddChildren(TWizFolderNode& Parent, TMdoFolder* Folder);

  TMdoSession* FSession;
  // The folder trees, one per store shown once (owned).
  std::map<TMdoStore*, std::unique_ptr<TMdoFolders>> FFolders;
};
