#include <gtest/gtest.h>

#include <memory>

#include "Mdo/MdoFolder.h"
#include "tests/Mdo/MdoItemTestStore.h"

namespace {

class TMdoFolderWriteTest : public TMdoItemTest {};

}  // namespace

// The folder calls of the MAPI layer on the Maildir provider: a copy under a taken name gets
// the next free "Name N", a move keeps the folder's entry id, recycling moves into the deleted
// items folder, and a deletion takes the folder's messages along.
TEST_F(TMdoFolderWriteTest, CopyMoveRecycleAndDeleteAFolder) {
  TMapiTestStore Tree("mdofolders");
  Tree.MakeFolder(".Trash");
  Tree.MakeFolder(".Work");
  Tree.AddMessage(".Work", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("W1"));
  TMdoStore* S = Logon(Tree, "MdoFolders");
  std::unique_ptr<TMdoFolder> Inbox(TMdoFolder::Read(S, S->FInboxEntryIdString, 0));
  const std::string ArchiveId = Inbox->NewChild("Archive", false);
  const std::string ProjectsId = Inbox->NewChild("Projects", false);
  std::string WorkId;
  {
    // The folder named Work, found through the store's tree.
    TMdoFolders Folders(S);
    for (TMdoFolder* F = Folders.Root()->FirstChild(); F; F = F->NextSibling())
      if (U8(F->FName) == "Work") WorkId = F->FEntryIdString;
  }
  ASSERT_FALSE(WorkId.empty());

  std::unique_ptr<TMdoFolder> Work(TMdoFolder::Read(S, WorkId, 0));
  Work->Copy(S, ArchiveId);
  Work->Copy(S, ArchiveId);
  EXPECT_TRUE(Tree.FolderDirs().count(".Archive.Work"));
  EXPECT_TRUE(Tree.FolderDirs().count(".Archive.Work 1")) << "a taken name gets the next number";

  Work->Move(S, ProjectsId);
  std::unique_ptr<TMdoFolder> Moved(TMdoFolder::Read(S, WorkId, 0));
  EXPECT_EQ(U8(Moved->FName), "Work") << "a moved folder keeps its entry id";
  EXPECT_EQ(Moved->FParentEntryIdString, ProjectsId);
  EXPECT_EQ(Ids(S, WorkId).size(), 1u);

  Moved->Recycle();
  EXPECT_TRUE(Tree.FolderDirs().count(".Trash.Work"));

  std::unique_ptr<TMdoFolder> Recycled(TMdoFolder::Read(S, WorkId, 0));
  Recycled->Delete();
  EXPECT_FALSE(Tree.FolderDirs().count(".Trash.Work"));
  EXPECT_THROW(delete TMdoFolder::Read(S, WorkId, 0), EMdoNotFound);
}
