/*
 * Keeps the shortcuts that place messages and attachments in folders, as 23-byte records in
 * "KS5.dat", in an SQL table or a Btrieve file. Each shortcut can be found by two unique keys, one
 * led by the folder and one by the message. Writes pass through BuildFixedRec, which refuses
 * values that do not fit, and Pack; reads pass through SetKeyBuffer, the base class, Unpack and
 * BuildFixedData. The SQL form holds the key values both in columns and inside FField, so every
 * write must supply both, while reads fill the row from FField alone. Results are left in
 * FRawResult.
 */
#include "ZuS/Tables/BtrTableShortcut.h"

#include <array>
#include <cstring>
#include <vector>

#include "Lum/LumFormat.h"
#include "Zu/ZuSortKey.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrWrapper.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableCreate.h"

namespace {

// Position and width of each flag field in Bits.
struct TrBitField {
  // Used only in the error text when a value does not fit.
  const char* Name;
  uint8_t Shift;
  uint8_t Width;
};
// The fifteen fields adjoin without gaps, each shift being the previous shift plus the previous
// width, and fill all 32 bits. Moving or widening one would change the meaning of every stored
// record.
constexpr TrBitField bfIsUserShortcut{"IsUserShortcut", 0, 1};
constexpr TrBitField bfMailClass{"MailClass", 1, 2};
constexpr TrBitField bfDirection{"Direction", 3, 2};
constexpr TrBitField bfIsUnread{"IsUnread", 5, 1};
constexpr TrBitField bfActive{"Active", 6, 2};
constexpr TrBitField bfToDo{"ToDo", 8, 3};
constexpr TrBitField bfFlag{"Flag", 11, 4};
// Two bits wide although only 0 or 1 is written; on reading, any value but 0 counts as true.
constexpr TrBitField bfKeep{"Keep", 15, 2};
constexpr TrBitField bfRecipientType{"RecipientType", 17, 3};
constexpr TrBitField bfHasAttachment{"HasAttachment", 20, 1};
constexpr TrBitField bfImportance{"Importance", 21, 2};
constexpr TrBitField bfIsFiled{"IsFiled", 23, 1};
constexpr TrBitField bfSensitivity{"Sensitivity", 24, 2};
constexpr TrBitField bfSortDirection{"SortDirection", 26, 1};
constexpr TrBitField bfSortColumn{"SortColumn", 27, 5};

uint32_t GetBits(const TrBtrRecShortcut& Rec, const TrBitField& F) {
  return (Rec.Bits >> F.Shift) & ((1u << F.Width) - 1);
}

// Refuses a row the record cannot hold: a cut id would make the shortcut another message's (or
// put it into another folder), and a flag value wider than its place would change its
// neighbours.
[[noreturn]] void RaiseDoesNotFit(const TDbDataShortcut& Row, const char* Field, int64_t Value) {
  throw ELumException(Format(
      "The shortcut of message %d in folder %d cannot be stored: its %s %d does not fit the "
      "shortcut record.",
      {Row.MessageId, Row.FolderId, Field, Value}));
}

// Only sets bits, so the field's place must still be 0: start from 0 and put each field once.
// Importance (shift 21, width 2) with value 2 adds 0x400000, while 4 is refused. A negative value
// arrives as a huge unsigned one and is refused too.
void PutBits(uint32_t& Bits, const TDbDataShortcut& Row, const TrBitField& F, uint32_t Value) {
  if (Value >= (1u << F.Width)) RaiseDoesNotFit(Row, F.Name, Value);
  Bits |= Value << F.Shift;
}

// The sort key column's value: the number its hexadecimal text stands for (the key's bytes,
// most significant first).
int64_t SortKeyValue(const TrZuShortcutSortKey& Key) {
  // Bytes 00 00 01 02 give 258. With the most significant byte first, comparing these numbers
  // orders rows just as comparing the key's bytes does, so the SQL column and the Btrieve key sort
  // alike.
  uint64_t Value = 0;
  for (uint8_t B : Key.Bytes) Value = (Value << 8) | B;
  return int64_t(Value);
}

// Both ends of the range, 0 and Max, are allowed.
void CheckId(const TDbDataShortcut& Row, const char* Field, int64_t Value, int64_t Max) {
  if (Value < 0 || Value > Max) RaiseDoesNotFit(Row, Field, Value);
}

// The orders of the key reads, as the record form's keys give them: a folder's list in the
// folder key's order (sort key, message, attachment within the folder its text names), a
// message's shortcuts in the message key's (attachment, folder within the message; message
// first when the text reads from a message on). Both keys are unique.
constexpr TrSQLiteKeyOrder C_OneShortcut{{}, true};
constexpr TrSQLiteKeyOrder C_FolderOrder{{"KS5_SK", "KS5_MId", "KS5_AId"}, true};
constexpr TrSQLiteKeyOrder C_MessageOrder{{"KS5_AId", "KS5_FId"}, true};
constexpr TrSQLiteKeyOrder C_MessagesFromOrder{{"KS5_MId", "KS5_AId", "KS5_FId"}, true};

}  // namespace

// ---- TrBtrRecShortcut -----------------------------------------------------------------------------

void TrBtrRecShortcut::Pack(uint8_t* b) const {
  // The parts take 3 + 4 + 3 + 1 + 3 + 4 + 1 + 4 = 23 bytes. The first eleven are the folder key
  // in its sort order, and the Btrieve key segments in CreateTable point at these offsets, so the
  // layout and the segments can only change together.
  std::memset(b, 0, C_Length);
  std::memcpy(b + 0, FolderId.Bytes.data(), 3);
  std::memcpy(b + 3, SortKey.Bytes.data(), 4);
  std::memcpy(b + 7, MessageId.Bytes.data(), 3);
  b[10] = AttachmentId;
  std::memcpy(b + 11, DateTimeKey.Bytes.data(), 3);
  TBtrRecBytes::PutU32(b + 14, Bits);
  // Keeps the bit pattern of the signed value: -1 is stored as 0xFF, and Unpack's cast makes it -1
  // again.
  b[18] = static_cast<uint8_t>(Identity);
  TBtrRecBytes::PutU32(b + 19, ConversationCrc);
}

// Takes exactly 23 bytes and checks nothing; whatever the flag bits hold is passed on as it is.
TrBtrRecShortcut TrBtrRecShortcut::Unpack(const uint8_t* b) {
  TrBtrRecShortcut R;
  std::memcpy(R.FolderId.Bytes.data(), b + 0, 3);
  std::memcpy(R.SortKey.Bytes.data(), b + 3, 4);
  std::memcpy(R.MessageId.Bytes.data(), b + 7, 3);
  R.AttachmentId = b[10];
  std::memcpy(R.DateTimeKey.Bytes.data(), b + 11, 3);
  R.Bits = TBtrRecBytes::GetU32(b + 14);
  R.Identity = static_cast<int8_t>(b[18]);
  R.ConversationCrc = TBtrRecBytes::GetU32(b + 19);
  return R;
}

// ---- TBtrTableShortcut ----------------------------------------------------------------------------

TBtrTableShortcut::TBtrTableShortcut()
    : TBtrCatalogTable(dbTableIdShortcut, TrBtrRecShortcut::C_Length, TrBtrRecShortcut::C_Length,
                       4, 0) {}

// Describes both forms of the table, the SQL statements and the Btrieve file, and leaves the
// creation to BtrCreateTable.
bool TBtrTableShortcut::CreateTable(TDbSession* DbSession, const std::string& sFileName,
                                    bool bOverwriteExisting) {
  TrBtrSqlTableDef Def;
  Def.ClassName = "TBtrTableShortcut";
  Def.TableId = dbTableIdShortcut;
  // The primary key holds the folder key's columns in order, so a folder's list can be read in
  // sequence from the key itself.
  Def.CreateStatement =
      "CREATE TABLE \"KS5.dat\" ( KS5_FId INTEGER NOT NULL, KS5_SK INTEGER NOT NULL, KS5_MId "
      "INTEGER NOT NULL, KS5_AId INTEGER NOT NULL, FField BLOB, PRIMARY KEY ( KS5_FId, KS5_SK, "
      "KS5_MId, KS5_AId ) )";
  Def.Indexes = {
      {"KS5_dbShortcutMessageKey",
       "CREATE UNIQUE INDEX KS5_dbShortcutMessageKey ON \"KS5.dat\" ( KS5_MId, KS5_AId, KS5_FId "
       ")"},
  };
  // In the segment lines the first three numbers are offset, length and key number. Key 0 joins
  // folder, sort key, message and attachment; key 1 joins message, attachment and folder.
  Def.BtrieveFile = {23, 2048, 2, 1056, {
      {0, 3, 0, btrKeyTypeString, 0x12},
      {3, 4, 0, btrKeyTypeString, 0x12},
      {7, 3, 0, btrKeyTypeString, 0x12},
      {10, 1, 0, btrKeyTypeString, 0x02},
      {7, 3, 1, btrKeyTypeString, 0x10},
      {10, 1, 1, btrKeyTypeString, 0x10},
      {0, 3, 1, btrKeyTypeString, 0x00},
  }};
  return BtrCreateTable(DbSession, sFileName, Def, bOverwriteExisting);
}

// The numbers 0 and 1 are the key numbers of the Btrieve segments in CreateTable. Any id not
// listed raises.
void TBtrTableShortcut::SetKeyNumber(TeDbKeyId eKeyId) {
  switch (eKeyId) {
    case dbKeyNoCurrencyChange: FKeyNumber = 255; break;
    case dbShortcutFolderKey: FKeyNumber = 0; break;
    case dbShortcutMessageKey: FKeyNumber = 1; break;
    default: RaiseExceptionInvalidKeyId(eKeyId);
  }
}

// Names all four columns of the primary key, so it matches one shortcut at most, and only while
// the given sort key is the stored one.
std::string TBtrTableShortcut::FolderKeyEqualText(const TDbDataShortcut& Row) {
  return Format(" WHERE (KS5_FId = %d) AND (KS5_SK = %s)  AND (KS5_MId = %d) AND (KS5_AId = %d)",
                {Row.FolderId, SortKeyToHexString2(Row.SortKey), Row.MessageId,
                 Row.AttachmentId});
}

// Leaves the sort key out, so it still finds a shortcut whose sort key has changed in the row but
// not yet in the table.
std::string TBtrTableShortcut::MessageKeyEqualText(const TDbDataShortcut& Row) {
  return Format(" WHERE (KS5_MId = %d) AND (KS5_AId = %d)  AND (KS5_FId = %d)",
                {Row.MessageId, Row.AttachmentId, Row.FolderId});
}

// Prepares a read in one of two ways: the Btrieve form gets the key's bytes in the key buffer, the
// SQL form a WHERE text, its order and the page text. How much of the row is used depends on the
// mode; only dbReadEqual uses the complete key.
void TBtrTableShortcut::SetKeyBuffer(TDbDataShortcut& Row, TeDbKeyId eKeyId,
                                     TeDbReadMode eReadMode, TeDbReadSql eReadModeSql,
                                     TSQLiteTable& SqlTable) {
  if (!BeginKeyBuffer(eKeyId, eReadMode, eReadModeSql, SqlTable)) return;

  uint8_t* Key = PKeyBuffer->Contents.data();
  const TrZuShortcutCompactId Folder = IdToCompactId(Row.FolderId);
  const TrZuShortcutCompactId Message = IdToCompactId(Row.MessageId);
  const auto Attachment = static_cast<uint8_t>(Row.AttachmentId);

  if (eKeyId == dbShortcutFolderKey) {
    if (FIsSqlEnabled) {
      switch (eReadMode) {
        case dbReadEqual: SqlTable.SetSqlKey(FolderKeyEqualText(Row), C_OneShortcut); break;
        case dbReadAll:
        case dbReadGreater:
          // Only the folder counts here: the row's sort key, message and attachment do not narrow
          // the list.
          SqlTable.SetSqlKey(Format(" WHERE (KS5_FId = %d)", {Row.FolderId}), C_FolderOrder);
          break;
        case dbReadLess:
          // Shortcuts whose sort key equals the row's are included, not just those below it.
          SqlTable.SetSqlKey(Format(" WHERE (KS5_FId = %d) AND (KS5_SK <= %s) ",
                                    {Row.FolderId, SortKeyToHexString2(Row.SortKey)}),
                             C_FolderOrder);
          break;
        default:
          SqlTable.SetSqlKey(Format(" WHERE (KS5_FId = %d) ", {Row.FolderId}), C_FolderOrder);
          break;
      }
      SetFirstPageText(eReadModeSql, SqlTable);
      // Stands after SetFirstPageText so that, for a read of the last page, this limit and offset
      // are the ones that remain.
      if (eReadModeSql == dbReadSqlLast)
        SqlTable.FSqlLimitOffsetCondition =
            Format(" LIMIT %d OFFSET %d", {V_ReadRows, V_ReadOffset});
    } else {
      // The same 11 bytes that begin a packed record, because key 0 is made of those parts in that
      // order.
      std::memcpy(Key + 0, Folder.Bytes.data(), 3);
      std::memcpy(Key + 3, Row.SortKey.Bytes.data(), 4);
      std::memcpy(Key + 7, Message.Bytes.data(), 3);
      Key[10] = Attachment;
    }
    return;
  }

  // dbShortcutMessageKey (SetKeyNumber refused every other id)
  if (FIsSqlEnabled) {
    switch (eReadMode) {
      case dbReadEqual: SqlTable.SetSqlKey(MessageKeyEqualText(Row), C_OneShortcut); break;
      case dbReadAll:
        // Runs on into later messages: with MessageId 42 this reads from message 42 onwards,
        // whereas the default case below stays within message 42.
        SqlTable.SetSqlKey(Format(" WHERE (KS5_MId >= %d)", {Row.MessageId}),
                           C_MessagesFromOrder);
        break;
      default:
        SqlTable.SetSqlKey(Format(" WHERE (KS5_MId = %d) ", {Row.MessageId}), C_MessageOrder);
        break;
    }
    SetFirstPageText(eReadModeSql, SqlTable);
  } else {
    // Key 1 has its own order: message in bytes 0 to 2, attachment in byte 3, folder in bytes 4 to
    // 6. These are positions in the key, not in the record.
    std::memcpy(Key + 0, Message.Bytes.data(), 3);
    Key[3] = Attachment;
    std::memcpy(Key + 4, Folder.Bytes.data(), 3);
  }
}

// Turns a row into a record or throws. Add, AddAll and Update all call it before they write, so a
// row that does not fit never reaches the table.
void TBtrTableShortcut::BuildFixedRec(const TDbDataShortcut& D, TrBtrRecShortcut& R) {
  // The checks have to precede the conversions below, which cut silently: as a single byte,
  // attachment id 256 would become 0 and name a different shortcut.
  CheckId(D, "folder id", D.FolderId, C_MaxCompactId);
  CheckId(D, "message id", D.MessageId, C_MaxCompactId);
  CheckId(D, "attachment id", D.AttachmentId, C_MaxAttachmentId);

  R = TrBtrRecShortcut();
  R.FolderId = IdToCompactId(D.FolderId);
  R.SortKey = D.SortKey;
  R.MessageId = IdToCompactId(D.MessageId);
  R.AttachmentId = static_cast<uint8_t>(D.AttachmentId);
  R.DateTimeKey = D.DateTimeKey;
  // PutBits only adds bits, so the word has to start at 0.
  uint32_t Bits = 0;
  PutBits(Bits, D, bfIsUserShortcut, D.IsUserShortcut ? 1 : 0);
  PutBits(Bits, D, bfMailClass, D.MailClass);
  PutBits(Bits, D, bfDirection, D.Direction);
  PutBits(Bits, D, bfIsUnread, D.IsUnread ? 1 : 0);
  PutBits(Bits, D, bfActive, D.Active);
  PutBits(Bits, D, bfToDo, D.ToDo);
  PutBits(Bits, D, bfFlag, D.Flag);
  PutBits(Bits, D, bfKeep, D.Keep ? 1 : 0);
  PutBits(Bits, D, bfRecipientType, D.RecipientType);
  PutBits(Bits, D, bfHasAttachment, D.HasAttachment ? 1 : 0);
  PutBits(Bits, D, bfImportance, D.Importance);
  PutBits(Bits, D, bfIsFiled, D.IsFiled ? 1 : 0);
  PutBits(Bits, D, bfSensitivity, D.Sensitivity);
  PutBits(Bits, D, bfSortDirection, D.SortDirection);
  PutBits(Bits, D, bfSortColumn, D.SortColumn);
  R.Bits = Bits;
  R.Identity = D.Identity;
  // The cast keeps all 32 bits, and BuildFixedData casts back, so negative values survive the
  // round trip.
  R.ConversationCrc = static_cast<uint32_t>(D.ConversationCrc);
}

// Reads the flags through the Get methods, which share the bit positions used for writing. Every
// field stored by BuildFixedRec is set again, so nothing of the row's earlier content is left in
// them.
void TBtrTableShortcut::BuildFixedData(const TrBtrRecShortcut& R, TDbDataShortcut& D) {
  D.FolderId = CompactIdToId(R.FolderId);
  D.SortKey = R.SortKey;
  D.MessageId = CompactIdToId(R.MessageId);
  D.AttachmentId = R.AttachmentId;
  D.DateTimeKey = R.DateTimeKey;
  D.IsUserShortcut = GetIsUserShortcut(R);
  D.MailClass = GetMailClass(R);
  D.Direction = GetDirection(R);
  D.IsUnread = GetIsUnread(R);
  D.Active = GetActive(R);
  D.ToDo = GetToDo(R);
  D.Flag = GetFlag(R);
  D.Keep = GetKeep(R);
  D.RecipientType = GetRecipientType(R);
  D.HasAttachment = GetHasAttachment(R);
  D.Importance = GetImportance(R);
  D.IsFiled = GetIsFiled(R);
  D.Sensitivity = GetSensitivity(R);
  D.SortDirection = GetSortDirection(R);
  D.SortColumn = GetSortColumn(R);
  D.Identity = R.Identity;
  D.ConversationCrc = static_cast<int32_t>(R.ConversationCrc);
}

// This and the following Get methods work on a bare record, so one flag can be tested without
// filling a whole row.
bool TBtrTableShortcut::GetIsUserShortcut(const TrBtrRecShortcut& R) {
  return GetBits(R, bfIsUserShortcut) != 0;
}
// The cast does not check the value: two bits can give 0 to 3, whether or not the enumeration
// names each of them. The same holds for the other enumeration fields within their widths.
TeZuMailClass TBtrTableShortcut::GetMailClass(const TrBtrRecShortcut& R) {
  return static_cast<TeZuMailClass>(GetBits(R, bfMailClass));
}
TeMdoDirection TBtrTableShortcut::GetDirection(const TrBtrRecShortcut& R) {
  return static_cast<TeMdoDirection>(GetBits(R, bfDirection));
}
bool TBtrTableShortcut::GetIsUnread(const TrBtrRecShortcut& R) {
  return GetBits(R, bfIsUnread) != 0;
}
TeMdoActive TBtrTableShortcut::GetActive(const TrBtrRecShortcut& R) {
  return static_cast<TeMdoActive>(GetBits(R, bfActive));
}
TeMdoToDo TBtrTableShortcut::GetToDo(const TrBtrRecShortcut& R) {
  return static_cast<TeMdoToDo>(GetBits(R, bfToDo));
}
TeMdoFlag TBtrTableShortcut::GetFlag(const TrBtrRecShortcut& R) {
  return static_cast<TeMdoFlag>(GetBits(R, bfFlag));
}
bool TBtrTableShortcut::GetKeep(const TrBtrRecShortcut& R) { return GetBits(R, bfKeep) != 0; }
TeZuRecipientType TBtrTableShortcut::GetRecipientType(const TrBtrRecShortcut& R) {
  return static_cast<TeZuRecipientType>(GetBits(R, bfRecipientType));
}
bool TBtrTableShortcut::GetHasAttachment(const TrBtrRecShortcut& R) {
  return GetBits(R, bfHasAttachment) != 0;
}
TeMdoImportance TBtrTableShortcut::GetImportance(const TrBtrRecShortcut& R) {
  return static_cast<TeMdoImportance>(GetBits(R, bfImportance));
}
bool TBtrTableShortcut::GetIsFiled(const TrBtrRecShortcut& R) {
  return GetBits(R, bfIsFiled) != 0;
}
TeMdoSensitivity TBtrTableShortcut::GetSensitivity(const TrBtrRecShortcut& R) {
  return static_cast<TeMdoSensitivity>(GetBits(R, bfSensitivity));
}
TeZuSortDirection TBtrTableShortcut::GetSortDirection(const TrBtrRecShortcut& R) {
  return static_cast<TeZuSortDirection>(GetBits(R, bfSortDirection));
}
TeZuSummaryColumn TBtrTableShortcut::GetSortColumn(const TrBtrRecShortcut& R) {
  return static_cast<TeZuSummaryColumn>(GetBits(R, bfSortColumn));
}

// There is no variable part, so the row is not even looked at.
int32_t TBtrTableShortcut::CalculateLength(TDbData& /*DataObject*/) {
  return TrBtrRecShortcut::C_Length;
}

// Adds one shortcut. A value that does not fit raises in BuildFixedRec, before the table is
// touched.
void TBtrTableShortcut::Add(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataShortcut&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace("");
  Trace([&] { return "TBtrTableShortcut.Add; " + TraceStateText(); });
  Trace([&] {
    return "TBtrTableShortcut.Add; Shortcut.MessageId: " + std::to_string(Row.MessageId) +
           "; FolderId: " + std::to_string(Row.FolderId);
  });

  SetKeyNumber(eKeyId);
  TrBtrRecShortcut Rec;
  BuildFixedRec(Row, Rec);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    // The key's values are bound: the text is the same for every shortcut. The trace shows
    // them in their places.
    if (FAddSql.Empty())
      FAddSql.SetText("INSERT OR IGNORE INTO " + FTable + " VALUES ( ?, ?, ?, ?, ? );");
    Trace([&] {
      return "TBtrTableShortcut.Add sQueryBlob: INSERT OR IGNORE INTO " + FTable + " VALUES ( " +
             std::to_string(Row.FolderId) + ", " + SortKeyToHexString2(Row.SortKey) + ", " +
             std::to_string(Row.MessageId) + ", " + std::to_string(Row.AttachmentId) + ", ? );";
    });
    // The INSERT names no columns, so the order must be that of the CREATE TABLE statement:
    // folder, sort key, message, attachment, record.
    const TSQLiteArg Values[] = {Row.FolderId, SortKeyValue(Row.SortKey), Row.MessageId,
                                 Row.AttachmentId, FixedPartArg(Record.data())};
    DoSqlWrite(FAddSql, Values, true, "DoAddFixed");
    // OR IGNORE lets a shortcut whose key exists add nothing without failing the statement. This
    // call deals with that outcome and so has to follow the write.
    AcceptDuplicateAdd();
  } else {
    DoAddFixed(Record.data());
  }
}

// Adds several shortcuts with one statement and returns true only when every one of them was
// added. After false the caller cannot count on any of the rows having been added by this call and
// has to deal with them in another way.
bool TBtrTableShortcut::AddAll(std::span<const TDbDataShortcut> Rows) {
  // The upper limit also guards the index into FAddAllSql below. No trace lines are written here,
  // so with SQL logging on the rows have to go through Add.
  if (!FIsSqlEnabled || FIsSqlLogging || Rows.size() < 2 || Rows.size() > C_MaxAddAll)
    throw ELumException("TBtrTableShortcut.AddAll: not for this table or this many rows");
  SetKeyNumber(dbShortcutMessageKey);
  const size_t Length = static_cast<size_t>(FRecBufferLength);
  // Sized once for all rows, so the record addresses handed to FixedPartArg do not move while the
  // list of values grows.
  std::vector<uint8_t> Records(Length * Rows.size());
  std::vector<TSQLiteArg> Values;
  Values.reserve(5 * Rows.size());
  for (size_t i = 0; i < Rows.size(); ++i) {
    const TDbDataShortcut& Row = Rows[i];
    TrBtrRecShortcut Rec;
    // One row that does not fit raises here, before the statement runs, so none of the rows is
    // added.
    BuildFixedRec(Row, Rec);
    uint8_t* Record = Records.data() + i * Length;
    Rec.Pack(Record);
    Values.insert(Values.end(), {Row.FolderId, SortKeyValue(Row.SortKey), Row.MessageId,
                                 Row.AttachmentId, FixedPartArg(Record)});
  }
  // The text depends on the number of rows, hence one slot per count: three rows need three value
  // groups and 15 bound values.
  TSQLiteStatementSlot& Slot = FAddAllSql[Rows.size()];
  SetAddAllText(Slot, "", "( ?, ?, ?, ?, ? )", Rows.size());
  DoSqlWrite(Slot, Values, true, "DoAddFixed");
  // Both are copied right after the write, so that the steps below work with the numbers of this
  // statement.
  const int64_t Added = FLastInsertChanges;
  const int64_t LastRowId = FLastInsertRowId;
  // A key that exists already is an expected outcome here: the flags are cleared and false reports
  // it. Other failures go on to CheckResult.
  if (FAlreadyExists) {
    InitializeResultFlags();
    return false;
  }
  CheckResult();
  if (Added == static_cast<int64_t>(Rows.size())) return true;
  // Fewer rows went in than were given. Those that did are handed over to be removed, so that the
  // batch does not stay half added.
  UndoRowsAdded(Added, LastRowId);
  return false;
}

// Reads one shortcut, the first or the next depending on eReadModeSql, and fills the row from the
// record alone.
void TBtrTableShortcut::Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                              TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                              TSQLiteTable& SqlTable) {
  auto& Row = dynamic_cast<TDbDataShortcut&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  // A folder's list reads every shortcut through here: the trace texts are built only when
  // they are written.
  if (bSqlLogic) {
    Trace("TBtrTableShortcut.Read2; " + TraceStateText());
    Trace("TBtrTableShortcut.Read2 eReadMode: " + ReadModeText(eReadMode));
    Trace("TBtrTableShortcut.Read2 eReadModeSql: " + ReadSqlText(eReadModeSql));
  }

  SetKeyBuffer(Row, eKeyId, eReadMode, eReadModeSql, SqlTable);
  std::array<uint8_t, TrBtrRecShortcut::C_Length> Record{};  // FRecBufferLength bytes
  // Needed for the call but not used afterwards: the table's key is made of four columns, all of
  // them found in the record itself.
  int32_t iPrimaryKey = 0;
  ReadFixedRecord(eReadModeSql, iPrimaryKey, Record.data(), eReadMode, eLockMode, SqlTable);
  // Leaves the row as it was when nothing was read; the caller learns of it from the result.
  if (FRawResult != 0) return;
  BuildFixedData(TrBtrRecShortcut::Unpack(Record.data()), Row);
  if (bSqlLogic)
    Trace("TBtrTableShortcut.Read2 After Read DbData.MessageId: " +
          std::to_string(Row.MessageId) + "; DbData.AttachmentId: " +
          std::to_string(Row.AttachmentId) + "; DbData.FolderId: " +
          std::to_string(Row.FolderId) + "; DbData.SortKey (BinToHex): " +
          SortKeyToHexString2(Row.SortKey));
}

// Rewrites one shortcut completely. The key id decides in the SQL form which key finds the stored
// row.
void TBtrTableShortcut::Update(TDbData& DataObject, TeDbKeyId eKeyId) {
  auto& Row = dynamic_cast<TDbDataShortcut&>(DataObject);
  bSqlLogic = FIsSqlLogging;
  InitializeResultFlags();
  Trace([&] { return "TBtrTableShortcut.Update; " + TraceStateText(); });
  Trace([&] {
    return "TBtrTableShortcut.Update; DbData.MessageId: " + std::to_string(Row.MessageId) +
           "; DbData.FolderId: " + std::to_string(Row.FolderId) +
           "; DbData.SortKey: " + SortKeyToHexString2(Row.SortKey) + "; eKeyId: \"" +
           KeyIdText(eKeyId) + "\"";
  });

  SetKeyNumber(eKeyId);
  TrBtrRecShortcut Rec;
  BuildFixedRec(Row, Rec);
  std::vector<uint8_t> Record(static_cast<size_t>(FRecBufferLength));
  Rec.Pack(Record.data());
  if (FIsSqlEnabled) {
    // The text is built from the row's present values. By the message key, the sort key may differ
    // from the stored one and is thereby changed; by the folder key, all four key values must
    // still be the stored ones or no row matches.
    const std::string sWhere = eKeyId == dbShortcutMessageKey ? MessageKeyEqualText(Row)
                                                              : FolderKeyEqualText(Row);
    // Sets the key columns together with FField. If only the record were written, the columns used
    // for searching and sorting could disagree with the values that reads return.
    const std::string sQuery = "UPDATE " + FTable + " SET " +
                               "KS5_FId = " + std::to_string(Row.FolderId) + ", " +
                               "KS5_SK = " + SortKeyToHexString2(Row.SortKey) + ", " +
                               "KS5_MId = " + std::to_string(Row.MessageId) + ", " +
                               "KS5_AId = " + std::to_string(Row.AttachmentId) + ", " +
                               "FField = ?" + sWhere + ";";
    Trace([&] { return "TBtrTableShortcut.Update sUpdateFixedQueryBlob: " + sQuery; });
    DoUpdateFixed(sQuery, Record.data(), TrBtrRecShortcut::C_Length);
  } else {
    DoUpdateFixed(Record.data(), TrBtrRecShortcut::C_Length);
  }
  Trace([&] {
    return "TBtrTableShortcut.Update rRec.MessageId: " +
           std::to_string(CompactIdToId(Rec.MessageId));
  });
  Trace([&] {
    return "TBtrTableShortcut.Update DbData.MessageId: " + std::to_string(Row.MessageId);
  });
}

// Fetches a block of records in one call, forwards or backwards, into the caller's buffer; it
// serves the Btrieve form only. The length is passed by reference.
void TBtrTableShortcut::ReadExtended(void* Buffer, int32_t& iBufferLength, TeDbKeyId eKeyId,
                                     bool bPrevious) {
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  // Without the Btrieve library this sets an error result instead of raising, so the caller must
  // check FRawResult.
  if (!Btrieve) {
    FRawResult = BTR_ErrBtrieveNotLoaded;
    return;
  }
  // Goes on from the position kept in the position block, so an earlier read with the same key
  // must have set one.
  FRawResult = bPrevious ? Btrieve->GetPreviousExtended(*PPositionBlock, Buffer, iBufferLength,
                                                        *PKeyBuffer, FKeyNumber)
                         : Btrieve->GetNextExtended(*PPositionBlock, Buffer, iBufferLength,
                                                    *PKeyBuffer, FKeyNumber);
}
