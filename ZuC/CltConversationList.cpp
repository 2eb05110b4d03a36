/*
 * Keeps a list of conversation items sorted by checksum and optionally records it in a file beside
 * the catalog. Build works out the valid folders, hands them to a read transaction on the global
 * read session and turns every item that comes back into an object the list owns. Later changes to
 * single entries find them by checksum and message id. FBuilt governs the rest: additions are
 * dropped until it is set, and the destructor leaves the file alone without it.
 */
#include "ZuC/CltConversationList.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "Lum/LumException.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/Txn/TxnSummary.h"

namespace {

std::mutex GSeamLock;
std::function<std::vector<int32_t>()> GValidFoldersQuery;

std::vector<int32_t> ValidFoldersOfTheCache() {
  std::vector<int32_t> Ids;
  TCltFolders& Folders = TCltFolders::Instance();
  for (TrCltFolderNode* Node : Folders.Nodes()) {
    TCltFolder* Root = Node ? Node->Folder : nullptr;
    if (!Root || Root->FolderType != zuOutlookRootFolder) continue;
    std::vector<TCltFolder*> Below;
    Folders.GetAllFoldersOfType(Root->FolderId, 0,
                                TteZuFolderType{zuSyncMessageStoreFolder, zuSyncSystemFolder,
                                                zuSyncUserFolder},
                                Below);
    for (TCltFolder* F : Below) Ids.push_back(F->FolderId);
    // The first Outlook root found is the one used; without such a root the result is empty.
    break;
  }
  return Ids;
}

// Lowest byte first, whatever the machine's own byte order: 0x01020304 is appended as 04 03 02 01.
void PutU32(std::string& Out, uint32_t V) {
  for (int B = 0; B < 4; ++B) Out += static_cast<char>((V >> (8 * B)) & 0xFF);
}

}  // namespace

void TCltConversationList::SetValidFoldersQuery(std::function<std::vector<int32_t>()> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GValidFoldersQuery = std::move(Query);
}

std::string TCltConversationList::ListFileOfOpenCatalog() {
  if (!Catalog || Catalog->CatalogPath().empty()) return {};
  return (std::filesystem::path(Catalog->CatalogPath()) / C_ListFileName).string();
}

TCltConversationList::TCltConversationList(std::string ListFileName)
    : FListFileName(std::move(ListFileName)) {
  // The checksum order: sorted from the first entry on, so that inserting keeps it.
  FFullConversationList.SetDuplicates(TIntList::dupAccept);
  FFullConversationList.SetSorted(true);
  FConvValidFolders.SetDuplicates(TIntList::dupIgnore);
  FConvValidFolders.SetSorted(true);
}

TCltConversationList::~TCltConversationList() {
  // WriteListFile can throw, and an exception leaving a destructor would end the program, so it
  // stops here. FreeItems stands after the try so that the items are freed even when the write
  // fails.
  try {
    if (FBuilt && Configuration && Configuration->UseConversationFileIndex().AsBoolean()) {
      WriteListFile();
    } else if (FBuilt && !FListFileName.empty()) {
      std::error_code Ec;
      std::filesystem::remove(FListFileName, Ec);
    }
  } catch (...) {
  }
  FreeItems();
}

void TCltConversationList::FreeItems() {
  for (int32_t I = 0; I < FFullConversationList.Count(); ++I)
    delete static_cast<TConversationItem*>(FFullConversationList.GetObject(I));
  FFullConversationList.Clear();
}

TConversationItem* TCltConversationList::Item(int32_t Index) const {
  return static_cast<TConversationItem*>(FFullConversationList.GetObject(Index));
}

void TCltConversationList::Build() {
  // Without an open catalog there is nothing to read: the list is built when one is open.
  if (FBuilt || !ReadSession) return;
  std::function<std::vector<int32_t>()> Query;
  {
    // The function is copied under the lock and called after its release, so a query that itself
    // calls SetValidFoldersQuery does not deadlock.
    std::lock_guard<std::mutex> G(GSeamLock);
    Query = GValidFoldersQuery;
  }
  const std::vector<int32_t> Valid = Query ? Query() : ValidFoldersOfTheCache();
  FConvValidFolders.Clear();
  for (int32_t Id : Valid) FConvValidFolders.Add(Id);
  std::vector<TConversationItem> Items;
  TTxnShortcutConversationRead Txn;
  Txn.ConversationList = &Items;
  Txn.ValidFolderList = &Valid;
  Txn.Process(ReadSession, zuImmediateEvents);
  // The list's values are signed, so a checksum of 0xFFFFFFFE is filed as -2 and sorts before 1.
  // The item keeps the unsigned form, and lookups must make the same cast.
  for (const TConversationItem& I : Items)
    FFullConversationList.AddObject(static_cast<int32_t>(I.ConversationCrc), new TConversationItem(I));
  // Set last: if the transaction throws, the list still counts as not built and a later Build
  // tries again.
  FBuilt = true;
}

void TCltConversationList::Clear() {
  FreeItems();
  FConvValidFolders.Clear();
  FBuilt = false;
  if (!FListFileName.empty()) {
    std::error_code Ec;
    std::filesystem::remove(FListFileName, Ec);
  }
}

void TCltConversationList::Rebuild() {
  Clear();
  Build();
  if (Configuration && Configuration->UseConversationFileIndex().AsBoolean()) WriteListFile();
}

void TCltConversationList::WriteListFile() const {
  if (FListFileName.empty()) return;
  // Little-endian: the item count, then per item its list value (the checksum) and a 16-byte
  // record: checksum, message id, attachment id (1 byte), sort key (4), date-time key (3).
  std::string Bytes;
  PutU32(Bytes, static_cast<uint32_t>(FFullConversationList.Count()));
  // Each item takes 20 bytes, so a file with two items is 4 + 2 * 20 = 44 bytes long.
  for (int32_t I = 0; I < FFullConversationList.Count(); ++I) {
    const TConversationItem& C = *Item(I);
    PutU32(Bytes, static_cast<uint32_t>(FFullConversationList.Get(I)));
    PutU32(Bytes, C.ConversationCrc);
    PutU32(Bytes, C.MessageId);
    Bytes += static_cast<char>(C.AttachmentId);
    for (uint8_t B : C.SortKey.Bytes) Bytes += static_cast<char>(B);
    for (uint8_t B : C.DateTimeKey.Bytes) Bytes += static_cast<char>(B);
  }
  std::ofstream Out(FListFileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw ELumError("Cannot create file " + FListFileName);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

bool TCltConversationList::IsValidConversationFolder(int32_t FolderId) {
  return FConvValidFolders.IndexOf(FolderId) >= 0;
}

void TCltConversationList::AddToConversationIndex(const TrTxnDataShortcut& S) {
  // Before the list is built nothing needs adding, because Build reads the catalog itself. The
  // shortcut's folder is not tested against the valid-folder list here.
  if (!FBuilt || S.ConversationCrc == 0 || S.ConversationCrc == -1) return;
  const uint32_t Crc = static_cast<uint32_t>(S.ConversationCrc);
  if (GetMessageIdConversationListIndex(Crc, static_cast<uint32_t>(S.ShortcutCid.MessageId)) >= 0) return;
  auto* Item = new TConversationItem;
  Item->ConversationCrc = Crc;
  Item->MessageId = static_cast<uint32_t>(S.ShortcutCid.MessageId);
  Item->FolderId = static_cast<uint32_t>(S.ShortcutCid.FolderId);
  Item->AttachmentId = static_cast<uint8_t>(S.ShortcutCid.OtherId & 0xFF);
  Item->SortKey = S.SortKey;
  Item->DateTimeKey = S.DateTimeKey;
  FFullConversationList.AddObject(S.ConversationCrc, Item);
}

int32_t TCltConversationList::GetMessageIdConversationListIndex(uint32_t Crc, uint32_t MessageId) {
  int32_t I = 0;
  if (!FFullConversationList.Vazo(static_cast<int32_t>(Crc), I)) return -1;
  for (; I < FFullConversationList.Count() &&
         FFullConversationList.Get(I) == static_cast<int32_t>(Crc);
       ++I)
    if (Item(I)->MessageId == MessageId) return I;
  return -1;
}

void TCltConversationList::DeleteFromConversation(uint32_t Crc, uint32_t MessageId) {
  const int32_t I = GetMessageIdConversationListIndex(Crc, MessageId);
  if (I < 0) return;
  // The object goes first, because after the list's Delete the index would no longer stand for
  // this entry.
  delete Item(I);
  FFullConversationList.Delete(I);
}
