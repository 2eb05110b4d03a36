// The index texts the filing's read makes for the word index (TAppSyncItemData::BuildFields
// with the hand-off open): the word index's reader answers exactly what it answers when it
// reads the item itself, for every message of the mail corpora and a few bodies of each kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Lum/LumUtf.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuS/App/AppSyncMessage.h"
#include "ZuW/AppIndexMdoReader.h"
#include "ZuW/AppIndexTextHandOff.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/Support/KfTestEnv.h"

namespace {

namespace fs = std::filesystem;
// The id MakeStore gives the store and every summary carries. The case of a store that is not open
// uses the next number, 3, which no store here has.
constexpr uint32_t C_StoreId = 2;

// Each test calls MakeStore first, since Build needs FStore and FEntryIds. Whether Build also
// makes an index text depends on the hand-off being open at that moment, so Begin has to come
// before Build.
class TAppSyncIndexTextTest : public testing::Test {
 protected:
  // The fault plan is one instance for the whole process, so it is cleared here as well as in
  // TearDown: faults planned by another test would otherwise fail the reads.
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeMdo();
    InitializeZuW();  // the body's index conversion
  }
  // End is called here too because a failed ASSERT leaves a test before its own End, and the
  // second test has none. The reader, the converter and the log handler are process-wide and would
  // otherwise stay set for later tests.
  void TearDown() override {
    TAppIndexTextHandOff::End();
    TAppIndexEngine::SetItemReader(nullptr);
    TMdoBody::SetIndexConverter(nullptr);
    TMdoSession::FreeSingleton();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
  }

  // The Inbox holds every message of the corpora and bodies of each kind; logged on, active.
  void MakeStore() {
    FTree = std::make_unique<TMapiTestStore>("IndexTextStore");
    // Serves both as the number in each message's unique name and, at the end, as the count the
    // Inbox must show. Numbers start at 0, so the last message has N - 1.
    int N = 0;
    for (const auto& E : fs::recursive_directory_iterator(KEPFIND_CORPORA))
      if (E.is_regular_file() && E.path().filename() != "README.md")
        FTree->CopyCorpusMessage("", TMapiTestStore::UniqueName(N++), E.path(), "S");
    // Headers must end with its own newline, because only one more is added to make the blank line
    // before the body. With both arguments empty the message is the four common headers and
    // nothing after them.
    auto Add = [&](const std::string& Headers, const std::string& Body) {
      const int Id = N++;
      FTree->AddMessage("", TMapiTestStore::UniqueName(Id),
                        "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Kind " +
                            std::to_string(Id) + "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\n" + Headers +
                            "\n" + Body,
                        "S");
    };
    Add("MIME-Version: 1.0\nContent-Type: text/rtf\n", "{\\rtf1\\ansi Rich {\\b bold} text\\par}\n");
    // The bytes E9 and E8 are raw Latin-1, so the text depends on the declared charset. A hex
    // escape runs on over every hex digit that follows; here the space and the m end it.
    Add("MIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n",
        "Caf\xE9 cr\xE8me\n");
    // Two forms of one body, so that a body has to be chosen; the html form adds tags, an entity
    // and a link for the conversion to deal with.
    Add("MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=b\n",
        "--b\nContent-Type: text/plain\n\nplain form\n--b\nContent-Type: text/html\n\n"
        "<p>html <i>form</i> &amp; <a href=\"http://example.org/x\">link</a></p>\n--b--\n");
    // Must stay the last message added: the second test takes FEntryIds.back() as this one and
    // removes its file by the highest number.
    Add("", "");
    WriteMapiTestProfile("IndexTextStore", {{FTree->Root().string(), "Corpora", true}});
    TMdoSession& S = TMdoSession::Instance();
    S.Logon("IndexTextStore", false, true);
    ASSERT_EQ(S.GetStoreCount(), 1);
    FStore = S.GetStore(0);
    FStore->SetIsActive(true);
    // Has to match the StoreId in the summaries, by which the reader tells an open store from one
    // that is not.
    FStore->SetStoreId(C_StoreId);

    ULONG Type = 0;
    LPUNKNOWN Object;
    ASSERT_EQ(FStore->FMapiMsgStore->OpenEntry(FStore->FInboxEntryIdString, nullptr, 0, Type, Object), S_OK);
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(std::dynamic_pointer_cast<IMAPIFolder>(Object)->GetContentsTable(0, Table), S_OK);
    // Only one column is asked for, so lpProps[0] of each row is the entry id.
    SPropTagArray Cols{PR_ENTRYID};
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (const auto& R : Rows.aRow) FEntryIds.push_back(R.lpProps[0].bin);
    // One row for each file written. A message left out here would drop out of the comparison
    // unnoticed and would shift the number computed from the size of this list.
    ASSERT_EQ(FEntryIds.size(), static_cast<size_t>(N));
  }

  // The item as the synchronisation's reader reads it.
  TAppSyncItemData Build(const std::string& EntryId) {
    auto Item = TMdoItem::Read(FStore, EntryId, MdoReadFlag(mdoReadOnly));
    TAppSyncItemData Data;
    Data.BuildFields(*Item);
    return Data;
  }

  std::unique_ptr<TMapiTestStore> FTree;
  // Borrowed from the session singleton, which TearDown frees.
  TMdoStore* FStore = nullptr;
  std::vector<std::string> FEntryIds;
};

// Files every message first, then reads all of them twice with the same reader: once while the
// hand-off is open and once after End, when only the item itself is left to read. The two answers
// must agree field by field.
TEST_F(TAppSyncIndexTextTest, TheReaderAnswersFromTheFilingWhatItReadsItself) {
  MakeStore();
  ASSERT_TRUE(TAppIndexTextHandOff::Begin(KfTestEnv::MakeTempDir("handoff").string()));
  std::map<int32_t, TDbDataSummary> Summaries;
  int32_t MessageId = 100;
  for (const std::string& EntryId : FEntryIds) {
    TAppSyncItemData Data = Build(EntryId);
    ASSERT_NE(Data.IndexTextToken, 0u) << "a text is made for every message while the hand-off is open";
    // Ids run from 101, as the increment comes first. The summary takes its entry id and modify
    // time from the same Data as the token, so both describe one state of the item.
    TDbDataSummary& S = Summaries[++MessageId];
    S.MessageId = MessageId;
    S.StoreId = C_StoreId;
    S.EntryId = Data.EntryId;
    S.SourceModifyDateTime = Data.ModifyDateTime;
    TAppIndexTextHandOff::Bind(MessageId, Data.IndexTextToken);
  }

  TAppIndexMdoReader Reader;
  std::map<int32_t, TrAppIndexItem> Handed;
  for (const auto& [Id, S] : Summaries) ASSERT_EQ(Reader.ReadItem(S, Handed[Id]), appIndexItemRead);
  // Without this count the test could pass with the reader ignoring the hand-off, since both
  // passes would then read the item and agree.
  EXPECT_EQ(TAppIndexTextHandOff::TakenCount(), Summaries.size()) << "every text came from the filing";
  TAppIndexTextHandOff::End();

  for (const auto& [Id, S] : Summaries) {
    TrAppIndexItem Read;
    ASSERT_EQ(Reader.ReadItem(S, Read), appIndexItemRead);
    const TrAppIndexItem& H = Handed[Id];
    const std::string Which = "message " + std::to_string(Id) + ": " + Utf16ToUtf8(Read.IndexStream.substr(0, 60));
    // Compared inside EXPECT_TRUE so that a failure prints the message's first 60 characters from
    // Which and not two whole streams.
    EXPECT_TRUE(H.IndexStream == Read.IndexStream) << Which;
    EXPECT_EQ(H.IndexCrc, Read.IndexCrc) << Which;
    EXPECT_EQ(H.ConvertError, Read.ConvertError) << Which;
    EXPECT_EQ(H.CodePage, Read.CodePage) << Which;
    EXPECT_EQ(H.StoreName, Read.StoreName) << Which;
    EXPECT_EQ(H.IndexBodyType, Read.IndexBodyType) << Which;
  }
}

// The text is made while the message file still exists and the file is then removed, so the result
// code alone shows which source the reader used: read means the hand-off, not found means the
// item.
TEST_F(TAppSyncIndexTextTest, TheReaderReadsTheItemWhereTheHandOffCannotAnswer) {
  MakeStore();
  ASSERT_TRUE(TAppIndexTextHandOff::Begin(KfTestEnv::MakeTempDir("handoff").string()));
  const std::string EntryId = FEntryIds.back();  // the empty body: its file goes below
  TAppSyncItemData Data = Build(EntryId);
  ASSERT_NE(Data.IndexTextToken, 0u);
  TDbDataSummary S;
  S.MessageId = 7;
  S.StoreId = C_StoreId;
  S.EntryId = Data.EntryId;
  S.SourceModifyDateTime = Data.ModifyDateTime;
  // With the item's file gone, a reader that reads the item finds it gone; one that takes the
  // filing's text does not notice.
  for (const auto& E : fs::directory_iterator(FTree->Root() / "cur"))
    if (E.path().filename().string().rfind(TMapiTestStore::UniqueName(static_cast<int>(FEntryIds.size()) - 1), 0) == 0)
      fs::remove(E.path());
  TAppIndexMdoReader Reader;
  struct Case {
    std::function<void(TDbDataSummary&, TrAppIndexItem&)> Change;
    TeAppIndexItemResult Want;
    const char* Why;
  };
  // The order matters, because all cases share one bound text. The first three must leave it
  // untaken, the fourth takes it, and the fifth, with the same input, finds it gone and falls back
  // to the missing file.
  const Case Cases[] = {
      {[](TDbDataSummary& Sum, TrAppIndexItem&) { Sum.StoreId = C_StoreId + 1; }, appIndexItemStoreNotOpen,
       "a store that is not open is not open, whatever the hand-off holds"},
      {[](TDbDataSummary&, TrAppIndexItem& Item) { Item.DebugBodyType = mdoBodyText; }, appIndexItemNotFound,
       "the trace that chooses the body reads the item"},
      {[](TDbDataSummary&, TrAppIndexItem& Item) { Item.DebugCompare = seDebugCompareText; }, appIndexItemNotFound,
       "the trace that compares conversions reads the item"},
      {[](TDbDataSummary&, TrAppIndexItem&) {}, appIndexItemRead, "the text as filed"},
      {[](TDbDataSummary&, TrAppIndexItem&) {}, appIndexItemNotFound, "taken once"},
  };
  TAppIndexTextHandOff::Bind(S.MessageId, Data.IndexTextToken);
  for (const Case& C : Cases) {
    // Fresh copies for each case, so a change made by one does not reach the next; only the
    // hand-off's own state carries over.
    TDbDataSummary Sum = S;
    TrAppIndexItem Item;
    C.Change(Sum, Item);
    EXPECT_EQ(Reader.ReadItem(Sum, Item), C.Want) << C.Why;
  }
}

TEST_F(TAppSyncIndexTextTest, NoTextIsMadeWhileTheHandOffIsClosed) {
  MakeStore();
  // Begin is not called in this test. Token 0 stands for no text, which is why the other tests
  // assert that theirs differs from 0.
  EXPECT_EQ(Build(FEntryIds.front()).IndexTextToken, 0u);
}

}  // namespace
