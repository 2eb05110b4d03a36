// The word index's table writes (slot, word, document, cross-reference and queue rows) bind
// their values to one text a call site: each stores the row its text with the values written
// in stored, answers a duplicate as that text did, traces the values, and finds its statement
// by its slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Lum/LumEnvironment.h"
#include "Lum/LumUtf.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/BtrTableIndexDoc.h"
#include "ZuW/BtrTableIndexQueue.h"
#include "ZuW/BtrTableIndexSlot.h"
#include "ZuW/BtrTableIndexWord.h"
#include "ZuW/BtrTableIndexXref.h"
#include "ZuW/SeGlobal.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

// A stored row as text: each column's SQL literal (quote), so that a number stored as text,
// a NULL and a blob's every byte all tell.
std::string RowText(const std::string& Table, const std::vector<std::string>& Columns,
                    const std::string& KeyColumn, const TSQLiteArg& Key) {
  std::string Select;
  for (const std::string& C : Columns)
    Select += (Select.empty() ? "" : " || '|' || ") + ("quote(" + C + ")");
  return Utf16ToUtf8(CatalogSqlDb->GetTableString(
      "SELECT " + Select + " FROM \"" + Table + "\" WHERE " + KeyColumn + " = ?", {Key}));
}

int64_t RowCount(const std::string& Table) {
  return CatalogSqlDb->GetTableValue("SELECT COUNT(*) FROM \"" + Table + "\"");
}

std::string Hex(const TBytes& Bytes) {
  static constexpr char C_Hex[] = "0123456789ABCDEF";
  std::string Text;
  for (uint8_t B : Bytes) {
    Text += C_Hex[B >> 4];
    Text += C_Hex[B & 0xF];
  }
  return Text;
}

TDbDataIndexSlot Slot(TeSeSlotType Tier, int32_t SlotId, int32_t WordId, uint32_t Instance,
                      uint8_t Fill) {
  TDbDataIndexSlot S;
  S.SetSlotType(Tier);
  S.SlotId = SlotId;
  S.WordId = WordId;
  S.Instance = Instance;
  S.Data.BytesUsed = 5;
  for (int i = 0; i < 5; ++i) S.Data.Bytes[i] = static_cast<uint8_t>(Fill + i);
  return S;
}

TDbDataIndexWord Word(const std::u16string& Text, int32_t WordId) {
  TDbDataIndexWord Row;
  Row.BuildWordKeyFull(Text.data(), static_cast<int>(Text.size()));
  Row.WordId = WordId;
  Row.SlotType = seSlot1;
  Row.BytesUsed = 3;
  Row.Bytes.Bytes = {9, 8, 7, 0, 0, 0};
  return Row;
}

std::string LogText() {
  std::ifstream In(TLumEnvironment::Instance().FLogDataPath + "/KEPFindFullLogging.txt");
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// One row written by a table's Add (or Update), and the same row as the text of the write
// with the values written in stores it, the write's blob bound as before.
struct TrWrite {
  std::string Name;
  std::string Table;
  std::vector<std::string> Columns;
  std::string KeyColumn;
  std::function<TSQLiteArg()> Write;  // writes through the table; the key of the row written
  std::function<std::string()> OldText;
  std::function<TBytes()> Blob;  // the fixed part the old text bound
};

class TBtrTableIndexWritesTest : public TZuWCatalogTest {
 protected:
  TBtrTableIndexSlot& Slots(TeSeSlotType Tier) {
    TDbTable* T[3] = {Tables().IndexSlot1, Tables().IndexSlot2, Tables().IndexSlot3};
    return dynamic_cast<TBtrTableIndexSlot&>(*T[Tier]);
  }
  TBtrTableIndexWord& Words(bool bTableB) {
    return dynamic_cast<TBtrTableIndexWord&>(bTableB ? *Tables().IndexWordB : *Tables().IndexWordA);
  }

  // The row Write stores, its text with the values written in run again in its place, must
  // be the same, column for column.
  void ExpectSameAsText(const TrWrite& W) {
    SCOPED_TRACE(W.Name);
    const TSQLiteArg Key = W.Write();
    const std::string Bound = RowText(W.Table, W.Columns, W.KeyColumn, Key);
    ASSERT_FALSE(Bound.empty()) << "no row written";
    const int64_t Rows = RowCount(W.Table);
    // The old text writes the same row again where the bound write put it (an insert after
    // the row is taken away again; an update over it).
    const std::string Old = W.OldText();
    const TBytes Blob = W.Blob();
    if (Old.rfind("INSERT", 0) == 0)
      CatalogSqlDb->ExecSQL("DELETE FROM \"" + W.Table + "\" WHERE " + W.KeyColumn + " = ?", {Key});
    ASSERT_EQ(CatalogSqlDb->UpdateBlob(Old, Blob), 0) << Old;
    EXPECT_EQ(RowCount(W.Table), Rows);
    EXPECT_EQ(RowText(W.Table, W.Columns, W.KeyColumn, Key), Bound) << Old;
    EXPECT_NE(Bound.find("X'" + Hex(Blob) + "'"), std::string::npos) << Bound;
  }
};

}  // namespace

TEST_F(TBtrTableIndexWritesTest, BoundWritesStoreTheRowsTheirTextsStored) {
  TDbDataIndexSlot S1 = Slot(seSlot1, 0, 7, 100, 0x10);
  TDbDataIndexSlot S2 = Slot(seSlot2, 0, -3, 219, 0x20);
  TDbDataIndexSlot S3 = Slot(seSlot3, 4000, 2147483647, 70000, 0x30);
  TDbDataIndexWord WA = Word(u"patch", 11);
  TDbDataIndexWord WB = Word(u"\u00e9t\u00e9", 12);
  TDbDataIndexWord WLong = Word(u"photographersx", 13);  // table B, with its overflow
  TDbDataIndexDoc D;
  D.MessageId = 42;
  D.AttachmentId = 3;
  D.IdentityCrc = static_cast<int32_t>(0x80000001u);
  D.BodyCrc = -5;
  D.ItemType = static_cast<TeMdoItemType>(3);
  D.DocDateTime = 45000.5;
  D.Subject = u"Subject";
  D.Names = u"Ann";
  TDbDataIndexDoc DEmpty;  // no texts, id given
  DEmpty.DocId = 900;
  DEmpty.MessageId = 43;
  DEmpty.IsDeleted = true;
  TDbDataIndexXref X;
  X.DocId = 17;
  X.MessageId = 5;
  X.AttachmentId = 2;
  X.DocDateTime = 40000.25;
  TDbDataIndexQueue Q;
  Q.MessageId = -8;

  auto SlotRecord = [&](TDbDataIndexSlot& S) {
    TBytes B(static_cast<size_t>(TBtrTableIndexSlot::RecordLength(S.SlotType())));
    Slots(S.SlotType()).BuildFixedRec(S, B.data());
    return B;
  };
  auto SlotAdd = [&](TDbDataIndexSlot& S) {
    const int32_t Given = S.SlotId;
    TrWrite W;
    const std::string P = "KW" + std::to_string(S.SlotType() + 1);
    W.Name = P + " add";
    W.Table = P + ".dat";
    W.Columns = {P + "_SId", P + "_WId", P + "_Ins", "FField"};
    W.KeyColumn = P + "_SId";
    W.Write = [&S, this] {
      Slots(S.SlotType()).Add(S, dbIndexSlotPrimaryKey);
      EXPECT_EQ(Slots(S.SlotType()).FRawResult, 0);
      return TSQLiteArg(S.SlotId);
    };
    // The record keeps the id it was given (0 for a new row), as before.
    W.OldText = [&S, P, Given] {
      return "INSERT OR IGNORE INTO \"" + P + ".dat\" VALUES ( " +
             (Given == 0 ? std::string("NULL") : std::to_string(Given)) + ", " +
             std::to_string(S.WordId) + ", " + std::to_string(S.Instance) + ", ? );";
    };
    W.Blob = [&S, &SlotRecord, Given] {
      TDbDataIndexSlot Copy = S;
      Copy.SlotId = Given;
      return SlotRecord(Copy);
    };
    return W;
  };
  auto SlotUpdate = [&](TDbDataIndexSlot& S) {
    const std::string P = "KW" + std::to_string(S.SlotType() + 1);
    TrWrite W;
    W.Name = P + " update";
    W.Table = P + ".dat";
    W.Columns = {P + "_SId", P + "_WId", P + "_Ins", "FField"};
    W.KeyColumn = P + "_SId";
    W.Write = [&S, this] {
      // Another word id, also for a slot of the largest one.
      S.WordId = S.WordId > INT32_MAX - 1000 ? S.WordId - 1000 : S.WordId + 1000;
      S.Instance += 1;
      S.Data.Bytes[0] = 0xEE;
      Slots(S.SlotType()).Update(S, dbIndexSlotPrimaryKey);
      EXPECT_EQ(Slots(S.SlotType()).FRawResult, 0);
      return TSQLiteArg(S.SlotId);
    };
    W.OldText = [&S, P] {
      return "UPDATE \"" + P + ".dat\" SET " + P + "_WId = " + std::to_string(S.WordId) + ", " + P +
             "_Ins = " + std::to_string(S.Instance) + ", FField = ? WHERE (" + P +
             "_SId = " + std::to_string(S.SlotId) + ");";
    };
    W.Blob = [&S, &SlotRecord] { return SlotRecord(S); };
    return W;
  };
  auto WordRecord = [&](const TDbDataIndexWord& Row, bool bTableB) {
    TBytes B(static_cast<size_t>(bTableB ? TrBtrRecIndexWordB::C_BufferLength
                                         : TrBtrRecIndexWordA::C_Length));
    Words(bTableB).BuildFixedRec(Row, B.data());
    TDbDataIndexWord Copy = Row;
    B.resize(static_cast<size_t>(Words(bTableB).CalculateLength(Copy)));
    return B;
  };
  auto WordWrite = [&](TDbDataIndexWord& Row, bool bTableB, bool bUpdate) {
    const std::string P = bTableB ? "KWB" : "KWA";
    TrWrite W;
    W.Name = P + (bUpdate ? " update" : " add");
    W.Table = P + ".dat";
    W.Columns = {P + "_Wke", P + "_WId", "FField"};
    W.KeyColumn = P + "_Wke";
    W.Write = [&Row, bTableB, bUpdate, this] {
      if (bUpdate) {
        Row.WordId += 500;
        Row.SlotType = seSlot2;
        Words(bTableB).Update(Row, dbIndexWordPrimaryKey);
      } else {
        Words(bTableB).Add(Row, dbIndexWordPrimaryKey);
      }
      EXPECT_EQ(Words(bTableB).FRawResult, 0);
      return TSQLiteArg(TBtrTableIndexWord::KeyText(Row, bTableB));
    };
    W.OldText = [&Row, bTableB, bUpdate, P] {
      const std::string Key = "'" + TBtrTableIndexWord::KeyText(Row, bTableB) + "'";
      const std::string Id = std::to_string(Row.WordId);
      return bUpdate ? "UPDATE \"" + P + ".dat\" SET FField = ?, " + P + "_WId = " + Id +
                           " WHERE (" + P + "_Wke = " + Key + ");"
                     : "INSERT OR IGNORE INTO \"" + P + ".dat\" ( FField, " + P + "_Wke, " + P +
                           "_WId ) VALUES ( ?, " + Key + ", " + Id + " );";
    };
    W.Blob = [&Row, bTableB, &WordRecord] { return WordRecord(Row, bTableB); };
    return W;
  };
  const std::vector<std::string> DocColumns = {"KWD_DId",  "KWD_MId", "KWD_AId", "KWD_IdCrc",
                                               "KWD_BCrc", "KWD_IsD", "FField"};
  auto DocWrite = [&](TDbDataIndexDoc& Row, bool bUpdate, bool bTexts) {
    TrWrite W;
    W.Name = std::string("KWD ") + (bUpdate ? (bTexts ? "update" : "fixed update") : "add");
    W.Table = "KWD.dat";
    W.Columns = DocColumns;
    W.KeyColumn = "KWD_DId";
    const int32_t Given = Row.DocId;
    W.Write = [&Row, bUpdate, bTexts, this] {
      TDbTable& T = *Tables().IndexDoc;
      if (bUpdate) {
        Row.MessageId += 1;
        Row.IdentityCrc = -Row.IdentityCrc - 1;
        Row.IsDeleted = !Row.IsDeleted;
        Row.Subject += u" again";
        if (bTexts)
          T.Update(Row, dbIndexDocPrimaryKey);
        else
          T.UpdateFixed(Row, dbIndexDocPrimaryKey);
      } else {
        T.Add(Row, dbIndexDocPrimaryKey);
      }
      EXPECT_EQ(T.FRawResult, 0);
      return TSQLiteArg(Row.DocId);
    };
    W.OldText = [&Row, bUpdate, Given] {
      const std::string Values = std::to_string(Row.MessageId) + ", " +
                                 std::to_string(Row.AttachmentId) + ", " +
                                 std::to_string(Row.IdentityCrc) + ", " +
                                 std::to_string(Row.BodyCrc) + ", " + (Row.IsDeleted ? "1" : "0");
      // The texts' blob is left as the bound write stored it: the old text bound it second.
      if (!bUpdate)
        return "INSERT OR IGNORE INTO \"KWD.dat\" VALUES ( " +
               (Given == 0 ? std::string("NULL") : std::to_string(Given)) + ", " + Values +
               ", ?, (SELECT VField FROM KeptTexts) );";
      return "UPDATE \"KWD.dat\" SET KWD_MId = " + std::to_string(Row.MessageId) +
             ", KWD_AId = " + std::to_string(Row.AttachmentId) +
             ", KWD_IdCrc = " + std::to_string(Row.IdentityCrc) +
             ", KWD_BCrc = " + std::to_string(Row.BodyCrc) +
             ", KWD_IsD = " + (Row.IsDeleted ? "1" : "0") +
             ", FField = ? WHERE (KWD_DId = " + std::to_string(Row.DocId) + ");";
    };
    W.Blob = [&Row, Given, bUpdate] {
      TBytes B(TrBtrRecIndexDoc::C_FixedLength);
      TDbDataIndexDoc Copy = Row;
      if (!bUpdate) Copy.DocId = Given;
      TBtrTableIndexDoc::BuildFixedRec(Copy, B.data());
      // Keep the stored texts aside for the old insert.
      CatalogSqlDb->ExecSQL("DROP TABLE IF EXISTS temp.KeptTexts");
      CatalogSqlDb->ExecSQL(
          "CREATE TEMP TABLE KeptTexts AS SELECT VField FROM \"KWD.dat\" WHERE KWD_DId = ?",
          {TSQLiteArg(Row.DocId)});
      return B;
    };
    return W;
  };
  auto XrefWrite = [&](TDbDataIndexXref& Row, bool bUpdate) {
    TrWrite W;
    W.Name = std::string("KWX ") + (bUpdate ? "update" : "add");
    W.Table = "KWX.dat";
    W.Columns = {"KWX_DId", "FField"};
    W.KeyColumn = "KWX_DId";
    W.Write = [&Row, bUpdate, this] {
      TDbTable& T = *Tables().IndexXref;
      if (bUpdate) {
        Row.MessageId = 0;
        Row.IsDeleted = true;
        T.Update(Row, dbIndexXrefPrimaryKey);
      } else {
        T.Add(Row, dbIndexXrefPrimaryKey);
      }
      EXPECT_EQ(T.FRawResult, 0);
      return TSQLiteArg(Row.DocId);
    };
    W.OldText = [&Row, bUpdate] {
      return bUpdate ? "UPDATE \"KWX.dat\" SET FField = ? WHERE (KWX_DId = " +
                           std::to_string(Row.DocId) + ");"
                     : "INSERT OR IGNORE INTO \"KWX.dat\" VALUES ( " + std::to_string(Row.DocId) +
                           ", ? );";
    };
    W.Blob = [&Row] {
      TBytes B(TrBtrRecIndexXref::C_Length);
      TBtrTableIndexXref::BuildFixedRec(Row, B.data());
      return B;
    };
    return W;
  };
  TrWrite QueueAdd;
  QueueAdd.Name = "KWQ add";
  QueueAdd.Table = "KWQ.dat";
  QueueAdd.Columns = {"KWQ_MId", "FField"};
  QueueAdd.KeyColumn = "KWQ_MId";
  QueueAdd.Write = [&] {
    Tables().IndexQueue->Add(Q, dbIndexQueuePrimaryKey);
    EXPECT_EQ(Tables().IndexQueue->FRawResult, 0);
    return TSQLiteArg(Q.MessageId);
  };
  QueueAdd.OldText = [&] {
    return "INSERT OR IGNORE INTO \"KWQ.dat\" VALUES ( " + std::to_string(Q.MessageId) + ", ? );";
  };
  QueueAdd.Blob = [&] {
    const uint32_t Id = static_cast<uint32_t>(Q.MessageId);
    return TBytes{uint8_t(Id), uint8_t(Id >> 8), uint8_t(Id >> 16), uint8_t(Id >> 24)};
  };

  // In order: each update rewrites the row its add wrote.
  const std::vector<TrWrite> Writes = {SlotAdd(S1),
                                       SlotAdd(S2),
                                       SlotAdd(S3),
                                       SlotUpdate(S1),
                                       SlotUpdate(S3),
                                       WordWrite(WA, false, false),
                                       WordWrite(WB, true, false),
                                       WordWrite(WLong, true, false),
                                       WordWrite(WA, false, true),
                                       WordWrite(WLong, true, true),
                                       DocWrite(D, false, false),
                                       DocWrite(DEmpty, false, false),
                                       DocWrite(D, true, true),
                                       DocWrite(DEmpty, true, false),
                                       XrefWrite(X, false),
                                       XrefWrite(X, true),
                                       QueueAdd};
  for (const TrWrite& W : Writes) ExpectSameAsText(W);
  EXPECT_EQ(S1.SlotId, 1) << "a new slot takes the next row id";
  EXPECT_EQ(S3.SlotId, 4000) << "a slot with an id keeps it";
  EXPECT_EQ(D.DocId, 1);
  EXPECT_EQ(DEmpty.DocId, 900);
}

TEST_F(TBtrTableIndexWritesTest, DuplicatesAreAnsweredAsBefore) {
  // The slot, document and cross-reference rows refuse a key that is there already
  // (SQLITE_CONSTRAINT: the indexer adds those only for new ids, so it must see a fault); the
  // word and queue rows answer success, FAlreadyExists telling. The row stays as it was.
  TDbDataIndexSlot S = Slot(seSlot2, 0, 7, 200, 1);
  TDbDataIndexWord W = Word(u"patch", 11);
  TDbDataIndexDoc D;
  D.MessageId = 42;
  TDbDataIndexXref X;
  X.DocId = 17;
  TDbDataIndexQueue Q;
  Q.MessageId = 5;
  struct Case {
    const char* Name;
    TDbTable* Table;
    TDbData* Row;
    TeDbKeyId Key;
    std::string Sql;               // the table's rows as text
    std::function<void()> Change;  // another value for the same key
    int32_t Result;
  };
  const Case Cases[] = {
      {"slot", Tables().IndexSlot2, &S, dbIndexSlotPrimaryKey,
       "SELECT group_concat(KW2_SId || ',' || KW2_WId || ',' || KW2_Ins || ',' || hex(FField)) "
       "FROM \"KW2.dat\"",
       [&] { S.WordId = 8; }, SQLITE_CONSTRAINT},
      {"word", Tables().IndexWordA, &W, dbIndexWordPrimaryKey,
       "SELECT group_concat(KWA_Wke || ',' || KWA_WId || ',' || hex(FField)) FROM \"KWA.dat\"",
       [&] { W.WordId = 12; }, 0},
      {"document", Tables().IndexDoc, &D, dbIndexDocPrimaryKey,
       "SELECT group_concat(KWD_DId || ',' || KWD_MId || ',' || hex(FField) || ',' || "
       "hex(VField)) FROM \"KWD.dat\"",
       [&] { D.MessageId = 43; }, SQLITE_CONSTRAINT},
      {"cross reference", Tables().IndexXref, &X, dbIndexXrefPrimaryKey,
       "SELECT group_concat(KWX_DId || ',' || hex(FField)) FROM \"KWX.dat\"",
       [&] { X.MessageId = 9; }, SQLITE_CONSTRAINT},
      {"queue", Tables().IndexQueue, &Q, dbIndexQueuePrimaryKey,
       "SELECT group_concat(KWQ_MId || ',' || hex(FField)) FROM \"KWQ.dat\"", [] {}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Table->Add(*C.Row, C.Key);
    ASSERT_EQ(C.Table->FRawResult, 0);
    EXPECT_FALSE(C.Table->FAlreadyExists);
    const std::u16string Stored = CatalogSqlDb->GetTableString(C.Sql);
    // The same key again (the row as Add left it: a new slot or document has its id now).
    C.Change();
    C.Table->Add(*C.Row, C.Key);
    EXPECT_EQ(C.Table->FRawResult, C.Result);
    EXPECT_TRUE(C.Table->FAlreadyExists);
    EXPECT_EQ(CatalogSqlDb->GetTableString(C.Sql), Stored);
  }
}

TEST_F(TBtrTableIndexWritesTest, TraceLinesShowTheValues) {
  TDbTable* Traced[] = {Tables().IndexSlot1, Tables().IndexDoc, Tables().IndexXref,
                        Tables().IndexQueue, Tables().IndexWordA};
  for (TDbTable* T : Traced) T->FIsSqlLogging = true;
  TDbDataIndexSlot S = Slot(seSlot1, 0, 7, 101, 1);
  Tables().IndexSlot1->Add(S, dbIndexSlotPrimaryKey);
  S.WordId = 8;
  Tables().IndexSlot1->Update(S, dbIndexSlotPrimaryKey);
  TDbDataIndexDoc D;
  D.MessageId = 42;
  D.AttachmentId = 3;
  D.IdentityCrc = -9;
  D.BodyCrc = 10;
  Tables().IndexDoc->Add(D, dbIndexDocPrimaryKey);
  D.IsDeleted = true;
  Tables().IndexDoc->UpdateFixed(D, dbIndexDocPrimaryKey);
  TDbDataIndexXref X;
  X.DocId = 17;
  Tables().IndexXref->Add(X, dbIndexXrefPrimaryKey);
  Tables().IndexXref->Update(X, dbIndexXrefPrimaryKey);
  TDbDataIndexQueue Q;
  Q.MessageId = 55;
  Tables().IndexQueue->Add(Q, dbIndexQueuePrimaryKey);
  TDbDataIndexWord W = Word(u"patch", 11);
  Tables().IndexWordA->Add(W, dbIndexWordPrimaryKey);
  for (TDbTable* T : Traced) T->FIsSqlLogging = false;

  const std::string Log = LogText();
  const std::string Lines[] = {
      // The table's own lines, the values in their places as the texts had them.
      "; INSERT OR IGNORE INTO \"KW1.dat\" VALUES ( NULL, 7, 101, ? );",
      "TBtrTableIndexSlot1.Add; SlotId before: 0; after: 1",
      "; UPDATE \"KW1.dat\" SET KW1_WId = 8, KW1_Ins = 101, FField = ? WHERE (KW1_SId = 1);",
      "; INSERT OR IGNORE INTO \"KWD.dat\" VALUES ( NULL, 42, 3, -9, 10, 0, ?, ? );",
      "; UPDATE \"KWD.dat\" SET KWD_MId = 42, KWD_AId = 3, KWD_IdCrc = -9, KWD_BCrc = 10, "
      "KWD_IsD = 1, FField = ? WHERE (KWD_DId = 1);",
      "TBtrTableIndexXref.Add; ",
      "; INSERT OR IGNORE INTO \"KWX.dat\" VALUES ( 17, ? );",
      "; UPDATE \"KWX.dat\" SET FField = ? WHERE (KWX_DId = 17);",
      "TBtrTableIndexQueue.Add; ",
      "; INSERT OR IGNORE INTO \"KWQ.dat\" VALUES ( 55, ? );",
      "TBtrTableIndexWordA.Add; ",
      "; Key: 7061746368; WordId: 11; INSERT OR IGNORE INTO \"KWA.dat\" ( FField, KWA_Wke, "
      "KWA_WId ) VALUES ( ?, :Wke, :WId );",
      // The write's line: the text run (ending in its ";") and the values bound to it.
      "TBtrTable.DoAddFixed; query: INSERT OR IGNORE INTO \"KW1.dat\" VALUES ( ?, ?, ?, ? );; "
      "values: NULL 7 101 (56 bytes); FRawResult: 0",
      "TBtrTable.DoUpdateFixed; query: UPDATE \"KW1.dat\" SET KW1_WId = ?, KW1_Ins = ?, FField = "
      "? WHERE (KW1_SId = ?);; values: 8 101 (56 bytes) 1; FRawResult: 0",
      "TBtrTable.DoAddVariable; query: INSERT OR IGNORE INTO \"KWD.dat\" VALUES ( ?, ?, ?, ?, ?, "
      "?, ?, ? );; values: NULL 42 3 -9 10 0 (",
      "TBtrTable.DoAddFixed; query: INSERT OR IGNORE INTO \"KWQ.dat\" VALUES ( ?, ? );; values: "
      "55 (4 bytes); FRawResult: 0",
      "TBtrTable.DoAddFixed; query: INSERT OR IGNORE INTO \"KWA.dat\" ( FField, KWA_Wke, KWA_WId "
      ") VALUES ( ?, ?, ? );; values: (",
      " bytes) '7061746368' 11; FRawResult: 0",
  };
  for (const std::string& Line : Lines) EXPECT_NE(Log.find(Line), std::string::npos) << Line;
}

TEST_F(TBtrTableIndexWritesTest, EachWriteFindsItsStatementByItsSlot) {
  // The index writes tens of thousands of rows a run: each call site's statement is found by
  // the slot its table keeps, never by building, hashing and matching a text per row.
  constexpr int C_Rows = 40;
  const uint64_t Before = CatalogSqlDb->StatementSlotHits();
  for (int I = 1; I <= C_Rows; ++I) {
    TDbDataIndexSlot S = Slot(seSlot1, 0, I, 100, 1);
    Tables().IndexSlot1->Add(S, dbIndexSlotPrimaryKey);
    Tables().IndexSlot1->Update(S, dbIndexSlotPrimaryKey);
    TDbDataIndexDoc D;
    D.MessageId = I;
    Tables().IndexDoc->Add(D, dbIndexDocPrimaryKey);
    Tables().IndexDoc->Update(D, dbIndexDocPrimaryKey);
    Tables().IndexDoc->UpdateFixed(D, dbIndexDocPrimaryKey);
    TDbDataIndexXref X;
    X.DocId = I;
    Tables().IndexXref->Add(X, dbIndexXrefPrimaryKey);
    Tables().IndexXref->Update(X, dbIndexXrefPrimaryKey);
    TDbDataIndexQueue Q;
    Q.MessageId = I;
    Tables().IndexQueue->Add(Q, dbIndexQueuePrimaryKey);
    TDbDataIndexWord W = Word(u"w" + Utf8ToUtf16(std::to_string(I)), I);
    Tables().IndexWordA->Add(W, dbIndexWordPrimaryKey);
    Tables().IndexWordA->Update(W, dbIndexWordPrimaryKey);
  }
  // Ten call sites, each found by its slot from its second row on.
  EXPECT_GE(CatalogSqlDb->StatementSlotHits() - Before, uint64_t(10 * (C_Rows - 1)));
  EXPECT_EQ(RowCount("KW1.dat"), C_Rows);
  EXPECT_EQ(RowCount("KWD.dat"), C_Rows);
  EXPECT_EQ(RowCount("KWA.dat"), C_Rows);
}

TEST_F(TBtrTableIndexWritesTest, QueueReadsByIdBindTheExactOne) {
  // The filing reads the queue by id for every message it queues: that read binds the id (one
  // text for all of them); a read from an id on keeps it in the text.
  auto& Queue = dynamic_cast<TBtrTableIndexQueue&>(*Tables().IndexQueue);
  struct Case {
    TeDbReadMode Mode;
    TeDbReadSql Kind;
    const char* Where;
    std::vector<int64_t> Bound;
  };
  const Case Cases[] = {
      {dbReadEqual, dbReadSqlCurrent, " WHERE (KWQ_MId = ?) ", {-42}},
      {dbReadEqual, dbReadSqlFirst, " WHERE (KWQ_MId = ?) ", {-42}},
      {dbReadGreaterOrEqual, dbReadSqlFirst, " WHERE (KWQ_MId >= -42) ", {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Where);
    TDbDataIndexQueue Row;
    Row.MessageId = -42;
    TSQLiteTable Cursor;
    Queue.SetKeyBuffer(Row, dbIndexQueuePrimaryKey, C.Mode, C.Kind, Cursor);
    EXPECT_EQ(Cursor.FSqlWhereCondition, C.Where);
    std::vector<int64_t> Bound;
    for (const TSQLiteArg& A : Cursor.SqlKeyArgs())
      Bound.push_back(A.FKind == TSQLiteArg::akInt ? A.FInt : INT64_MIN);
    EXPECT_EQ(Bound, C.Bound);
  }

  // Each id queued finds the rows of its own id only, queued once however often it is asked.
  for (int32_t Id : {5, 7, 5, -3, 7, 5}) TAppIndexQueue::Queue(Tables(), Id);
  EXPECT_EQ(Utf16ToUtf8(CatalogSqlDb->GetTableString(
                "SELECT group_concat(KWQ_MId) FROM (SELECT KWQ_MId FROM \"KWQ.dat\" ORDER BY 1)")),
            "-3,5,7");
  for (int32_t Id : {5, -3, 8}) {
    TDbDataIndexQueue Row;
    Row.MessageId = Id;
    TSQLiteTable Cursor;
    Queue.Read2(Row, dbIndexQueuePrimaryKey, dbReadEqual, dbNoLock, dbReadSqlCurrent, Cursor);
    if (Id == 8) {
      EXPECT_TRUE(Queue.CheckResultEofNotFound());
    } else {
      ASSERT_EQ(Queue.FRawResult, 0) << Id;
      EXPECT_EQ(Row.MessageId, Id);
    }
  }
}
