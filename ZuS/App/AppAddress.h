#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

// The address rules: the correspondents' address rows with their checksums, the match of an
// address and display name against an address pattern, and the automatic correspondent folder
// of an address met for the first time. Class-level operations on the bundle of the caller's
// session, inside the caller's transaction; the callers that change folders hold the writer
// lock first.
//
// Checksums. An address is compared without regard to letter case, so its halves are
// lower-cased first, as Unicode text (ICU, root locale: the same bytes whatever the user's
// locale), and every checksum covers the UTF-8 bytes of the lower-cased text. A checksum only
// narrows the search: texts are compared after every checksum match, because a crafted address
// can be given any checksum and must not pass for a known correspondent or a blocked sender.

class TMdoAddress;
class TSQLiteTable;

enum TeAppAddressMatch : uint8_t { appAddressNoMatch, appAddressPartialMatch, appAddressFullMatch };

// What a new correspondent folder learns of the person behind an address: the names and
// phones of an Outlook contact or an address-book entry, and that person's other addresses.
struct TrAppPerson {
  TeMdoContactType ContactType = mdoContactNone;
  std::u16string FirstName, MiddleName, LastName, OrganizationName;
  std::u16string BusinessPhone, HomePhone, MobilePhone;
  // Name space and address text of each of the person's addresses, all roles.
  std::vector<std::pair<std::string, std::string>> Addresses;
};

class TAppAddress : public TApp {
 public:
  // ---- Checksums ----------------------------------------------------------------------------

  // The text lower-cased as Unicode (ICU, root locale), in UTF-8.
  static std::string LowerCase(const std::string& sText);
  // The CRC-32 register over the bytes: reflected polynomial 0xEDB88320, started with all bits
  // set and never inverted at the end (the complement of the standard CRC-32). Stored, so the
  // exact register matters: "" gives 0xFFFFFFFF, "abc" 0xCADBBE3D.
  static uint32_t Crc32Register(const std::string& sBytes);
  // Adler-32 (modulus 65521, start 1) over the first bytes continued over the second ones as
  // one stream. "abc" and "" give 0x024D0127.
  static uint32_t Adler32(const std::string& sFirst, const std::string& sSecond);

  // DomainCrc = Crc32Register(UTF-8 of the lower-cased Domain); MailboxCrc = the same over the
  // lower-cased Mailbox; AddressCrc = Adler32 over the lower-cased Mailbox then the
  // lower-cased Domain (for EX and X500 not the displayed order). The row's texts stay as
  // they are.
  static void SetCalculatedFields(TDbDataAddress& Address);
  // Whether two rows name the same address: lower-cased domains and mailboxes equal.
  static bool SameAddressText(const TDbDataAddress& A, const TDbDataAddress& B);

  // ---- Rows -------------------------------------------------------------------------------------

  // Calculated fields, AddressId 0, added positioned on the primary key. A row the table
  // refuses as existing raises EZuErrorDuplicateAddress.
  static void Add(TDbTables& Tables, TDbDataAddress& Address);
  // Calculated fields, then the row rewritten under eKeyId; duplicates as Add.
  static void Update(TDbTables& Tables, TDbDataAddress& Address, TeDbKeyId eKeyId);
  // Calculated fields, then the row rewritten; only the table's result check.
  static void DoUpdate(TDbTables& Tables, TDbDataAddress& Address, TeDbKeyId eKeyId);
  // One read; nothing found with appException raises ELumError "The requested address was not
  // found.". True when a row was read.
  static bool Read2(TDbTables& Tables, TDbDataAddress& Address, TeDbKeyId eKeyId,
                    TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadFixed2(TDbTables& Tables, TDbDataAddress& Address, TeDbKeyId eKeyId,
                         TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                         TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadPK(TDbTables& Tables, TDbDataAddress& Address, TeDbLockMode eLockMode,
                     TeAppHandling eHandling);
  // Appends to DataList every stored row of the address (calculated fields first): the rows of
  // equal checksums whose stored texts are the same address. The rows carry their stored
  // fields and texts. True when DataList is not empty afterwards.
  static bool FindAllByAddress2(TDbTables& Tables, TDbDataAddress& Address,
                                std::vector<std::unique_ptr<TDbDataAddress>>& DataList);

  // Look-ups kept for a batch: every address of every message filed is looked up by its
  // checksums, mostly finding no row, and a batch's messages share their correspondents. While
  // an item of a batch is filed (BeginBatchLookups ... EndBatchLookups, inside the batch's
  // transaction), a look-up whose checksums matched no stored row is kept for the thread, and
  // the transaction's later look-ups of those checksums find nothing without a read. Any write
  // of an address row (TBtrTableAddress::WriteCount) forgets them all; ForgetBatchLookups
  // forgets them at the end of the transaction, its rollback, its next begin and an item's
  // rollback. A look-up that found rows is not kept: its answer depends on the texts.
  static void BeginBatchLookups();
  static void EndBatchLookups();
  static void ForgetBatchLookups();
  // How many look-ups the thread keeps (tests).
  static size_t KeptBatchLookups();

  // ---- Patterns -------------------------------------------------------------------------------

  // The match of an address (lower-cased full text) and a display name against a pattern row's
  // two pattern strings (TZuAddressParser::GetPatternStrings). The address pattern must occur
  // in the address (case-sensitive). Without a name pattern the match is full when it covers
  // the whole address, or begins at its first character and the pattern ends with "*"; else
  // partial. With a name pattern, the display name decides alone (letter case ignored):
  // no occurrence is no match, full and partial as for the address. A pattern of stars alone
  // matches any text (an empty one too) in full.
  static TeAppAddressMatch MatchesPattern(const std::string& sAddress, const std::string& sName,
                                          const std::string& sAddressPatternString,
                                          const std::string& sNamePatternString);
  // The wildcard scan: the first (leftmost) occurrence in sText of sPattern, where "*" stands
  // for any run of characters (also none) and "?" for one character; at the position found
  // the shortest text that matches. Characters are Unicode code points of the UTF-8 texts.
  // iStart: on entry the 1-based position to scan from, negative to ignore letter case
  // (simple case folding); on return the 1-based position where the match begins. Answers the
  // match's length in characters, 0 when there is none (an empty match counts as none).
  static int32_t WildcardScan(const std::string& sText, const std::string& sPattern,
                              int32_t& iStart);
  // The number of Unicode characters of the UTF-8 text.
  static int32_t CharCount(const std::string& sText);

  // ---- Correspondent folders --------------------------------------------------------------

  // Stores the prepared row (name space, address, FolderType, IsPending, AddressRule,
  // AddressPattern; FolderId when the target is known, else 0), creating its correspondent or
  // bulk folder when needed and placing it under New or Current; MdoAddress brings the display
  // name and entry id, Summary the message being filed (stored: it is read again). Stores
  // nothing when the address has a row in that folder already. A known target that is not a
  // name folder, or a new type that is neither a correspondent nor a bulk type, raises the
  // assertion "Software error.".
  static void AddAutocreateFolder2(TDbTables& Tables, TDbDataAddress& Address,
                                   const TMdoAddress& MdoAddress, const TDbDataSummary& Summary);
  // Sets IsPending, or FolderType, on every row of the folder where it differs.
  static void UpdateIsPending(TDbTables& Tables, int32_t iFolderId, bool bIsPending);
  static void UpdateFolderType(TDbTables& Tables, int32_t iFolderId, TeZuFolderType eFolderType);

  // ---- People behind new addresses ---------------------------------------------------------

  // Reads a catalogued Outlook contact (store id, entry id) read-only; true when the item was
  // read as a contact (its details in Person), false when it could not be read or is not a
  // contact. Failures may raise: the caller ignores them. The store layer registers it; none
  // registered: no contact is ever read.
  using TfReadContact =
      std::function<bool(uint32_t StoreId, const std::string& EntryId, TrAppPerson& Person)>;
  static void SetContactReader(TfReadContact Reader);
  // Reads the address-book entry of an entry id; true when there is one. None registered: the
  // MAPI address book of the logged-on session, when there is one.
  using TfReadMailUser = std::function<bool(const std::string& EntryId, TrAppPerson& Person)>;
  static void SetMailUserReader(TfReadMailUser Reader);
};
