#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ZuS/Db/DbData.h"
#include "ZuS/Tables/BtrCatalogTable.h"

class TLumOneWayMemoryManager;
class TTxnDataSummary;

// The message summary table "KSMv620.dat": one row per catalogued message, whose id is the
// message id of the whole catalog (the detail, attachment, timer, shortcut and item-index rows
// all refer to it).
//
// Stored record: the packed 129-byte fixed record below (little-endian, written byte by byte)
// and a variable part of 13 field slots packed by TDbVRec. The SQL form keeps them in the
// blobs FField and VField beside five key columns:
//   KSM_MId (the row id), KSM_IId, KSM_SId, KSM_EIdCrc, KSM_ICrc, FField, VField.
// The key columns repeat values of FField; reads take every field from FField and only the
// message id from KSM_MId.
//
// In the SQL form the names, subject, flag text, categories and sender address are stored
// scrambled (every byte or UTF-16 code unit complemented); row objects always hold plain text.
//
// Checksums: a zero entry-id or identity CRC is stored as 0 by every write, so an equal read
// with CRC 0 finds the row whether it was added or updated last.
//
// Rows are deleted through the base table's Delete with a WHERE text the caller sets; deleting
// a summary deletes its detail row with it (the detail table's foreign key cascades).
class TBtrTableSummary : public TBtrCatalogTable {
 public:
  // ---- Table constants ------------------------------------------------------------------------
  static constexpr int32_t C_VDataLength = 2048;  // most bytes of the variable part
  static constexpr int32_t C_PageSize = 2048;     // Btrieve page size
  static constexpr int32_t C_Keys = 4;
  static constexpr int32_t C_KeySegments = 5;
  static constexpr int32_t C_VFields = 15;        // field slots a reader accepts
  static constexpr uint8_t C_PrimaryKey = 0;
  static constexpr uint8_t C_IndexKey = 1;
  static constexpr uint8_t C_EntryIdKey = 2;
  static constexpr uint8_t C_IdentityKey = 4;     // there is no key 3
  static constexpr uint8_t C_NoCurrencyChangeKey = 255;

  static constexpr int32_t C_FixedLength = 129;
  static constexpr int32_t C_BufferLength = C_FixedLength + C_VDataLength;  // 2177

  // ---- Fixed record TrBtrRecSummary: byte offsets ---------------------------------------------
  static constexpr size_t C_OfsMessageId = 0;
  static constexpr size_t C_OfsIndexId = 4;
  static constexpr size_t C_OfsStoreId = 8;
  static constexpr size_t C_OfsEntryIdCrc = 12;
  static constexpr size_t C_OfsIdentityCrc = 16;
  static constexpr size_t C_OfsMdnState = 20;
  static constexpr size_t C_OfsItemType = 21;
  static constexpr size_t C_OfsMessageType = 22;
  static constexpr size_t C_OfsDirection = 23;
  static constexpr size_t C_OfsIsHidden = 24;
  static constexpr size_t C_OfsIsRecycled = 25;
  static constexpr size_t C_OfsIsModified = 26;  // written 0, never read
  static constexpr size_t C_OfsIsUnread = 27;
  static constexpr size_t C_OfsIsUnsent = 28;
  static constexpr size_t C_OfsSubmitted = 29;
  static constexpr size_t C_OfsReplied = 30;
  static constexpr size_t C_OfsForwarded = 31;
  static constexpr size_t C_OfsPriority = 32;
  static constexpr size_t C_OfsImportance = 33;
  static constexpr size_t C_OfsSensitivity = 34;
  static constexpr size_t C_OfsFlag = 35;
  static constexpr size_t C_OfsColor = 36;
  static constexpr size_t C_OfsKeep = 37;
  static constexpr size_t C_OfsHasAttachment = 38;
  static constexpr size_t C_OfsMailClass = 39;
  static constexpr size_t C_OfsAttachNotAvailable = 40;
  static constexpr size_t C_OfsActive = 41;
  static constexpr size_t C_OfsIsSigned = 42;
  static constexpr size_t C_OfsIsEncrypted = 43;
  static constexpr size_t C_OfsSpamType = 44;
  static constexpr size_t C_OfsRemoteDownload = 45;
  static constexpr size_t C_OfsRemoteDelete = 46;
  static constexpr size_t C_OfsContactType = 47;
  static constexpr size_t C_OfsIsFiled = 48;
  static constexpr size_t C_OfsRawDirection = 49;
  static constexpr size_t C_OfsFiller = 50;
  static constexpr size_t C_OfsSourceFolderId = 51;
  static constexpr size_t C_OfsToDo = 55;
  static constexpr size_t C_OfsToDoImportance = 56;
  static constexpr size_t C_OfsToDoFolderId = 57;
  static constexpr size_t C_OfsToDoDateTime = 61;
  static constexpr size_t C_OfsRequestedMdns = 69;  // 16 bits; only the low byte is read
  static constexpr size_t C_OfsSendDateTime = 71;
  static constexpr size_t C_OfsReceiveDateTime = 79;
  static constexpr size_t C_OfsSourceModifyDateTime = 87;
  static constexpr size_t C_OfsReadDateTime = 95;
  static constexpr size_t C_OfsCreateDateTime = 103;
  static constexpr size_t C_OfsSize = 111;
  static constexpr size_t C_OfsSubjectPrefixLength = 115;
  static constexpr size_t C_OfsNoteId = 117;
  static constexpr size_t C_OfsFiller3 = 121;
  static constexpr size_t C_OfsVLength = 125;

  // ---- Variable part: field slots ---------------------------------------------------------------
  static constexpr size_t C_SlotCombinedFolderIds = 0;
  static constexpr size_t C_SlotCombinedNames = 1;
  static constexpr size_t C_SlotSubject = 2;
  static constexpr size_t C_SlotFlagText = 3;
  static constexpr size_t C_SlotCategories = 4;
  static constexpr size_t C_SlotEntryId = 5;
  static constexpr size_t C_SlotFolderEntryId = 6;
  static constexpr size_t C_SlotFromAddress = 12;
  static constexpr size_t C_WrittenSlots = 13;

  // The table object in the form SqlMigratedTable gives now; traces its SQL when full logging
  // is on.
  TBtrTableSummary();

  // Creates "KSMv620.dat" with its three indexes and statistics when the catalog has no table
  // of that name, and any index an existing table lacks (BtrCreateTable): together or not at
  // all. The name always comes from the table list, never from sFileName (the Btrieve form's
  // file name). Returns true when the table exists afterwards; every failure raises the
  // database create error (EDbError family): a missing catalog connection, a failing statement
  // (after "TBtrTableSummary "KSMv620.dat" Create ERROR" is logged, leaving no half-made
  // table), and the Btrieve form, which this build cannot create.
  static bool CreateTable(TDbSession* DbSession, const std::string& sFileName, bool bOverwrite);

  // Inserts the row ("INSERT OR IGNORE"). A MessageId of 0 lets SQLite choose the id, which
  // the row then receives. Given the id of a row that exists, nothing is inserted: FRawResult
  // 19 with FAlreadyExists, and the row keeps the id it was given (it never receives another
  // row's id). A failing statement raises ESQLiteException.
  void Add(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // 129 + the row's VLength.
  int32_t CalculateLength(TDbData& DataObject) override;
  // One whole row into the row object (texts unscrambled, HasVData true); the row's MessageId
  // comes from KSM_MId. A read that finds nothing leaves the row object as it was.
  void Read2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
             TeDbLockMode eLockMode, TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) override;
  // The fixed part only: HasVData false, the text fields left as they were.
  void ReadFixed2(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                  TeDbLockMode eLockMode, TeDbReadSql eReadModeSql,
                  TSQLiteTable& SqlTable) override;
  // Rewrites the row of the row's MessageId, texts included. Requires HasVData (else the
  // missing-variable-part error). The key id only selects the Btrieve key.
  void Update(TDbData& DataObject, TeDbKeyId eKeyId) override;
  // Rewrites the key columns and the fixed record; VField stays as it is.
  void UpdateFixed(TDbData& DataObject, TeDbKeyId eKeyId) override;

  // The four id columns (KSM_IId, KSM_SId, KSM_EIdCrc, KSM_ICrc) as a write sets them.
  struct TrIdColumns {
    int32_t IndexId = 0;
    uint32_t StoreId = 0;
    int32_t EntryIdCrc = 0;
    int32_t IdentityCrc = 0;
  };
  static TrIdColumns IdColumnsOf(const TDbDataSummary& Data);
  // Update for a row whose id columns hold Stored (as the caller added or last wrote it): the
  // row comes out as Update writes it, but the statement sets only the id columns that differ.
  // SQLite rewrites the entries of every index whose column the SET list names, changed or
  // not, so the filing's second write of a new row (which learnt only its item index id in
  // between) moves one index entry instead of three.
  void UpdateChangedIds(TDbDataSummary& Data, const TrIdColumns& Stored);

 private:
  // Writes Data's row whole, the id columns all (Stored nullptr) or those that differ from
  // Stored; the statement is traced after TraceLabel. Answers the record's message id.
  int32_t WriteRow(TDbDataSummary& Data, TeDbKeyId eKeyId, const TrIdColumns* Stored,
                   const char* TraceLabel);
  // The statements of Add and WriteRow (one for each set of id columns written, by the bits
  // of IdColumnMask), their values bound: the filing adds and writes a row per message.
  TSQLiteStatementSlot FAddSql;
  std::array<TSQLiteStatementSlot, 16> FWriteRowSql;

 public:
  // ---- Absent entry-id keys kept by a filing batch ------------------------------------------
  // A filing batch asks twice whether each of its items is in the catalog (the synchronisation's
  // look-up ahead, then the filing's own), and in a first index every such read finds no row.
  // Between BeginKeptAbsences and EndKeptAbsences (the batch's transaction, on its thread) the
  // thread may keep the answer of a read by store and entry-id checksum that found no row of the
  // key at all: KeepAbsent(key, WriteCount() as read before the read), then IsKeptAbsent(key)
  // while it holds. Every add or rewrite of a row through this class on the keeping thread
  // forgets the key it writes; a write on another thread forgets them all. Rows can come back
  // otherwise only by a rollback: ForgetKeptAbsences at an item's rollback, EndKeptAbsences at the
  // transaction's end (another connection may write once it ended), and BeginKeptAbsences
  // starts with none. So inside a batch summary rows must be written through this class only.
  static void BeginKeptAbsences();
  static void EndKeptAbsences();
  static void ForgetKeptAbsences();
  // How many adds and rewrites of summary rows have begun, through any table object on any
  // thread.
  static uint64_t WriteCount();
  static void KeepAbsent(uint32_t StoreId, int32_t EntryIdCrc, uint64_t WritesBefore);
  static bool IsKeptAbsent(uint32_t StoreId, int32_t EntryIdCrc);
  static size_t KeptAbsences();  // how many keys the thread keeps now

  // 0 primary, 1 item index, 2 store and entry id, 4 identity, 255 no currency change; any
  // other key id raises the invalid-key error.
  void SetKeyNumber(TeDbKeyId eKeyId) override;

  // Prepares a read: for the read modes and SQL read kinds that keep the current key nothing
  // changes; otherwise the key number is set, the cursor's page text emptied and the key's
  // WHERE text written ("=" for dbReadEqual, ">=" otherwise; the entry-id key's other form
  // selects every row of the store), with " LIMIT 500 OFFSET 0" for dbReadSqlFirst. The row
  // must be a TDbDataSummary (else std::bad_cast).
  void SetKeyBuffer(TDbData& DataObject, TeDbKeyId eKeyId, TeDbReadMode eReadMode,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);

  // Row to record and back. Record holds at least C_FixedLength bytes.
  static void BuildFixedRec(const TDbDataSummary& Data, uint8_t* Record);
  static void BuildFixedData(const uint8_t* Record, TDbDataSummary& Data);
  // The packed variable part of the row (scrambled copies of the texts in the SQL form) into a
  // new buffer; its length goes to iVLength, to the record's VLength and to the row's VLength.
  void BuildVariableRec(TDbDataSummary& Data, uint8_t* Record, std::unique_ptr<uint8_t[]>& pBuffer,
                        int32_t& iVLength) const;
  // The row's texts from split field slots (unscrambled in the SQL form); HasVData true.
  void BuildVariableData(TDbDataSummary& Data, const uint8_t* const* aFieldPointers,
                         const uint16_t* aFieldLengths) const;

  // Fills the transfer record from the summary of its ShortcutCid's MessageId: the fixed
  // fields through TTxnDataSummary::BuildFixedFields, and slots 0 to 6 copied into one block,
  // each followed by two zero bytes, with the record's pointers and lengths set into it (texts
  // unscrambled in place). The block comes from MemoryManager when one is given (the record
  // then does not own it), else from the heap (the record owns it). DbData is the scratch row.
  // When no row is found the record is left untouched; FRawResult and the flags tell.
  void ReadTxnSummary2(TTxnDataSummary& Txn, TDbData& DbData,
                       TLumOneWayMemoryManager* MemoryManager);

  // The WHERE text of a key for a row ("=" form when bEqual); empty for dbKeyNoCurrencyChange.
  static std::string KeyWhereText(const TDbDataSummary& Data, TeDbKeyId eKeyId, bool bEqual);
};
