// The flush's new word and slot rows, written several of a table to one statement
// (TAppIndexNewRows and the tables' AddAll): the tables hold what one Add after another leaves
// in them, row ids included, whatever the number of rows, a row that fails or is skipped, and
// with the trace on; a read of a waiting row has it written first.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/AppIndexNewRows.h"
#include "ZuW/AppIndexSlot.h"
#include "ZuW/AppIndexWord.h"
#include "ZuW/SeGlobal.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

// Every row of the word and slot tables with its row id, in row-id order, each column's SQL
// literal: a row id, a NULL and every byte of a record tell.
std::string TablesText() {
  std::string Text;
  for (const std::string P : {"KWA", "KWB"})
    Text += P + ":\n" +
            Utf16ToUtf8(CatalogSqlDb->GetTableString(
                "SELECT group_concat(R, char(10)) FROM (SELECT quote(rowid) || '|' || quote(" + P +
                "_Wke) || '|' || quote(" + P + "_WId) || '|' || quote(FField) AS R FROM \"" + P +
                ".dat\" ORDER BY rowid)")) +
            "\n";
  for (const std::string P : {"KW1", "KW2", "KW3"})
    Text += P + ":\n" +
            Utf16ToUtf8(CatalogSqlDb->GetTableString(
                "SELECT group_concat(R, char(10)) FROM (SELECT quote(rowid) || '|' || quote(" + P +
                "_SId) || '|' || quote(" + P + "_WId) || '|' || quote(" + P +
                "_Ins) || '|' || quote(FField) AS R FROM \"" + P + ".dat\" ORDER BY rowid)")) +
            "\n";
  return Text;
}

int64_t RowCount(const std::string& Table) {
  return CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"" + Table + "\"");
}

TDbDataIndexSlot NewSlot(TeSeSlotType Tier, int32_t WordId, uint32_t Instance) {
  TDbDataIndexSlot S;
  S.SetSlotType(Tier);
  S.WordId = WordId;
  S.Instance = Instance;
  S.Data.BytesUsed = static_cast<uint16_t>(1 + WordId % S.DataSize());
  for (size_t i = 0; i < S.Data.BytesUsed; ++i)
    S.Data.Bytes[i] = static_cast<uint8_t>(WordId * 7 + static_cast<int32_t>(i));
  return S;
}

TDbDataIndexWord NewWord(const std::u16string& Text, int32_t WordId) {
  TDbDataIndexWord W;
  W.BuildWordKeyFull(Text.data(), static_cast<int>(Text.size()));
  W.WordId = WordId;
  W.SlotType = seSlot1;
  W.BytesUsed = static_cast<uint8_t>(WordId % 7);
  for (size_t i = 0; i < W.BytesUsed; ++i) W.Bytes.Bytes[i] = static_cast<uint8_t>(WordId + i);
  return W;
}

// Word I of a table: "wI" has a UTF-8 key (table A); four e-acute and I have none, their
// UTF-8 being longer than 8 bytes (table B), and every third word of table B is longer than 8
// characters, which keeps an overflow.
TDbDataIndexWord WordOf(bool bTableB, int I) {
  const std::u16string Number = Utf8ToUtf16(std::to_string(I));
  if (!bTableB) return NewWord(u"w" + Number, 1000 + I);
  if (I % 3 == 0) return NewWord(u"photo" + Number + u"graphers", 5000 + I);
  return NewWord(u"\u00e9\u00e9\u00e9\u00e9" + Number, 5000 + I);
}

// One add of a sequence: a word or a slot.
struct TrAdd {
  bool bWord = false;
  TDbDataIndexWord Word;
  TDbDataIndexSlot Slot;
};

TrAdd AddOfWord(const TDbDataIndexWord& W) {
  TrAdd A;
  A.bWord = true;
  A.Word = W;
  return A;
}

TrAdd AddOfSlot(const TDbDataIndexSlot& S) {
  TrAdd A;
  A.Slot = S;
  return A;
}

// The result of a sequence of adds: the first error's text ("" for none) and the tables.
struct TrOutcome {
  std::string Error;
  std::string Tables;
};

std::string LogText() {
  std::ifstream In(TLumEnvironment::Instance().FLogDataPath + "/KEPFindFullLogging.txt");
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class TAppIndexNewRowsTest : public TZuWCatalogTest {
 protected:
  // A catalog of its own for each run of a case; Prepare puts the rows that were there before.
  void NewCatalog() {
    Catalog.reset();
    Catalog = std::make_unique<TZuWCatalog>();
  }

  // Three rows in each table before the run, so that the new rows' ids do not begin at 1.
  void AddRowsBefore() {
    for (int I = 1; I <= 3; ++I) {
      for (bool bTableB : {false, true}) {
        TDbDataIndexWord W = WordOf(bTableB, 900 + I);
        TAppIndexWord::Add(Tables(), W);
      }
      for (TeSeSlotType Tier : {seSlot1, seSlot2, seSlot3}) {
        TDbDataIndexSlot S = NewSlot(Tier, 900 + I, C_SeSlotInstanceBase[Tier]);
        TAppIndexSlot::Add(Tables(), S);
      }
    }
  }

  // Runs the adds through TAppIndexNewRows (ending with WriteAll), or one Add after another,
  // on a new catalog prepared by Prepare, all in one transaction as a flush's.
  TrOutcome Run(const std::vector<TrAdd>& Adds, bool bBatched,
                const std::function<void()>& Prepare) {
    NewCatalog();
    AddRowsBefore();
    if (Prepare) Prepare();
    TrOutcome Out;
    CatalogSqlDb->BeginTransaction();
    try {
      if (bBatched) {
        TAppIndexNewRows Rows(Tables());
        EXPECT_TRUE(Rows.Batches());
        for (const TrAdd& A : Adds) {
          if (A.bWord)
            Rows.AddWord(A.Word);
          else
            Rows.AddSlot(A.Slot);
        }
        Rows.WriteAll();
      } else {
        for (TrAdd A : Adds) {
          if (A.bWord)
            TAppIndexWord::Add(Tables(), A.Word);
          else
            TAppIndexSlot::Add(Tables(), A.Slot);
        }
      }
    } catch (const std::exception& E) {
      Out.Error = E.what();
      if (Out.Error.empty()) Out.Error = "an exception";
    }
    // What the flush had written when it stopped (its engine would undo the transaction).
    CatalogSqlDb->Commit();
    Out.Tables = TablesText();
    return Out;
  }
};

}  // namespace

TEST_F(TAppIndexNewRowsTest, RowsOfAnyCountAreStoredAsOneAddAfterAnother) {
  // Around the statement sizes: a rest of 1 goes alone, 31 is 16 + 8 + 4 + 2 + 1, and 32 rows
  // are written as they come.
  const int C_Counts[] = {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100};
  for (int N : C_Counts) {
    SCOPED_TRACE("rows a table: " + std::to_string(N));
    // The five tables' rows interleaved as a flush adds them: a word, its slots.
    std::vector<TrAdd> Adds;
    for (int I = 0; I < N; ++I) {
      Adds.push_back(AddOfWord(WordOf(false, I)));
      Adds.push_back(AddOfSlot(NewSlot(seSlot1, 1000 + I, 100 + I % 11)));
      Adds.push_back(AddOfWord(WordOf(true, I)));
      Adds.push_back(AddOfSlot(NewSlot(seSlot2, 5000 + I, 200 + I % 21)));
      Adds.push_back(AddOfSlot(NewSlot(seSlot3, 1000 + I, 300 + I)));
    }
    const TrOutcome OneByOne = Run(Adds, false, nullptr);
    const TrOutcome Batched = Run(Adds, true, nullptr);
    EXPECT_EQ(Batched.Error, "");
    EXPECT_EQ(Batched.Tables, OneByOne.Tables);
    for (const char* T : {"KWA.dat", "KWB.dat", "KW1.dat", "KW2.dat", "KW3.dat"})
      EXPECT_EQ(RowCount(T), 3 + N) << T;
  }
}

TEST_F(TAppIndexNewRowsTest, RowsWaitingAreFewAndWrittenInTheirTransaction) {
  // A table's rows go into it 32 at a time as they come: at most 31 of each wait.
  CatalogSqlDb->BeginTransaction();
  TAppIndexNewRows Rows(Tables());
  for (int I = 0; I < 70; ++I) Rows.AddSlot(NewSlot(seSlot1, 1000 + I, 100));
  for (int I = 0; I < 40; ++I) Rows.AddWord(WordOf(true, I));
  EXPECT_EQ(Rows.Waiting(), 6u + 8u);
  EXPECT_EQ(RowCount("KW1.dat"), 64);
  EXPECT_EQ(RowCount("KWB.dat"), 32);
  Rows.WriteAll();
  EXPECT_EQ(Rows.Waiting(), 0u);
  CatalogSqlDb->Commit();
  EXPECT_EQ(RowCount("KW1.dat"), 70);
  EXPECT_EQ(RowCount("KWB.dat"), 40);
}

TEST_F(TAppIndexNewRowsTest, ARowThatFailsOrIsSkippedAnswersAsOneAddAfterAnother) {
  struct TrCase {
    const char* Name;
    std::function<void()> Prepare;       // on the new catalog, before the run
    std::function<void(TrAdd&)> Change;  // made to the add at the case's place
    bool bWord;                          // the place is in a run of words, else of slots
    bool bError;                         // one Add after another raises
  };
  const TrCase Cases[] = {
      {"a slot a trigger skips (the insert adds nothing, which Add refuses)",
       [] {
         CatalogSqlDb->ExecSQL(
             "CREATE TRIGGER Skip BEFORE INSERT ON \"KW1.dat\" WHEN NEW.KW1_WId = 7777 "
             "BEGIN SELECT RAISE(IGNORE); END");
       },
       [](TrAdd& A) { A.Slot.WordId = 7777; }, false, true},
      {"a slot a trigger refuses",
       [] {
         CatalogSqlDb->ExecSQL(
             "CREATE TRIGGER Refuse BEFORE INSERT ON \"KW1.dat\" WHEN NEW.KW1_WId = 7777 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
       },
       [](TrAdd& A) { A.Slot.WordId = 7777; }, false, true},
      {"a slot whose record cannot be built", nullptr,
       [](TrAdd& A) { A.Slot.Data.BytesUsed = static_cast<uint16_t>(A.Slot.DataSize() + 1); },
       false, true},
      {"a word there already (kept, and the add answers success)",
       [this] {
         TDbDataIndexWord W = WordOf(false, 7777);
         W.WordId = 4;
         TAppIndexWord::Add(Tables(), W);
       },
       [](TrAdd& A) { A.Word = WordOf(false, 7777); }, true, false},
      {"one word twice", nullptr,
       [](TrAdd& A) {
         A.Word = WordOf(false, 0);
         A.Word.WordId = 4444;
       },
       true, false},
  };
  // In the first statement of 32, and in the 8 rows of the rest.
  for (const TrCase& C : Cases)
    for (int Place : {10, 35}) {
      SCOPED_TRACE(std::string(C.Name) + " at " + std::to_string(Place));
      std::vector<TrAdd> Adds;
      for (int I = 0; I < 40; ++I) {
        TrAdd A = C.bWord ? AddOfWord(WordOf(false, I))
                          : AddOfSlot(NewSlot(seSlot1, 1000 + I, 100 + I % 11));
        if (I == Place) C.Change(A);
        Adds.push_back(A);
      }
      const TrOutcome OneByOne = Run(Adds, false, C.Prepare);
      const TrOutcome Batched = Run(Adds, true, C.Prepare);
      EXPECT_EQ(OneByOne.Error.empty(), !C.bError) << OneByOne.Error;
      EXPECT_EQ(Batched.Error, OneByOne.Error);
      EXPECT_EQ(Batched.Tables, OneByOne.Tables);
    }
}

TEST_F(TAppIndexNewRowsTest, AReadOfAWaitingRowHasItsTableWrittenFirst) {
  struct TrCase {
    const char* Name;
    std::function<void(TAppIndexNewRows&)> Read;
    int64_t Slots2;  // rows of "KW2.dat" after the read
    int64_t WordsB;  // rows of "KWB.dat"
  };
  const TrCase Cases[] = {
      {"a slot of a waiting word", [](TAppIndexNewRows& R) { R.BeforeSlotRead(seSlot2, 5002); }, 5,
       0},
      {"a slot of a word with no slot waiting",
       [](TAppIndexNewRows& R) { R.BeforeSlotRead(seSlot2, 5009); }, 0, 0},
      {"a slot of the word in another tier",
       [](TAppIndexNewRows& R) { R.BeforeSlotRead(seSlot1, 5002); }, 0, 0},
      {"a waiting word", [](TAppIndexNewRows& R) { R.BeforeWordRead(WordOf(true, 3), 5003); }, 0,
       5},
      {"a word that is not waiting",
       [](TAppIndexNewRows& R) { R.BeforeWordRead(WordOf(true, 9), 5009); }, 0, 0},
  };
  for (const TrCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewCatalog();
    CatalogSqlDb->BeginTransaction();
    TAppIndexNewRows Rows(Tables());
    for (int I = 0; I < 5; ++I) {
      Rows.AddWord(WordOf(true, I));
      Rows.AddSlot(NewSlot(seSlot2, 5000 + I, 200));
    }
    C.Read(Rows);
    EXPECT_EQ(RowCount("KW2.dat"), C.Slots2);
    EXPECT_EQ(RowCount("KWB.dat"), C.WordsB);
    Rows.WriteAll();
    CatalogSqlDb->Commit();
    EXPECT_EQ(RowCount("KW2.dat"), 5);
    EXPECT_EQ(RowCount("KWB.dat"), 5);
  }
}

TEST_F(TAppIndexNewRowsTest, WithTheTraceOnEachRowIsAddedAtOnceAsBefore) {
  struct TrCase {
    const char* Name;
    std::function<void(bool)> Trace;  // on (true) or off
  };
  const TrCase Cases[] = {
      {"a slot table's SQL trace", [this](bool bOn) { Tables().IndexSlot3->FIsSqlLogging = bOn; }},
      {"a word table's SQL trace", [this](bool bOn) { Tables().IndexWordB->FIsSqlLogging = bOn; }},
      {"full logging", [](bool bOn) { bKepFullLogging = bOn; }},
  };
  for (const TrCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    NewCatalog();
    // Every table traces its SQL, so that the log shows each write's statement.
    for (TDbTable* T : {Tables().IndexWordA, Tables().IndexWordB, Tables().IndexSlot1,
                        Tables().IndexSlot2, Tables().IndexSlot3})
      T->FIsSqlLogging = false;
    C.Trace(true);
    {
      TAppIndexNewRows Rows(Tables());
      EXPECT_FALSE(Rows.Batches());
      for (int I = 0; I < 3; ++I) {
        Rows.AddWord(WordOf(false, I));
        Rows.AddSlot(NewSlot(seSlot3, 1000 + I, 300));
        EXPECT_EQ(Rows.Waiting(), 0u);
        EXPECT_EQ(RowCount("KWA.dat"), I + 1);
        EXPECT_EQ(RowCount("KW3.dat"), I + 1);
      }
    }
    C.Trace(false);
  }
  // The traced slot table's lines are Add's, one statement a row.
  const std::string Log = LogText();
  EXPECT_NE(Log.find("TBtrTableIndexSlot3.Add; SlotId before: 0; after: 3"), std::string::npos);
  EXPECT_EQ(Log.find("VALUES ( ?, ?, ?, ? ), ("), std::string::npos);
  EXPECT_EQ(Log.find("VALUES ( ?, ?, ? ), ("), std::string::npos);
}
