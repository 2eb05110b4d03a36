// The indexer's item reader over the Maildir provider: index texts of real items, items gone,
// stores not open, and one index run whose words the search finds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexMdoReader.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuW/SeSearchTestSupport.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

// Nonzero on purpose, since the tests expect id 0 to match no store; the next id, 4, stays
// unassigned and serves as the unknown store.
constexpr uint32_t C_StoreId = 3;

// Fixture that puts a real Maildir tree, a logged-on session and the item reader together. A test
// calls MakeStore first, which fills FTree, FStore and FIds; the tests then read items directly or
// file them with FileQueued and run the indexer.
class TAppIndexMdoReaderTest : public TZuWTest {
 protected:
  void SetUp() override {
    TZuWTest::SetUp();
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeZuW();
    InitializeMdo();
  }
  // Undoes the process-wide settings so that the next test starts without this one's reader,
  // clock, session or fault plan. The session goes here, while FTree still exists, because the
  // fixture's members are destroyed only after TearDown.
  void TearDown() override {
    TAppIndexEngine::SetItemReader(nullptr);
    TAppIndexEngine::SetClock(nullptr);
    TMdoSession::FreeSingleton();
    TMdoBody::SetIndexConverter(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler(nullptr);
    TZuWTest::TearDown();
  }

  // An Inbox of three messages (plain text, HTML, and one with an empty body) and the Extra
  // messages (whole texts), logged on with the store active under C_StoreId.
  void MakeStore(const std::string& Profile, const std::vector<std::string>& Extra = {}) {
    FTree = std::make_unique<TMapiTestStore>(Profile);
    // Headers must be empty or end in a newline: the "\n" after it makes the blank line that
    // separates headers from body. The subject also goes into the Message-ID, so it must be free
    // of spaces and differ between messages.
    auto Text = [](const std::string& Subject, const std::string& Headers, const std::string& Body) {
      return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + Subject +
             "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <" + Subject + "@example.org>\n" +
             Headers + "\n" + Body;
    };
    // The flag "S" ends up in the file name under cur as the suffix ":2,S", which the tests
    // rebuild when they remove a message's file.
    FTree->AddMessage("", TMapiTestStore::UniqueName(1),
                      Text("Plain", "", "The zanzibar marmalade arrives on Tuesday.\n"), "S");
    FTree->AddMessage("", TMapiTestStore::UniqueName(2),
                      Text("Markup", "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n",
                           "<html><body><p>Caf\xC3\xA9 <b>quokka</b> meeting</p></body></html>\n"),
                      "S");
    FTree->AddMessage("", TMapiTestStore::UniqueName(3), Text("Empty", "", ""), "S");
    // The fixed messages hold the unique names 1 to 3, so Extra[0] gets 4, Extra[1] gets 5 and so
    // on.
    for (size_t I = 0; I < Extra.size(); ++I)
      FTree->AddMessage("", TMapiTestStore::UniqueName(4 + static_cast<int>(I)), Extra[I], "S");
    // The display name given here is what the reader test expects back as the item's StoreName.
    WriteMapiTestProfile(Profile, {{FTree->Root().string(), "Archive Mail", true}});
    TMdoSession& S = TMdoSession::Instance();
    S.Logon(Profile, false, true);
    ASSERT_EQ(S.GetStoreCount(), 1);
    // Borrowed from the session, so it must not be used after FreeSingleton.
    FStore = S.GetStore(0);
    FStore->SetIsActive(true);
    ASSERT_TRUE(FStore->FIsAvailable);
    FStore->SetStoreId(C_StoreId);
    FIds = Ids();
    // Also catches two messages with the same subject, which would share one key in the map and
    // make the count too small.
    ASSERT_EQ(FIds.size(), 3u + Extra.size());
  }

  // Subject -> entry id of the Inbox's messages.
  std::map<std::string, std::string> Ids() {
    std::map<std::string, std::string> Out;
    ULONG Type = 0;
    LPUNKNOWN Object;
    // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and this method
    // has to return a map.
    EXPECT_EQ(FStore->FMapiMsgStore->OpenEntry(FStore->FInboxEntryIdString, nullptr, 0, Type, Object), S_OK);
    auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
    if (!Folder) return Out;
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Folder->GetContentsTable(0, Table), S_OK);
    // The column order fixes the indexes used below: property 0 of a row is the entry id, property
    // 1 the subject.
    SPropTagArray Cols{PR_ENTRYID, PR_SUBJECT_A};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (const auto& R : Rows.aRow) Out[R.lpProps[1].lpszA()] = R.lpProps[0].bin;
    return Out;
  }

  // Files a message as the filing does (its subject as the store reads it) and queues it for
  // the word index; answers its message id.
  static int32_t FileQueued(TDbTables& Tables, const std::string& Subject, const std::string& EntryId,
                            int32_t IdentityCrc) {
    TDbDataSummary S;
    S.HasVData = true;
    S.ItemType = mdoItemMessage;
    S.Subject = Utf8ToUtf16(Subject);
    S.StoreId = C_StoreId;
    S.EntryId = EntryId;
    S.IdentityCrc = IdentityCrc;
    S.ReceiveDateTime = S.CreateDateTime = 45000;
    Tables.Summary->Add(S, dbSummaryPrimaryKey);
    Tables.Summary->CheckResult();
    // When Add leaves the message id at 0, it is taken from the last insert. This has to come
    // before the detail row is added, as that is an insert of its own.
    if (S.MessageId == 0) S.MessageId = Tables.Summary->GetLastInsertRowId();
    TDbDataDetail D;
    D.HasVData = true;
    D.MessageId = S.MessageId;
    D.Addresses = "ann@example.org";
    Tables.Detail->Add(D, dbDetailPrimaryKey);
    Tables.Detail->CheckResult();
    // Queued last, so that both rows exist under the message id before the indexer can meet it.
    TAppIndexQueue::Queue(Tables, S.MessageId);
    return S.MessageId;
  }

  // Fills in just the two fields that tell the reader which store and which item to open; the rest
  // keep their defaults.
  static TDbDataSummary Summary(uint32_t StoreId, const std::string& EntryId) {
    TDbDataSummary S;
    S.StoreId = StoreId;
    S.EntryId = EntryId;
    return S;
  }

  std::unique_ptr<TMapiTestStore> FTree;
  TMdoStore* FStore = nullptr;
  // Taken once in MakeStore and not refreshed, so the entry id of a message is still at hand after
  // its file is removed.
  std::map<std::string, std::string> FIds;
};

TEST_F(TAppIndexMdoReaderTest, AnswersTheBodysIndexTextAndCrc) {
  MakeStore("IndexReaderRead");
  TAppIndexMdoReader Reader;
  for (const char* Subject : {"Plain", "Markup", "Empty"}) {
    // What the body layer itself gives for the item, read fully and independently.
    auto Message = TMdoMessage::Read(FStore, FIds[Subject], MdoReadFlag(mdoReadOnly));
    std::u16string Want = Message->GetBody().GetIndexStream();
    // Taken before the trailing zeros are cut from Want; the loop below then compares it with a
    // CRC computed over the reader's text, which has none.
    const int32_t WantCrc = static_cast<int32_t>(Message->GetBody().GetIndexCrc());
    while (!Want.empty() && Want.back() == u'\0') Want.pop_back();

    TrAppIndexItem Item;
    ASSERT_EQ(Reader.ReadItem(Summary(C_StoreId, FIds[Subject]), Item), appIndexItemRead) << Subject;
    EXPECT_EQ(Utf16ToUtf8(Item.IndexStream), Utf16ToUtf8(Want)) << Subject;
    EXPECT_EQ(Item.IndexCrc, WantCrc) << Subject;
    EXPECT_EQ(Item.IndexCrc, static_cast<int32_t>(TMdoBody::IndexCrcOf(Item.IndexStream)))
        << Subject << ": the CRC does not depend on the terminating zero";
    EXPECT_EQ(Item.CodePage, Message->FCodePage) << Subject;
    EXPECT_EQ(Item.ConvertError, 0u) << Subject;
    EXPECT_EQ(Item.StoreName, "Archive Mail") << Subject;
  }

  // The loop above would also pass if both sides gave the same wrong text, so known words of the
  // two bodies are checked here.
  TrAppIndexItem Plain, Markup;
  Reader.ReadItem(Summary(C_StoreId, FIds["Plain"]), Plain);
  Reader.ReadItem(Summary(C_StoreId, FIds["Markup"]), Markup);
  EXPECT_NE(Utf16ToUtf8(Plain.IndexStream).find("zanzibar marmalade"), std::string::npos);
  EXPECT_NE(Utf16ToUtf8(Markup.IndexStream).find("quokka"), std::string::npos);
  EXPECT_EQ(Utf16ToUtf8(Markup.IndexStream).find("<b>"), std::string::npos) << "markup is not indexed";
  EXPECT_NE(Plain.IndexCrc, Markup.IndexCrc);
}

TEST_F(TAppIndexMdoReaderTest, MissingItemsAreGoneAndClosedStoresNotOpen) {
  MakeStore("IndexReaderMissing");
  const std::string Plain = FIds["Plain"];
  const std::string Removed = FIds["Empty"];
  // The path must match exactly: remove only returns false for a file that does not exist, and the
  // item would then still be readable.
  std::filesystem::remove(FTree->Root() / "cur" / (TMapiTestStore::UniqueName(3) + ":2,S"));

  TAppIndexMdoReader Reader;
  struct Case {
    uint32_t StoreId;
    std::string EntryId;
    TeAppIndexItemResult Want;
    const char* Why;
  };
  // The first three rows use the open store and vary the entry id; the last three use a valid
  // entry id, so the store id alone decides the result. The explicit length 9 is two control bytes
  // plus the seven letters of "garbage".
  const Case Cases[] = {
      {C_StoreId, Removed, appIndexItemNotFound, "its file was removed from the store"},
      {C_StoreId, std::string("\x01\x02garbage", 9), appIndexItemNotFound, "an entry id the store does not know"},
      {C_StoreId, FStore->FInboxEntryIdString, appIndexItemNotFound, "a folder, not an item"},
      {C_StoreId + 1, Plain, appIndexItemStoreNotOpen, "no store carries the store id"},
      {0, Plain, appIndexItemStoreNotOpen, "store id 0 is never a store's"},
      {300, Plain, appIndexItemStoreNotOpen, "beyond the store ids"},
  };
  for (const Case& C : Cases) {
    TrAppIndexItem Item;
    EXPECT_EQ(Reader.ReadItem(Summary(C.StoreId, C.EntryId), Item), C.Want) << C.Why;
  }

  TrAppIndexItem Item;
  FStore->SetIsActive(false);
  EXPECT_EQ(Reader.ReadItem(Summary(C_StoreId, Plain), Item), appIndexItemStoreNotOpen)
      << "a store the user took out of the catalog";
  // The same item reads again once the store is active, which shows that the refusal came from the
  // flag and not from a lost item.
  FStore->SetIsActive(true);
  ASSERT_EQ(Reader.ReadItem(Summary(C_StoreId, Plain), Item), appIndexItemRead);

  TMdoSession::FreeSingleton();
  EXPECT_EQ(Reader.ReadItem(Summary(C_StoreId, Plain), Item), appIndexItemStoreNotOpen)
      << "no session logged on";
}

// The reader that InitializeZuW registers, through a whole run of the indexer: every message
// indexed from its item, the removed one left out, and the body's words found by the search.
TEST_F(TAppIndexMdoReaderTest, AnIndexRunThroughTheRegisteredReaderIsSearchable) {
  LoadWideCharMap(false);
  auto Catalog = std::make_unique<TZuWCatalog>();
  auto Startup = std::make_unique<TDbStartupDbSession>(Catalog->Session());
  TDbTables& Tables = Catalog->Tables();
  // A fixed time keeps the run independent of the real clock; it lies after the 45000 that
  // FileQueued gives the messages.
  TAppIndexEngine::SetClock([] { return 46000.5; });
  MakeStore("IndexReaderRun");

  std::map<std::string, int32_t> MessageIds;
  int32_t Crc = 1000;
  // The map is ordered by subject, so Empty gets CRC 1000, Markup 1001 and Plain 1002, each
  // message having its own.
  for (const auto& [Subject, EntryId] : FIds) MessageIds[Subject] = FileQueued(Tables, Subject, EntryId, Crc++);
  // Removed only after queueing, so the run starts with three queued messages, finds one item gone
  // and adds two documents without counting an error.
  std::filesystem::remove(FTree->Root() / "cur" / (TMapiTestStore::UniqueName(3) + ":2,S"));

  // No reader is set here, so the engine works with the registered one.
  TAppIndexEngine Engine;
  Engine.ProcessQueue(*Startup, Tables, nullptr, nullptr, nullptr);
  EXPECT_EQ(Engine.FStatus, "Complete");
  EXPECT_EQ(Engine.FErrorCount, 0);
  EXPECT_EQ(Engine.FDocsAdded, 2u) << "the removed message has no document";
  EXPECT_EQ(Engine.FDocsRequeued, 0u);

  struct Case {
    std::u16string Phrase;
    std::set<int32_t> Want;
  };
  // The word "empty" stands only in the subject of the removed message, whose summary row still
  // exists; finding nothing shows that the row alone does not make it searchable.
  const Case Cases[] = {
      {u"marmalade", {MessageIds["Plain"]}},
      {u"\"zanzibar marmalade\"", {MessageIds["Plain"]}},
      {u"quokka", {MessageIds["Markup"]}},
      {u"caf\u00e9", {MessageIds["Markup"]}},
      {u"meeting", {MessageIds["Markup"]}},
      {u"empty", {}},
  };
  for (const Case& C : Cases) {
    const TSeTestSearch Found = RunSearch(Tables, C.Phrase);
    ASSERT_FALSE(Found.HasError) << Utf16ToUtf8(C.Phrase) << ": " << Found.ErrorMessage;
    EXPECT_EQ(Found.MessageIds, C.Want) << Utf16ToUtf8(C.Phrase);
  }

  // With the session gone, a queued message keeps its document and waits in the queue.
  TMdoSession::FreeSingleton();
  // Plain is already indexed, so this run would refresh its document; the search afterwards must
  // still find the old one.
  TAppIndexQueue::Queue(Tables, MessageIds["Plain"]);
  TAppIndexEngine Later;
  Later.ProcessQueue(*Startup, Tables, nullptr, nullptr, nullptr);
  EXPECT_EQ(Later.FDocsRequeued, 1u);
  EXPECT_EQ(RunSearch(Tables, u"marmalade").MessageIds, std::set<int32_t>{MessageIds["Plain"]});

  // Startup was built on the catalog's session and therefore goes before the catalog; the
  // character map loaded at the start is freed last.
  Startup.reset();
  Catalog.reset();
  FreeWideCharMap();
}

// Mail labelled ISO-8859-1 that holds windows-1252 letters (Š 0x8A, š 0x9A, Ž 0x8E) in an
// encoded subject and an 8-bit body: filed and indexed, its words are found as they are
// written, whatever their case.
TEST_F(TAppIndexMdoReaderTest, Windows1252LettersOfLatin1MailAreFound) {
  LoadWideCharMap(false);
  auto Catalog = std::make_unique<TZuWCatalog>();
  auto Startup = std::make_unique<TDbStartupDbSession>(Catalog->Session());
  TDbTables& Tables = Catalog->Tables();
  TAppIndexEngine::SetClock([] { return 46000.5; });
  // In the Q encoding "=9A" is one byte and "_" a space, so the subject reads "Košice trip". In
  // the body each hex escape is followed by a character that is no hex digit, as the compiler
  // would otherwise take it into the escape; keep to this when changing the words.
  MakeStore("IndexReaderWindows1252",
            {"From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\n"
             "Subject: =?iso-8859-1?Q?Ko=9Aice_trip?=\nDate: Mon, 12 Jan 2004 10:20:30 +0100\n"
             "Message-ID: <trip@example.org>\nMIME-Version: 1.0\n"
             "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
             "From \x8Atrbsk\xE9 Pleso by way of \x8Eilina, \x93soon\x94.\n"});
  int32_t Crc = 2000, TripId = 0;
  for (const auto& [Subject, EntryId] : FIds) {
    const int32_t Id = FileQueued(Tables, Subject, EntryId, Crc++);
    // The trip message is picked by exclusion, not by its decoded subject, so a wrongly decoded
    // subject fails the check below and the searches still run with a real id.
    if (Subject != "Plain" && Subject != "Markup" && Subject != "Empty") {
      EXPECT_EQ(Subject, "Košice trip") << "the subject as the store reads it";
      TripId = Id;
    }
  }
  TAppIndexEngine Engine;
  Engine.ProcessQueue(*Startup, Tables, nullptr, nullptr, nullptr);
  EXPECT_EQ(Engine.FStatus, "Complete");
  EXPECT_EQ(Engine.FErrorCount, 0);

  const std::set<int32_t> Trip{TripId};
  // "Košice" stands only in the subject and the other words only in the body, so both decoding
  // paths are covered. "soon" is enclosed in the bytes 0x93 and 0x94, the curly quotes of
  // windows-1252, which must not stick to the word.
  for (const std::u16string Phrase : {u"Košice", u"košice", u"KOŠICE", u"Štrbské", u"štrbské", u"Žilina",
                                      u"žilina", u"\"Štrbské Pleso\"", u"soon"}) {
    const TSeTestSearch Found = RunSearch(Tables, Phrase);
    ASSERT_FALSE(Found.HasError) << Utf16ToUtf8(Phrase) << ": " << Found.ErrorMessage;
    EXPECT_EQ(Found.MessageIds, Trip) << Utf16ToUtf8(Phrase);
  }

  Startup.reset();
  Catalog.reset();
  FreeWideCharMap();
}

}  // namespace
