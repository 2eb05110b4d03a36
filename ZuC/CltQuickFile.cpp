/*
 * Remembers folders as a store id and entry id rather than a pointer: a default, a
 * most-recent-first list and a separate do-later default. Resolve turns such a record into a
 * TCltFolder when one is needed and caches its folder id, or blanks the record when the lookup
 * fails. The default and the list share one XML document, the do-later folder has its own, and
 * loading replaces the folders held. Lookup and id comparison go through two replaceable hooks
 * guarded by GHookLock.
 */
#include "ZuC/CltQuickFile.h"

#include <pugixml.hpp>

#include <mutex>
#include <sstream>

#include "Lum/LumText.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Txn/TxnFolder.h"

namespace {

TCltQuickFile* GInstance = nullptr;
std::mutex GHookLock;
std::function<bool(const std::string&, const std::string&)> GComparer;
std::function<TCltFolder*(uint32_t, const std::string&)> GFinder;

bool IsTrueText(const std::string& sText) {
  return sText == "1" || LumCompareTextAscii(sText, "true") == 0;
}

// The cached folder id is not written, so a loaded record starts with FFolderId 0 and its first
// Resolve searches by entry id.
void WriteFolder(pugi::xml_node Parent, const TCltQuickFileFolder& Folder) {
  pugi::xml_node Node = Parent.append_child("folder");
  Node.append_child("store").text().set(std::to_string(Folder.FStoreId).c_str());
  Node.append_child("entryid").text().set(TSrvCatalogConfig::IdToHex(Folder.FEntryIdString).c_str());
}

void ReadFolder(pugi::xml_node Node, TCltQuickFileFolder& Folder) {
  // Clearing first lets the elements come in either order or be missing without old values showing
  // through.
  Folder.Clear(false);
  for (pugi::xml_node Child : Node.children()) {
    const std::string Name = Child.name();
    if (Name == "store") {
      Folder.FStoreId = uint32_t(std::strtoul(Child.child_value(), nullptr, 10));
    } else if (Name == "entryid") {
      try {
        Folder.SetEntryId(TSrvCatalogConfig::HexToId(Child.child_value()));
      } catch (...) {
        // A hex id that does not convert costs only this record its entry id; the rest of the
        // document still loads.
        Folder.SetEntryId({});
      }
    }
  }
}

std::string SaveDocument(const pugi::xml_document& Doc) {
  std::ostringstream Out;
  Doc.save(Out, "", pugi::format_raw, pugi::encoding_utf8);
  return Out.str();
}

// The returned node is a handle into Doc, so Doc must outlive it; the same holds for
// ParseDocument.
pugi::xml_node NewDocument(pugi::xml_document& Doc, const char* sRoot) {
  pugi::xml_node Declaration = Doc.append_child(pugi::node_declaration);
  Declaration.append_attribute("version") = "1.0";
  return Doc.append_child(sRoot);
}

// The document element of the text, or an empty node when the text does not parse.
pugi::xml_node ParseDocument(pugi::xml_document& Doc, const std::string& sText) {
  if (sText.empty()) return {};
  if (!Doc.load_buffer(sText.data(), sText.size(), pugi::parse_default, pugi::encoding_utf8))
    return {};
  return Doc.document_element();
}

}  // namespace

// ---- TCltQuickFileFolder ----------------------------------------------------------------------

void TCltQuickFileFolder::SetEntryId(const std::string& sEntryId) {
  // The record points into the string: both change together.
  FEntryIdString = sEntryId;
  FEntryId.cb = uint32_t(FEntryIdString.size());
  FEntryId.p = FEntryIdString.empty() ? nullptr : reinterpret_cast<uint8_t*>(FEntryIdString.data());
}

void TCltQuickFileFolder::Clear(bool bUpdateGui) {
  uint32_t iFolderId = 0;
  // The folder id has to be found before the fields are wiped, because the refresh below needs it
  // and Resolve works from those fields.
  if (bUpdateGui && Resolve()) iFolderId = FFolderId;
  FStoreId = 0;
  SetEntryId({});
  FFolderId = 0;
  if (bUpdateGui) TCltQuickFile::RefreshFolder(iFolderId);
}

void TCltQuickFileFolder::Assign(const TCltFolder* Folder, bool bUpdateGui) {
  // With bUpdateGui the old folder is refreshed here and the new one at the end; a null Folder
  // makes this a plain clear.
  Clear(bUpdateGui);
  if (!Folder) return;
  FStoreId = Folder->StoreId;
  SetEntryId(Folder->EntryId);
  FFolderId = uint32_t(Folder->FolderId);
  if (bUpdateGui) TCltQuickFile::RefreshFolder(FFolderId);
}

TCltFolder* TCltQuickFileFolder::Resolve() {
  if (IsEmpty()) return nullptr;
  TCltFolder* Folder = nullptr;
  if (FFolderId != 0) {
    TCltFolder* Cached = TCltFolders::Instance().HashFindFolder(int32_t(FFolderId), 0);
    // A matching number is not enough: the folder found must still carry the stored entry id.
    if (Cached && TCltQuickFile::CompareEntryIds(Cached->EntryId, FEntryIdString)) Folder = Cached;
  } else {
    Folder = TCltQuickFile::FindFolderByEntryId(FStoreId, FEntryIdString);
  }
  // A found id is kept so that the next call can use the hash lookup. The clearing branch must
  // pass false, because Clear(true) calls Resolve again before wiping anything and would recurse
  // without end.
  if (Folder)
    FFolderId = uint32_t(Folder->FolderId);
  else
    Clear(false);  // gone from the catalog and from Outlook: forgotten
  return Folder;
}

// ---- TCltQuickFile ----------------------------------------------------------------------------

TCltQuickFile& TCltQuickFile::Instance() {
  if (!GInstance) GInstance = new TCltQuickFile;
  return *GInstance;
}

void TCltQuickFile::FreeSingleton() {
  // References obtained from Instance() are invalid after this; a later Instance() call builds a
  // new object.
  delete GInstance;
  GInstance = nullptr;
}

void TCltQuickFile::SetEntryIdComparer(
    std::function<bool(const std::string&, const std::string&)> Compare) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GComparer = std::move(Compare);
}

bool TCltQuickFile::CompareEntryIds(const std::string& A, const std::string& B) {
  std::function<bool(const std::string&, const std::string&)> Compare;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    // Copied under the lock and called outside it, so a hook may itself set a hook without
    // deadlocking.
    Compare = GComparer;
  }
  return Compare ? Compare(A, B) : A == B;
}

void TCltQuickFile::SetFolderViewFinder(std::function<TCltFolder*(uint32_t, const std::string&)> Finder) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GFinder = std::move(Finder);
}

TCltFolder* TCltQuickFile::FindFolderByEntryId(uint32_t iStoreId, const std::string& sEntryId) {
  std::function<TCltFolder*(uint32_t, const std::string&)> Finder;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Finder = GFinder;
  }
  // A finder's answer is final: when it returns nullptr, the catalog is not searched as well.
  if (Finder) return Finder(iStoreId, sEntryId);
  return TCltFolders::Instance().FindFolderByEntryId(iStoreId, sEntryId);
}

void TCltQuickFile::RefreshFolder(uint32_t iFolderId) {
  // Id 0 stands for no folder, which lets Clear call this without checking what Resolve found.
  if (iFolderId == 0 || !MainSession) return;
  TTxnFolderRefreshEvent Txn;
  Txn.FolderCid = BuildFolderCid(int32_t(iFolderId));
  Txn.Process(MainSession, zuImmediateEvents);
}

void TCltQuickFile::ClearQuickFile() {
  ClearMruList();
  FDefaultFolder.Clear(false);
}

void TCltQuickFile::ClearDoLaterFile() { FDefaultFolderDoLater.Clear(false); }

void TCltQuickFile::ClearMruList() { FMruList.clear(); }

void TCltQuickFile::SetDefaultFolder(const TCltFolder* Folder, bool bUpdateGui) {
  FDefaultFolder.Assign(Folder, bUpdateGui);
}

void TCltQuickFile::SetDefaultFolderDoLater(const TCltFolder* Folder, bool bUpdateGui) {
  FDefaultFolderDoLater.Assign(Folder, bUpdateGui);
}

void TCltQuickFile::DeleteMruFolder(const std::string& sEntryId) {
  for (auto It = FMruList.begin(); It != FMruList.end(); ++It) {
    if (CompareEntryIds((*It)->FEntryIdString, sEntryId)) {
      FMruList.erase(It);
      return;
    }
  }
}

void TCltQuickFile::AddMruFolder(const TCltFolder* Folder) {
  if (FIsFrozen || !Folder) return;
  // Removing the old entry first moves a reused folder to the front instead of listing it twice:
  // A, B, C becomes C, A, B when C is added. Entries beyond the maximum then drop off the old end.
  DeleteMruFolder(Folder->EntryId);
  auto Entry = std::make_unique<TCltQuickFileFolder>();
  Entry->Assign(Folder, false);
  FMruList.insert(FMruList.begin(), std::move(Entry));
  while (FMruList.size() > C_MaxMruCount) FMruList.pop_back();
}

TCltQuickFileFolder* TCltQuickFile::GetMruListItem(size_t Index) {
  return Index < FMruList.size() ? FMruList[Index].get() : nullptr;
}

void TCltQuickFile::PopulateMenuItems(std::vector<std::string>& Items) {
  Items.clear();
  const bool bPlain = !Configuration || Configuration->QFFL().AsBoolean();
  int Number = 0;
  for (auto& Entry : FMruList) {
    TCltFolder* Folder = Entry->Resolve();
    // The record is blank by now. It is removed only after the loop, since erasing here would
    // invalidate the iteration.
    if (!Folder) continue;
    const std::string Name = Utf16ToUtf8(Folder->FolderName);
    // Number grows only for folders that resolve, so A, a vanished folder and C give the lines "&1
    // A" and "&2 C".
    Items.push_back(bPlain ? "&" + Name : "&" + std::to_string(++Number) + " " + Name);
  }
  // The menu's lines now match the list one to one.
  for (size_t I = FMruList.size(); I-- > 0;)
    if (FMruList[I]->IsEmpty()) FMruList.erase(FMruList.begin() + std::ptrdiff_t(I));
}

std::string TCltQuickFile::GetAsXml() const {
  pugi::xml_document Doc;
  pugi::xml_node Root = NewDocument(Doc, "quickfile");
  pugi::xml_node Default = Root.append_child("default");
  if (!FDefaultFolder.IsEmpty()) WriteFolder(Default, FDefaultFolder);
  Root.append_child("isfrozen").text().set(FIsFrozen ? "true" : "false");
  pugi::xml_node Mru = Root.append_child("mrulist");
  for (const auto& Entry : FMruList) WriteFolder(Mru, *Entry);
  return SaveDocument(Doc);
}

void TCltQuickFile::SetAsXml(const std::string& sText) {
  // Old contents go before parsing, so empty or malformed text leaves an empty list and no
  // default.
  ClearQuickFile();
  pugi::xml_document Doc;
  pugi::xml_node Root = ParseDocument(Doc, sText);
  if (!Root) return;
  for (pugi::xml_node Child : Root.children()) {
    const std::string Name = Child.name();
    if (Name == "default") {
      for (pugi::xml_node Folder : Child.children("folder")) ReadFolder(Folder, FDefaultFolder);
    } else if (Name == "isfrozen") {
      FIsFrozen = IsTrueText(Child.child_value());
    } else if (Name == "mrulist") {
      for (pugi::xml_node Folder : Child.children("folder")) {
        auto Entry = std::make_unique<TCltQuickFileFolder>();
        ReadFolder(Folder, *Entry);
        // Appending keeps the written order, so most-recent-first survives a save and load.
        FMruList.push_back(std::move(Entry));
      }
    }
  }
}

std::string TCltQuickFile::GetAsXmlDoLater() const {
  pugi::xml_document Doc;
  pugi::xml_node Root = NewDocument(Doc, "SnoozedItemsFile");
  pugi::xml_node Default = Root.append_child("default");
  if (!FDefaultFolderDoLater.IsEmpty()) WriteFolder(Default, FDefaultFolderDoLater);
  return SaveDocument(Doc);
}

void TCltQuickFile::SetAsXmlDoLater(const std::string& sText) {
  ClearDoLaterFile();
  pugi::xml_document Doc;
  pugi::xml_node Root = ParseDocument(Doc, sText);
  if (!Root) return;
  // The root's own name is not checked, and if several folders are given the last one wins, as
  // ReadFolder clears the record each time.
  for (pugi::xml_node Default : Root.children("default"))
    for (pugi::xml_node Folder : Default.children("folder")) ReadFolder(Folder, FDefaultFolderDoLater);
}
