// The word index's diagnostics: word-list comparison and listing, the "IndexValidate" and
// "WordIndexDetail" traces, the two integrity checks of the search trace, and the index text
// diagnostics of a real item.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "Lum/LumEnvironment.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Zu/ZuRunParameters.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexMdoReader.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/SeWordList.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/Platform/Mapi/MapiTestStore.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

// Opened in binary so that the "\r\n" the tests search for reaches them unchanged. A file that
// can't be opened gives an empty string and no error, so a check that some text is absent means
// something only next to one that finds text in the same log.
std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::filesystem::path LogFolder() { return TLumEnvironment::Instance().FLogDataPath; }

// A word list of a text, tokenised as the body.
std::unique_ptr<TSeWordList> Words(const std::u16string& Text) {
  auto List = std::make_unique<TSeWordList>(nullptr, 199);
  // ParseBufferW takes a pointer to writable characters and no length, so the const text is copied
  // into a local string, whose data() ends in a null character.
  std::u16string Buffer = Text;
  List->ParseBufferW(Buffer.data(), seFieldBody);
  return List;
}

// Stands in for the reader of real items: Fill supplies the item from the bodies a test registers,
// and FOther adds the second conversion that the "IndexValidate" comparison needs. The engine and
// the fixture share one instance, so a test can change a body between indexing and checking.
class TDiagnosticsReader : public IAppIndexItemReader, public TFakeItemBodies {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override {
    const TeAppIndexItemResult Result = Fill(Summary, Item);
    // The other conversion of the body, when the run asks for one and the body has that form.
    auto Other = FOther.find(Summary.MessageId);
    // Both conditions matter: a run without a comparison gets no second stream even if the test
    // registered one, and a message without an entry in FOther leaves the stream flag as it was.
    if (Item.DebugCompare != seDebugNoCompare && Other != FOther.end()) {
      Item.HasDebugCompareStream = true;
      Item.DebugCompareStream = Other->second;
      // Body type and code page end up in the warning's text: with these values the comparison
      // test expects "HTML Index Diff (code page 65001 "utf-8")".
      Item.IndexBodyType = mdoBodyHtml;
      Item.CodePage = 65001;
    }
    return Result;
  }
  // Text of the other conversion by message id. It is independent of the body that Fill returns,
  // so a test decides word by word how the two differ.
  std::map<int32_t, std::u16string> FOther;
};

// Runs the engine against a test catalog with a fake reader and a fixed clock. A test sets its
// trace parameters, adds messages, calls Index() and then reads the log files, which is the only
// way to see most of the diagnostics.
class TAppIndexDiagnosticsTest : public TZuWTest {
 protected:
  void SetUp() override {
    TZuWTest::SetUp();
    FCatalog = std::make_unique<TZuWCatalog>();
    // Built on the catalog's session, so the catalog has to exist first; TearDown releases the two
    // in the opposite order.
    FStartup = std::make_unique<TDbStartupDbSession>(FCatalog->Session());
    FReader = std::make_shared<TDiagnosticsReader>();
    TAppIndexEngine::SetItemReader(FReader);
    // The fixed time makes stamps and file names predictable: the detail log test relies on it for
    // "WordIndexDetail_20251209_120000.log".
    TAppIndexEngine::SetClock([] { return 46000.5; });  // 2025-12-09 12:00:00
  }
  // Reader and clock are set through static methods of the engine and the run parameters are
  // global too, so they would carry over into the next test if they were not reset here.
  void TearDown() override {
    FinalizeZuRunParameters();
    TAppIndexEngine::SetItemReader(nullptr);
    TAppIndexEngine::SetClock(nullptr);
    FStartup.reset();
    FCatalog.reset();
    TZuWTest::TearDown();
  }
  TDbTables& Tables() { return FCatalog->Tables(); }

  // Stores a summary and a detail row, registers the body with the fake reader and queues the
  // message. Nothing is in the word index until Index() runs, so a test can add several messages
  // and index them in one run.
  int32_t AddMessage(const std::u16string& Subject, const std::u16string& Body) {
    TDbDataSummary S;
    S.HasVData = true;
    S.ItemType = mdoItemMessage;
    S.Subject = Subject;
    S.StoreId = 1;
    // Day 45000 is 2023-03-15 and .25 is 06:00. The detail log test expects 07:00:00 for this
    // value, so the log doesn't print the stored time unchanged.
    S.ReceiveDateTime = S.CreateDateTime = 45000.25;
    Tables().Summary->Add(S, dbSummaryPrimaryKey);
    Tables().Summary->CheckResult();
    // The id has to be settled before the detail row is added: that row, the fake body and the
    // queue entry all use it, and another insert could change what the last row id refers to.
    if (S.MessageId == 0) S.MessageId = Tables().Summary->GetLastInsertRowId();
    TDbDataDetail D;
    D.HasVData = true;
    D.MessageId = S.MessageId;
    Tables().Detail->Add(D, dbDetailPrimaryKey);
    Tables().Detail->CheckResult();
    FReader->FBodies[S.MessageId] = Body;
    TAppIndexQueue::Queue(Tables(), S.MessageId);
    return S.MessageId;
  }
  // Creates a new engine for each run. The engine takes its debug options from the run parameters
  // when it is constructed, so a test must set its trace before this call.
  void Index() {
    TAppIndexEngine Engine;
    Engine.ProcessQueue(*FStartup, Tables(), nullptr, nullptr, nullptr);
  }
  // Finds the index document by message id. A missing row fails the test but doesn't stop it,
  // since a function that returns a value can't use ASSERT; the caller then gets a record without
  // the stored values.
  TDbDataIndexDoc Doc(int32_t MessageId) {
    TDbDataIndexDoc D;
    D.MessageId = MessageId;
    TSQLiteTable Cursor;
    Tables().IndexDoc->Read2(D, dbIndexDocItemKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    EXPECT_FALSE(Tables().IndexDoc->CheckResultEofNotFound());
    return D;
  }
  // A tracer of the search trace with the phrase's debug prefixes; its log's text so far.
  std::unique_ptr<TSeSearchDebug> Tracer(const std::u16string& Phrase) {
    // The search trace is switched on before the tracer is built and given its phrase. The prefix
    // in the phrase picks the check: ".mi" for message integrity, ".wi" followed by a word for
    // word integrity.
    InitializeZuRunParameters({"KepFind", "-tSearch"});
    auto T = std::make_unique<TSeSearchDebug>();
    T->ParseSearchPhrase(Phrase);
    return T;
  }
  // Read while the tracer is still alive, so the tests depend on a check's lines being in the file
  // by the time the check returns.
  static std::string TracerLog() { return ReadFile(LogFolder() / "SearchDebug.log"); }

  std::unique_ptr<TZuWCatalog> FCatalog;
  std::unique_ptr<TDbStartupDbSession> FStartup;
  std::shared_ptr<TDiagnosticsReader> FReader;
};

TEST_F(TAppIndexDiagnosticsTest, WordListsCompareByWordsAndCounts) {
  // Mine counts alpha 2, beta 1, gamma 1; Theirs counts alpha 1, beta 2, delta 1. Differences are
  // told from Mine's side: delta is missing, beta is one short (1 - 2), gamma is extra and alpha
  // is one over (2 - 1).
  const auto Mine = Words(u"alpha alpha beta gamma");
  const auto Theirs = Words(u"alpha beta beta delta");
  struct TCase {
    TteSeWordListCompare Flags;
    const char* Expected;
  };
  // Each flag is tried alone to show that it reports its own kind of difference and nothing else.
  // With all four, the missing words and counts come first and the extra ones after them, each
  // group in alphabetical order.
  const TCase Cases[] = {
      {{seCompareMissingWords}, "[--]delta "},
      {{seCompareMissingWordCounts}, "[-1]beta "},
      {{seCompareExtraWords}, "[++]gamma "},
      {{seCompareExtraWordCounts}, "[+1]alpha "},
      {{seCompareMissingWords, seCompareMissingWordCounts, seCompareExtraWords,
        seCompareExtraWordCounts},
       "[-1]beta [--]delta [+1]alpha [++]gamma "},
  };
  for (const TCase& C : Cases) {
    std::string Differences;
    EXPECT_FALSE(Mine->DebugCompare(*Theirs, C.Flags, Differences)) << C.Expected;
    EXPECT_EQ(Differences, C.Expected);
  }
  std::string None;
  // The same words in another order are equal: only words and counts matter, not positions. An
  // equal comparison returns true and leaves the text empty.
  EXPECT_TRUE(Mine->DebugCompare(*Words(u"gamma beta alpha alpha"),
                                 {seCompareMissingWords, seCompareMissingWordCounts,
                                  seCompareExtraWords, seCompareExtraWordCounts},
                                 None));
  EXPECT_EQ(None, "");

  // Many differences stop at 4,000 characters, marked once.
  std::u16string Many;
  for (int I = 0; I < 1500; ++I) Many += u"word" + Utf8ToUtf16(std::to_string(I)) + u" ";
  std::string Cut;
  // The empty list lacks all 1,500 words. An entry such as "[--]word0 " takes at least 10
  // characters, so the full text would be over 15,000 and must be cut.
  EXPECT_FALSE(Words(u"")->DebugCompare(*Words(Many), {seCompareMissingWords}, Cut));
  ASSERT_GE(Cut.size(), TSeWordList::C_MaxCompareChars);
  // The longest entry, "[--]word1499 ", has 13 characters and the marker 4, so finishing the entry
  // that crosses the limit stays under the allowance of 20.
  EXPECT_LT(Cut.size(), TSeWordList::C_MaxCompareChars + 20);
  EXPECT_EQ(Cut.substr(Cut.size() - 4), " ...");
  // The first "..." found is the one at the end, which proves that the marker isn't repeated for
  // the words left out.
  EXPECT_EQ(Cut.find("..."), Cut.size() - 3);
}

TEST_F(TAppIndexDiagnosticsTest, WordListingsAreSortedAndWrapped) {
  EXPECT_EQ(Words(u"beta alpha Alpha caf\u00e9")->AsDebugString(false),
            "alpha(2) beta(1) caf&E9;(1) ");
  // Raw positions: field * 2^28 + position; the subject is field 3.
  auto List = Words(u"beta alpha");
  std::u16string Subject = u"alpha";
  List->ParseBufferW(Subject.data(), seFieldSubject);
  // With true the brackets hold positions instead of counts. In the body beta is word 1 and alpha
  // word 2; alpha is also word 1 of the subject, 3 * 268435456 + 1 = 805306369.
  EXPECT_EQ(List->AsDebugString(true), "alpha(2,805306369) beta(1) ");

  std::u16string Long;
  // Starting at 100 keeps every entry at 8 characters, as in "w100(1) ". Twelve entries make 96
  // characters and thirteen make 104, so a line that breaks once it has passed 100 falls between
  // the limits checked below.
  for (int I = 0; I < 30; ++I) Long += u"w" + Utf8ToUtf16(std::to_string(100 + I)) + u" ";
  const std::string Listing = Words(Long)->AsDebugString(false);
  size_t Start = 0;
  // Measures each line that ends in a break and steps over its two characters. The rest after the
  // last break may be shorter and isn't measured.
  for (size_t End; (End = Listing.find("\r\n", Start)) != std::string::npos; Start = End + 2) {
    EXPECT_GT(End - Start, 100u);
    EXPECT_LE(End - Start, 110u);
  }
  // Without a break the loop body would never run and its checks would pass unnoticed; Start moves
  // off 0 only once a break has been found.
  EXPECT_NE(Start, 0u) << "a long listing is wrapped";
}

TEST_F(TAppIndexDiagnosticsTest, IndexValidateTraceSetsTheDebugOptions) {
  struct TCase {
    const char* Param;
    const char* Description;
    TeMdoBodyType BodyType;
    TeSeDebugCompare Compare;
    bool Hyperlinks;
  };
  // The three values are body type, comparison and hyperlinks. One bad value discards them all:
  // "1-x-0" starts with a valid body type, yet the body type stays unknown, and the description
  // tells what was wrong.
  const TCase Cases[] = {
      {"3-4-1", "Debug mode 3-4-1: Index RTF body, compare with RichEdit, include hyperlinks",
       mdoBodyRtf, seDebugCompareRichEdit, true},
      {"1-2-0", "Debug mode 1-2-0: Index Text body, compare with HtmlToUnicode, exclude hyperlinks",
       mdoBodyText, seDebugCompareHtml, false},
      {"1-x-0", "Invalid debug parameters: IndexValidate.1-x-0, 'x' is not a valid integer value",
       mdoBodyUnknown, seDebugNoCompare, false},
      {"1-2", "Invalid debug parameters: IndexValidate.1-2, '1-2' is not three values",
       mdoBodyUnknown, seDebugNoCompare, false},
      {"9-0-0", "Invalid debug parameters: IndexValidate.9-0-0, 9 is no body type",
       mdoBodyUnknown, seDebugNoCompare, false},
  };
  for (const TCase& C : Cases) {
    // Must come before the engine is constructed, since the options are checked right after
    // construction without any run.
    InitializeZuRunParameters({"KepFind", std::string("-tIndexValidate.") + C.Param});
    TAppIndexEngine Engine;
    EXPECT_EQ(Engine.FDebugDescription, C.Description);
    EXPECT_EQ(Engine.FDebugBodyType, C.BodyType) << C.Param;
    EXPECT_EQ(Engine.FDebugCompare, C.Compare) << C.Param;
    EXPECT_EQ(Engine.FDebugHyperlinks, C.Hyperlinks) << C.Param;
  }
  // The run logs the description as a warning after its start block.
  std::error_code Ec;
  // Removes the log so that a match can only come from the run below; the error code keeps a
  // missing file from throwing. The parameters of the last case, "9-0-0", are still in force, and
  // the run goes ahead despite them.
  std::filesystem::remove(TAppIndexEngine::LogFileName(), Ec);
  AddMessage(u"One", u"text");
  Index();
  const std::string Log = ReadFile(TAppIndexEngine::LogFileName());
  EXPECT_NE(Log.find(" [WARNING] Invalid debug parameters: IndexValidate.9-0-0"), std::string::npos)
      << Log;
}

TEST_F(TAppIndexDiagnosticsTest, IndexValidateComparisonWarnsOfEachBodyThatDiffers) {
  struct TCase {
    const char* Trace;  // the run's trace, none: no comparison
    bool bWarned;
  };
  // The second value decides: 1 compares with the plain-text conversion, 0 compares with nothing.
  // The last case runs without the trace at all.
  const TCase Cases[] = {{"-tIndexValidate.2-1-0", true}, {"-tIndexValidate.2-0-0", false},
                         {nullptr, false}};
  for (const TCase& C : Cases) {
    if (C.Trace) InitializeZuRunParameters({"KepFind", C.Trace});
    else FinalizeZuRunParameters();
    std::error_code Ec;
    std::filesystem::remove(TAppIndexEngine::LogFileName(), Ec);
    // The catalog lasts through all the cases, so the second conversions of the previous case's
    // messages are dropped and can't add to this case's warnings.
    FReader->FOther.clear();
    // The other conversion has a word the index text lacks and one it has more often; an extra
    // word of the index text is not asked for. A body both conversions read alike, and one
    // without the other form, give no warning.
    const int32_t Differs = AddMessage(u"Differs", u"alpha beta extra");
    FReader->FOther[Differs] = u"alpha alpha beta gamma";
    // Same words in a different order, so this body is compared but gives no warning.
    FReader->FOther[AddMessage(u"Same", u"delta epsilon")] = u"epsilon delta";
    AddMessage(u"No other form", u"zeta");
    Index();
    const std::string Log = ReadFile(TAppIndexEngine::LogFileName());
    const size_t At = Log.find(" Index Diff ");
    EXPECT_EQ(At != std::string::npos, C.bWarned) << (C.Trace ? C.Trace : "no trace") << Log;
    // Beyond this point the warning was expected, and At is used as the place from which to look
    // for a second one.
    if (!C.bWarned) continue;
    // The index text has alpha once and the other conversion twice, giving [-1]; gamma is only in
    // the other, giving [--]. The index text's "extra" must not appear, which the exact sequence
    // checks up to gamma.
    EXPECT_NE(Log.find(" [WARNING] HTML Index Diff (code page 65001 \"utf-8\"): [-1]alpha [--]gamma "),
              std::string::npos)
        << Log;
    EXPECT_EQ(Log.find(" Index Diff ", At + 1), std::string::npos) << "one warning, for one body";
  }
}

TEST_F(TAppIndexDiagnosticsTest, DetailLogFollowsEachRun) {
  InitializeZuRunParameters({"KepFind", "-tWordIndexDetail"});
  AddMessage(u"Budget", u"next year budget");
  AddMessage(u"Lunch", u"friday");
  Index();

  std::vector<std::filesystem::path> Files;
  // The log folder can hold other logs as well, so only names that begin with the detail log's
  // prefix are collected.
  for (const auto& E : std::filesystem::directory_iterator(LogFolder()))
    if (E.path().filename().string().rfind("WordIndexDetail_", 0) == 0) Files.push_back(E.path());
  ASSERT_EQ(Files.size(), 1u);
  EXPECT_EQ(Files[0].filename(), "WordIndexDetail_20251209_120000.log");
  const std::string Text = ReadFile(Files[0]);
  const std::string Now = "2025-12-09 12:00:00";
  // The entry line, its pieces appended by later steps, the flush and the end.
  EXPECT_EQ(Text.rfind("Word Index Detail Log\r\n", 0), 0u) << Text;
  // Subject and body together hold four words, but "budget" is in both and counts once: next, year
  // and budget make 3.
  EXPECT_NE(Text.find(Now + " Mailbox - Budget (2023-03-15 07:00:00), 3 words added"),
            std::string::npos)
      << Text;
  // The leading line break shows that the second message starts a line of its own and isn't
  // appended to the first entry.
  EXPECT_NE(Text.find("\r\n" + Now + " Mailbox - Lunch ("), std::string::npos) << Text;
  EXPECT_NE(Text.find("\r\n" + Now + " Writing word data\r\nComplete"), std::string::npos)
      << Text;
}

TEST_F(TAppIndexDiagnosticsTest, MessageIntegrityFindsWordsMissingFromTheIndex) {
  const int32_t A = AddMessage(u"Budget", u"next year");
  const int32_t NotIndexed = AddMessage(u"Late", u"later");
  Index();
  {
    TDbDataIndexDoc D = Doc(NotIndexed);
    // Only the flag changes and the row stays, so the check has to report a logically deleted
    // document and not a missing one.
    D.IsDeleted = true;  // as if it had left the index
    Tables().IndexDoc->UpdateFixed(D, dbIndexDocPrimaryKey);
  }
  // The check reads the item again and looks up its words in the index. Changing the body without
  // queueing the message leaves "zebra" as the one word the index can't know.
  FReader->FBodies[A] = u"next year zebra";  // the item changed, the index did not

  TSeSearchDebug Off;  // without its flag the check writes nothing
  TAppIndexEngine::DebugMessageIntegrity(Off, Tables(), A);

  auto T = Tracer(u".mi");
  // Three calls write to one log, one for each outcome: a document whose words are checked, a
  // document marked deleted and an id without a summary.
  TAppIndexEngine::DebugMessageIntegrity(*T, Tables(), A);
  TAppIndexEngine::DebugMessageIntegrity(*T, Tables(), NotIndexed);
  TAppIndexEngine::DebugMessageIntegrity(*T, Tables(), 4242);
  const int32_t DocA = Doc(A).DocId;
  const std::string Log = TracerLog();
  const std::string Info = " (Budget - 0)";
  EXPECT_NE(Log.find(Format("\r\nMsg %d, Doc %d - Validating...", {A, DocA}) + Info),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find(Format("\r\nMsg %d, Doc %d - Word zebra not found in word index", {A, DocA}) +
                     Info),
            std::string::npos)
      << Log;
  // "next" was indexed from the first body and is still in the item, so a line about it would mean
  // that the lookup reports words that are there.
  EXPECT_EQ(Log.find("Word next not found"), std::string::npos) << Log;
  EXPECT_NE(Log.find(Format("\r\nMsg %d, Doc %d - IndexDoc is logically deleted",
                            {NotIndexed, Doc(NotIndexed).DocId})),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find("\r\nMsg 4242 - Summary not found"), std::string::npos) << Log;
}

TEST_F(TAppIndexDiagnosticsTest, WordIntegrityComparesCrossReferenceAndDocument) {
  const int32_t A = AddMessage(u"Budget", u"next year budget");
  const int32_t B = AddMessage(u"Lunch", u"friday");
  Index();
  const int32_t DocA = Doc(A).DocId, DocB = Doc(B).DocId;
  // B's cross reference says deleted, its document does not.
  {
    TDbDataIndexXref X;
    X.DocId = DocB;
    TSQLiteTable Cursor;
    Tables().IndexXref->Read2(X, dbIndexXrefPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
    // Stops the test if the row wasn't read, since the update below writes back the whole record.
    ASSERT_FALSE(Tables().IndexXref->CheckResultEofNotFound());
    X.IsDeleted = true;
    Tables().IndexXref->Update(X, dbIndexXrefPrimaryKey);
    Tables().IndexXref->CheckResult();
  }

  auto T = Tracer(u".wi budget");
  // Takes a document id, whereas DebugMessageIntegrity takes a message id; hence the lookups
  // through Doc() above.
  TAppIndexEngine::DebugWordIntegrity(*T, Tables(), static_cast<uint32_t>(DocA));
  TAppIndexEngine::DebugWordIntegrity(*T, Tables(), static_cast<uint32_t>(DocB));
  TAppIndexEngine::DebugWordIntegrity(*T, Tables(), 999);
  const std::string Log = TracerLog();
  EXPECT_NE(Log.find(Format("\r\nMsg %d, Doc %d - Validating... (Budget)", {A, DocA})),
            std::string::npos)
      << Log;
  // "budget" is in both the subject and the body of A, so the traced word must be found when the
  // item is read again.
  EXPECT_EQ(Log.find(Format("Doc %d - Word not found in item", {DocA})), std::string::npos) << Log;
  EXPECT_NE(Log.find(Format("\r\nDoc %d - IndexXref/IndexDoc inconsistent IsDeleted (Lunch - ",
                            {DocB})),
            std::string::npos)
      << Log;
  EXPECT_EQ(Log.find(Format("Doc %d - Validating", {DocB})), std::string::npos)
      << "a deleted cross reference gets no message checks";
  EXPECT_NE(Log.find("\r\nDoc 999 - IndexXref not found"), std::string::npos) << Log;
}

TEST_F(TAppIndexDiagnosticsTest, TheTracedWordIsLowerCasedAsTheIndexLowerCasesItsWords) {
  // A dotted capital I lower-cases to a plain i in the index; a full case mapping would add a
  // combining dot and never find the word.
  const int32_t A = AddMessage(u"Trip", u"\u0130stanbul in may");
  Index();
  auto T = Tracer(u".wi \u0130STANBUL");
  TAppIndexEngine::DebugWordIntegrity(*T, Tables(), static_cast<uint32_t>(Doc(A).DocId));
  const std::string Log = TracerLog();
  // Proves that the check got as far as the item; otherwise the absence tested next would also
  // hold for a document that was never examined.
  EXPECT_NE(Log.find("Validating..."), std::string::npos) << Log;
  EXPECT_EQ(Log.find("Word not found in item"), std::string::npos) << Log;
}

}  // namespace

namespace {

// The index text diagnostics of items of a Maildir store.
class TIndexStreamDiagnosticsTest : public TZuWTest {
 protected:
  void SetUp() override {
    TZuWTest::SetUp();
    // The fault plan is a singleton, so faults planned by an earlier test would still apply. The
    // empty log handler below keeps the MAPI layer's messages out of the test output.
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([](const std::string&) {});
    InitializeZuW();
    InitializeMdo();
  }
  // The session is freed while the silent log handler is still in place, so that closing it logs
  // nothing. Converter, handler and parameters are global and are put back for the next test.
  void TearDown() override {
    FinalizeZuRunParameters();
    TMdoSession::FreeSingleton();
    TMdoBody::SetIndexConverter(nullptr);
    PlatMapiSetLogHandler(nullptr);
    TZuWTest::TearDown();
  }
};

TEST_F(TIndexStreamDiagnosticsTest, ShowsTheIndexTextItsWordsAndTheDifferences) {
  TMapiTestStore Tree("IndexDiagnostics");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  "From: Ann <ann@example.org>\nSubject: Both\nMessage-ID: <both@example.org>\n"
                  "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=XX\n\n"
                  "--XX\nContent-Type: text/plain; charset=utf-8\n\nalpha beta\n"
                  "--XX\nContent-Type: text/html; charset=utf-8\n\n"
                  "<html><body><p>alpha <b>caf\xC3\xA9</b> alpha</p></body></html>\n--XX--\n",
                  "S");
  // The profile has to be written before Logon, which opens it by the same name and finds the
  // Maildir tree as its single store.
  WriteMapiTestProfile("IndexDiagnostics", {{Tree.Root().string(), "Mail", true}});
  TMdoSession& Session = TMdoSession::Instance();
  Session.Logon("IndexDiagnostics", false, true);
  ASSERT_EQ(Session.GetStoreCount(), 1);
  TMdoStore* Store = Session.GetStore(0);
  Store->SetIsActive(true);
  ULONG Type = 0;
  LPUNKNOWN Object;
  ASSERT_EQ(Store->FMapiMsgStore->OpenEntry(Store->FInboxEntryIdString, nullptr, 0, Type, Object),
            S_OK);
  auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  std::shared_ptr<IMAPITable> Table;
  ASSERT_EQ(Folder->GetContentsTable(0, Table), S_OK);
  // Entry id is the only column asked for, so it is the first property of the row; the row count
  // is asserted before that row is used.
  SPropTagArray Cols{PR_ENTRYID};
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
  ASSERT_EQ(Rows.aRow.size(), 1u);
  const std::string EntryId = Rows.aRow[0].lpProps[0].bin;

  // Compared with the plain-text part: "beta" is missing from the index text, "alpha" is
  // there twice as often (extra counts are not asked for).
  InitializeZuRunParameters({"KepFind", "-tIndexValidate.2-1-0"});
  TAppIndexEngine Engine;
  auto Item = TMdoMessage::Read(Store, EntryId, MdoReadFlag(mdoReadOnly));
  const std::string Text = Engine.GetIndexStreamAsDiagnostics(*Item);
  EXPECT_NE(Text.find("Index Stream (from HTML), Code page "), std::string::npos) << Text;
  // The tags around the accented word are gone without splitting the text, and the character is
  // shown by its code as in the word listings.
  EXPECT_NE(Text.find("alpha caf&E9; alpha"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Index Atoms\r\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("alpha(2) caf&E9;(1) "), std::string::npos) << Text;
  EXPECT_NE(Text.find("Debug mode 2-1-0: Index HTML body, compare with TextToUnicode, exclude "
                      "hyperlinks\r\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("Compare with TextToUnicode: [--]beta \r\n"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("RichEdit Index Stream"), std::string::npos) << "no RTF body";
  EXPECT_EQ(Engine.DebugCompareToRtf(*Item, u"alpha", {seCompareMissingWords}), "")
      << "without an RTF body there is nothing to compare";

  // The indexer's reader hands the run the plain-text conversion it compares with.
  Store->SetStoreId(1);
  TDbDataSummary Summary;
  Summary.StoreId = 1;
  Summary.EntryId = EntryId;
  Summary.ItemType = mdoItemMessage;
  TAppIndexMdoReader Reader;
  TrAppIndexItem Read;
  // The reader is called directly here, without an engine, so the test fills in the debug options
  // of the item itself.
  Read.DebugBodyType = mdoBodyHtml;
  Read.DebugCompare = seDebugCompareText;
  ASSERT_EQ(Reader.ReadItem(Summary, Read), appIndexItemRead);
  EXPECT_TRUE(Read.HasDebugCompareStream);
  EXPECT_NE(Read.DebugCompareStream.find(u"alpha beta"), std::u16string::npos);
  // The plain text is only the second stream; the body that was indexed is still reported as HTML.
  EXPECT_EQ(Read.IndexBodyType, mdoBodyHtml);
  TrAppIndexItem NoRtf;
  NoRtf.DebugCompare = seDebugCompareRtf;
  // A comparison that can't be made is no error: the item is still read, just without the second
  // stream.
  ASSERT_EQ(Reader.ReadItem(Summary, NoRtf), appIndexItemRead);
  EXPECT_FALSE(NoRtf.HasDebugCompareStream) << "no RTF body, nothing to compare with";
}

}  // namespace
