/*
 * Runs batches of changes over messages in a test mail tree and checks the outcome in the mail
 * files, in the store's properties and on the undo stack. MakeStore builds the tree and fills
 * FIds, from which RunOnAll puts M1 to M3 into one updater, so MakeStore has to come first.
 * Process then carries out the batch, and Undo and Redo on the singleton stack take it back or
 * repeat it. That stack and the receipt handlers are shared by the whole process, so the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Mdo/MdoItemUpdater.h"
#include "tests/Mdo/MdoItemTestStore.h"

namespace fs = std::filesystem;

namespace {

class TMdoItemUpdaterTest : public TMdoItemTest {
 protected:
  // The reset happens here as well as in TearDown: an action left on the stack from elsewhere
  // would make GetCanUndo true where a test expects an empty stack.
  void SetUp() override {
    TMdoItemTest::SetUp();
    TMdoUndoStack::FreeSingleton();
    TMdoItemUpdater::SetReceiptHandlers(nullptr, nullptr, nullptr);
  }
  // The undo stack goes before the base fixture, because it still holds updaters whose items were
  // added with a store pointer.
  void TearDown() override {
    TMdoUndoStack::FreeSingleton();
    TMdoItemUpdater::SetReceiptHandlers(nullptr, nullptr, nullptr);
    TMdoItemTest::TearDown();
  }

  // Three messages in the Inbox, an Archive and a Trash folder.
  TMdoStore* MakeStore(TMapiTestStore& Tree, const std::string& Profile) {
    Tree.MakeFolder(".Archive");
    Tree.MakeFolder(".Trash");
    for (int N = 1; N <= 3; ++N)
      Tree.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("M" + std::to_string(N)));
    TMdoStore* Store = Logon(Tree, Profile);
    // This is the id by which SetMoveTo(1, ...) names the target store in the move test.
    Store->SetStoreId(1);
    FIds = Ids(Store, Store->FInboxEntryIdString);
    return Store;
  }

  // Runs an updater over the three messages and releases it (the undo stack keeps its own
  // reference).
  template <class TSetup>
  void RunOnAll(TMdoStore* Store, const std::string& Description, TSetup Setup) {
    // The updater is reference counted, so it is given up with Release and never deleted; the undo
    // stack goes on using it after this function has returned.
    auto* U = new TMdoItemUpdater(Description, mdoCanUndo);
    Setup(*U);
    // The order of adding fixes the item indexes, M1 being item 0. FIds[S] would insert an empty
    // id for an unknown subject, so the map must be filled by then.
    for (const char* S : {"M1", "M2", "M3"}) U->AddItem(Store, FIds[S], Store->FInboxEntryIdString);
    try {
      U->Process();
    } catch (...) {
      // The reference is given up on the failing path too, and the error goes on to the test.
      U->Release();
      throw;
    }
    U->Release();
  }

  // Names keep their flag suffix, so a changed read state shows as another name: ":2," for unread,
  // ":2,S" for read.
  std::set<std::string> CurFiles(const fs::path& Folder) {
    std::set<std::string> Out;
    for (const auto& E : fs::directory_iterator(Folder / "cur")) Out.insert(E.path().filename().string());
    return Out;
  }

  // Opens the message anew, so the result is what the store holds and not what the updater
  // remembers. A property that cannot be read gives an empty list, the same as no categories.
  std::vector<std::u16string> Categories(TMdoStore* Store, const std::string& EntryId) {
    IID Iid = IID_IMessage;
    ULONG Type = 0;
    LPUNKNOWN Object;
    EXPECT_EQ(Store->FMapiMsgStore->OpenEntry(EntryId, &Iid, 0, Type, Object), S_OK);
    SPropValue V;
    auto M = std::dynamic_pointer_cast<IMAPIProp>(Object);
    // The type in the named property's tag is replaced, because MVszW below is only filled for a
    // list of UTF-16 strings.
    ULONG Tag = CHANGE_PROP_TYPE(Store->FNamedProps->GetTag(NP_KEYWORDS), PT_MV_UNICODE);
    if (FAILED(HrGetOneProp(M.get(), Tag, V))) return {};
    return V.MVszW;
  }

  // Subject to entry id, taken before a test changes anything, so that later listings can be
  // compared with it.
  std::map<std::string, std::string> FIds;
};

// Three changed messages form one action. The stack is one level deep: Undo turns the action into
// a redoable one and a second Undo throws, and Redo behaves the same way in the other direction.
TEST_F(TMdoItemUpdaterTest, MarkingThreeReadRenamesThemAndOneUndoRestoresAll) {
  TMapiTestStore Tree("read");
  TMdoStore* Store = MakeStore(Tree, "Read");
  RunOnAll(Store, "Mark as Read", [](TMdoItemUpdater& U) { U.SetIsUnread(false); });
  std::set<std::string> Read, Unread;
  for (int N = 1; N <= 3; ++N) {
    Read.insert(TMapiTestStore::UniqueName(N) + ":2,S");
    Unread.insert(TMapiTestStore::UniqueName(N) + ":2,");
  }
  EXPECT_EQ(CurFiles(Tree.Root()), Read);
  TMdoUndoStack& Stack = TMdoUndoStack::Instance();
  ASSERT_TRUE(Stack.GetCanUndo());
  EXPECT_EQ(Stack.GetUndoRedoDescription(), "Mark as Read");
  Stack.Undo();
  EXPECT_EQ(CurFiles(Tree.Root()), Unread);
  EXPECT_TRUE(Stack.GetCanRedo());
  EXPECT_THROW(Stack.Undo(), ELumError);
  Stack.Redo();
  EXPECT_EQ(CurFiles(Tree.Root()), Read);
  EXPECT_THROW(Stack.Redo(), ELumError);
}

TEST_F(TMdoItemUpdaterTest, ABatchWithOneRefusedItemIsPartiallySuccessful) {
  TMapiTestStore Tree("partial");
  TMdoStore* Store = MakeStore(Tree, "Partial");
  // The fault is bound to one message's name and one method, so M1 and M3 still go through.
  TPlatMapiFaultPlan::Instance().Fail("Message:" + TMapiTestStore::UniqueName(2), "SetReadFlag", E_ACCESSDENIED);
  // RunOnAll would release the updater before rethrowing; here the reference is kept, because the
  // item results are read after Process has failed.
  auto* U = new TMdoItemUpdater("Mark as Read", mdoCanUndo);
  U->SetIsUnread(false);
  for (const char* S : {"M1", "M2", "M3"}) U->AddItem(Store, FIds[S], Store->FInboxEntryIdString);
  try {
    U->Process();
    ADD_FAILURE() << "no error";
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(std::string(E.ClassName()), "EMdoNamedError");
    // rfind from position 0 yields 0 only when the message begins with this text.
    EXPECT_EQ(E.Message().rfind("The action was partially successful. 2 of 3 items were updated. The first error that "
                                "occurred is shown below:\r\n\r\n",
                                0),
              0u)
        << E.Message();
    EXPECT_NE(E.Message().find("SetReadFlag failed"), std::string::npos);
  }
  // Item 1 is M2. A refused item keeps its own error code while its neighbours hold S_OK.
  EXPECT_EQ(U->GetItem(1)->FErrorResult, E_ACCESSDENIED);
  EXPECT_EQ(U->GetItem(0)->FErrorResult, S_OK);
  EXPECT_TRUE(fs::exists(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,S")));
  EXPECT_TRUE(fs::exists(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(2) + ":2,")));
  // Undo refuses the item that failed, and reports it as the batch's one failure.
  EXPECT_THROW(TMdoUndoStack::Instance().Undo(), EMdoNamedError);
  // The error from Undo comes after the other items were handled: M1 has lost its S flag again.
  EXPECT_TRUE(fs::exists(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,")));
  U->Release();

  // A batch of one passes its error on unchanged.
  TPlatMapiFaultPlan::Instance().Clear();
  TPlatMapiFaultPlan::Instance().Fail("Message:" + TMapiTestStore::UniqueName(3), "SetReadFlag", E_ACCESSDENIED);
  auto* One = new TMdoItemUpdater("Mark as Read", mdoCanUndo);
  One->SetIsUnread(false);
  One->AddItem(Store, FIds["M3"], Store->FInboxEntryIdString);
  try {
    One->Process();
    ADD_FAILURE() << "no error";
  } catch (const EMdoNamedError& E) {
    EXPECT_EQ(E.Message().find("partially"), std::string::npos);
  }
  One->Release();
}

// Names are matched without regard to case but keep their spelling: adding "blue" to Red, Blue
// changes nothing, and renaming "RED" puts Green in the place of Red, so the order stays.
TEST_F(TMdoItemUpdaterTest, CategoriesAddedRemovedAndRenamedAreKeptAndUndone) {
  TMapiTestStore Tree("categories");
  TMdoStore* Store = MakeStore(Tree, "Categories");
  RunOnAll(Store, "Set Categories", [](TMdoItemUpdater& U) { U.SetCategories(u"Red, Blue"); });
  EXPECT_EQ(Categories(Store, FIds["M1"]), (std::vector<std::u16string>{u"Red", u"Blue"}));
  RunOnAll(Store, "Add Category", [](TMdoItemUpdater& U) { U.SetAddCategory(u"blue"); });
  EXPECT_EQ(Categories(Store, FIds["M2"]), (std::vector<std::u16string>{u"Red", u"Blue"}));
  RunOnAll(Store, "Rename Category", [](TMdoItemUpdater& U) { U.SetRenameCategory(u"RED", u"Green"); });
  EXPECT_EQ(Categories(Store, FIds["M3"]), (std::vector<std::u16string>{u"Green", u"Blue"}));
  // Only the rename is undone and redone, being the latest action. The redo matters for what
  // follows, since "green" can be removed only while Green is in the list.
  TMdoUndoStack::Instance().Undo();
  EXPECT_EQ(Categories(Store, FIds["M3"]), (std::vector<std::u16string>{u"Red", u"Blue"}));
  TMdoUndoStack::Instance().Redo();
  RunOnAll(Store, "Remove Category", [](TMdoItemUpdater& U) { U.SetRemoveCategory(u"green"); });
  RunOnAll(Store, "Remove Category", [](TMdoItemUpdater& U) { U.SetRemoveCategory(u"Blue"); });
  EXPECT_TRUE(Categories(Store, FIds["M1"]).empty());
  // Two removals ran but only the last comes back, so the list is Blue and not Green, Blue.
  TMdoUndoStack::Instance().Undo();
  EXPECT_EQ(Categories(Store, FIds["M1"]), (std::vector<std::u16string>{u"Blue"}));
  // The mail files are untouched.
  for (int N = 1; N <= 3; ++N) EXPECT_TRUE(fs::exists(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(N) + ":2,")));
}

// The entry id survives the move: the Archive lists M1 under the id it had in the Inbox, so ids
// taken earlier stay usable.
TEST_F(TMdoItemUpdaterTest, MoveKeepsEntryIdsAndUndoMovesBack) {
  TMapiTestStore Tree("move");
  TMdoStore* Store = MakeStore(Tree, "Move");
  std::string Archive;
  // The Archive folder's id, from the subtree's hierarchy.
  {
    IID Iid = IID_IMAPIFolder;
    ULONG Type = 0;
    LPUNKNOWN Object;
    // These calls use ASSERT because each one needs the object that the call before it returned.
    ASSERT_EQ(Store->FMapiMsgStore->OpenEntry(Store->FSubtreeEntryIdString, &Iid, 0, Type, Object), S_OK);
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetHierarchyTable(0, Table), S_OK);
    // The column order fixes the row layout: lpProps[0] is the entry id, lpProps[1] the name.
    SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A};
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (auto& R : Rows.aRow)
      if (R.lpProps[1].lpszA() == "Archive") Archive = R.lpProps[0].bin;
  }
  ASSERT_FALSE(Archive.empty());
  RunOnAll(Store, "Move", [&](TMdoItemUpdater& U) { U.SetMoveTo(1, Archive); });
  auto Moved = Ids(Store, Archive);
  EXPECT_EQ(Moved["M1"], FIds["M1"]);
  EXPECT_EQ(Moved.size(), 3u);
  EXPECT_TRUE(CurFiles(Tree.Root()).empty());
  TMdoUndoStack::Instance().Undo();
  EXPECT_EQ(Ids(Store, Store->FInboxEntryIdString), FIds);
  EXPECT_TRUE(Ids(Store, Archive).empty());

  // Recycling goes to the store's Deleted Items folder, and comes back on undo.
  RunOnAll(Store, "Delete", [](TMdoItemUpdater& U) { U.SetRecycle(); });
  EXPECT_EQ(Ids(Store, Store->FDeletedItemsEntryIdString).size(), 3u);
  EXPECT_TRUE(TMdoUndoStack::Instance().GetCanUndo());
  TMdoUndoStack::Instance().Undo();
  EXPECT_EQ(Ids(Store, Store->FInboxEntryIdString), FIds);
}

TEST_F(TMdoItemUpdaterTest, RecyclingInAStoreThatDeletesIsNotUndoable) {
  TMapiTestStore Tree("imap");
  TMdoStore* Store = MakeStore(Tree, "Imap");
  // Changed after logon, so the folders are the same as in the move test and only the store type
  // differs. The messages then end up in neither the Inbox nor Deleted Items, and no action is
  // left to undo.
  Store->FStoreType = mdoImapStore;
  RunOnAll(Store, "Delete", [](TMdoItemUpdater& U) { U.SetRecycle(); });
  EXPECT_TRUE(CurFiles(Tree.Root()).empty());
  EXPECT_TRUE(Ids(Store, Store->FDeletedItemsEntryIdString).empty());
  EXPECT_FALSE(TMdoUndoStack::Instance().GetCanUndo());
  EXPECT_THROW(TMdoUndoStack::Instance().Undo(), ELumError);
}

TEST_F(TMdoItemUpdaterTest, UndoOfDoLaterWithoutEarlierTimeRestoresTheTimeInUtc) {
  TMapiTestStore Tree("dolater");
  TMdoStore* Store = MakeStore(Tree, "DoLater");
  const double Scheduled = 45000.5;  // 2023-03-15 12:00 UTC
  RunOnAll(Store, "Do Later", [&](TMdoItemUpdater& U) {
    U.SetToDo(mdoDoLater);
    U.SetDoLaterTiming(Scheduled);
  });
  auto Read = [&](ULONG Tag) {
    IID Iid = IID_IMessage;
    ULONG Type = 0;
    LPUNKNOWN Object;
    EXPECT_EQ(Store->FMapiMsgStore->OpenEntry(FIds["M1"], &Iid, 0, Type, Object), S_OK);
    SPropValue V;
    // A property that cannot be read comes back as an error value, so the lambda has a result in
    // either case.
    if (FAILED(HrGetOneProp(std::dynamic_pointer_cast<IMAPIProp>(Object).get(), Tag, V))) V = SPropValue::Error(Tag, 0);
    return V;
  };
  ULONG TimeTag = CHANGE_PROP_TYPE(Store->FNamedProps->GetTag(NP_KEP_DOLATER_DATETIME), PT_SYSTIME);
  ULONG ToDoTag = CHANGE_PROP_TYPE(Store->FNamedProps->GetTag(NP_KEP_TODO), PT_LONG);
  EXPECT_EQ(Read(ToDoTag).l, mdoDoLater);
  // The tolerance of 1e-6 day is less than a tenth of a second.
  EXPECT_NEAR(TMdoUtils::MapiFileTimeToDateTime(Read(TimeTag).li), Scheduled, 1e-6);
  struct timespec Ts {};
  ::clock_gettime(CLOCK_REALTIME, &Ts);
  // 25569 is the day number of 1 January 1970, counted from 30 December 1899. Noon on 2023-03-15
  // is 1678881600 seconds or 19431.5 days after that, which gives 45000.5.
  const double NowUtc = 25569.0 + Ts.tv_sec / 86400.0;
  // No do-later time existed before the batch, so undo writes the current time. The five minutes
  // allowed below are about 0.0035 day, while a slip of one hour would be 0.042.
  TMdoUndoStack::Instance().Undo();
  EXPECT_EQ(Read(ToDoTag).l, mdoToDoNone);
  // "Now" as the program saw it, in UTC: within a few minutes of this test's clock, whatever
  // the local time zone.
  EXPECT_NEAR(TMdoUtils::MapiFileTimeToDateTime(Read(TimeTag).li), NowUtc, 5.0 / 1440);
}

TEST_F(TMdoItemUpdaterTest, UndoStackKeepsOneActionAndIgnoresWhatItShould) {
  TMdoUndoStack& Stack = TMdoUndoStack::Instance();
  EXPECT_FALSE(Stack.GetCanUndo());
  EXPECT_THROW(Stack.Undo(), ELumError);
  // The updater gets no items and is never processed; making and releasing it is enough to put it
  // on the stack.
  auto* A = new TMdoItemUpdater("First", mdoCanUndo);
  A->Release();
  EXPECT_EQ(Stack.GetUndoRedoDescription(), "First");
  auto* Ignored = new TMdoItemUpdater("Create Store GUID", mdoIgnoreUndo);
  Ignored->Release();
  EXPECT_EQ(Stack.GetUndoRedoDescription(), "First");
  // An action that cannot be undone replaces "First", so that an older action is not undone out of
  // turn.
  Stack.PushCannotUndo();
  EXPECT_EQ(Stack.GetUndoRedoDescription(), "Empty action");
  EXPECT_FALSE(Stack.GetCanUndo());
  // Property lists: a repeated tag keeps its id; the hundredth distinct one is refused.
  auto* U = new TMdoItemUpdater("Props", mdoIgnoreUndo);
  // Ids start at 1 in the order of adding: tag 0x8000 gets 1 and tag 0x8062 gets 99.
  for (ULONG I = 0; I < 99; ++I) EXPECT_EQ(U->AddReadProp(PROP_TAG(PT_LONG, 0x8000 + I)), I + 1);
  // The list is full by now, so a known tag has to be found before the limit is tested.
  EXPECT_EQ(U->AddReadProp(PROP_TAG(PT_LONG, 0x8005)), 6u);
  EXPECT_THROW(U->AddReadProp(PROP_TAG(PT_LONG, 0x9000)), EMdoNamedError);
  // Since ids start at 1, 0 belongs to no property and is refused.
  EXPECT_THROW(U->GetProp(0), EMdoNamedError);
  U->Release();
}

}  // namespace
