#pragma once
#include <cstdint>
#include <string>

#include "Lum/LumSet.h"
#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TMdoAddresses;
class TSQLiteTable;

using TteMdoItemType = TLumSet<TeMdoItemType, 10>;

// The links between catalogued Outlook contacts and their e-mail addresses (the item-address
// table), by which the newest contact of an address is found when its correspondent folder is
// made. Class-level operations inside the caller's transaction.
//
// AddressCrc is the CRC-32 register (TAppAddress::Crc32Register) over the UTF-8 bytes of the
// Unicode-lower-cased address text; the name space does not take part. It only narrows the
// search: the texts are compared after it.
class TAppItemAddress : public TApp {
 public:
  static void SetCalculatedFields(TDbDataItemAddress& Address);
  // Calculated field, AddressId 0, added positioned on the primary key; result check.
  static void Add(TDbTables& Tables, TDbDataItemAddress& Address);
  // One link per address of the list (all roles, list order).
  static void AddAddresses(TDbTables& Tables, int32_t iMessageId, const TMdoAddresses& Addresses);
  // Deletes every link of the message.
  static void DeleteAddresses(TDbTables& Tables, int32_t iMessageId);
  // Deletes the link iAddressId (a missing one is nothing with appNoException).
  static void Delete(TDbTables& Tables, int32_t iMessageId, int32_t iAddressId,
                     TeAppHandling eHandling);
  // The newest catalogued item of the kinds that carries the address (letter case ignored):
  // the one with the latest SourceModifyDateTime, the later link among equal times. True with
  // its store id and entry id. A link whose summary is missing raises the summary-not-found
  // error.
  static bool LookupMruItem(TDbTables& Tables, const std::string& sAddress,
                            const TteMdoItemType& ItemTypes, uint32_t& iStoreId,
                            std::string& sEntryId);
  // One read; nothing found with appException raises ELumError "The requested address was not
  // found.".
  static bool Read2(TDbTables& Tables, TDbDataItemAddress& Address, TeDbKeyId eKeyId,
                    TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadFixed2(TDbTables& Tables, TDbDataItemAddress& Address, TeDbKeyId eKeyId,
                         TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                         TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadPK(TDbTables& Tables, TDbDataItemAddress& Address, TeDbLockMode eLockMode,
                     TeAppHandling eHandling);
  // Calculated field, then the row rewritten; a duplicate raises EZuErrorDuplicateAddress.
  static void Update(TDbTables& Tables, TDbDataItemAddress& Address, TeDbKeyId eKeyId);
};

// The plain-text dump of how one message's addresses map to folders.
class TAppDiagnostics : public TApp {
 public:
  // sNameFormat is not used. A missing summary, detail or folder raises its not-found error.
  static std::string MessageDiagnostics(TDbTables& Tables, const std::string& sNameFormat,
                                        int32_t iMessageId);
};
