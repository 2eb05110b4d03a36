#pragma once
#include <memory>
#include <string>

#include "Zu/ZuCatalogId.h"
#include "Zu/ZuGlobal.h"

class TCltDbFolderTreeNode;
class TTxnDataFolder;
class TZuSession;

// The catalog requests on a folder's messages and shortcuts that the folder actions run (each
// on the caller's session with immediate events). The message rules register their requests;
// until then each raises ELumError naming the request.
class ICltFolderMessageRequests {
 public:
  virtual ~ICltFolderMessageRequests() = default;
  virtual void DeleteMessages(TZuSession* Session, const TrZuCid& FolderCid) = 0;
  virtual void DeleteShortcuts(TZuSession* Session, const TrZuCid& FolderCid) = 0;
  virtual void RecycleMessages(TZuSession* Session, const TrZuCid& FolderCid) = 0;
  virtual void UnrecycleMessages(TZuSession* Session, const TrZuCid& FolderCid) = 0;
  // The copy of the source folder with its shortcuts under the destination.
  virtual std::unique_ptr<TTxnDataFolder> CopyShortcuts(TZuSession* Session,
                                                        const TrZuCid& SourceFolderCid,
                                                        const TrZuCid& DestinationFolderCid,
                                                        const std::u16string& NewName,
                                                        bool bGenerateUniqueName) = 0;
};

// Operations on a whole catalog folder subtree: each loads the subtree into a
// TCltDbFolderTreeNode tree and runs one request per folder. Where folders are removed the
// deepest go first, so a parent is removed only after its children. Runs on the caller's
// thread with the caller's session.
class TCltDbFolderActions {
 public:
  // Not owned; nullptr restores the default.
  static void SetMessageRequests(ICltFolderMessageRequests* Requests);

  static void Delete(TZuSession* Session, const TrZuCid& FolderCid, bool bDeleteIfSubfolders,
                     bool bDeleteIfContents, TeZuConfirm eConfirm, TeZuFolderDelete eFolderDelete);
  static void Move(TZuSession* Session, const TrZuCid& SourceFolderCid,
                   const TrZuCid& DestinationFolderCid, const std::u16string& sName = {},
                   bool bFlag = false);
  static void Copy(TZuSession* Session, const TrZuCid& SourceFolderCid,
                   const TrZuCid& DestinationFolderCid, const std::u16string& sName,
                   bool bFlag, bool bCopySubfolders);
  // Only checks that the folder is a Deleted Items folder (ELumMessage otherwise).
  static void Empty(TZuSession* Session, const TrZuCid& FolderCid, bool bFlag = false);
  static void Unrecycle(TZuSession* Session, const TrZuCid& FolderCid);

  // The per-folder requests.
  static std::unique_ptr<TTxnDataFolder> DoTxnFolderCopyShortcuts(
      TZuSession* Session, const TrZuCid& SourceFolderCid, const TrZuCid& DestinationFolderCid,
      const std::u16string& NewName, bool bGenerateUniqueName);
  static void DoTxnFolderDelete(TZuSession* Session, const TrZuCid& FolderCid);
  static void DoTxnFolderDeleteMessages(TZuSession* Session, const TrZuCid& FolderCid);
  static void DoTxnFolderDeleteShortcuts(TZuSession* Session, const TrZuCid& FolderCid);
  static void DoTxnFolderMove(TZuSession* Session, const TrZuCid& SourceFolderCid,
                              const TrZuCid& DestinationFolderCid);
  static void DoTxnFolderRecycleMessages(TZuSession* Session, const TrZuCid& FolderCid);
  static void DoTxnFolderUnrecycleMessages(TZuSession* Session, const TrZuCid& FolderCid);

  // The message count of a tree: VisibleShortcuts of every folder in it.
  static int32_t CountMessages(TCltDbFolderTreeNode* Root);

 private:
  static void TreeDeleteMessages(TZuSession* Session, std::unique_ptr<TCltDbFolderTreeNode>& Root,
                                 bool bDeleteIfSubfolders, bool bDeleteIfContents,
                                 TeZuConfirm eConfirm, bool bShortcutsOnly);
  static void TreeRecycleMessages(TZuSession* Session, TCltDbFolderTreeNode* Root);
  static void TreeCleanupEmptyFolders(TZuSession* Session, const TrZuCid& RootFolderCid);
  static void TreeUnrecycleMessages(TZuSession* Session, TCltDbFolderTreeNode* Root);
  static void TreeCopy(TZuSession* Session, TCltDbFolderTreeNode* Root,
                       const TrZuCid& DestinationFolderCid, const std::u16string& NewName,
                       bool bGenerateUniqueName, bool bCopySubfolders);
};
