// The folder list frame, "Jump to Folder" (order and which folders are left out) and the
// target-folder picker over a catalog (its answer, its cancel, its remembered state).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include "Lum/LumDialogScript.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuD/FormFolderLists.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuC/CltCatalogFixture.h"

namespace {

std::unique_ptr<TCltFolder> MakeFolder(TeZuFolderType Type, const std::u16string& Name, int32_t Id,
                                       TeMdoFolderType Source = mdoFolderNotSpecified) {
  std::unique_ptr<TTxnDataFolder> Data = TCltFolder::Factory(Type);
  auto* F = dynamic_cast<TCltFolder*>(Data.get());
  EXPECT_NE(F, nullptr);
  Data.release();
  F->FolderType = Type;
  F->FolderName = Name;
  F->FolderId = Id;
  F->SourceFolderType = Source;
  return std::unique_ptr<TCltFolder>(F);
}

TEST(ZuDFolderListsTest, TheSameFolderIsListedOnce) {
  auto A = MakeFolder(zuCorrespFolder, u"Ann", 1000);
  TFrameFolderList List;
  List.AddFolder(A.get());
  List.AddFolder(A.get());
  EXPECT_EQ(List.Tree->topLevelItemCount(), 1);
  EXPECT_EQ(List.GetFirstFolder(), A.get());
  EXPECT_EQ(List.GetFocusedFolder(), nullptr);
  List.FocusFirstFolder();
  EXPECT_EQ(List.GetFocusedFolder(), A.get());
}

TEST(ZuDFolderListsTest, JumpListsCorrespondentsFirstAndLeavesOutOnlyFinderAndConversationFolders) {
  std::vector<std::unique_ptr<TCltFolder>> Own;
  Own.push_back(MakeFolder(zuSyncSystemFolder, u"Inbox", 1001, mdoFolderInbox));
  Own.push_back(MakeFolder(zuSyncSystemFolder, u"Sent Items", 1002, mdoFolderSentItems));
  Own.push_back(MakeFolder(zuBulkFolder, u"Newsletters", 1003));
  Own.push_back(MakeFolder(zuCorrespFolder, u"Zed", 1004));
  Own.push_back(MakeFolder(zuCorrespFolder, u"Ann", 1005));
  Own.push_back(MakeFolder(zuCategoryPublicFolder, u"Travel", 1006));
  Own.push_back(MakeFolder(zuFinderFolder, u"Finder", 1007));
  Own.push_back(MakeFolder(zuConversationViewFolder, u"Conversation", 1008));
  std::vector<TCltFolder*> Folders;
  for (auto& F : Own) Folders.push_back(F.get());
  TFormJumpToFolder Form;
  // The Inbox and Sent Items mirrors stay: their source types (5 and 7) are not catalog types.
  EXPECT_EQ(Form.ListFolders(Folders), 6);
  std::vector<std::u16string> Names;
  for (int I = 0; I < Form.FrameList->Tree->topLevelItemCount(); ++I)
    Names.push_back(Form.FrameList->GetFolder(Form.FrameList->Tree->topLevelItem(I))->FolderName);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Ann", u"Zed", u"Newsletters", u"Travel", u"Inbox", u"Sent Items"}));
  EXPECT_EQ(Form.FrameList->GetFocusedFolder()->FolderName, u"Ann") << "the first row is focused";
  LumUiSavePicture(&Form, "JumpToFolder.png");
}

class ZuDFolderTargetTest : public TCltCatalogFixture {};

TEST_F(ZuDFolderTargetTest, OkAnswersTheFocusedFolderAndTheTreeStateIsKeptPerRoot) {
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  TrCltFolderTargetRequest Request;
  Request.Caption = "Move Folder";
  Request.Description = "Choose the folder to move it to.";
  Request.FolderId = zuCorrespCurrentSystemFolder;
  // Nothing focused (an empty tree): OK ends as a cancel.
  {
    TFormFolderTarget Empty;
    Empty.OkClick();
    EXPECT_EQ(Empty.result(), QDialog::Rejected);
    EXPECT_EQ(Empty.FFolder, nullptr);
  }
  // Cancel: the caller's operation ends quietly.
  {
    TModalScript Modal({[](QWidget* D) { D->findChild<QPushButton*>("ButtonCancel")->click(); }});
    EXPECT_THROW(TFormFolderTarget::CreateAndShowModal(Request), EAbort);
  }
  // A folder focused: it is the answer, and the tree's state is stored under its root.
  TModalScript Modal({[](QWidget* D) {
    auto* F = static_cast<TFormFolderTarget*>(D);
    ASSERT_NE(F->FrameTree->FLogic.FocusFolder(zuCorrespCurrentSystemFolder), nullptr);
    LumUiSavePicture(F, "FolderTarget.png");
    F->findChild<QPushButton*>("ButtonOK")->click();
  }});
  TCltFolder* Chosen = TFormFolderTarget::CreateAndShowModal(Request);
  ASSERT_NE(Chosen, nullptr);
  EXPECT_EQ(Chosen->FolderId, int32_t(zuCorrespCurrentSystemFolder));
  TCltFolder* Root = TCltFolders::Instance().GetRootFolder(zuCorrespCurrentSystemFolder, 0);
  ASSERT_NE(Root, nullptr);
  const std::string Key = "Target Folder " + std::to_string(Root->FolderId);
  EXPECT_FALSE(TZuCatalogRegistry::Instance().GetCatalogViewState(C_ScratchCatalogName, Key).empty());
  FCatalog->Close(cltCloseCatalog);
}

}  // namespace
