/*
 * Gives folder-tree tests a fixture whose SetUp loads the process-wide folder cache from the
 * scratch catalog, and builders that change folders by running transactions through Process. The
 * builders that add a folder return the id the transaction filled in, which later calls and Cached
 * take. The two free functions turn a tree's state into plain UTF-8 text, so a test can compare a
 * whole screen with a list of strings.
 */
#pragma once
// A scratch catalog with the folder cache loaded and helpers that make the folders of the
// folder pane's views: correspondents and their groups, Outlook folders, saved searches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lum/LumUtf.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderTreeLogic.h"
#include "ZuC/CltFolders.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "tests/ZuC/CltTestSupport.h"

class TCltFolderPaneTest : public TCltCatalogTest {
 protected:
  void SetUp() override {
    TCltCatalogTest::SetUp();
    if (!Configuration) InitializeZuConfiguration();
    Cache().Load(ReadSession);
  }
  void TearDown() override {
    // The filter and the dialog are set through static functions and would outlive this test, so
    // they are reset before the next one builds a tree.
    TCltFolderTreeLogic::SetFolderFilter(nullptr, nullptr);
    TCltFolderTreeLogic::SetCorrespRenameDialog(nullptr);
    TCltCatalogTest::TearDown();
    if (Configuration) FinalizeZuConfiguration();
  }
  static TCltFolders& Cache() { return TCltFolders::Instance(); }
  static TCltFolder* Cached(int32_t iFolderId) { return Cache().HashFindFolder(iFolderId, 0); }

  int32_t AddCorresp(const std::u16string& Name, int32_t iParent = zuCorrespCurrentSystemFolder) {
    TTxnNameFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(iParent);
    Txn.LastName = Name;
    Process(Txn);
    return Txn.Data->FolderId;
  }
  int32_t AddFolder(int32_t iParent, const std::u16string& Name, TeZuFolderType eType) {
    TTxnFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(iParent);
    Txn.FolderName = Name;
    Txn.FolderType = eType;
    Txn.DuplicateTypes = {eType};
    Process(Txn);
    return Txn.Data->FolderId;
  }
  int32_t AddGroup(const std::u16string& Name, int32_t iParent = zuCorrespCurrentSystemFolder) {
    return AddFolder(iParent, Name, zuCorrespGroupFolder);
  }
  void SetMru(int32_t iFolder, double Time) {
    TTxnFolderUpdate Txn;
    Txn.FolderCid = BuildFolderCid(iFolder);
    Txn.MruDateTime = Time;
    Txn.MruDateTime_Update = true;
    Process(Txn);
  }
  void DeleteFolder(int32_t iFolder) {
    TTxnFolderDelete Txn;
    Txn.FolderCid = BuildFolderCid(iFolder);
    Process(Txn);
  }
};

// The names of the folders the tree shows on screen (visible, ancestors expanded), in order,
// each indented by two blanks per level.
inline std::vector<std::string> ShownNames(TCltFolderTreeLogic& Tree) {
  std::vector<std::string> Names;
  for (TCltFolderTreeNode* N = Tree.GetNextFullyVisible(Tree.Root()); N; N = Tree.GetNextFullyVisible(N)) {
    int Level = 0;
    // Counts the ancestors below the root: a node directly under the root has level 0 and no
    // indent, its child gets two blanks, a grandchild four.
    for (TCltFolderTreeNode* P = N->Parent; P && P != Tree.Root(); P = P->Parent) ++Level;
    Names.push_back(std::string(size_t(Level) * 2, ' ') + Utf16ToUtf8(N->Folder()->FolderName));
  }
  return Names;
}

inline std::string FocusedName(TCltFolderTreeLogic& Tree) {
  TCltFolder* F = Tree.GetFocusedFolder();
  return F ? Utf16ToUtf8(F->FolderName) : "<none>";
}
