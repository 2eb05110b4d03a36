// The Btrieve form of the base table, the sessions' Btrieve transactions and the database's
// engine load, over the real bridge program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "Lum/LumException.h"
#include "ZuS/Db/BtrBridgeBlock.h"
#include "ZuS/Db/BtrDatabase.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/SQLiteTable.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/ZuS/Db/BtrBridgeTestSupport.h"
#include "tests/ZuS/Db/BtrTestTable.h"

namespace {

using ::testing::HasSubstr;

// The test table in its Btrieve form: the record is the fixed part (Id autoincrement, Grp,
// Key, VLength) followed by the variable part; key 0 is the id, key 1 group and key.
class TBtrTableTestBtrieve : public TBtrTableTest {
 public:
  // Returns the engine's status, 0 for success. The offsets follow the record: Id at 0, Grp at 4,
  // Key at 8. The two specs with key number 1 form one key of two parts, Grp before Key, and
  // PutKey must write its values in that same order.
  static int32_t CreateFile(TBtrWrapper& W) {
    std::vector<std::unique_ptr<TrBtrKeySpec>> Keys;
    Keys.push_back(TBtrWrapper::CreateKeySpec(0, 4, 0, btrKeyTypeAutoincrement, 0));
    Keys.push_back(TBtrWrapper::CreateKeySpec(4, 4, 1, btrKeyTypeInteger, 0x13));
    Keys.push_back(TBtrWrapper::CreateKeySpec(8, 4, 1, btrKeyTypeInteger, 0x03));
    auto Spec = TBtrWrapper::CreateFileSpec(C_FixedLength, 1024, 2, 0x421);
    return W.CreateFile(acDbTableName[C_TableId], std::move(Spec), std::move(Keys), true);
  }

  // Writes the search value in the layout of the key, not of the record: Grp and Key stand at 4
  // and 8 in the record but at 0 and 4 in the key buffer. A key id other than these two changes
  // the key number and leaves the buffer as it was.
  void PutKey(const TDbDataTest& Row, TeDbKeyId eKeyId) {
    SetKeyNumber(eKeyId);
    if (eKeyId == dbRetryEventPrimaryKey) {
      PutInt32(PKeyBuffer->Contents.data(), Row.Id);
    } else if (eKeyId == dbRetryEventRetryKey) {
      PutInt32(PKeyBuffer->Contents.data(), Row.Grp);
      PutInt32(PKeyBuffer->Contents.data() + 4, Row.Key);
    }
  }

  // Packs the row, hands the variable buffer over to DoAddVariable and copies the results back
  // only on success, so a failed add leaves the row as the caller gave it. A data object of
  // another type makes the reference cast throw.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override {
    auto& Row = dynamic_cast<TDbDataTest&>(DataObject);
    SetKeyNumber(eKeyId);
    std::array<uint8_t, C_BufferLength> Record{};
    std::unique_ptr<uint8_t[]> VBuffer;
    int32_t VLength = 0;
    BuildRecord(Row, Record.data(), VBuffer, VLength);
    DoAddVariable(Record.data(), VLength, std::move(VBuffer));
    if (FRawResult == 0) {
      Row.Id = GetInt32(Record.data());  // the engine wrote the autoincrement value
      Row.HasVData = true;
      Row.VLength = VLength;
    }
  }

  // Reads by the key id and read mode; the fields keep Sentinel when the read leaves them.
  void ReadBtr(TDbDataTest& Row, TeDbKeyId eKeyId, TeDbReadMode eReadMode) {
    // The modes in FReadModeNoKeyChange keep both the key number and the key buffer of the read
    // before, so Row's key values have no effect on them.
    if (!FReadModeNoKeyChange.Contains(eReadMode)) PutKey(Row, eKeyId);
    std::array<uint8_t, C_BufferLength> Record{};
    std::unique_ptr<uint8_t[]> VBuffer;
    // Both fields start out pointing at "?", so a read that never sets them shows as "?", while a
    // field set to null shows as an empty text.
    static const uint8_t Sentinel[1] = {'?'};
    std::array<const uint8_t*, C_VFields> Pointers{Sentinel, Sentinel};
    std::array<uint16_t, C_VFields> Lengths{1, 1};
    DoReadVariable(Record.data(), eReadMode, dbNoLock, VBuffer, Pointers, Lengths);
    // A buffer is set when the variable part did not come back inside Record. It is freed when
    // this method returns, so the texts are copied out of it below and only this flag remains for
    // the tests.
    LastVBufferOwned = VBuffer != nullptr;
    if (FRawResult != 0) return;
    Row.Id = GetInt32(Record.data());
    Row.Grp = GetInt32(Record.data() + 4);
    Row.Key = GetInt32(Record.data() + 8);
    Row.VLength = GetInt32(Record.data() + 12);
    Row.Name.assign(reinterpret_cast<const char*>(Pointers[0]), Pointers[0] ? Lengths[0] : 0);
    Row.Note.assign(reinterpret_cast<const char*>(Pointers[1]), Pointers[1] ? Lengths[1] : 0);
    Row.HasVData = true;
  }

  // Needs a row that was read before: the read makes it the current record and fills Row.VLength,
  // the old length that goes in beside the new one. The row takes the new length only on success,
  // so it keeps matching what is stored.
  void UpdateBtr(TDbDataTest& Row) {
    std::array<uint8_t, C_BufferLength> Record{};
    std::unique_ptr<uint8_t[]> VBuffer;
    int32_t VLength = 0;
    BuildRecord(Row, Record.data(), VBuffer, VLength);
    SetKeyNumber(dbRetryEventPrimaryKey);
    DoUpdateVariable(Record.data(), VLength, Row.VLength, std::move(VBuffer));
    if (FRawResult == 0) Row.VLength = VLength;
  }

  bool LastVBufferOwned = false;
};

class BtrTableBtrieveTest : public BtrBridgeFixture {
 protected:
  void SetUp() override {
    BtrBridgeFixture::SetUp();
    // The flags come first because the database loads the engine in its constructor and UseTable
    // picks the table's form by SqlMigratedTable. The file must then exist, and the class be
    // registered, before UseTable opens the table.
    ActiveBtrieveDLL = true;
    SqlMigratedTable = false;
    bSqlTxnIsManaged = false;
    Folder = KfTestEnv::MakeTempDir("oldcatalog").string();
    Database = std::make_unique<TBtrDatabase>(Folder);
    ASSERT_NE(Database->Btrieve, nullptr);
    ASSERT_EQ(TBtrTableTestBtrieve::CreateFile(*Database->Btrieve), 0);
    TBtrSession::RegisterTableClass(TBtrTableTest::C_TableId,
                                    [] { return std::make_unique<TBtrTableTestBtrieve>(); });
    Session = std::make_unique<TBtrSession>(Database.get(), 1, dbOpenSharedReadWrite, "Tester");
    Table = dynamic_cast<TBtrTableTestBtrieve*>(Session->UseTable(TBtrTableTest::C_TableId));
    ASSERT_NE(Table, nullptr);
  }
  void TearDown() override {
    // The session was given a plain pointer to the database, so it goes first. The class
    // registration and the global flags are then put back, since they would otherwise carry over
    // into other tests.
    Session.reset();
    Database.reset();
    CloseCatalogSqlDb();
    TBtrSession::RegisterTableClass(TBtrTableTest::C_TableId, {});
    ActiveBtrieveDLL = false;
    SqlMigratedTable = true;
    BtrBridgeFixture::TearDown();
  }

  int32_t Add(int32_t Grp, int32_t Key, const std::string& Name, const std::string& Note = "") {
    TDbDataTest Row;
    Row.Grp = Grp;
    Row.Key = Key;
    Row.Name = Name;
    Row.Note = Note;
    Table->Add(Row, dbRetryEventPrimaryKey);
    EXPECT_EQ(Table->FRawResult, 0) << Name;
    return Row.Id;
  }

  // The stored record's whole length, read with a buffer larger than any record.
  int32_t StoredLength(int32_t Id) {
    std::vector<uint8_t> Buffer(C_BtrMaxDataLength);
    // Goes in as the size of the buffer and comes back as the length of the record read.
    int32_t Length = C_BtrMaxDataLength;
    TrBtrKeyBuffer Key;
    BtrPutI32(Key.Contents.data(), Id);
    // The read works on a copy of the position block, so the table's own block keeps its current
    // record for the calls that follow.
    TrBtrPositionBlock Pos = *Table->PPositionBlock;
    EXPECT_EQ(Session->FBtrieve->Get(Pos, Buffer.data(), Length, Key, 0, dbReadEqual, dbNoLock), 0);
    return Length;
  }

  std::string Folder;
  std::unique_ptr<TBtrDatabase> Database;
  std::unique_ptr<TBtrSession> Session;
  TBtrTableTestBtrieve* Table = nullptr;
};

TEST_F(BtrTableBtrieveTest, RowsGoInAndComeBackWithTheirVariablePart) {
  // The two rows cover both ways a variable part arrives: inside the record buffer for the short
  // row, and in a separate buffer for this one.
  const std::string Long(1500, 'L');  // longer than the read buffer: read by chunks
  const int32_t A = Add(1, 10, "short", "note");
  const int32_t B = Add(1, 20, Long, "x");
  EXPECT_EQ(A, 1) << "the engine numbers the rows";
  EXPECT_EQ(B, 2);
  TDbDataTest Row;
  Row.Id = A;
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
  ASSERT_EQ(Table->FRawResult, 0);
  EXPECT_EQ(Row.Name, "short");
  EXPECT_EQ(Row.Note, "note");
  EXPECT_FALSE(Table->LastVBufferOwned) << "the fields point into the record buffer";
  Row.Id = B;
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
  ASSERT_EQ(Table->FRawResult, 0);
  EXPECT_EQ(Row.Name, Long);
  EXPECT_EQ(Row.Note, "x");
  EXPECT_TRUE(Table->LastVBufferOwned) << "a buffer of its own, for the caller to free";
  // The fixed read of a record with a variable part: 22 reads as success.
  std::array<uint8_t, TBtrTableTest::C_BufferLength> Record{};
  TBtrTableTest::PutInt32(Table->PKeyBuffer->Contents.data(), B);
  Table->SetKeyNumber(dbRetryEventPrimaryKey);
  Table->DoReadFixed(Record.data(), dbReadEqual, dbNoLock);
  EXPECT_EQ(Table->FRawResult, 0);
  // Offset 8 is Key, and 20 is the value given to row B, so the fixed part is right although the
  // rest of the record did not fit.
  EXPECT_EQ(TBtrTableTest::GetInt32(Record.data() + 8), 20);
  EXPECT_EQ(Table->GetRecordCount(false, ""), 2) << "the count comes from the engine's stat";
}

TEST_F(BtrTableBtrieveTest, InconsistentVariableLengthsRead501) {
  // A fixed part that says "no variable part" ahead of 600 more bytes, and one that says
  // 1,000 bytes ahead of 600.
  struct Case { int32_t Stated; int32_t Actual; int32_t Result; const char* Why; };
  // In the first case the length word says 0 while 600 bytes follow the fixed part. In the second
  // it says 1,000, so the chunk read comes back 400 bytes short.
  const Case Cases[] = {
      {0, 600, BTR_ErrInconsistentVLength, "longer than its buffer, yet no variable part"},
      {1000, 600, BTR_ErrInconsistentVLength, "the chunk read delivers less than stated"},
  };
  int32_t Key = 0;
  for (const Case& C : Cases) {
    // The id at offset 0 goes in as 0. The engine writes the number it assigns into this same
    // array, where it is picked up below as the key for the read.
    std::array<uint8_t, TBtrTableTest::C_FixedLength> Fixed{};
    TBtrTableTest::PutInt32(Fixed.data() + 4, 9);
    TBtrTableTest::PutInt32(Fixed.data() + 8, ++Key);
    TBtrTableTest::PutInt32(Fixed.data() + 12, C.Stated);
    Table->SetKeyNumber(dbRetryEventPrimaryKey);
    Table->DoAddFixed(Fixed.data());
    ASSERT_EQ(Table->FRawResult, 0) << C.Why;
    std::vector<uint8_t> Tail(size_t(C.Actual), 'z');
    // No id is passed: the chunk goes to the current record, so this must directly follow the add
    // that made the record current.
    Table->AppendChunk(Tail.data(), C.Actual, dbRetryEventPrimaryKey);
    ASSERT_EQ(Table->FRawResult, 0) << C.Why;
    TDbDataTest Row;
    Row.Id = TBtrTableTest::GetInt32(Fixed.data());
    Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
    EXPECT_EQ(Table->FRawResult, C.Result) << C.Why;
    EXPECT_FALSE(Table->FNotFound || Table->FEOF) << "501 sets no flag; " << C.Why;
  }
  // A record that fits and has no variable part: 0, the fields untouched.
  std::array<uint8_t, TBtrTableTest::C_FixedLength> Fixed{};
  TBtrTableTest::PutInt32(Fixed.data() + 4, 9);
  TBtrTableTest::PutInt32(Fixed.data() + 8, 99);
  Table->DoAddFixed(Fixed.data());
  ASSERT_EQ(Table->FRawResult, 0);
  TDbDataTest Row;
  Row.Id = TBtrTableTest::GetInt32(Fixed.data());
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
  EXPECT_EQ(Table->FRawResult, 0);
  // DoReadVariable left the pointers alone, so ReadBtr copied its "?" placeholder.
  EXPECT_EQ(Row.Name, "?") << "left as they were";
}

TEST_F(BtrTableBtrieveTest, AShorterVariablePartTruncatesTheRecordALongerOneDoesNot) {
  const int32_t Id = Add(1, 1, std::string(300, 'a'));
  TDbDataTest Row;
  Row.Id = Id;
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
  ASSERT_EQ(Table->FRawResult, 0);
  const int32_t Before = StoredLength(Id);
  struct Case { size_t NameLength; const char* Why; };
  // Each case starts from the record the case before it left, so the name goes from 300 to 20,
  // 900, 900 and 5 characters.
  for (const Case& C : {Case{20, "shorter: truncated"}, Case{900, "longer: grows"},
                        Case{900, "equal"}, Case{5, "much shorter"}}) {
    Row.Id = Id;
    // Makes the record current again and loads its present variable length, which UpdateBtr passes
    // on as the old one.
    Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
    ASSERT_EQ(Table->FRawResult, 0) << C.Why;
    Row.Name.assign(C.NameLength, 'b');
    Table->UpdateBtr(Row);
    ASSERT_EQ(Table->FRawResult, 0) << C.Why;
    // Checks the engine's own length, not just the text. If 300 characters shrank to 20 without
    // truncation, the old tail would stay behind and the record would be longer than its fixed
    // part says.
    EXPECT_EQ(StoredLength(Id), TBtrTableTest::C_FixedLength + Row.VLength) << C.Why;
    TDbDataTest Back;
    Back.Id = Id;
    Table->ReadBtr(Back, dbRetryEventPrimaryKey, dbReadEqual);
    EXPECT_EQ(Back.Name, Row.Name) << C.Why;
  }
  EXPECT_GT(Before, 0);
}

TEST_F(BtrTableBtrieveTest, ReadFlagsFollowTheReadMode) {
  Add(1, 1, "a");
  Add(1, 2, "b");
  struct Case { TeDbReadMode Mode; int32_t Id; int32_t Status; bool bEOF; bool bNotFound; const char* Why; };
  // The order matters: with rows 1 and 2 stored, the third case leaves the position on row 2, and
  // the last case reads on from there past the end. Its id of 0 is not used as a key.
  const Case Cases[] = {
      {dbReadEqual, 7, BTR_ErrKeyValueNotFound, false, true, "4 under equal: not found"},
      {dbReadGreater, 2, BTR_ErrEndOfFile, false, true, "9 under greater: not found"},
      {dbReadGreaterOrEqual, 2, 0, false, false, "found"},
      {dbReadNext, 0, BTR_ErrEndOfFile, true, false, "9 under next: end of file"},
  };
  for (const Case& C : Cases) {
    TDbDataTest Row;
    Row.Id = C.Id;
    Table->ReadBtr(Row, dbRetryEventPrimaryKey, C.Mode);
    EXPECT_EQ(Table->FRawResult, C.Status) << C.Why;
    EXPECT_EQ(Table->FEOF, C.bEOF) << C.Why;
    EXPECT_EQ(Table->FNotFound, C.bNotFound) << C.Why;
  }
  // Previous from the first row.
  TDbDataTest Row;
  Row.Id = 1;
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
  // The read before it put the position on row 1, so there is nothing further back.
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadPrevious);
  EXPECT_TRUE(Table->FEOF);
}

TEST_F(BtrTableBtrieveTest, BookmarksComeBackToTheirRecord) {
  void* None = Table->GetBookmark();
  EXPECT_EQ(None, nullptr) << "nothing read yet: no position";
  EXPECT_EQ(Table->FRawResult, BTR_ErrInvalidPositioning) << "the status stays";
  Add(1, 1, "first");
  Add(1, 2, "second");
  Add(1, 3, "third");
  TDbDataTest Row;
  Row.Id = 2;
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
  void* Mark = Table->GetBookmark();
  ASSERT_NE(Mark, nullptr);
  // Moves off the marked record, so that coming back to it later proves something.
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadNext);
  EXPECT_EQ(Row.Name, "third");
  void* Mark3 = Table->GetBookmark();
  EXPECT_FALSE(Table->CompareBookmarks(Mark, Mark3));
  EXPECT_TRUE(Table->CompareBookmarks(Mark, Mark));
  EXPECT_TRUE(Table->CompareBookmarks(nullptr, nullptr));
  EXPECT_FALSE(Table->CompareBookmarks(Mark, nullptr));
  Table->GotoBookmark(Mark);
  // Going to a bookmark takes two steps: GotoBookmark chooses the place, and this read fetches the
  // record there. Row still holds "third" until then.
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadBookmark);
  EXPECT_EQ(Table->FRawResult, 0);
  EXPECT_EQ(Row.Name, "second");
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadNext);
  EXPECT_EQ(Row.Name, "third") << "the position is the bookmark's";
  // Each bookmark belongs to the caller and has to be freed. The call also sets the caller's
  // pointer to null, as the check on Mark shows.
  Table->FreeBookmark(Mark);
  Table->FreeBookmark(Mark3);
  EXPECT_EQ(Mark, nullptr);
}

TEST_F(BtrTableBtrieveTest, SessionTransactionsAreTheEnginesTransactions) {
  Session->BeginTransaction();
  EXPECT_TRUE(Session->FTransactionActive);
  Add(5, 1, "kept");
  Session->EndTransaction();
  Session->BeginTransaction();
  Add(5, 2, "dropped");
  Session->AbortTransaction();
  EXPECT_FALSE(Session->FTransactionActive);
  // Two rows were added, but the second one went with the abort.
  EXPECT_EQ(Table->GetRecordCount(false, ""), 1);
  // Ending a transaction that is not open raises the engine's status.
  try {
    // The abort above already closed the transaction. Unlike the SQL form, where a session that
    // owns no transaction ends it silently, this form passes the engine's refusal on as an
    // exception.
    Session->EndTransaction();
    ADD_FAILURE() << "no raise";
  } catch (const EDbError& E) {
    EXPECT_EQ(E.FErrorNumber, BTR_ErrEndAbortTransactionError);
  }
}

TEST_F(BtrTableBtrieveTest, DeleteRemovesTheCurrentRecord) {
  Add(1, 1, "a");
  Add(1, 2, "b");
  TDbDataTest Row;
  Row.Id = 1;
  // This form deletes the current record and not one picked by a condition, so the row has to be
  // read first.
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadEqual);
  Table->Delete(false, false);
  EXPECT_EQ(Table->FRawResult, 0);
  Table->ReadBtr(Row, dbRetryEventPrimaryKey, dbReadNext);
  EXPECT_EQ(Row.Name, "b") << "next goes on from the deleted record's place";
  EXPECT_EQ(Table->GetRecordCount(false, ""), 1);
}

// ---- The database's engine load -----------------------------------------------------------

class BtrDatabaseBridgeTest : public BtrBridgeFixture {
 protected:
  void TearDown() override {
    CloseCatalogSqlDb();
    ActiveBtrieveDLL = false;
    BtrBridgeFixture::TearDown();
  }
};

TEST_F(BtrDatabaseBridgeTest, WithoutTheBridgeProgramTheDatabaseRaises990) {
  const std::string Folder = KfTestEnv::MakeTempDir("nobridge").string();
  // The path lies in a fresh, empty folder, so no program can be found there. The pause is
  // replaced by one that returns at once, so no real time is spent waiting.
  TBtrBridge::SetProgramFile(Folder + "/RORarido");
  TBtrBridge::SetPause([](uint32_t) {});
  ActiveBtrieveDLL = true;
  try {
    // The engine is loaded in the constructor, so the exception comes from here and no database
    // object exists afterwards.
    TBtrDatabase Db(Folder);
    ADD_FAILURE() << "no raise";
  } catch (const EDbError& E) {
    EXPECT_EQ(E.FErrorNumber, C_BtrBridgeNotAnswering);
  }
  // The failure is reported twice, by one dialog and by the exception. Only the start of the
  // dialog's text is checked, not the reason after the colon.
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_THAT(Dialogs.Shown[0], HasSubstr("Load RORarido failed: "));
}

TEST_F(BtrDatabaseBridgeTest, TheDatabaseLoadsTheEngineAndPointsItAtTheFolder) {
  const std::string Folder = KfTestEnv::MakeTempDir("bridge").string();
  ActiveBtrieveDLL = true;
  TBtrDatabase Db(Folder);
  ASSERT_NE(Db.Btrieve, nullptr);
  EXPECT_GT(TBtrWrapper::GetRQWDbMemMapId(), 0u);
  // A relative name is found in the catalog folder.
  ASSERT_EQ(TBtrTableTestBtrieve::CreateFile(*Db.Btrieve), 0);
  // Looks under the full path, because a file made in the current directory of a process would
  // also have returned status 0 above.
  EXPECT_TRUE(std::filesystem::exists(Folder + "/" + acDbTableName[TBtrTableTest::C_TableId]));
}

}  // namespace
