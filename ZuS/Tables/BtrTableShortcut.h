#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

// The catalog's shortcut table "KS5.dat": one row per entry of a message (or of one of its
// attachments) in a folder. A folder's message list is its shortcuts in sort-key order, so the
// whole shortcut is one small packed record that the list reads in large pages.
//
// SQL form: "KS5.dat" ( KS5_FId, KS5_SK, KS5_MId, KS5_AId INTEGER NOT NULL, FField BLOB ),
// primary key (KS5_FId, KS5_SK, KS5_MId, KS5_AId), unique index KS5_dbShortcutMessageKey on
// (KS5_MId, KS5_AId, KS5_FId). KS5_SK holds the sort key as the hexadecimal literal of its four
// bytes in stored order, so the column's numeric order is the key's byte order. Reads other
// than an exact one give their WHERE text the key's order (by the folder key: folder, sort
// key, message, attachment; by the message key: message, attachment, folder), so a folder's
// list comes in sort-key order as the record form's keys give it.
//
// The record keeps folder and message ids in 24 bits and the attachment id in 8: a row whose
// ids do not fit is refused (ELumException) rather than stored under another message's id.

// The shortcut record, 23 bytes packed (the Btrieve record and the content of FField).
struct TrBtrRecShortcut {
  static constexpr int32_t C_Length = 23;

  TrZuShortcutCompactId FolderId;
  TrZuShortcutSortKey SortKey;
  TrZuShortcutCompactId MessageId;
  uint8_t AttachmentId = 0;
  TrZuShortcutDateTimeKey DateTimeKey;
  uint32_t Bits = 0;  // the flag fields, see the getters
  int8_t Identity = 0;
  uint32_t ConversationCrc = 0;

  void Pack(uint8_t* Bytes) const;
  static TrBtrRecShortcut Unpack(const uint8_t* Bytes);
};

class TBtrTableShortcut : public TBtrCatalogTable {
 public:
  // The largest folder or message id the record holds, and the largest attachment id.
  static constexpr int32_t C_MaxCompactId = 0xFFFFFF;
  static constexpr int32_t C_MaxAttachmentId = 0xFF;

  TBtrTableShortcut();

  // Creates "KS5.dat" with its unique message index when the catalog has no table of that
  // name (and the index when an existing table lacks it); together or not at all. Raises as
  // every table's BtrCreateTable: the database create error (EDbError) for a missing catalog
  // connection, a failing statement or the Btrieve form; true on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataShortcut (else std::bad_cast).
  //
  // Inserts the shortcut. The same shortcut again inserts nothing and reports success
  // (FRawResult 0 with FAlreadyExists).
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // The most rows AddAll takes.
  static constexpr size_t C_MaxAddAll = 8;
  // Inserts the rows (2 to C_MaxAddAll, SQL form, without SQL trace) in one statement, in their
  // order, so their row ids are those Add one by one would give. True when every row was
  // added. When one of them existed already (or two are one), the rows the statement added are
  // taken out again and it returns false: the caller then adds them one by one, learning which
  // existed. Raises as Add for a row whose ids do not fit or a failing statement.
  bool AddAll(std::span<const TDbDataShortcut> Rows);
  int32_t CalculateLength(TDbData& DataObject) override;
  // Reads the record into the row (ActionTrigger and HasVData stay as they were).
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // Rewrites the row found by the key's values taken from the row written: through
  // dbShortcutMessageKey (message, attachment, folder) a new sort key is written; through the
  // folder key the new sort key is part of the condition, so such a change finds no row.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // Btrieve form: sets the key number and issues one get next extended (bPrevious: get
  // previous extended) from the current position with the caller's descriptor in Buffer,
  // which receives the records found; the status stays in FRawResult.
  void ReadExtended(void* Buffer, int32_t& iBufferLength, TeDbKeyId eKeyId,
                    bool bPrevious = false);

  // Prepares a read: the key number and, in the SQL form, the cursor's WHERE and page texts.
  void SetKeyBuffer(TDbDataShortcut& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // Conversions between row object and record. BuildFixedRec raises ELumException when an id
  // or a flag value does not fit its place in the record.
  static void BuildFixedRec(const TDbDataShortcut& DataObject, TrBtrRecShortcut& Rec);
  static void BuildFixedData(const TrBtrRecShortcut& Rec, TDbDataShortcut& DataObject);

  // The flag fields of a record's Bits.
  static bool GetIsUserShortcut(const TrBtrRecShortcut& Rec);
  static TeZuMailClass GetMailClass(const TrBtrRecShortcut& Rec);
  static TeMdoDirection GetDirection(const TrBtrRecShortcut& Rec);
  static bool GetIsUnread(const TrBtrRecShortcut& Rec);
  static TeMdoActive GetActive(const TrBtrRecShortcut& Rec);
  static TeMdoToDo GetToDo(const TrBtrRecShortcut& Rec);
  static TeMdoFlag GetFlag(const TrBtrRecShortcut& Rec);
  static bool GetKeep(const TrBtrRecShortcut& Rec);
  static TeZuRecipientType GetRecipientType(const TrBtrRecShortcut& Rec);
  static bool GetHasAttachment(const TrBtrRecShortcut& Rec);
  static TeMdoImportance GetImportance(const TrBtrRecShortcut& Rec);
  static bool GetIsFiled(const TrBtrRecShortcut& Rec);
  static TeMdoSensitivity GetSensitivity(const TrBtrRecShortcut& Rec);
  static TeZuSortDirection GetSortDirection(const TrBtrRecShortcut& Rec);
  static TeZuSummaryColumn GetSortColumn(const TrBtrRecShortcut& Rec);

 private:
  // " WHERE (KS5_FId = ...) AND (KS5_SK = ...)  AND (KS5_MId = ...) AND (KS5_AId = ...)"
  static std::string FolderKeyEqualText(const TDbDataShortcut& Row);
  // " WHERE (KS5_MId = ...) AND (KS5_AId = ...)  AND (KS5_FId = ...)"
  static std::string MessageKeyEqualText(const TDbDataShortcut& Row);
  // The insert of Add: the filing adds about six shortcuts a message.
  TSQLiteStatementSlot FAddSql;
  // AddAll's inserts by their number of rows, and the delete that takes such rows out again.
  std::array<TSQLiteStatementSlot, C_MaxAddAll + 1> FAddAllSql;
};
