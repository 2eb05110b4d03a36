#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Zu/ZuIntList.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Tables/BtrShortcutReader.h"

// The full conversation list of the message list's conversation view: for every message of the
// catalog that has a conversation checksum and a shortcut in a valid conversation folder, one
// item, kept in checksum order (duplicates accepted, a new entry before its equals). It is
// built from the catalog once and then kept up by the list's events; the conversation list
// file "CONVLST.dat" in the catalog folder records it when the option UseConversationFileIndex
// is set. Main thread only.
class TCltConversationList {
 public:
  static constexpr const char* C_ListFileName = "CONVLST.dat";

  // The valid conversation folders. None: the client folder cache's folders below the
  // Outlook root of the synchronised store, system and user folder types.
  static void SetValidFoldersQuery(std::function<std::vector<int32_t>()> Query);
  // The list file of the catalog open now ("" while none is open); the engine's file list
  // names it the same way, so deletion and backups find it.
  static std::string ListFileOfOpenCatalog();

  // ListFileName: where the list is written ("" : never written).
  explicit TCltConversationList(std::string ListFileName);
  // Writes the file when the option is set and a full list exists, else deletes a file left.
  ~TCltConversationList();
  TCltConversationList(const TCltConversationList&) = delete;
  TCltConversationList& operator=(const TCltConversationList&) = delete;

  bool Exists() const { return FBuilt; }
  // The valid-folder list, then every conversation item through the read session.
  void Build();
  // Frees the full list and the valid-folder list and deletes the list file (the catalog
  // rebuild and the rebuild command call it).
  void Clear();
  // Clear, Build, and the file written when the option is set.
  void Rebuild();
  void WriteListFile() const;
  bool IsValidConversationFolder(int32_t FolderId);

  // Adds the shortcut's item when the list exists, the checksum is neither 0 nor -1 and the
  // list has no item of that checksum and message.
  void AddToConversationIndex(const TrTxnDataShortcut& Shortcut);
  // The index of the item of the checksum and message, or -1.
  int32_t GetMessageIdConversationListIndex(uint32_t Crc, uint32_t MessageId);
  void DeleteFromConversation(uint32_t Crc, uint32_t MessageId);
  TConversationItem* Item(int32_t Index) const;
  int32_t Count() const { return FFullConversationList.Count(); }

  TIntList FFullConversationList;  // objects: TConversationItem (owned)
  TIntList FConvValidFolders;
  std::string FListFileName;

 private:
  void FreeItems();
  bool FBuilt = false;
};
