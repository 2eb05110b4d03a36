// The stored records of the catalog tables, checked byte for byte against their documented
// layouts. The offsets and widths below are written out as the record formats give them, not
// taken from the table classes' constants or read back through their own unpacking: a field
// written at the wrong offset (and read back from the same wrong offset) must fail here.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableAddress.h"
#include "ZuS/Tables/BtrTableAttach.h"
#include "ZuS/Tables/BtrTableDetail.h"
#include "ZuS/Tables/BtrTableFolder.h"
#include "ZuS/Tables/BtrTableItemAddress.h"
#include "ZuS/Tables/BtrTableItemIndex.h"
#include "ZuS/Tables/BtrTableRetryEvent.h"
#include "ZuS/Tables/BtrTableShortcut.h"
#include "ZuS/Tables/BtrTableSubject.h"
#include "ZuS/Tables/BtrTableSummary.h"
#include "ZuS/Tables/BtrTableTimer.h"
#include "tests/ZuS/Tables/TableTestSupport.h"

namespace {

// Stands for the length of the row's stored variable part.
constexpr uint64_t C_VLength = ~uint64_t(0);

// One field of a record: where it is stored, how wide it is, and the value the test row's
// field must give there (little-endian unless bBigEndian). Fillers are fields whose value is 0.
struct TStoredField {
  // Used only in failure messages, where it tells the maintainer which column has moved.
  const char* Name;
  // Counted in bytes from the start of FField. ReadStored doesn't check it against the record's
  // size, so the size must be checked before any field is read.
  size_t Offset;
  size_t Width;
  // Held as the raw bit pattern, zero-extended to 64 bits: doubles go through Bits and negative
  // integers through U32. C_VLength is a marker that ExpectLayout replaces with the measured
  // length.
  uint64_t Value;
  bool bBigEndian = false;
};

// Comparing bit patterns needs no tolerance here, because the test dates end in fractions such as
// .25 or .125 that a double holds exactly.
uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }
// The step through uint32_t stops sign extension. -1 becomes 0xFFFFFFFF, which is what ReadStored
// yields for a four-byte field, whereas a direct conversion to uint64_t would give sixteen F
// digits and never match.
uint64_t U32(int32_t i) { return static_cast<uint32_t>(i); }

// Assembles the number byte by byte, so the result doesn't depend on the byte order of the machine
// running the test. Stored bytes 04 03 02 01 read little-endian give 0x01020304; bytes 01 02 03
// read big-endian with width 3 are shifted by 16, 8 and 0 and give 0x010203.
uint64_t ReadStored(const TSQLiteBlob& Record, const TStoredField& F) {
  // Fields wider than 8 bytes are fillers: any set byte beyond the eighth makes the value all
  // ones, which no expected value equals.
  uint64_t Value = 0;
  for (size_t i = 0; i < F.Width; ++i) {
    const uint64_t Byte = Record[F.Offset + i];
    const size_t Shift = 8 * (F.bBigEndian ? F.Width - 1 - i : i);
    // Shifting a 64-bit value by 64 or more is undefined in C++, and a 14-byte filler reaches a
    // shift of 104. Such bytes are therefore only tested for being zero.
    if (Shift < 64)
      Value |= Byte << Shift;
    else if (Byte != 0)
      return ~uint64_t{0};
  }
  return Value;
}

// The fixed record of the only row of a table, and the length of its variable part (0 when the
// table has none).
struct TStoredRow {
  // Stays empty when the table has no row, so the length check in ExpectLayout then fails before a
  // byte is read.
  TSQLiteBlob FField;
  size_t VLength = 0;
};

// Reads the columns with plain SQL on the catalog connection, so no unpacking code of a table
// class takes part. Only the first row is looked at, which is enough because each test adds one
// row to the table it checks.
TStoredRow StoredRow(const std::string& Table, bool bHasVField) {
  // The quotes around the table name are required: without them SQL would read KAD.dat as table
  // dat in a schema called KAD. VField is named in the query only when the caller says the table
  // has that column.
  TSQLiteUniTable T(*CatalogSqlDb, "SELECT FField" + std::string(bHasVField ? ", VField" : "") +
                                       " FROM \"" + Table + "\"");
  TStoredRow Row;
  if (T.Eof()) return Row;
  Row.FField = T.FieldAsBlob(0);
  if (bHasVField) Row.VLength = T.FieldAsBlob(1).size();
  return Row;
}

// Compares the single stored row with a hand-written layout, after checking that the layout itself
// is sound. The function must return void, as the ASSERT macros need, and a failed ASSERT leaves
// only this function: the calling test carries on after it.
void ExpectLayout(const std::string& Table, bool bHasVField, size_t RecordLength,
                  std::span<const TStoredField> Fields) {
  const TStoredRow Row = StoredRow(Table, bHasVField);
  // Must come before the field loop, since ReadStored indexes the record without a bounds check of
  // its own.
  ASSERT_EQ(Row.FField.size(), RecordLength) << Table;
  // The layout covers every byte of the record once, in order (a check of this table itself).
  size_t End = 0;
  // End is where the previous field stopped, so a gap and an overlap both fail. In the KAD.dat
  // layout the filler at 34 with width 6 ends at 40, exactly where VLength starts, and 40 + 4
  // gives the record length of 44.
  for (const TStoredField& F : Fields) {
    ASSERT_EQ(F.Offset, End) << Table << ": " << F.Name << " does not follow the field before it";
    End = F.Offset + F.Width;
  }
  ASSERT_EQ(End, RecordLength) << Table;
  for (const TStoredField& F : Fields) {
    // The length of the variable part is taken from the VField column of the same row, so the
    // tests don't have to know how many bytes their strings take up when stored.
    const uint64_t Expected = F.Value == C_VLength ? Row.VLength : F.Value;
    EXPECT_EQ(ReadStored(Row.FField, F), Expected)
        << Table << ": " << F.Name << " at offset " << F.Offset << ", " << F.Width << " bytes";
  }
}

// GoogleTest builds a new fixture object for each test, so each one gets its own catalog. Tables
// declared in a test body are destroyed before the fixture, and so before the session they were
// opened in.
class TRecordLayoutTest : public ::testing::Test {
 protected:
  // The table must exist before it can be opened, hence create first, then open. CreateTable is
  // called on the table's own class, while the name in both steps comes from the same entry of
  // acDbTableName.
  template <typename TTable>
  void Open(TTable& Table, TeDbTableId eTableId) {
    // A failure here returns from Open only, so the table stays unopened while the test body
    // continues.
    ASSERT_TRUE(TTable::CreateTable(&Catalog.Session(), acDbTableName[eTableId], false));
    Catalog.OpenTable(Table, eTableId);
  }

  TTableTestCatalog Catalog{"layout"};
};

// Multi-byte values use a different number for every byte, so a swapped field or a reversed byte
// order shows up. 0x01020304 must be stored as 04 03 02 01; had it been written the other way
// round, ReadStored would return 0x04030201.
TEST_F(TRecordLayoutTest, Address) {
  TBtrTableAddress Table;
  Open(Table, dbTableIdAddress);
  TDbDataAddress A;
  A.AddressId = 0x01020304;
  A.FolderId = 0x05060708;
  // A negative checksum shows that the sign bit survives the trip into the four stored bytes; U32
  // gives the matching expected value.
  A.DomainCrc = -0x0A0B0C0D;
  A.MailboxCrc = 0x11121314;
  A.AddressCrc = 0x15161718;
  A.MruDateTime = 45321.25;
  A.FolderType = static_cast<TeZuFolderType>(23);
  A.IsPending = true;
  A.AddressRule = static_cast<TeZuAddressRule>(2);
  A.AddressPattern = static_cast<TeZuAddressPattern>(4);
  A.IsDefaultAddress = true;
  A.IsObsoleteAddress = true;
  // The strings have no field of their own in the 44-byte fixed record. Of the variable part, only
  // its length is checked, against VLength.
  A.NameSpace = "SMTP";
  A.Domain = "@example.com";
  A.Mailbox = "smith";
  Table.Add(A, dbAddressPrimaryKey);
  // Zero means that the insert succeeded. Stopping here keeps a failed Add from being reported as
  // a wrong layout.
  ASSERT_EQ(Table.FRawResult, 0);
  const TStoredField Layout[] = {
      {"AddressId", 0, 4, 0x01020304},     {"FolderId", 4, 4, 0x05060708},
      {"DomainCrc", 8, 4, U32(-0x0A0B0C0D)}, {"MailboxCrc", 12, 4, 0x11121314},
      {"AddressCrc", 16, 4, 0x15161718},   {"MruDateTime", 20, 8, Bits(45321.25)},
      {"FolderType", 28, 1, 23},           {"IsPending", 29, 1, 1},
      {"AddressRule", 30, 1, 2},           {"AddressPattern", 31, 1, 4},
      {"IsDefaultAddress", 32, 1, 1},      {"IsObsoleteAddress", 33, 1, 1},
      {"Filler", 34, 6, 0},                {"VLength", 40, 4, C_VLength},
  };
  ExpectLayout("KAD.dat", true, 44, Layout);
}

// The record is packed without alignment: the seven filler bytes at 12 end at 19, so the four-byte
// VLength starts at an odd offset.
TEST_F(TRecordLayoutTest, MessageAddressLink) {
  TBtrTableItemAddress Table;
  Open(Table, dbTableIdItemAddress);
  TDbDataItemAddress L;
  L.AddressId = 0x01020304;
  L.MessageId = 0x05060708;
  L.AddressCrc = -0x090A0B0C;
  L.NameSpace = "SMTP";
  L.Address = "smith@example.com";
  Table.Add(L, dbItemAddressPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  const TStoredField Layout[] = {
      {"AddressId", 0, 4, 0x01020304}, {"MessageId", 4, 4, 0x05060708},
      {"AddressCrc", 8, 4, U32(-0x090A0B0C)}, {"Filler", 12, 7, 0},
      {"VLength", 19, 4, C_VLength},
  };
  ExpectLayout("KIA.dat", true, 23, Layout);
}

// Gives the columns values by which a misplaced byte can be recognized. From Priority on, a
// numeric value generally starts with its own offset: MailClass is 39 at offset 39, and
// SourceFolderId begins with 0x33, which is 51. Keep this in step with the layout in
// MessageSummary; MessageDetail uses the same row as its parent.
TDbDataSummary FullSummary() {
  TDbDataSummary S;
  S.MessageId = 0x01020304;
  S.IndexId = 0x05060708;
  S.StoreId = 0x090A0B0C;
  S.EntryIdCrc = -0x0D0E0F10;
  S.IdentityCrc = 0x11121314;
  S.MdnState = static_cast<TeZuMdnState>(21);
  S.ItemType = static_cast<TeMdoItemType>(22);
  S.MessageType = static_cast<TeMdoMessageType>(23);
  S.Direction = static_cast<TeMdoDirection>(24);
  // IsModified is not set here, and the layout expects 0 at offset 26, so its default value is
  // part of what is tested.
  S.IsHidden = S.IsRecycled = S.IsUnread = S.IsUnsent = true;
  S.Submitted = S.Replied = S.Forwarded = true;
  S.Priority = static_cast<TeMdoPriority>(32);
  S.Importance = static_cast<TeMdoImportance>(33);
  S.Sensitivity = static_cast<TeMdoSensitivity>(34);
  S.Flag = static_cast<TeMdoFlag>(35);
  S.Color = 36;
  S.Keep = S.HasAttachment = true;
  S.MailClass = static_cast<TeZuMailClass>(39);
  S.AttachNotAvailable = true;
  S.Active = static_cast<TeMdoActive>(41);
  S.IsSigned = S.IsEncrypted = true;
  S.SpamType = static_cast<TeZuSpamType>(44);
  S.RemoteDownload = static_cast<TeMdoRemoteDownload>(45);
  S.RemoteDelete = static_cast<TeMdoRemoteDelete>(46);
  S.ContactType = static_cast<TeMdoContactType>(47);
  S.IsFiled = true;
  S.RawDirection = static_cast<TeMdoDirection>(49);
  S.SourceFolderId = 0x33343536;
  S.ToDo = static_cast<TeMdoToDo>(55);
  S.ToDoImportance = static_cast<TeMdoToDoImportance>(56);
  S.ToDoFolderId = 0x393A3B3C;
  S.ToDoDateTime = 45001.5;
  // The set is stored as a bit mask, one bit per member: the member with bit 1 gives 1 << 1 = 2 in
  // the two-byte field at offset 69.
  S.RequestedMdns = {zuReadMdnRequested};
  S.SendDateTime = 45002.25;
  S.ReceiveDateTime = 45003.125;
  S.SourceModifyDateTime = 45004.75;
  S.ReadDateTime = 45005.5;
  S.CreateDateTime = 45006.25;
  S.Size = 0x6F707172;
  // Far larger than the ten-character subject below, yet the layout expects it unchanged: the
  // number is stored as given and not cut to the subject's length. Both of its bytes are non-zero,
  // so the full width is tested.
  S.SubjectPrefixLength = 0x7374;
  S.NoteId = 0x75767778;
  S.Subject = u"Re: Report";
  return S;
}

// Covers the record with the most columns. Many are single bytes in a row, where one column too
// many or too few would shift everything after it; the wider fields from offset 51 on would then
// fail as well.
TEST_F(TRecordLayoutTest, MessageSummary) {
  TBtrTableSummary Table;
  Open(Table, dbTableIdSummary);
  TDbDataSummary S = FullSummary();
  Table.Add(S, dbSummaryPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  const TStoredField Layout[] = {
      {"MessageId", 0, 4, 0x01020304},
      {"IndexId", 4, 4, 0x05060708},
      {"StoreId", 8, 4, 0x090A0B0C},
      {"EntryIdCrc", 12, 4, U32(-0x0D0E0F10)},
      {"IdentityCrc", 16, 4, 0x11121314},
      {"MdnState", 20, 1, 21},
      {"ItemType", 21, 1, 22},
      {"MessageType", 22, 1, 23},
      {"Direction", 23, 1, 24},
      {"IsHidden", 24, 1, 1},
      {"IsRecycled", 25, 1, 1},
      {"IsModified", 26, 1, 0},
      {"IsUnread", 27, 1, 1},
      {"IsUnsent", 28, 1, 1},
      {"Submitted", 29, 1, 1},
      {"Replied", 30, 1, 1},
      {"Forwarded", 31, 1, 1},
      {"Priority", 32, 1, 32},
      {"Importance", 33, 1, 33},
      {"Sensitivity", 34, 1, 34},
      {"Flag", 35, 1, 35},
      {"Color", 36, 1, 36},
      {"Keep", 37, 1, 1},
      {"HasAttachment", 38, 1, 1},
      {"MailClass", 39, 1, 39},
      {"AttachNotAvailable", 40, 1, 1},
      {"Active", 41, 1, 41},
      {"IsSigned", 42, 1, 1},
      {"IsEncrypted", 43, 1, 1},
      {"SpamType", 44, 1, 44},
      {"RemoteDownload", 45, 1, 45},
      {"RemoteDelete", 46, 1, 46},
      {"ContactType", 47, 1, 47},
      {"IsFiled", 48, 1, 1},
      {"RawDirection", 49, 1, 49},
      {"Filler", 50, 1, 0},
      {"SourceFolderId", 51, 4, 0x33343536},
      {"ToDo", 55, 1, 55},
      {"ToDoImportance", 56, 1, 56},
      {"ToDoFolderId", 57, 4, 0x393A3B3C},
      {"ToDoDateTime", 61, 8, Bits(45001.5)},
      {"RequestedMdns", 69, 2, 2},  // bit 1: a read receipt was asked for; high byte 0
      {"SendDateTime", 71, 8, Bits(45002.25)},
      {"ReceiveDateTime", 79, 8, Bits(45003.125)},
      {"SourceModifyDateTime", 87, 8, Bits(45004.75)},
      {"ReadDateTime", 95, 8, Bits(45005.5)},
      {"CreateDateTime", 103, 8, Bits(45006.25)},
      {"Size", 111, 4, 0x6F707172},
      {"SubjectPrefixLength", 115, 2, 0x7374},
      {"NoteId", 117, 4, 0x75767778},
      {"Filler3", 121, 4, 0},
      {"VLength", 125, 4, C_VLength},
  };
  ExpectLayout("KSMv620.dat", true, 129, Layout);
}

TEST_F(TRecordLayoutTest, MessageDetail) {
  // A detail belongs to a summary of the same id.
  TBtrTableSummary Summaries;
  // Both tables live in the same catalog and session, and the summary is stored first so that the
  // detail's parent is already there.
  Open(Summaries, dbTableIdSummary);
  TDbDataSummary S = FullSummary();
  Summaries.Add(S, dbSummaryPrimaryKey);
  ASSERT_EQ(Summaries.FRawResult, 0);

  TBtrTableDetail Table;
  Open(Table, dbTableIdDetail);
  TDbDataDetail D;
  // Must equal the MessageId set in FullSummary.
  D.MessageId = 0x01020304;
  D.TopicCrc = -0x05060708;
  D.RetryDateTime = 45321.75;
  D.RetryCount = 0x1112;
  D.RetryReadAttach = true;
  D.RetrySetActive = true;
  D.AttachCount = 0x1516;
  D.RowVersion = 0x1718;
  // The parent summary holds 23 in its MessageType. Expecting 24 here shows that the detail record
  // stores its own value.
  D.MessageType = static_cast<TeMdoMessageType>(24);
  D.IsHidden = true;
  D.Addresses = "smith@example.com";
  D.Topic = u"Report";
  Table.Add(D, dbDetailPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  // Filler2 is 14 bytes wide, more than fits in the 64-bit result, so its last six bytes are
  // covered by the non-zero check in ReadStored.
  const TStoredField Layout[] = {
      {"MessageId", 0, 4, 0x01020304},   {"TopicCrc", 4, 4, U32(-0x05060708)},
      {"RetryDateTime", 8, 8, Bits(45321.75)}, {"RetryCount", 16, 2, 0x1112},
      {"RetryReadAttach", 18, 1, 1},     {"RetrySetActive", 19, 1, 1},
      {"AttachCount", 20, 2, 0x1516},    {"RowVersion", 22, 2, 0x1718},
      {"MessageType", 24, 1, 24},        {"IsHidden", 25, 1, 1},
      {"Filler2", 26, 14, 0},            {"VLength", 40, 4, C_VLength},
  };
  ExpectLayout("KDT.dat", true, 44, Layout);
}

// AttachmentId and RowVersion are two-byte fields side by side. Their values 0x0506 and 0x0708
// share no byte, so writing either one too wide or in the other's place is noticed.
TEST_F(TRecordLayoutTest, Attachment) {
  TBtrTableAttach Table;
  Open(Table, dbTableIdAttach);
  TDbDataAttach A;
  A.MessageId = 0x01020304;
  A.AttachmentId = 0x0506;
  A.RowVersion = 0x0708;
  A.AttachmentType = static_cast<TeMdoAttachmentType>(2);
  A.AttachMethod = static_cast<TeMdoAttachMethod>(9);
  A.Size = 0x12131415;
  A.AttachmentName = u"report.pdf";
  Table.Add(A, dbAttachPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  // Both fillers must be zero in the stored row: bytes 10 to 17 before Size and bytes 22 to 33
  // after it.
  const TStoredField Layout[] = {
      {"MessageId", 0, 4, 0x01020304}, {"AttachmentId", 4, 2, 0x0506},
      {"RowVersion", 6, 2, 0x0708},    {"AttachmentType", 8, 1, 2},
      {"AttachMethod", 9, 1, 9},       {"Filler1", 10, 8, 0},
      {"Size", 18, 4, 0x12131415},     {"Filler2", 22, 12, 0},
      {"VLength", 34, 4, C_VLength},
  };
  ExpectLayout("KAT.dat", true, 38, Layout);
}

// This table has no variable part, so the layout has no VLength entry and ExpectLayout is told not
// to ask for a VField column.
TEST_F(TRecordLayoutTest, ActionTimer) {
  TBtrTableTimer Table;
  Open(Table, dbTableIdTimer);
  TDbDataTimer T;
  T.MessageId = 0x01020304;
  T.FolderId = 0x05060708;
  T.AttachmentId = 0x090A;
  T.TimerAction = static_cast<TeZuTimerAction>(3);
  T.ActionDateTime = 45321.125;
  Table.Add(T, dbTimerPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  const TStoredField Layout[] = {
      {"MessageId", 0, 4, 0x01020304}, {"FolderId", 4, 4, 0x05060708},
      {"AttachmentId", 8, 2, 0x090A},  {"TimerAction", 10, 1, 3},
      {"Filler", 11, 1, 0},            {"ActionDateTime", 12, 8, Bits(45321.125)},
      {"Filler2", 20, 4, 0},           {"Filler3", 24, 4, 0},
  };
  ExpectLayout("KTM.dat", false, 28, Layout);
}

// Mixes one-, two-, four- and eight-byte columns. As in FullSummary, many values begin with their
// offset, for example AutoCleanupDays 0x2627 at 38 (0x26) and VisibleShortcuts 0x4C4D4E4F at 76
// (0x4C).
TEST_F(TRecordLayoutTest, Folder) {
  TBtrTableFolder Table;
  Open(Table, dbTableIdFolder);
  TDbDataFolder F;
  F.FolderId = 0x01020304;
  F.RowVersion = 0x0506;
  F.FolderType = static_cast<TeZuFolderType>(7);
  F.SourceFolderType = static_cast<TeMdoFolderType>(8);
  F.ParentFolderId = 0x090A0B0C;
  F.FolderNameKeyCrc = -0x0D0E0F10;
  F.StoreId = 0x11121314;
  F.EntryIdCrc = 0x15161718;
  F.OriginalFolderType = static_cast<TeZuFolderType>(25);
  F.HotType = static_cast<TeZuHotType>(2);
  F.IsPending = true;
  F.CountDisplay = static_cast<TeZuCountDisplay>(3);
  F.SummaryNameDisplay = static_cast<TeZuSummaryNameDisplay>(2);
  F.SummarySortColumn = static_cast<TeZuSummaryColumn>(30);
  F.SummarySortDirection = static_cast<TeZuSortDirection>(1);
  F.DeleteWhenEmpty = true;
  F.DisableContactSync = true;
  F.SummaryColor = 34;
  // As a mask this is 2 + 4 = 0x06, the single byte expected at offset 35.
  F.AutoCreate = {zuAutoCreateOutlookContact, zuAutoCreateFoldersInGroup};  // bits 1 and 2
  F.PromotionState = static_cast<TeZuPromotionState>(3);
  F.AutoCleanup = static_cast<TeZuAutoCleanup>(2);
  F.AutoCleanupDays = 0x2627;
  // Stored as a four-byte float, not as a double like the dates, so the layout takes the bit
  // pattern of 2.5f (0x40200000) directly instead of calling Bits.
  F.HotSortKey = 2.5f;
  F.MruDateTime = 45001.5;
  F.OldestDateTime = 45002.25;
  F.ModifyDateTime = 45003.125;
  F.NewSinceDateTime = 45004.75;
  F.VisibleShortcuts = 0x4C4D4E4F;
  F.UnreadShortcuts = 0x50515253;
  F.CorrespondentShortcuts = 0x54555657;
  F.UnreadCorrespShortcuts = 0x58595A5B;
  F.ActiveShortcuts = 0x5C5D5E5F;
  F.FolderName = u"Smith";
  Table.Add(F, dbFolderPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  const TStoredField Layout[] = {
      {"FolderId", 0, 4, 0x01020304},
      {"RowVersion", 4, 2, 0x0506},
      {"FolderType", 6, 1, 7},
      {"SourceFolderType", 7, 1, 8},
      {"ParentFolderId", 8, 4, 0x090A0B0C},
      {"FolderNameKeyCrc", 12, 4, U32(-0x0D0E0F10)},
      {"StoreId", 16, 4, 0x11121314},
      {"EntryIdCrc", 20, 4, 0x15161718},
      {"OriginalFolderType", 24, 1, 25},
      {"HotType", 25, 1, 2},
      {"IsPending", 26, 1, 1},
      {"Filler3", 27, 1, 0},
      {"CountDisplay", 28, 1, 3},
      {"SummaryNameDisplay", 29, 1, 2},
      {"SummarySortColumn", 30, 1, 30},
      {"SummarySortDirection", 31, 1, 1},
      {"DeleteWhenEmpty", 32, 1, 1},
      {"DisableContactSync", 33, 1, 1},
      {"SummaryColor", 34, 1, 34},
      {"AutoCreate", 35, 1, 0x06},
      {"PromotionState", 36, 1, 3},
      {"AutoCleanup", 37, 1, 2},
      {"AutoCleanupDays", 38, 2, 0x2627},
      {"HotSortKey", 40, 4, std::bit_cast<uint32_t>(2.5f)},
      {"MruDateTime", 44, 8, Bits(45001.5)},
      {"OldestDateTime", 52, 8, Bits(45002.25)},
      {"ModifyDateTime", 60, 8, Bits(45003.125)},
      {"NewSinceDateTime", 68, 8, Bits(45004.75)},
      {"VisibleShortcuts", 76, 4, 0x4C4D4E4F},
      {"UnreadShortcuts", 80, 4, 0x50515253},
      {"CorrespondentShortcuts", 84, 4, 0x54555657},
      {"UnreadCorrespShortcuts", 88, 4, 0x58595A5B},
      {"ActiveShortcuts", 92, 4, 0x5C5D5E5F},
      {"reserved", 96, 8, 0},
      {"VLength", 104, 4, C_VLength},
  };
  ExpectLayout("KFLv620.dat", true, 108, Layout);
}

// The ids are stored in three bytes with the high byte first, unlike in the other tables. In that
// form, comparing the bytes from left to right orders records the same way as comparing the
// numbers. The test ids are chosen to fit: 0x010203 and 0x08090A need no more than 24 bits.
TEST_F(TRecordLayoutTest, Shortcut) {
  TBtrTableShortcut Table;
  Open(Table, dbTableIdShortcut);
  TDbDataShortcut S;
  S.FolderId = 0x010203;
  S.SortKey.Bytes = {0x04, 0x05, 0x06, 0x07};
  S.MessageId = 0x08090A;
  S.AttachmentId = 0x0B;
  S.DateTimeKey.Bytes = {0x0C, 0x0D, 0x0E};
  S.IsUserShortcut = true;
  S.MailClass = static_cast<TeZuMailClass>(2);
  S.Direction = static_cast<TeMdoDirection>(1);
  S.IsUnread = true;
  S.Active = static_cast<TeMdoActive>(2);
  S.ToDo = static_cast<TeMdoToDo>(5);
  S.Flag = static_cast<TeMdoFlag>(9);
  S.Keep = true;
  S.RecipientType = static_cast<TeZuRecipientType>(5);
  S.HasAttachment = true;
  S.Importance = static_cast<TeMdoImportance>(2);
  S.IsFiled = true;
  S.Sensitivity = static_cast<TeMdoSensitivity>(3);
  S.SortDirection = static_cast<TeZuSortDirection>(1);
  S.SortColumn = static_cast<TeZuSummaryColumn>(17);
  // Stored as one signed byte: -3 is 256 - 3 = 253, or 0xFD, in two's complement.
  S.Identity = -3;
  S.ConversationCrc = -0x13141516;
  Table.Add(S, dbShortcutFolderKey);
  ASSERT_EQ(Table.FRawResult, 0);

  // The flag columns, each shifted into its bits of the 32-bit field at offset 14.
  struct TBitField {
    const char* Name;
    // Counted from the least significant bit of the 32-bit number, not from the first stored byte.
    unsigned FirstBit;
    unsigned Width;
    // Unsigned on purpose of the shift: SortColumn 17 << 27 is 0x88000000, which sets the top bit
    // and would not fit a signed 32-bit integer.
    uint32_t Value;
  };
  // The widths add up to 32, so the columns fill the whole number without a gap. A change to one
  // width moves the first bit of every column after it.
  const TBitField Flags[] = {
      {"IsUserShortcut", 0, 1, 1}, {"MailClass", 1, 2, 2},     {"Direction", 3, 2, 1},
      {"IsUnread", 5, 1, 1},       {"Active", 6, 2, 2},        {"ToDo", 8, 3, 5},
      {"Flag", 11, 4, 9},          {"Keep", 15, 2, 1},         {"RecipientType", 17, 3, 5},
      {"HasAttachment", 20, 1, 1}, {"Importance", 21, 2, 2},   {"IsFiled", 23, 1, 1},
      {"Sensitivity", 24, 2, 3},   {"SortDirection", 26, 1, 1}, {"SortColumn", 27, 5, 17},
  };
  // With the values above the result is 0x8FDACDAD, so the record must hold AD CD DA 8F from
  // offset 14.
  uint32_t Expected = 0;
  for (const TBitField& B : Flags) Expected |= B.Value << B.FirstBit;

  const TStoredField Layout[] = {
      {"FolderId", 0, 3, 0x010203, true},
      {"SortKey", 3, 4, 0x04050607, true},  // its bytes as the row holds them
      {"MessageId", 7, 3, 0x08090A, true},
      {"AttachmentId", 10, 1, 0x0B},
      {"DateTimeKey", 11, 3, 0x0C0D0E, true},
      {"Bits", 14, 4, Expected},
      {"Identity", 18, 1, 0xFD},
      {"ConversationCrc", 19, 4, U32(-0x13141516)},
  };
  ExpectLayout("KS5.dat", false, 23, Layout);

  // ExpectLayout reports a wrong Bits field only as one number. Reading the row again lets the
  // loop below name the column whose bits are wrong.
  const TStoredRow Row = StoredRow("KS5.dat", false);
  // Needed although ExpectLayout checked the length already, because its ASSERT doesn't stop this
  // test.
  ASSERT_EQ(Row.FField.size(), 23u);
  // Index 5 is the Bits entry of Layout, so inserting a field before it means changing this index
  // too.
  const uint32_t Stored = static_cast<uint32_t>(ReadStored(Row.FField, Layout[5]));
  // Shifts the column down to bit 0 and masks it to its width. For SortColumn, 0x8FDACDAD >> 27 is
  // 17, and the mask (1 << 5) - 1 = 31 keeps it.
  for (const TBitField& B : Flags)
    EXPECT_EQ((Stored >> B.FirstBit) & ((1u << B.Width) - 1), B.Value)
        << B.Name << " in bits " << B.FirstBit << " to " << B.FirstBit + B.Width - 1;
}

// CorrespFolderId follows three single-byte columns and so starts at the odd offset 11, with no
// padding before it.
TEST_F(TRecordLayoutTest, SubjectRule) {
  TBtrTableSubject Table;
  Open(Table, dbTableIdSubject);
  TDbDataSubject S;
  S.SubjectId = 0x01020304;
  S.FolderId = 0x05060708;
  S.RuleActive = true;
  S.CaseSensitive = true;
  S.SubjectRuleScope = static_cast<TeZuSubjectRuleScope>(2);
  S.CorrespFolderId = 0x0B0C0D0E;
  S.Subject = u"Quarterly report";
  Table.Add(S, dbSubjectPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  const TStoredField Layout[] = {
      {"SubjectId", 0, 4, 0x01020304},       {"FolderId", 4, 4, 0x05060708},
      {"RuleActive", 8, 1, 1},               {"CaseSensitive", 9, 1, 1},
      {"SubjectRuleScope", 10, 1, 2},        {"CorrespFolderId", 11, 4, 0x0B0C0D0E},
      {"reserved", 15, 4, 0},                {"VLength", 19, 4, C_VLength},
  };
  ExpectLayout("KSB.dat", true, 23, Layout);
}

TEST_F(TRecordLayoutTest, ItemIndex) {
  TBtrTableItemIndex Table;
  Open(Table, dbTableIdItemIndex);
  TDbDataItemIndex I;
  I.IndexId = 0x01020304;
  I.MessageId = 0x05060708;
  I.StoreId = 0x090A0B0C;
  I.DeleteDateTime = 45321.5;
  // Six separate bytes, stored in the order given. Reading them as one big-endian number puts the
  // first byte at the top: 124 is 0x7C, hence 0x7C0506070809 in the layout. A swap of two parts
  // would change that number.
  I.ReceiveDateSortKey = {124, 5, 6, 7, 8, 9};
  Table.Add(I, dbItemIndexPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  const TStoredField Layout[] = {
      {"IndexId", 0, 4, 0x01020304},
      {"MessageId", 4, 4, 0x05060708},
      {"StoreId", 8, 4, 0x090A0B0C},
      {"DeleteDateTime", 12, 8, Bits(45321.5)},
      {"ReceiveDateSortKey (Year to Second)", 20, 6, 0x7C0506070809, true},
  };
  ExpectLayout("KIX.dat", false, 26, Layout);
}

// EventProps is a set packed into one byte: bits 1 and 2 give 0x06 at offset 14. IsSimulated sits
// right behind it, so a set written two bytes wide would collide with the flag.
TEST_F(TRecordLayoutTest, RetryEvent) {
  TBtrTableRetryEvent Table;
  Open(Table, dbTableIdRetryEvent);
  TDbDataRetryEvent E;
  E.RetryId = 0x01020304;
  E.RetryDateTime = 45321.25;
  E.RetryCount = 0x0D0E;
  E.EventProps = {zuEventPropsFolderName, zuEventPropsOther};  // bits 1 and 2
  E.IsSimulated = true;
  E.StoreId = 0x11121314;
  E.ObjectType = 0x15161718;
  E.EventType = 0x191A1B1C;
  E.EntryId = "entry";
  Table.Add(E, dbRetryEventPrimaryKey);
  ASSERT_EQ(Table.FRawResult, 0);
  const TStoredField Layout[] = {
      {"RetryId", 0, 4, 0x01020304},  {"RetryDateTime", 4, 8, Bits(45321.25)},
      {"RetryCount", 12, 2, 0x0D0E},  {"EventProps", 14, 1, 0x06},
      {"IsSimulated", 15, 1, 1},      {"StoreId", 16, 4, 0x11121314},
      {"ObjectType", 20, 4, 0x15161718}, {"EventType", 24, 4, 0x191A1B1C},
      {"Filler2", 28, 4, 0},          {"VLength", 32, 4, C_VLength},
  };
  ExpectLayout("KRE.dat", true, 36, Layout);
}

}  // namespace
