#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"
// The shared record-byte and table-creation helpers, reachable through this header as before.
#include "ZuS/Tables/BtrRecBytes.h"
#include "ZuS/Tables/BtrTableCreate.h"

// The catalog's folder table "KFLv620.dat": one row per catalog folder (system, correspondent,
// bulk and spam, date, attachment, category, search and Outlook folders), keyed by the folder
// id and found by parent, by the checksum of its name key and by the checksum of its entry id.
//
// SQL form: "KFLv620.dat" ( FId INTEGER NOT NULL primary key (the row id), PFKId, FNKId, EcrcId
// INTEGER, FField BLOB, VField BLOB ). Every integer column holds the signed 32-bit reading of
// its field (a checksum with bit 31 set is negative); EcrcId is NULL for a folder without an
// entry id, so such a folder is never found by its entry id. The FId column, not the copy in
// FField, is the folder's id.

// The fixed part of a folder row, packed little-endian (108 bytes, the same in both forms).
struct TrBtrRecFolder {
  static constexpr int32_t C_FixedLength = 108;
  static constexpr int32_t C_BufferLength = 2156;  // fixed part + 2048 bytes of variable part

  uint32_t FolderId = 0;
  int16_t RowVersion = 0;
  uint8_t FolderType = 0;
  uint8_t SourceFolderType = 0;
  uint32_t ParentFolderId = 0;
  uint32_t FolderNameKeyCrc = 0;
  uint32_t StoreId = 0;
  uint32_t EntryIdCrc = 0;
  uint8_t OriginalFolderType = 0;
  uint8_t HotType = 0;
  uint8_t IsPending = 0;
  // Filler3: always 0
  uint8_t CountDisplay = 0;
  uint8_t SummaryNameDisplay = 0;
  uint8_t SummarySortColumn = 0;
  uint8_t SummarySortDirection = 0;
  uint8_t DeleteWhenEmpty = 0;
  uint8_t DisableContactSync = 0;
  uint8_t SummaryColor = 0;
  uint8_t AutoCreate = 0;
  uint8_t PromotionState = 0;
  uint8_t AutoCleanup = 0;
  int16_t AutoCleanupDays = 0;
  uint32_t HotSortKey = 0;  // the bits of the row's single-precision value
  double MruDateTime = 0;
  double OldestDateTime = 0;
  double ModifyDateTime = 0;
  double NewSinceDateTime = 0;
  uint32_t VisibleShortcuts = 0;
  uint32_t UnreadShortcuts = 0;
  uint32_t CorrespondentShortcuts = 0;
  uint32_t UnreadCorrespShortcuts = 0;
  uint32_t ActiveShortcuts = 0;
  // 8 reserved bytes: always 0
  uint32_t VLength = 0;

  // Writes the C_FixedLength bytes of the record.
  void Pack(uint8_t* Bytes) const;
  // Reads the record from C_FixedLength bytes.
  static TrBtrRecFolder Unpack(const uint8_t* Bytes);
};

// What the full load of the folder table hands its folders to: the client's folder cache,
// which makes its own folder object of each row (by the row's folder type, named with the
// name format) and keeps it.
class TBtrFolderLoadTarget {
 public:
  virtual ~TBtrFolderLoadTarget() = default;
  virtual void DataLoadFolder(const TDbDataFolder& Row, const std::string& sNameFormat) = 0;
};

class TBtrTableFolder : public TBtrCatalogTable {
 public:
  // Field slots of the variable part (3, 4, 11 and 16 are always empty).
  static constexpr size_t C_VFields = 19;

  TBtrTableFolder();

  // Creates "KFLv620.dat" with its three indexes when the catalog has none of that name, and
  // any index an existing table lacks; an existing table is otherwise left as it is. The table
  // and its indexes are created together or not at all. sFileName is used only by the
  // Btrieve form. Raises as every table's BtrCreateTable: the database create error (EDbError)
  // for a missing catalog connection, a failing statement or the Btrieve form; true on success.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName,
                          bool bOverwriteExisting);

  // Every row argument must be a TDbDataFolder (else std::bad_cast).
  //
  // Adds the row; with FolderId 0 the database gives the next id, which the row receives. A
  // row whose id exists already adds nothing (FAlreadyExists, raw result SQLITE_CONSTRAINT)
  // and keeps its id.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 108 plus the row's VLength.
  int32_t CalculateLength(TDbData& DataObject) override;
  // Reads the fixed and the variable part; the FId column gives FolderId.
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only: the row's texts stay as they were and HasVData becomes false.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  // Positions without reading the row (the SQL form fills nothing into it).
  void ReadKey2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // Rewrites the row (by FolderId) with its key columns and texts; a row whose texts were
  // never read raises the no-variable-data error and writes nothing.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the key columns and the fixed part; the stored texts stay. Inside an item of a
  // batch the write may be kept back (see BeginBatchItem).
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Writes the rows kept back first: the condition may name any of them.
  void Delete(bool bSql, bool bCorrectOffset) override;
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // Batch-mode filing rewrites each folder row's counts and dates once per shortcut: some
  // six rewrites per message, of a few dozen rows. While an item of a batch is filed
  // (between BeginBatchItem at its savepoint and EndBatchItem), UpdateFixed by folder id of a
  // row already written in the transaction, its key columns unchanged, keeps the fixed part
  // in memory instead of writing it. Every read of such a row through this class in the
  // transaction gets the kept fixed part, as the row would hold it (a read by folder id
  // without the statement); Update and Delete write what was kept first; the commit writes
  // every kept row before COMMIT, and the transaction's end forgets them. Only the thread of
  // the transaction sees them: the statements of others wait for it to end. EndBatchItem
  // after the item's release (bRolledBack false) or its rollback to the savepoint (true: the
  // kept rows become what they were before the item, a row written inside it included).
  // Without an open transaction of this thread, BeginBatchItem keeps nothing.
  static void BeginBatchItem();
  static void EndBatchItem(bool bRolledBack);
  // Rows kept back now (tests).
  static size_t KeptRows();

  // Prepares a read: the key number and, in the SQL form, the cursor's WHERE text (" = " for
  // dbReadEqual, " >= " for every other read mode) and, for dbReadSqlFirst, the first page.
  // Reads that go on from the current position change nothing.
  void SetKeyBuffer(TDbDataFolder& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  // After a Btrieve key-only read: the key's field of the row from the key buffer.
  void GetKeyBuffer(TDbDataFolder& DataObject, TeDbKeyId eKeyId);

  // Reads every folder in FolderId order (pages of 500 rows) and hands each to Folders with
  // its names, entry id and sort prefix, and its contact names only when it is a name folder;
  // its other texts stay empty. A folder whose texts cannot be decoded is handed on with
  // empty texts and HasVData false, and the load goes on. The end of the table, or a read
  // that fails, ends the load.
  void TxnFolderLoadAll(TBtrFolderLoadTarget& Folders, const std::string& sNameFormat);

  // Conversions between row object and record. BuildFixedRec leaves VLength 0; BuildFixedData
  // also clears HasVData and copies VLength into the row (CountDisplayPreset is not stored
  // and stays as it was).
  static void BuildFixedRec(const TDbDataFolder& DataObject, TrBtrRecFolder& Rec);
  static void BuildFixedData(const TrBtrRecFolder& Rec, TDbDataFolder& DataObject);
  // Packs the texts (scrambled in the SQL form) into a new buffer; Rec's and the row's VLength
  // become its length. A text longer than 65,535 bytes raises ELumException.
  void BuildVariableRec(TDbDataFolder& DataObject, TrBtrRecFolder& Rec,
                        std::unique_ptr<uint8_t[]>& pBuffer);
  // Decodes the fields into the row and sets HasVData (false when the last read found the
  // variable part damaged: the fields are then empty). bTxnLoadAll decodes only what the
  // folder tree needs (see TxnFolderLoadAll).
  void BuildVariableData(TDbDataFolder& DataObject, const uint8_t* const* aFieldPointers,
                         const uint16_t* aFieldLengths, bool bTxnLoadAll);

 private:
  // "PFKId = n, FNKId = n, EcrcId = n|NULL, " of the update statements.
  static std::string KeyColumnAssignments(const TDbDataFolder& Row);
  // Overlays the fixed part kept for the folder, if any, on a record just read.
  static void OverlayKept(int32_t iFolderId, uint8_t* Record);
  void TraceAfterRead(const std::string& Prefix, const TDbDataFolder& Row) const;
};
