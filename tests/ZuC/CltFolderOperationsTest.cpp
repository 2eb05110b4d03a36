/*
 * Runs folder operations against a scratch catalog and checks both what the user would be asked
 * and what the folders look like afterwards. A test adds folders through transactions, installs a
 * scripted picker or dialog, and then starts the operation on a folder taken from the TCltFolders
 * cache. The answers must be in place before the operation starts, because it asks for them while
 * it runs. Results are read back through the cache by folder id, where a merged or removed folder
 * is no longer found.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnNameFolder.h"
#include "tests/ZuC/CltTestSupport.h"

// The folder operations that change a scratch catalog, with the dialogs scripted: the picker,
// the confirmation and the new-correspondent dialog.

namespace {

class TCltFolderOperationsTest : public TCltCatalogTest {
 protected:
  // The cache is loaded last, when the base set-up has run and the configuration exists, so a test
  // starts with the folders of its own catalog.
  void SetUp() override {
    TCltCatalogTest::SetUp();
    if (!Configuration) InitializeZuConfiguration();
    Cache().Load(ReadSession);
  }
  // The dialog hooks go first: they capture the fixture or locals of the test and must not remain
  // callable after either is gone.
  void TearDown() override {
    TCltFolder::SetFolderTargetDialog(nullptr);
    TCltFolder::SetNewCorrespDialog(nullptr);
    TCltFolder::SetEnterNameDialog(nullptr);
    TCltCatalogTest::TearDown();
    if (Configuration) FinalizeZuConfiguration();
  }
  static TCltFolders& Cache() { return TCltFolders::Instance(); }
  // Gives null once the folder has left the cache. The tests look a folder up again for each check
  // and do not keep the pointer, since an operation may remove the folder it pointed to.
  static TCltFolder* Cached(int32_t iFolderId) { return Cache().HashFindFolder(iFolderId, 0); }

  // The new id is known only after Process has run, when it can be read from the transaction's
  // data. Only the last name is set, so that is the name the dialogs show.
  int32_t AddCorresp(const std::u16string& Name, int32_t iParent = zuCorrespNewSystemFolder) {
    TTxnNameFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(iParent);
    Txn.LastName = Name;
    Process(Txn);
    return Txn.Data->FolderId;
  }
  // A correspondent with an address: merging moves the address, and the emptied folder goes.
  int32_t AddCorrespWithAddress(const std::u16string& Name, const std::string& sAddress) {
    const int32_t iFolder = AddCorresp(Name);
    TTxnAddressAdd Add;
    Add.FolderCid = BuildFolderCid(iFolder);
    Add.NameSpace = "SMTP";
    Add.Address = sAddress;
    Process(Add);
    ProcessAddressQueue(FSession);
    return iFolder;
  }
  int32_t AddGroup(const std::u16string& Name, int32_t iParent = zuCorrespNewSystemFolder) {
    TTxnFolderAdd Txn;
    Txn.ParentFolderCid = BuildFolderCid(iParent);
    Txn.FolderName = Name;
    // The type has to be stated here, unlike in AddCorresp, because the same transaction also
    // creates other kinds, such as the saved search further down.
    Txn.FolderType = zuCorrespGroupFolder;
    Txn.DuplicateTypes = {zuCorrespGroupFolder};
    Process(Txn);
    return Txn.Data->FolderId;
  }
  // The picker answers with this folder (none: cancelled) and remembers what it was asked.
  void PickerAnswers(int32_t iFolderId) {
    // The id is captured and looked up when the picker is called, so the answer reflects the cache
    // at that moment. A second call to PickerAnswers replaces the answer but keeps the requests
    // already in FAsked.
    TCltFolder::SetFolderTargetDialog([this, iFolderId](const TrCltFolderTargetRequest& R) {
      FAsked.push_back(R);
      return iFolderId ? Cached(iFolderId) : nullptr;
    });
  }
  static void ConfirmCombine(bool bConfirm) {
    Configuration->ConfirmFolderCombine().SetAsBoolean(bConfirm);
    Configuration->ConfirmFolderCombine().Write();
  }

  std::vector<TrCltFolderTargetRequest> FAsked;
};

// The refusal comes after the picker and before the confirmation, which the test shows by one
// recorded request and no messages. Ann must still be in the cache under her old parent.
TEST_F(TCltFolderOperationsTest, CombiningWithAGroupFolderIsRefusedAndChangesNothing) {
  const int32_t iAnn = AddCorresp(u"Ann"), iWork = AddGroup(u"Work");
  TLumDialogScript Script;
  PickerAnswers(iWork);
  try {
    Cached(iAnn)->ExecuteAction(cltFolderCombine);
    FAIL() << "combined with a group";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "The destination folder cannot be combined with this folder.");
  }
  ASSERT_EQ(FAsked.size(), 1u);
  EXPECT_EQ(FAsked[0].Caption, "Combine Folders");
  EXPECT_EQ(FAsked[0].Description, "Combine 'Ann' with:");
  EXPECT_EQ(FAsked[0].FolderId, iAnn);
  EXPECT_TRUE(Script.FMessages.empty()) << "refused before any question";
  ASSERT_NE(Cached(iAnn), nullptr);
  EXPECT_EQ(Cached(iAnn)->ParentFolderId, zuCorrespNewSystemFolder);
}

// The same merge is tried twice. The answer No must leave both folders alone, or the second
// attempt with Yes would have nothing to merge.
TEST_F(TCltFolderOperationsTest, CombiningWithACorrespondentAsksAndMergesOnYes) {
  const int32_t iAnn = AddCorrespWithAddress(u"Ann", "ann@example.com");
  const int32_t iBob = AddCorresp(u"Bob");
  ConfirmCombine(true);
  PickerAnswers(iBob);
  {
    // Each attempt has its own script, so the message count starts from zero and the queued answer
    // belongs to that attempt only.
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrNo);
    EXPECT_THROW(Cached(iAnn)->ExecuteAction(cltFolderCombine), EAbort);
    ASSERT_EQ(Script.FMessages.size(), 1u);
    EXPECT_EQ(Script.FMessages[0].Request.Message, "Combine name \"Ann\" with \"Bob\"?");
    EXPECT_EQ(Script.FMessages[0].Request.Kind, mtConfirmation);
    EXPECT_NE(Cached(iAnn), nullptr) << "declined: nothing merged";
  }
  {
    TLumDialogScript Script;
    Script.PushMessageAnswer(mrYes);
    Cached(iAnn)->ExecuteAction(cltFolderCombine);
    EXPECT_EQ(Script.FMessages.size(), 1u);
  }
  EXPECT_EQ(Cached(iAnn), nullptr) << "the merged folder is gone";
  EXPECT_NE(Cached(iBob), nullptr);
}

TEST_F(TCltFolderOperationsTest, WithoutTheCombineConfirmationNothingIsAsked) {
  const int32_t iAnn = AddCorrespWithAddress(u"Ann", "ann@example.com");
  const int32_t iBob = AddCorresp(u"Bob");
  ConfirmCombine(false);
  TLumDialogScript Script;
  // A drop runs the steps without the picker: the drop folder is the target.
  Cached(iAnn)->Combine(Cached(iBob), {zuEdit, zuConfirm, zuExecute});
  // The steps passed to Combine include zuConfirm, so it is the setting alone that suppresses the
  // question.
  EXPECT_TRUE(Script.FMessages.empty());
  EXPECT_EQ(Cached(iAnn), nullptr);
}

TEST_F(TCltFolderOperationsTest, MoveGoesUnderTheNearestGroupAndACancelledPickerMovesNothing) {
  const int32_t iClients = AddGroup(u"Clients"), iWork = AddGroup(u"Work");
  const int32_t iBob = AddCorresp(u"Bob", iWork);
  // An id of 0 makes the picker return null, which the operation has to treat as a cancel: EAbort,
  // and the parent unchanged.
  PickerAnswers(0);
  EXPECT_THROW(Cached(iClients)->ExecuteAction(cltFolderMove), EAbort);
  EXPECT_EQ(Cached(iClients)->ParentFolderId, zuCorrespNewSystemFolder);
  ASSERT_EQ(FAsked.size(), 1u);
  EXPECT_EQ(FAsked[0].Caption, "Move Folder");
  EXPECT_EQ(FAsked[0].Description, "Move 'Clients' to:");
  EXPECT_TRUE(FAsked[0].IncludedTypes.Contains(zuCorrespGroupFolder));
  EXPECT_FALSE(FAsked[0].IncludedTypes.Contains(zuCorrespFolder));

  // Picking a correspondent puts the folder beside it, in that correspondent's group.
  PickerAnswers(iBob);
  Cached(iClients)->ExecuteAction(cltFolderMove);
  ASSERT_NE(Cached(iClients), nullptr);
  // The chosen target was Bob, yet the new parent is Work: the operation goes up from the
  // correspondent to the group that holds him.
  EXPECT_EQ(Cached(iClients)->ParentFolderId, iWork);

  // Promotion moves it to the system folder of the state asked for.
  Cached(iClients)->Promote(zuStateDormant, {zuEdit, zuExecute});
  // Clients was inside Work at this point, so promotion takes it out of the group and directly
  // under the Dormant system folder.
  EXPECT_EQ(Cached(iClients)->ParentFolderId, zuCorrespDormantSystemFolder);
}

TEST_F(TCltFolderOperationsTest, NewCorrespondentDialogCreatesOrCancelsSilently) {
  const int32_t iWork = AddGroup(u"Work");
  const int32_t iAnn = AddCorresp(u"Ann", iWork);
  TLumDialogScript Script;
  std::vector<TrCltNewCorrespRequest> Asked;
  bool bOk = false;
  // bOk is captured by reference, so one hook serves both runs. The names are filled in even when
  // it returns false, which shows that a cancelled dialog creates nothing from them.
  TCltFolder::SetNewCorrespDialog([&](const TrCltNewCorrespRequest& R, TrCltNewCorrespAnswer& A) {
    Asked.push_back(R);
    A.FirstName = u"  Carl ";
    A.LastName = u"Jung";
    return bOk;
  });
  EXPECT_THROW(Cached(iAnn)->ExecuteAction(cltFolderNewChild), EAbort);
  EXPECT_TRUE(Script.FMessages.empty()) << "a cancelled dialog says nothing";
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].DefaultCaption, "&Correspondent folder");
  EXPECT_TRUE(Asked[0].DisplayFolderName);
  EXPECT_FALSE(Asked[0].HideGroupInfo);

  bOk = true;
  // NewChild is called on Ann, but a correspondent does not hold the new folder; it is created
  // beside her in Work. The option passed here is what turns HideGroupInfo on.
  const int32_t iNew = Cached(iAnn)->NewChild({}, {cltNewChildNoGroupFolder}, teZuAllActions);
  EXPECT_TRUE(Asked.back().HideGroupInfo);
  ASSERT_NE(Cached(iNew), nullptr);
  EXPECT_EQ(Cached(iNew)->FolderType, zuCorrespFolder);
  EXPECT_EQ(Cached(iNew)->ParentFolderId, iWork) << "created in the folder's group";
}

TEST_F(TCltFolderOperationsTest, SearchFoldersRenameAndRemoveOnlyWhenSaved) {
  TTxnFolderAdd Add;
  Add.ParentFolderCid = BuildFolderCid(zuSearchRootFolder);
  Add.FolderName = u"Invoices";
  Add.FolderType = zuSavedSearchFolder;
  Add.DuplicateTypes = {zuSavedSearchFolder};
  Process(Add);
  const int32_t iSaved = Add.Data->FolderId;
  TLumDialogScript Script;
  // The rename command checks first, then lets the user edit the name in the tree.
  EXPECT_THROW(Cached(zuCurrentSearchFolder)->Rename({}, {zuEdit}), EAbort);
  EXPECT_EQ(Script.FMessages.size(), 1u);
  // With zuEdit alone this is only the check, so an empty name is accepted and nothing is renamed
  // yet. The next call carries out the change.
  Cached(iSaved)->Rename({}, {zuEdit});
  Cached(iSaved)->Rename(u"Bills", teZuAllActions);
  EXPECT_EQ(Cached(iSaved)->FolderName, u"Bills");
  Cached(iSaved)->ExecuteAction(cltFolderRemove);
  EXPECT_EQ(Cached(iSaved), nullptr);
  // Removing the current search raises ELumMessage with the reason, whereas renaming it above
  // showed a message and ended in EAbort.
  try {
    Cached(zuCurrentSearchFolder)->ExecuteAction(cltFolderRemove);
    FAIL() << "removed the current search";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "This folder cannot be removed.");
  }
}

}  // namespace
