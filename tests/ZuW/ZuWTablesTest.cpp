// The word-index tables in a catalog made by the catalog start-up with the word index
// registered: their SQL form, their records and the rule services over them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/BtrTableIndexDoc.h"
#include "ZuW/BtrTableIndexQueue.h"
#include "ZuW/BtrTableIndexWord.h"
#include "ZuW/BtrTableIndexXref.h"
#include "ZuW/SeGlobal.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

// Reads back the CREATE text SQLite keeps in sqlite_master. Tables and indexes are both rows
// there, so one query serves both, and the name is bound rather than pasted in because it can hold
// a dot.
std::string SchemaSql(const std::string& Name) {
  return Utf16ToUtf8(
      CatalogSqlDb->GetTableString("SELECT sql FROM sqlite_master WHERE name = ?", {Name}));
}

// Builds the key fields from the text. The lookups below pass a WordId of 0, so any other id seen
// after a read must have come from the stored row.
TDbDataIndexWord Word(const std::u16string& Text, int32_t WordId) {
  TDbDataIndexWord Row;
  Row.BuildWordKeyFull(Text.data(), static_cast<int>(Text.size()));
  Row.WordId = WordId;
  return Row;
}

// Serves both as a row to store and as a search key: a read fills Data again, so the default
// single byte matters only when the slot is added. Bytes must fit the slot's array, because the
// copy does no check of its own; the longest passed here is 46.
TDbDataIndexSlot Slot(TeSeSlotType Tier, int32_t WordId, uint32_t Instance, TBytes Bytes = {1}) {
  TDbDataIndexSlot S;
  S.SetSlotType(Tier);
  S.WordId = WordId;
  S.Instance = Instance;
  S.Data.BytesUsed = static_cast<uint16_t>(Bytes.size());
  std::copy(Bytes.begin(), Bytes.end(), S.Data.Bytes.begin());
  return S;
}

// Gives these tests their own suite name over the shared catalog fixture. Each test counts on
// starting with empty tables: several expect the first row id to be 1 or an exact row count.
class TZuWTablesTest : public TZuWCatalogTest {};

}  // namespace

// The stored SQL is compared as whole text, so a change in column order, spacing or quoting fails
// here as surely as a missing column.
TEST_F(TZuWTablesTest, CatalogHoldsTheIndexTablesWithTheirColumnsAndIndexes) {
  struct Case {
    const char* Name;
    const char* Sql;
  };
  // An id column typed INTEGER that is the sole primary key is SQLite's row id itself, so a row
  // added without an id is given the next one; the slot and document tests rely on that. The two
  // word tables are keyed by text instead and carry the word id as a plain column.
  const Case Cases[] = {
      {"KWA.dat",
       "CREATE TABLE \"KWA.dat\" ( KWA_Wke TEXT NOT NULL, KWA_WId INTEGER, FField BLOB, PRIMARY "
       "KEY (KWA_Wke) )"},
      {"KWB.dat",
       "CREATE TABLE \"KWB.dat\" ( KWB_Wke TEXT NOT NULL, KWB_WId INTEGER, FField BLOB, PRIMARY "
       "KEY (KWB_Wke) )"},
      {"KW1.dat",
       "CREATE TABLE \"KW1.dat\" ( KW1_SId INTEGER NOT NULL, KW1_WId INTEGER, KW1_Ins INTEGER, "
       "FField BLOB, PRIMARY KEY (KW1_SId) )"},
      {"KW1_dbIndexSlotWordIdKey",
       "CREATE INDEX KW1_dbIndexSlotWordIdKey ON \"KW1.dat\" ( KW1_WId, KW1_Ins )"},
      {"KW2_dbIndexSlotWordIdKey",
       "CREATE INDEX KW2_dbIndexSlotWordIdKey ON \"KW2.dat\" ( KW2_WId, KW2_Ins )"},
      {"KW3.dat",
       "CREATE TABLE \"KW3.dat\" ( KW3_SId INTEGER NOT NULL, KW3_WId INTEGER, KW3_Ins INTEGER, "
       "FField BLOB, PRIMARY KEY (KW3_SId) )"},
      {"KW3_dbIndexSlotWordIdKey",
       "CREATE INDEX KW3_dbIndexSlotWordIdKey ON \"KW3.dat\" ( KW3_WId, KW3_Ins )"},
      {"KWD.dat",
       "CREATE TABLE \"KWD.dat\" ( KWD_DId INTEGER NOT NULL, KWD_MId INTEGER, KWD_AId INTEGER, "
       "KWD_IdCrc INTEGER, KWD_BCrc INTEGER, KWD_IsD INTEGER, FField BLOB, VField BLOB, PRIMARY "
       "KEY (KWD_DId) )"},
      {"KWD_dbIndexDocItemKey",
       "CREATE INDEX KWD_dbIndexDocItemKey ON \"KWD.dat\" ( KWD_MId, KWD_AId )"},
      {"KWD_dbIndexDocDeletedKey",
       "CREATE INDEX KWD_dbIndexDocDeletedKey ON \"KWD.dat\" ( KWD_IdCrc, KWD_BCrc, KWD_IsD )"},
      {"KWX.dat",
       "CREATE TABLE \"KWX.dat\" ( KWX_DId INTEGER NOT NULL, FField BLOB, PRIMARY KEY (KWX_DId) )"},
      {"KWQ.dat",
       "CREATE TABLE \"KWQ.dat\" ( KWQ_MId INTEGER NOT NULL, FField BLOB, PRIMARY KEY (KWQ_MId) )"},
  };
  for (const Case& C : Cases) EXPECT_EQ(SchemaSql(C.Name), C.Sql) << C.Name;
  // For KW2.dat only its presence is checked here; its index is compared in full above.
  EXPECT_NE(SchemaSql("KW2.dat"), "");
  for (TDbTable* Table : {Tables().IndexDoc, Tables().IndexQueue, Tables().IndexWordA,
                          Tables().IndexWordB, Tables().IndexSlot1, Tables().IndexSlot2,
                          Tables().IndexSlot3, Tables().IndexXref})
    EXPECT_NE(Table, nullptr) << "every session opens the registered index tables";
}

// Creating must be repeatable, as a start-up may meet tables that already hold data: the row added
// first has to survive the second create.
TEST_F(TZuWTablesTest, CreatingAgainKeepsRowsAndAFailedCreateRaises) {
  TDbDataIndexWord W = Word(u"kept", 1);
  TAppIndexWord::Add(Tables(), W);
  EXPECT_TRUE(TBtrTableIndexWordA::CreateTable(&Catalog->Session(), "KWA.dat", false));
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWA.dat\""), 1);

  // Something else under the table's name: the table cannot be made, and that is no success.
  ASSERT_EQ(CatalogSqlDb->ExecSQL("DROP TABLE \"KWQ.dat\""), 0);
  // Tables and views share one set of names in SQLite, so the view occupies the name while
  // offering none of the table's storage.
  ASSERT_EQ(CatalogSqlDb->ExecSQL("CREATE VIEW \"KWQ.dat\" AS SELECT 1 AS KWQ_MId"), 0);
  EXPECT_THROW(TBtrTableIndexQueue::CreateTable(&Catalog->Session(), "KWQ.dat", false), EDbError);
}

TEST_F(TZuWTablesTest, WordRowsRoundTripInTheirTables) {
  const std::u16string Longest(80, u'\u00e9');
  struct Case {
    std::u16string Text;
    const char* Table;
    int RecordLength;
  };
  // Plain words of up to eight letters go to table A, the others to table B. Both long cases fit
  // six UTF-16 units kept in the fixed part and two bytes for each further one: 13 - 6 = 7 units
  // give 14 bytes, and 80 - 6 = 74 units give 148, so 29 + 148 = 177. The seven-unit word still
  // fits without overflow.
  const Case Cases[] = {
      {u"report", "KWA.dat", 20},
      {u"gr\u00f6\u00dfere", "KWB.dat", 29},
      {u"photographers", "KWB.dat", 29 + 14},
      {Longest, "KWB.dat", 177},
  };
  int32_t Id = 0;
  for (const Case& C : Cases) {
    TDbDataIndexWord W = Word(C.Text, ++Id);
    W.SlotType = seSlot2;
    W.BytesUsed = 4;
    // Only four of the six bytes count as used, yet the whole array is compared after the read, so
    // the unused tail must come back unchanged as well.
    W.Bytes.Bytes = {0x10, 0x00, 0x05, 0x83, 0, 0};
    TAppIndexWord::Add(Tables(), W);
    // HasUtf8Key tells which table a word belongs to: set for KWA, clear for KWB. KeyText takes
    // the opposite flag, hence the negation.
    const std::string Key = TBtrTableIndexWord::KeyText(W, !W.HasUtf8Key);
    // Asks the expected table directly, with the column prefix taken from the row's own flag. If
    // the word were sorted into the other table, prefix and table name would disagree and the
    // check would fail.
    EXPECT_EQ(CatalogSqlDb->GetTableValue(std::string("SELECT length(FField) FROM \"") + C.Table +
                                              "\" WHERE " + (W.HasUtf8Key ? "KWA" : "KWB") +
                                              "_Wke = ?",
                                          {Key}),
              C.RecordLength)
        << C.Table;

    TDbDataIndexWord Read = Word(C.Text, 0);
    ASSERT_TRUE(TAppIndexWord::ReadPK(Tables(), Read, dbLockWait)) << C.Table;
    EXPECT_EQ(Read.WordId, Id);
    EXPECT_EQ(Read.SlotType, seSlot2);
    EXPECT_EQ(Read.BytesUsed, 4);
    EXPECT_EQ(Read.Bytes, W.Bytes);
    EXPECT_EQ(Read.GetWord(), C.Text);
  }

  // A word added again keeps its first row and the add succeeds.
  TDbDataIndexWord Again = Word(u"report", 99);
  // Ids are handed out by the caller, so a repeated add must not replace 1 with 99: slots already
  // stored under the first id would lose their word.
  TAppIndexWord::Add(Tables(), Again);
  TDbDataIndexWord Read = Word(u"report", 0);
  ASSERT_TRUE(TAppIndexWord::ReadPK(Tables(), Read, dbNoLock));
  EXPECT_EQ(Read.WordId, 1);

  // Rewriting the tier keeps the key.
  Read.SlotType = seSlot3;
  TAppIndexWord::Update(Tables(), Read);
  TDbDataIndexWord Upgraded = Word(u"report", 0);
  ASSERT_TRUE(TAppIndexWord::ReadPK(Tables(), Upgraded, dbNoLock));
  EXPECT_EQ(Upgraded.SlotType, seSlot3);

  TDbDataIndexWord Missing = Word(u"absent", 0);
  EXPECT_FALSE(TAppIndexWord::ReadPK(Tables(), Missing, dbNoLock));

  int32_t Highest = 0, Count = 0;
  TAppIndexWord::ReadWordInfo(Tables(), Highest, Count);
  // Four cases took ids 1 to 4. The repeated add left no trace, or the highest id would be 99 or
  // the count 5.
  EXPECT_EQ(Highest, 4);
  EXPECT_EQ(Count, 4);
}

TEST_F(TZuWTablesTest, EveryWordSharesTheWordTablesStatements) {
  // A first index reads, adds and updates hundreds of thousands of words: each statement is
  // prepared once for all of them, its key and word id bound. A text per word would be
  // compiled afresh and push the run's other statements out of the connection's cache.
  constexpr int C_Words = 150;
  std::vector<std::u16string> Texts;
  for (int I = 0; I < C_Words; ++I) {
    const std::u16string N = Utf8ToUtf16(std::to_string(I));
    Texts.push_back(u"w" + N);                     // table A
    Texts.push_back(u"\u00e9t\u00e9" + N);         // table B
    Texts.push_back(u"photographers" + N + u"x");  // table B, a long word with overflow
  }
  // The counter runs on for the life of the connection, so only the difference belongs to this
  // loop.
  const uint64_t HitsBefore = CatalogSqlDb->StatementCacheHits();
  int32_t Id = 0;
  // Each word costs four statements: a read that misses, an add, a read that finds, and an update.
  // The miss comes first so that the not-found path is shown to share its statement too.
  for (const std::u16string& Text : Texts) {
    TDbDataIndexWord Missing = Word(Text, 0);
    EXPECT_FALSE(TAppIndexWord::ReadPK(Tables(), Missing, dbNoLock));
    TDbDataIndexWord W = Word(Text, ++Id);
    TAppIndexWord::Add(Tables(), W);
    TDbDataIndexWord Read = Word(Text, 0);
    ASSERT_TRUE(TAppIndexWord::ReadPK(Tables(), Read, dbNoLock)) << Utf16ToUtf8(Text);
    EXPECT_EQ(Read.WordId, Id);
    Read.SlotType = seSlot2;
    // Moves ids 1 to 450 to 100001 to 100450. The ranges do not overlap, so the second pass can
    // tell an updated row from one still holding its first id.
    Read.WordId = Id + 100000;
    TAppIndexWord::Update(Tables(), Read);
  }
  const uint64_t Hits = CatalogSqlDb->StatementCacheHits() - HitsBefore;
  // 450 words at four statements make 1800, and the 20 allowed misses cover the first preparation
  // of each statement for the two tables. If just the adds were prepared per word, 450 hits would
  // be lost and 1350 is far below the 1780 asked for.
  EXPECT_GE(Hits, uint64_t(4 * Texts.size() - 20)) << "statements prepared per word";

  Id = 0;
  // Runs once all words are written. With shared statements, a value left bound from an earlier
  // word would show up here as a wrong id or text.
  for (const std::u16string& Text : Texts) {
    ++Id;
    TDbDataIndexWord Read = Word(Text, 0);
    ASSERT_TRUE(TAppIndexWord::ReadPK(Tables(), Read, dbNoLock)) << Utf16ToUtf8(Text);
    EXPECT_EQ(Read.WordId, Id + 100000) << Utf16ToUtf8(Text);
    EXPECT_EQ(Read.SlotType, seSlot2);
    EXPECT_EQ(Read.GetWord(), Text);
    // The key and id columns hold what the record does.
    const std::string P = Read.HasUtf8Key ? "KWA" : "KWB";
    // The id is stored twice, in the record and in its own column, and an update has to change
    // both. The read above checks one copy, this query the other.
    EXPECT_EQ(CatalogSqlDb->GetTableValue(
                  "SELECT " + P + "_WId FROM \"" + P + ".dat\" WHERE " + P + "_Wke = ?",
                  {TBtrTableIndexWord::KeyText(Read, !Read.HasUtf8Key)}),
              Id + 100000)
        << Utf16ToUtf8(Text);
  }
  std::vector<std::u16string> Found;
  TAppIndexWord::ReadWords(Tables(), u"w1", Found);
  EXPECT_EQ(Found.size(), 1u + 10u + 50u) << "w1, w10-w19, w100-w149";
}

TEST_F(TZuWTablesTest, WordInfoOfAnEmptyIndex) {
  // Starting from -1 shows that the zeros are really written by the call and not left over.
  int32_t Highest = -1, Count = -1;
  TAppIndexWord::ReadWordInfo(Tables(), Highest, Count);
  EXPECT_EQ(Highest, 0);
  EXPECT_EQ(Count, 0);
}

TEST_F(TZuWTablesTest, WordsBeginningWithARoot) {
  int32_t Id = 0;
  // The set lies around the border between the tables: "reporter" has eight letters and goes to
  // table A, "reporters" has nine and goes to table B, and accented words go to table B whatever
  // their length.
  for (const char16_t* Text : {u"rep", u"report", u"reporter", u"reporters", u"reportedly",
                               u"repr\u00e9sentation", u"rest", u"r\u00e9p\u00e9t\u00e9",
                               u"reportage\u00e9s"}) {
    TDbDataIndexWord W = Word(Text, ++Id);
    TAppIndexWord::Add(Tables(), W);
  }
  // Table A's words come first, in key order; then table B's, in the order of their keys,
  // which for long words is the order of their CRCs.
  struct Case {
    std::u16string Root;
    std::vector<std::u16string> TableA;
    std::set<std::u16string> TableB;
  };
  const Case Cases[] = {
      {u"rep",
       {u"rep", u"report", u"reporter"},
       {u"reporters", u"reportage\u00e9s", u"reportedly", u"repr\u00e9sentation"}},
      {u"reporte", {u"reporter"}, {u"reporters", u"reportedly"}},
      {u"reporters", {}, {u"reporters"}},
      {u"reportage", {}, {u"reportage\u00e9s"}},
      {u"r\u00e9p", {}, {u"r\u00e9p\u00e9t\u00e9"}},
      {u"x", {}, {}},
      {u"", {}, {}},
  };
  for (const Case& C : Cases) {
    std::vector<std::u16string> Found;
    TAppIndexWord::ReadWords(Tables(), C.Root, Found);
    // Has to stop the test when too few words were found, since the iterators below would
    // otherwise run past the end of Found.
    ASSERT_GE(Found.size(), C.TableA.size()) << Utf16ToUtf8(C.Root);
    EXPECT_EQ(std::vector<std::u16string>(Found.begin(), Found.begin() + C.TableA.size()), C.TableA)
        << Utf16ToUtf8(C.Root);
    // Compared as a set because the order of long words follows their CRCs and says nothing a
    // reader could check by eye.
    EXPECT_EQ(std::set<std::u16string>(Found.begin() + C.TableA.size(), Found.end()), C.TableB)
        << Utf16ToUtf8(C.Root);
  }
}

// The worked example as stored: the word row holds the first six bytes of the stream, the first
// tier-1 slot the rest, and reading both back gives the stream byte for byte.
TEST_F(TZuWTablesTest, PostingStreamSplitsOverTheWordRowAndItsSlots) {
  // Eleven bytes: six go into the word row and five into the slot. The split falls in the middle
  // of the stream without regard to its structure, so only the joined bytes can be decoded.
  const TBytes Stream = {0x10, 0x00, 0x05, 0x83, 0x89, 0x33, 0x81, 0x00, 0x04, 0x40, 0xC8};
  TDbDataIndexWord W = Word(u"report", 1);
  W.BytesUsed = 6;
  std::copy_n(Stream.begin(), 6, W.Bytes.Bytes.begin());
  TAppIndexWord::Add(Tables(), W);
  // 100 is the first instance number of a tier-1 slot; the reading loop below starts from the same
  // number.
  TDbDataIndexSlot S = Slot(seSlot1, 1, 100, TBytes(Stream.begin() + 6, Stream.end()));
  TAppIndexSlot::Add(Tables(), S);

  TDbDataIndexWord Read = Word(u"report", 0);
  ASSERT_TRUE(TAppIndexWord::ReadPK(Tables(), Read, dbNoLock));
  TBytes Back(Read.Bytes.Bytes.begin(), Read.Bytes.Bytes.begin() + Read.BytesUsed);
  TDbDataIndexSlot Next = Slot(seSlot1, Read.WordId, 100);
  // Walks the instances upward until one is missing, so a word's slots must be numbered without
  // gaps. Here 100 is found and 101 is not, which ends the loop after one round.
  while (TAppIndexSlot::ReadAK2(Tables(), Next, dbNoLock)) {
    // BytesUsed bounds the copy: bytes after it in the slot are not part of the stream.
    Back.insert(Back.end(), Next.Data.Bytes.begin(), Next.Data.Bytes.begin() + Next.Data.BytesUsed);
    // The read has filled Next with the stored row, so a fresh key is built for the following
    // instance.
    Next = Slot(seSlot1, Read.WordId, Next.Instance + 1);
  }
  EXPECT_EQ(HexBytes(Back), HexBytes(Stream));
  const TPostings P = DecodePostings(Back);
  // Decoded, the eleven bytes hold entry 5 with body positions 3 and 12 and subject position 1,
  // and entry 9 with body position 200.
  EXPECT_EQ(P.at(5).at(seFieldBody), (std::vector<uint32_t>{3, 12}));
  EXPECT_EQ(P.at(5).at(seFieldSubject), (std::vector<uint32_t>{1}));
  EXPECT_EQ(P.at(9).at(seFieldBody), (std::vector<uint32_t>{200}));
}

TEST_F(TZuWTablesTest, SlotsByWordAndInstance) {
  // These five adds take row ids 1 to 5, in step with instances 100 to 104. Each slot's single
  // byte repeats its instance number, so a read that returned the wrong row would show.
  for (uint32_t Instance = 100; Instance <= 104; ++Instance) {
    TDbDataIndexSlot S = Slot(seSlot1, 7, Instance, TBytes{static_cast<uint8_t>(Instance)});
    TAppIndexSlot::Add(Tables(), S);
    // Add hands the new row's id back through the slot passed in.
    EXPECT_GT(S.SlotId, 0);
  }
  // The same instance under another word: word and instance together pick out a slot, so word 8
  // must not disturb the searches for word 7.
  TDbDataIndexSlot Other = Slot(seSlot1, 8, 100);
  TAppIndexSlot::Add(Tables(), Other);

  TSQLiteTable Cursor;
  // Only the tier and the word matter for this search; the instance is an output.
  TDbDataIndexSlot Last = Slot(seSlot1, 7, 0);
  ASSERT_TRUE(TAppIndexSlot::ReadLastSlot2(Tables(), Last, dbNoLock, Cursor));
  EXPECT_EQ(Last.Instance, 104u);
  EXPECT_EQ(Last.Data.Bytes[0], 104);
  TDbDataIndexSlot None = Slot(seSlot1, 6, 0);
  EXPECT_FALSE(TAppIndexSlot::ReadLastSlot2(Tables(), None, dbNoLock, Cursor));

  // A new slot's record keeps SlotId 0; reads report the row id.
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT substr(FField, 1, 4) = x'00000000' FROM \"KW1.dat\" "
                                        "WHERE KW1_SId = 1"),
            1);
  TDbDataIndexSlot ById = Slot(seSlot1, 0, 0);
  // Row id 3 is the third slot added, instance 102.
  ById.SlotId = 3;
  ASSERT_TRUE(TAppIndexSlot::ReadPK(Tables(), ById, dbNoLock));
  EXPECT_EQ(ById.SlotId, 3);
  EXPECT_EQ(ById.Instance, 102u);

  // Appending to a slot in place.
  ById.Data.Bytes[1] = 0xAA;
  ById.Data.BytesUsed = 2;
  // The slot read by its id supplies the word and instance again, so the update changes the bytes
  // and leaves the row findable by the other key, as the next read shows.
  TAppIndexSlot::Update(Tables(), ById);
  TDbDataIndexSlot Again = Slot(seSlot1, 7, 102);
  ASSERT_TRUE(TAppIndexSlot::ReadAK2(Tables(), Again, dbNoLock));
  EXPECT_EQ(Again.Data.BytesUsed, 2);
  EXPECT_EQ(Again.Data.Bytes[1], 0xAA);

  // A tier-3 slot past 65535 is stored and found, but is no "last slot" of the word.
  TDbDataIndexSlot Far = Slot(seSlot3, 9, 70000);
  TAppIndexSlot::Add(Tables(), Far);
  TDbDataIndexSlot FarRead = Slot(seSlot3, 9, 70000);
  EXPECT_TRUE(TAppIndexSlot::ReadAK2(Tables(), FarRead, dbNoLock));
  TDbDataIndexSlot FarLast = Slot(seSlot3, 9, 0);
  TSQLiteTable Cursor3;
  EXPECT_FALSE(TAppIndexSlot::ReadLastSlot2(Tables(), FarLast, dbNoLock, Cursor3));

  // A full slot is accepted; one byte more is refused.
  TDbDataIndexSlot Full = Slot(seSlot1, 10, 100, TBytes(46, 1));
  EXPECT_NO_THROW(TAppIndexSlot::Add(Tables(), Full));
  TDbDataIndexSlot TooFull = Slot(seSlot1, 10, 101);
  // Only the length is raised to 47. Passing 47 bytes to Slot would copy them into an array meant
  // for 46 before Add could refuse them.
  TooFull.Data.BytesUsed = 47;
  EXPECT_THROW(TAppIndexSlot::Add(Tables(), TooFull), ELumException);
  EXPECT_EQ(TAppIndexSlot::MaxInstance(seSlot1), 110u);
  EXPECT_EQ(TAppIndexSlot::MaxInstance(seSlot2), 220u);
  EXPECT_EQ(TAppIndexSlot::MaxInstance(seSlot3), 0xFFFFFFFFu);
}

TEST_F(TZuWTablesTest, DocumentsKeepTheirTextsOfAnyLength) {
  TDbDataIndexDoc D;
  D.MessageId = 42;
  // With its top bit set this is -2147483647 as a signed value, so a column or record that dropped
  // the sign would not match.
  D.IdentityCrc = static_cast<int32_t>(0x80000001u);
  D.BodyCrc = -5;
  D.ItemType = static_cast<TeMdoItemType>(3);
  D.DocDateTime = 45000.5;
  // Two bytes a unit make 80000 bytes. The field keeps 32767 units, or 65534 bytes, the most whole
  // units that a 16-bit byte length can count.
  D.Subject = std::u16string(40000, u's');  // longer than a 16-bit byte length holds
  // One byte a character here, so the cap falls at exactly 65535.
  D.Addresses = std::string(70000, 'a');
  D.Names = u"Ann \u00c9ly";
  D.AttachmentInfo = u"report.pdf";
  TDbTable& Table = *Tables().IndexDoc;
  // These table calls report through FRawResult instead of throwing, so it is checked after each
  // step that the following ones build on.
  Table.Add(D, dbIndexDocPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(D.DocId, 1) << "a new document takes the next row id";

  TDbDataIndexDoc R;
  R.DocId = 1;
  TSQLiteTable Cursor;
  Table.Read2(R, dbIndexDocPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.MessageId, 42);
  EXPECT_EQ(R.IdentityCrc, D.IdentityCrc);
  EXPECT_EQ(R.DocDateTime, 45000.5);
  EXPECT_EQ(R.Subject, std::u16string(32767, u's')) << "capped at what the field holds";
  EXPECT_EQ(R.Addresses.size(), 65535u);
  EXPECT_EQ(R.Names, D.Names);
  EXPECT_EQ(R.Notes, u"");
  EXPECT_EQ(R.AttachmentInfo, D.AttachmentInfo);
  EXPECT_TRUE(R.HasVData);

  // Stored scrambled: the plain name is nowhere in the row.
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT instr(VField, CAST(? AS BLOB)) FROM \"KWD.dat\"",
                                        {std::string("report")}),
            0);
  // The CRC key columns hold the signed values, and the deleted key finds them.
  TDbDataIndexDoc ByCrc;
  // The deleted key is made of both CRCs and the deleted flag; the flag keeps its default here,
  // which is why the search must come before the row is marked.
  ByCrc.IdentityCrc = D.IdentityCrc;
  ByCrc.BodyCrc = -5;
  TSQLiteTable Cursor2;
  // The fixed read leaves out the text part. HasVData stays false to record that, and the empty
  // texts in ByCrc then mean "not read", not "empty".
  Table.ReadFixed2(ByCrc, dbIndexDocDeletedKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor2);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(ByCrc.DocId, 1);
  EXPECT_FALSE(ByCrc.HasVData);
  EXPECT_THROW(Table.Update(ByCrc, dbIndexDocPrimaryKey), ELumException)
      << "texts never read must not be written back";

  // Marked deleted through the fixed part: the texts stay.
  ByCrc.IsDeleted = true;
  ByCrc.MessageId = 0;
  // Writes the fixed part alone, so a row whose texts were not loaded can still be changed. The
  // full read below shows both the new flag and the old names.
  Table.UpdateFixed(ByCrc, dbIndexDocPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  TDbDataIndexDoc Deleted;
  Deleted.DocId = 1;
  TSQLiteTable Cursor3;
  Table.Read2(Deleted, dbIndexDocPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor3);
  EXPECT_TRUE(Deleted.IsDeleted);
  EXPECT_EQ(Deleted.MessageId, 0);
  EXPECT_EQ(Deleted.Names, D.Names);
  // The flag lives in the record and in a key column as well. Were the column not updated, the
  // deleted key would go on finding the document as a live one.
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT KWD_IsD FROM \"KWD.dat\" WHERE KWD_DId = 1"), 1);

  // A document whose texts are all empty.
  TDbDataIndexDoc Empty;
  Empty.MessageId = 43;
  Table.Add(Empty, dbIndexDocPrimaryKey);
  TDbDataIndexDoc ByMessage;
  ByMessage.MessageId = 43;
  TSQLiteTable Cursor4;
  // Searches by message through the item key, whose attachment part keeps its default. The first
  // document no longer has a message id, so this one is the only match.
  Table.Read2(ByMessage, dbIndexDocItemKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor4);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(ByMessage.DocId, 2);
  EXPECT_EQ(ByMessage.Subject, u"");
}

// Shows the life of a row: added for a message, then marked deleted with its message id cleared
// while the row stays under its document id.
TEST_F(TZuWTablesTest, CrossReferenceRows) {
  TDbTable& Table = *Tables().IndexXref;
  TDbDataIndexXref X;
  X.DocId = 17;
  X.MessageId = 5;
  X.ItemType = static_cast<TeMdoItemType>(2);
  X.DocDateTime = 40000.25;
  Table.Add(X, dbIndexXrefPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  X.MessageId = 0;
  X.IsDeleted = true;
  Table.Update(X, dbIndexXrefPrimaryKey);

  TDbDataIndexXref R;
  R.DocId = 10;
  TSQLiteTable Cursor;
  // There is no row 10, so the search goes on to the next higher id, 17. The row's own id replaces
  // the 10 in R.
  Table.Read2(R, dbIndexXrefPrimaryKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst, Cursor);
  ASSERT_EQ(Table.FRawResult, 0);
  EXPECT_EQ(R.DocId, 17);
  EXPECT_TRUE(R.IsDeleted);
  EXPECT_EQ(R.MessageId, 0);
  EXPECT_EQ(R.DocDateTime, 40000.25);
  R.DocId = 18;
  TSQLiteTable Cursor2;
  Table.Read2(R, dbIndexXrefPrimaryKey, dbReadEqual, dbNoLock, dbReadSqlPK, Cursor2);
  // A missing row is an ordinary outcome told by the result code, not an exception.
  EXPECT_TRUE(Table.CheckResultEofNotFound());
}

TEST_F(TZuWTablesTest, DrainingCommitsInBatchesAndKeepsTheFile) {
  Catalog->Session().BeginTransaction();
  // Queued from 250 down to 1, so the ascending order found in the file later must come from the
  // table's key and not from the order of arrival.
  for (int32_t Id = 250; Id >= 1; --Id) TAppIndexQueue::Queue(Tables(), Id);
  TAppIndexQueue::Queue(Tables(), 17);  // queued twice, kept once
  Catalog->Session().EndTransaction();
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWQ.dat\""), 250);

  int Commits = 0;
  // The comparison yields 0 or 1, which is added to the count. The callback refers to a local
  // variable and is therefore removed as soon as the drain is over.
  CatalogSqlDb->SetOnQuery([&](const std::string& Sql) { Commits += Sql == "COMMIT"; });
  EXPECT_EQ(TAppIndexQueue::DrainToStream(Catalog->Session(), Tables()), 250);
  CatalogSqlDb->SetOnQuery({});
  EXPECT_EQ(Commits, 3) << "after the 100th and the 200th id and at the end";
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWQ.dat\""), 0);

  const std::string FileName = TAppIndexQueue::StreamFilename(Catalog->Session());
  EXPECT_EQ(std::filesystem::path(FileName), Catalog->Folder() / "IndexQ.dat");
  // 250 ids of four bytes each, with no header.
  ASSERT_EQ(std::filesystem::file_size(FileName), 1000u);
  std::ifstream In(FileName, std::ios::binary);
  TDbDataIndexQueue Row;
  std::vector<int32_t> Ids;
  while (Row.ReadFromStream(In)) Ids.push_back(Row.MessageId);
  ASSERT_EQ(Ids.size(), 250u);
  EXPECT_EQ(Ids.front(), 1) << "ascending, the table's key order";
  EXPECT_EQ(Ids.back(), 250);
  In.close();

  // The next drain appends to the kept file, cutting a fragment a crash left behind.
  { std::ofstream(FileName, std::ios::binary | std::ios::app) << "xy"; }
  Catalog->Session().BeginTransaction();
  TAppIndexQueue::Queue(Tables(), 300);
  Catalog->Session().EndTransaction();
  // The result is the number of ids now in the file, 250 kept and one new, not the number moved by
  // this drain. The fragment had brought the file to 1002 bytes; cut back to 1000 and extended by
  // one id it is 1004.
  EXPECT_EQ(TAppIndexQueue::DrainToStream(Catalog->Session(), Tables()), 251);
  EXPECT_EQ(std::filesystem::file_size(FileName), 1004u);
}

TEST_F(TZuWTablesTest, DrainTracesEachDeleteWhileTheQueueTableTraces) {
  Catalog->Session().BeginTransaction();
  for (int32_t Id : {4, 9}) TAppIndexQueue::Queue(Tables(), Id);
  Catalog->Session().EndTransaction();
  const std::string LogName = TLumEnvironment::Instance().FLogDataPath + "/KEPFindFullLogging.txt";
  // An earlier log must go first, or its lines could satisfy the search below.
  std::filesystem::remove(LogName);

  // Tracing is switched on for the queue table alone and only around the drain, so the deletes in
  // the log are the drain's own.
  Tables().IndexQueue->FIsSqlLogging = true;
  EXPECT_EQ(TAppIndexQueue::DrainToStream(Catalog->Session(), Tables()), 2);
  Tables().IndexQueue->FIsSqlLogging = false;
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWQ.dat\""), 0);

  std::ifstream In(LogName);
  // The extra parentheses around the first argument keep the compiler from reading this line as a
  // function declaration.
  const std::string Log((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  for (int32_t Id : {4, 9})
    EXPECT_NE(
        Log.find("SQL File TBtrTable.Delete: \"KWQ.dat\"; DeleteQuery: DELETE FROM \"KWQ.dat\" "
                 "WHERE (KWQ_MId = " +
                 std::to_string(Id) + ")"),
        std::string::npos)
        << Log;
}

TEST_F(TZuWTablesTest, DrainLeavesTheQueueAloneWhileTheFileIsHeld) {
  Catalog->Session().BeginTransaction();
  TAppIndexQueue::Queue(Tables(), 5);
  Catalog->Session().EndTransaction();
  {
    // Holds the file for as long as the block lasts; its end releases it, and the drain after the
    // block can then succeed.
    TAppIndexQueueFile Held(TAppIndexQueue::StreamFilename(Catalog->Session()), true);
    EXPECT_THROW(TAppIndexQueue::DrainToStream(Catalog->Session(), Tables()), ELumError);
  }
  // The drain must obtain the file before it deletes a row. In the other order, a refused file
  // would cost the queued id.
  EXPECT_EQ(CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"KWQ.dat\""), 1);
  EXPECT_EQ(TAppIndexQueue::DrainToStream(Catalog->Session(), Tables()), 1);
}

TEST_F(TZuWTablesTest, QueueFileKeepsEveryIdAcrossItsBlocks) {
  // Ids are written and read a block (16,384 ids) at a time: counts around a block's end, a
  // file cut inside an id, ids written and not synchronised before the object ends.
  const std::string FileName = (Catalog->Folder() / "Ids.dat").string();
  // Covers an empty file, a single id, one less than a block, exactly a block and one more, and
  // 40001 ids, which fill two blocks and 7233 places of a third.
  for (int32_t Count : {0, 1, 16383, 16384, 16385, 40001}) {
    std::filesystem::remove(FileName);
    std::vector<int32_t> Written;
    {
      TAppIndexQueueFile File(FileName, true);
      for (int32_t I = 0; I < Count; ++I) {
        // Runs from -5000 up to 316,755,000 at the largest count, well within 32 bits, and no two
        // ids are equal, so a block written twice or left out would show.
        Written.push_back(I * 7919 - 5000);  // negative ones too: every byte of an id counts
        File.Write(Written.back());
      }
      File.Sync();
    }
    ASSERT_EQ(std::filesystem::file_size(FileName), 4u * size_t(Count)) << Count;
    // A crash cut the last write inside an id: the fragment ends the ids.
    { std::ofstream(FileName, std::ios::binary | std::ios::app) << "xy"; }
    auto ReadAll = [&](TAppIndexQueueFile& File) {
      std::vector<int32_t> Ids;
      int32_t Id = 0;
      while (File.Read(Id)) Ids.push_back(Id);
      // Asks once more after the end. The fragment's two bytes must not be joined to anything and
      // returned as an id on a second try.
      EXPECT_FALSE(File.Read(Id)) << Count << ": the end stays the end";
      return Ids;
    };
    {
      TAppIndexQueueFile File(FileName, false);
      EXPECT_EQ(ReadAll(File), Written) << Count;
      // Reading to the end must not stick: going back to the start allows a full second pass over
      // the same object.
      File.SeekStart();
      EXPECT_EQ(ReadAll(File), Written) << Count << ", read again from the start";
      // Appending after the whole ids: written when the object ends, without a Sync.
      File.SeekEndOfWholeIds();
      File.Write(-1);
      // With a count of 16383 the -1 fills the last place of the first block and this id opens the
      // next one, so the append itself crosses a block's end.
      File.Write(Count);
    }
    Written.push_back(-1);
    Written.push_back(Count);
    ASSERT_EQ(std::filesystem::file_size(FileName), 4u * size_t(Count + 2)) << Count;
    // Opened only after the block above has ended, because that is when the appended ids reach the
    // file.
    TAppIndexQueueFile File(FileName, false);
    EXPECT_EQ(ReadAll(File), Written) << Count;
  }
}
