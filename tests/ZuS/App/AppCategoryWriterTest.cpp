// The category writer of the address resolution: a message's categories written to its item in
// the store through the item updater.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Lum/LumException.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdo/MdoUpdater.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuS/App/AppCategoryWriter.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

// Logs on to a Maildir store with a single message in its Inbox and keeps that message's entry id.
// The store is given id 3, by which the tests name it to AppWriteCategories.
class TAppCategoryWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fault plan is a singleton, so faults planned by an earlier test would otherwise hit the
    // logon here.
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeMdo();
    FTree = std::make_unique<TMapiTestStore>("categories");
    FTree->AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("Budget plan"));
    WriteMapiTestProfile("Categories", {{FTree->Root().string(), "Mine", true}});
    TMdoSession::Instance().Logon("Categories", false, true);
    FStore = TMdoSession::Instance().GetStore(0);
    FStore->SetIsActive(true);
    FStore->SetStoreId(3);
    IID Iid = IID_IMAPIFolder;
    ULONG Type = 0;
    LPUNKNOWN Object;
    ASSERT_EQ(FStore->FMapiMsgStore->OpenEntry(FStore->FInboxEntryIdString, &Iid, 0, Type, Object), S_OK);
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetContentsTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID};
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    ASSERT_EQ(Rows.aRow.size(), 1u);
    FEntryId = Rows.aRow[0].lpProps[0].bin;
  }
  void TearDown() override {
    // FTree is destroyed only after TearDown, so the session is gone before its store's files.
    // FStore must not be used from here on.
    TMdoSession::FreeSingleton();
    TMdoUndoStack::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
  }
  std::u16string ItemCategories() {
    // Reads the item anew on each call, so the result shows what reached the store.
    auto Item = TMdoItem::Read(FStore, FEntryId, TteMdoReadFlags{}, mdoItemUnknown);
    return Item->FormatCategories(u"|");
  }

  std::unique_ptr<TMapiTestStore> FTree;
  TMdoStore* FStore = nullptr;
  std::string FEntryId;
};

TEST_F(TAppCategoryWriterTest, WritesTheWholeListToTheItemOutsideTheUndoStack) {
  // Starts from an empty stack, so that GetCanUndo below speaks of this write alone.
  TMdoUndoStack::Instance().Clear();
  // The categories come as one text with a line for each; the "|" in the expected value is only
  // ItemCategories' separator.
  AppWriteCategories(3, FEntryId, FStore->FInboxEntryIdString, u"Budget\nHome");
  EXPECT_EQ(ItemCategories(), u"Budget|Home");
  EXPECT_FALSE(TMdoUndoStack::Instance().GetCanUndo()) << "what a rule did is not the user's to undo";
  EXPECT_EQ(TMdoUndoStack::Instance().GetUndoRedoDescription().find("Update Categories"), std::string::npos);
  // The list as a whole replaces the item's categories.
  AppWriteCategories(3, FEntryId, FStore->FInboxEntryIdString, u"Home");
  EXPECT_EQ(ItemCategories(), u"Home");
}

TEST_F(TAppCategoryWriterTest, AStoreFailureRaises) {
  EXPECT_THROW(AppWriteCategories(9, FEntryId, FStore->FInboxEntryIdString, u"Budget"), ELumError)
      << "no store 9";
  // Here the store is found but refuses to open the item. The test asks for an exception of
  // whatever type.
  TPlatMapiFaultPlan::Instance().Fail("Store", "OpenEntry", E_ACCESSDENIED);
  EXPECT_ANY_THROW(AppWriteCategories(3, FEntryId, FStore->FInboxEntryIdString, u"Budget"));
}

}  // namespace
