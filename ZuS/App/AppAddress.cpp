#include "ZuS/App/AppAddress.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumNameTransform.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoSession.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppItemAddress.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Tables/BtrTableAddress.h"

namespace {

constexpr char rsAddressNotFound[] = "The requested address was not found.";
constexpr char rsSoftwareError[] = "Software error.";

std::mutex GReaderLock;
TAppAddress::TfReadContact GContactReader;
TAppAddress::TfReadMailUser GMailUserReader;

TDbTable& AddressTable(TDbTables& Tables) {
  if (!Tables.Address) throw ELumException("Assertion failure");
  return *Tables.Address;
}

void TraceSql(TDbTables& Tables, const std::string& sText) {
  if (Tables.Address && Tables.Address->FIsSqlLogging) TLumLog::WriteLogFileNoMax(sText);
}

// The code points of a UTF-8 text (ill-formed bytes become U+FFFD).
std::u32string CodePoints(const std::string& sText) {
  const icu::UnicodeString U = icu::UnicodeString::fromUTF8(sText);
  std::u32string Out;
  Out.reserve(static_cast<size_t>(U.length()));
  for (int32_t I = 0; I < U.length();) {
    const UChar32 C = U.char32At(I);
    Out.push_back(static_cast<char32_t>(C));
    I = U.moveIndex32(I, 1);
  }
  return Out;
}

// The length of the shortest run of Text from Pos that Pattern matches; -1 when none. The
// positions the pattern can reach are carried along it, so a pattern of many stars costs no
// more than one of few.
int32_t MatchAt(const std::u32string& Text, size_t Pos, const std::u32string& Pattern) {
  const size_t N = Text.size();
  std::vector<bool> Reach(N + 1, false), Next(N + 1, false);
  Reach[Pos] = true;
  for (char32_t P : Pattern) {
    std::fill(Next.begin(), Next.end(), false);
    bool bAny = false;
    if (P == U'*') {
      bool bOn = false;
      for (size_t I = Pos; I <= N; ++I) {
        bOn = bOn || Reach[I];
        Next[I] = bOn;
        bAny = bAny || bOn;
      }
    } else {
      for (size_t I = Pos; I < N; ++I)
        if (Reach[I] && (P == U'?' || P == Text[I])) Next[I + 1] = bAny = true;
    }
    if (!bAny) return -1;
    std::swap(Reach, Next);
  }
  for (size_t I = Pos; I <= N; ++I)
    if (Reach[I]) return static_cast<int32_t>(I - Pos);
  return -1;
}

// The person's details replace the folder's person fields.
void TakePerson(const TrAppPerson& Person, TDbDataFolder& Folder) {
  Folder.FirstName = Person.FirstName;
  Folder.MiddleName = Person.MiddleName;
  Folder.LastName = Person.LastName;
  Folder.OrganizationName = Person.OrganizationName;
  Folder.BusinessPhone = Person.BusinessPhone;
  Folder.HomePhone = Person.HomePhone;
  Folder.MobilePhone = Person.MobilePhone;
}

bool HasNames(const TrAppPerson& Person) {
  return !(Person.FirstName + Person.LastName).empty();
}

// The MAPI address book's entry, while a session is logged on.
bool ReadMailUserFromSession(const std::string& EntryId, TrAppPerson& Person) {
  if (!TMdoSession::Exists() || !TMdoSession::Instance().MapiSession()) return false;
  TMdoAddressBook& Book = TMdoAddressBook::Instance();
  if (!Book.GetIsAvailable()) return false;
  std::unique_ptr<TMdoMailUser> User = Book.ReadMailUser(EntryId);
  if (!User) return false;
  Person.FirstName = User->FFirstName;
  Person.MiddleName = User->FMiddleName;
  Person.LastName = User->FLastName;
  Person.OrganizationName = User->FOrganizationName;
  Person.BusinessPhone = User->FBusinessPhone;
  Person.HomePhone = User->FHomePhone;
  Person.MobilePhone = User->FMobilePhone;
  for (const auto& A : User->FAddresses.FAddressList)
    Person.Addresses.emplace_back(A->FNameSpace, A->FAddress);
  return true;
}

}  // namespace

// ---- Checksums ------------------------------------------------------------------------------

std::string TAppAddress::LowerCase(const std::string& sText) {
  // Most addresses are ASCII, and ICU's root rules lower-case a code point below U+0080 alone
  // (A-Z only, whatever its neighbours): the same bytes without the round trip through UTF-16.
  if (std::all_of(sText.begin(), sText.end(),
                  [](char C) { return static_cast<unsigned char>(C) < 0x80; })) {
    std::string Out = sText;
    for (char& C : Out)
      if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Out;
  }
  std::string Out;
  icu::UnicodeString::fromUTF8(sText).toLower(icu::Locale::getRoot()).toUTF8String(Out);
  return Out;
}

uint32_t TAppAddress::Crc32Register(const std::string& sBytes) {
  // zlib presets and inverts at both ends; the stored register is never inverted at the end.
  const uLong Crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(sBytes.data()),
                          static_cast<uInt>(sBytes.size()));
  return ~static_cast<uint32_t>(Crc);
}

uint32_t TAppAddress::Adler32(const std::string& sFirst, const std::string& sSecond) {
  uLong A = adler32(0L, Z_NULL, 0);
  A = adler32(A, reinterpret_cast<const Bytef*>(sFirst.data()), static_cast<uInt>(sFirst.size()));
  A = adler32(A, reinterpret_cast<const Bytef*>(sSecond.data()),
              static_cast<uInt>(sSecond.size()));
  return static_cast<uint32_t>(A);
}

void TAppAddress::SetCalculatedFields(TDbDataAddress& Address) {
  // The row keeps its halves lower-cased, as its checksums are: one address is one text,
  // whatever case a message wrote it in. Each checksum covers the UTF-8 bytes of the
  // Unicode-lower-cased half, so a stored key does not depend on the user's locale or code page.
  Address.Domain = LowerCase(Address.Domain);
  Address.Mailbox = LowerCase(Address.Mailbox);
  Address.DomainCrc = static_cast<int32_t>(Crc32Register(Address.Domain));
  Address.MailboxCrc = static_cast<int32_t>(Crc32Register(Address.Mailbox));
  Address.AddressCrc = static_cast<int32_t>(Adler32(Address.Mailbox, Address.Domain));
}

bool TAppAddress::SameAddressText(const TDbDataAddress& A, const TDbDataAddress& B) {
  return LowerCase(A.Domain) == LowerCase(B.Domain) && LowerCase(A.Mailbox) == LowerCase(B.Mailbox);
}

// ---- Rows -----------------------------------------------------------------------------------

void TAppAddress::Add(TDbTables& Tables, TDbDataAddress& Address) {
  TraceSql(Tables, "TAppAddress.Add ENTERED");
  TDbTable& Table = AddressTable(Tables);
  SetCalculatedFields(Address);
  Address.AddressId = 0;
  Address.HasVData = true;
  Table.Add(Address, dbAddressPrimaryKey);
  if (Table.FAlreadyExists) throw EZuErrorDuplicateAddress(rsZuErrorDuplicateAddress);
  Table.CheckResult();
}

void TAppAddress::Update(TDbTables& Tables, TDbDataAddress& Address, TeDbKeyId eKeyId) {
  TraceSql(Tables, "TAppAddress.Update ENTERED");
  TDbTable& Table = AddressTable(Tables);
  SetCalculatedFields(Address);
  if (Address.HasVData)
    Table.Update(Address, eKeyId);
  else
    Table.UpdateFixed(Address, eKeyId);
  if (Table.FAlreadyExists) throw EZuErrorDuplicateAddress(rsZuErrorDuplicateAddress);
  Table.CheckResult();
}

void TAppAddress::DoUpdate(TDbTables& Tables, TDbDataAddress& Address, TeDbKeyId eKeyId) {
  TraceSql(Tables, "TAppAddress.DoUpdate ENTERED");
  TDbTable& Table = AddressTable(Tables);
  SetCalculatedFields(Address);
  if (Address.HasVData)
    Table.Update(Address, eKeyId);
  else
    Table.UpdateFixed(Address, eKeyId);
  Table.CheckResult();
}

bool TAppAddress::Read2(TDbTables& Tables, TDbDataAddress& Address, TeDbKeyId eKeyId,
                        TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                        TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  TraceSql(Tables, "TAppAddress.Read2; eReadModeSql: " + std::to_string(int(eReadModeSql)));
  TDbTable& Table = AddressTable(Tables);
  Table.Read2(Address, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw ELumError(rsAddressNotFound);
  return false;
}

bool TAppAddress::ReadFixed2(TDbTables& Tables, TDbDataAddress& Address, TeDbKeyId eKeyId,
                             TeDbReadMode eReadMode, TeDbLockMode eLockMode,
                             TeAppHandling eHandling, TeDbReadSql eReadModeSql,
                             TSQLiteTable& SqlTable) {
  TraceSql(Tables, "TAppAddress.ReadFixed2; eReadModeSql: " + std::to_string(int(eReadModeSql)));
  TDbTable& Table = AddressTable(Tables);
  Table.ReadFixed2(Address, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw ELumError(rsAddressNotFound);
  return false;
}

bool TAppAddress::ReadPK(TDbTables& Tables, TDbDataAddress& Address, TeDbLockMode eLockMode,
                         TeAppHandling eHandling) {
  TSQLiteTable Cursor;
  return Read2(Tables, Address, dbAddressPrimaryKey, dbReadEqual, eLockMode, eHandling,
               dbReadSqlPK, Cursor);
}

namespace {

// The checksums of the look-ups that matched no stored row, kept for one thread while an item
// of its batch is filed (TAppAddress::BeginBatchLookups).
class TBatchAddressLookups {
 public:
  bool Active() const { return FActive; }
  void SetActive(bool bActive) { FActive = bActive; }
  void Clear() { FNone.clear(); }
  size_t Count() const { return FNone.size(); }

  bool FoundNone(const TDbDataAddress& Address) {
    if (!FActive || FNone.empty()) return false;
    if (FWrites != TBtrTableAddress::WriteCount()) {
      FNone.clear();
      return false;
    }
    return FNone.count(KeyOf(Address)) != 0;
  }
  // WritesBefore: the write count read before the look-up's read, so a write that began
  // meanwhile keeps nothing.
  void KeepNone(const TDbDataAddress& Address, uint64_t WritesBefore) {
    if (!FActive || WritesBefore != TBtrTableAddress::WriteCount()) return;
    if (FNone.empty()) FWrites = WritesBefore;
    if (FWrites != WritesBefore) {
      FNone.clear();
      FWrites = WritesBefore;
    }
    FNone.insert(KeyOf(Address));
  }

 private:
  struct TKey {
    int32_t DomainCrc, MailboxCrc, AddressCrc;
    bool operator==(const TKey&) const = default;
  };
  struct THash {
    size_t operator()(const TKey& K) const {
      uint64_t H = uint32_t(K.DomainCrc);
      H = H * 0x9E3779B97F4A7C15ULL ^ uint32_t(K.MailboxCrc);
      H = H * 0x9E3779B97F4A7C15ULL ^ uint32_t(K.AddressCrc);
      return size_t(H ^ (H >> 29));
    }
  };
  static TKey KeyOf(const TDbDataAddress& A) { return {A.DomainCrc, A.MailboxCrc, A.AddressCrc}; }

  bool FActive = false;
  uint64_t FWrites = 0;
  std::unordered_set<TKey, THash> FNone;
};

thread_local TBatchAddressLookups tBatchAddressLookups;

}  // namespace

void TAppAddress::BeginBatchLookups() { tBatchAddressLookups.SetActive(true); }
void TAppAddress::EndBatchLookups() { tBatchAddressLookups.SetActive(false); }
void TAppAddress::ForgetBatchLookups() { tBatchAddressLookups.Clear(); }
size_t TAppAddress::KeptBatchLookups() { return tBatchAddressLookups.Count(); }

bool TAppAddress::FindAllByAddress2(TDbTables& Tables, TDbDataAddress& Address,
                                    std::vector<std::unique_ptr<TDbDataAddress>>& DataList) {
  TraceSql(Tables, "TAppAddress.FindAllByAddress2 ENTERED");
  auto& Table = dynamic_cast<TBtrTableAddress&>(AddressTable(Tables));
  SetCalculatedFields(Address);
  // With the table's SQL trace on, every look-up reads, so the log shows each one.
  if (!Table.FIsSqlLogging && tBatchAddressLookups.FoundNone(Address)) return !DataList.empty();
  const uint64_t iWritesBefore = TBtrTableAddress::WriteCount();
  std::vector<std::unique_ptr<TDbDataAddress>> Candidates;
  Table.FindAllStoredByAddress(Address, Candidates);
  if (Candidates.empty()) tBatchAddressLookups.KeepNone(Address, iWritesBefore);
  // Equal checksums are only a hint: the stored texts decide.
  for (auto& Candidate : Candidates) {
    if (!SameAddressText(*Candidate, Address)) continue;
    DataList.push_back(std::move(Candidate));
  }
  return !DataList.empty();
}

// ---- Patterns -------------------------------------------------------------------------------

int32_t TAppAddress::CharCount(const std::string& sText) {
  return static_cast<int32_t>(CodePoints(sText).size());
}

int32_t TAppAddress::WildcardScan(const std::string& sText, const std::string& sPattern,
                                  int32_t& iStart) {
  const bool bIgnoreCase = iStart < 0;
  std::u32string Text = CodePoints(sText);
  std::u32string Pattern = CodePoints(sPattern);
  if (bIgnoreCase) {
    for (char32_t& C : Text) C = static_cast<char32_t>(u_foldCase(UChar32(C), U_FOLD_CASE_DEFAULT));
    for (char32_t& C : Pattern)
      if (C != U'*' && C != U'?') C = static_cast<char32_t>(u_foldCase(UChar32(C), U_FOLD_CASE_DEFAULT));
  }
  const size_t From = static_cast<size_t>(std::max<int32_t>(std::abs(iStart), 1) - 1);
  for (size_t Pos = From; Pos <= Text.size(); ++Pos) {
    const int32_t Length = MatchAt(Text, Pos, Pattern);
    if (Length > 0) {
      iStart = static_cast<int32_t>(Pos) + 1;
      return Length;
    }
  }
  return 0;
}

TeAppAddressMatch TAppAddress::MatchesPattern(const std::string& sAddress, const std::string& sName,
                                              const std::string& sAddressPatternString,
                                              const std::string& sNamePatternString) {
  auto EndsWithStar = [](const std::string& S) { return !S.empty() && S.back() == '*'; };
  // A pattern of stars alone ("*", or the name part of "*@example.org") stands for any text.
  // The scan takes the shortest match, which for it is the empty one and counts as none, so it
  // is answered here: it covers the whole text, an empty one too.
  auto OnlyStars = [](const std::string& S) {
    return !S.empty() && S.find_first_not_of('*') == std::string::npos;
  };
  const bool bAnyAddress = OnlyStars(sAddressPatternString);
  int32_t iStart = 1;
  const int32_t Length = bAnyAddress ? CharCount(sAddress)
                                     : WildcardScan(sAddress, sAddressPatternString, iStart);
  if (Length <= 0 && !bAnyAddress) return appAddressNoMatch;
  if (sNamePatternString.empty()) {
    if (Length == CharCount(sAddress) || (iStart == 1 && EndsWithStar(sAddressPatternString)))
      return appAddressFullMatch;
    return appAddressPartialMatch;
  }
  // The address only served as the gate: the display name decides.
  if (OnlyStars(sNamePatternString)) return appAddressFullMatch;
  int32_t iNameStart = -1;
  const int32_t NameLength = WildcardScan(sName, sNamePatternString, iNameStart);
  if (NameLength <= 0) return appAddressNoMatch;
  if (NameLength == CharCount(sName) || (iNameStart == 1 && EndsWithStar(sNamePatternString)))
    return appAddressFullMatch;
  return appAddressPartialMatch;
}

// ---- Correspondent folders --------------------------------------------------------------

void TAppAddress::SetContactReader(TfReadContact Reader) {
  std::lock_guard<std::mutex> Guard(GReaderLock);
  GContactReader = std::move(Reader);
}

void TAppAddress::SetMailUserReader(TfReadMailUser Reader) {
  std::lock_guard<std::mutex> Guard(GReaderLock);
  GMailUserReader = std::move(Reader);
}

void TAppAddress::AddAutocreateFolder2(TDbTables& Tables, TDbDataAddress& Address,
                                       const TMdoAddress& MdoAddress,
                                       const TDbDataSummary& Summary) {
  TraceSql(Tables, "TAppAddress.AddAutocreateFolder2 ENTERED");
  TDbTable& Table = AddressTable(Tables);

  // 1. Nothing to do when the address is in the target folder already. Without a target, a
  // row of the same tree was made by an earlier occurrence of the address (To and Cc, with and
  // without a name): the address takes that row and its folder, not a second one.
  {
    std::vector<std::unique_ptr<TDbDataAddress>> Existing;
    FindAllByAddress2(Tables, Address, Existing);
    auto SameTree = [](TeZuFolderType A, TeZuFolderType B) {
      return (teZuCorrespFolders.Contains(A) && teZuCorrespFolders.Contains(B)) ||
             (teZuBulkFolders.Contains(A) && teZuBulkFolders.Contains(B));
    };
    for (const auto& Row : Existing) {
      if (Address.FolderId != 0 && Row->FolderId == Address.FolderId) return;
      if (Address.FolderId == 0 && Row->AddressPattern == zuNoAddressPattern &&
          SameTree(Row->FolderType, Address.FolderType)) {
        Address.Assign(*Row);
        Address.HasVData = Row->HasVData;
        return;
      }
    }
  }

  bool bHavePerson = false;
  TrAppPerson Person;
  if (Address.FolderId != 0) {
    // 2. A known target must be a name folder.
    TDbDataFolder Target;
    Target.FolderId = Address.FolderId;
    TAppFolder::ReadFixedPK(Tables, Target, dbLockWait, appException);
    if (!teZuNameFolders.Contains(Target.FolderType)) throw ELumException(rsSoftwareError);
  } else {
    // 3. A new folder named after the display name, unless a name folder of that name exists.
    TDbDataFolder Folder;
    TLumNameTransform Names;
    Names.Transform(MdoAddress.FName, Address.GetAddress());
    Folder.FirstName = Names.FFirst;
    Folder.MiddleName = Names.FMiddle;
    Folder.LastName = Names.FLast;
    Folder.OrganizationName = Names.FOrganization;
    Folder.SummarySortColumn = zuscDateTime;
    Folder.SummarySortDirection = zuSortDescending;
    Folder.FolderType = Address.FolderType;
    Folder.IsPending = Address.IsPending;
    Folder.HasVData = true;
    const int32_t iExisting = TAppFolder::FindNameFolderByFolderName(Tables, Folder);
    if (iExisting != 0) {
      Address.FolderId = iExisting;
    } else {
      // 4. The person behind the address: the newest catalogued contact, else the address
      // book's entry. A failure to read either leaves the folder to the display name.
      bool bContactRead = false;
      bool bNamedMailUser = false;
      uint32_t iStoreId = 0;
      std::string sEntryId;
      const bool bHaveContact = TAppItemAddress::LookupMruItem(
          Tables, Address.GetAddress(), TteMdoItemType{mdoItemContact}, iStoreId, sEntryId);
      TDbDataSummary Own;
      Own.MessageId = Summary.MessageId;
      TAppMessage::ReadSummaryPK(Tables, Own, dbLockWait, appException);
      TfReadContact ReadContact;
      TfReadMailUser ReadMailUser;
      {
        std::lock_guard<std::mutex> Guard(GReaderLock);
        ReadContact = GContactReader;
        ReadMailUser = GMailUserReader;
      }
      if (bHaveContact && ReadContact) {
        try {
          TrAppPerson Contact;
          if (ReadContact(iStoreId, sEntryId, Contact)) {
            bContactRead = true;
            if (Contact.ContactType == mdoContactPerson && HasNames(Contact)) {
              Person = std::move(Contact);
              bHavePerson = true;
              TakePerson(Person, Folder);
            }
          }
        } catch (const std::exception&) {
          bContactRead = false;  // no contact
        }
      }
      if (!bContactRead && !MdoAddress.FEntryIdString.empty() &&
          !TMdoUtils::IsOneOffEntryId(MdoAddress.FEntryId)) {
        try {
          TrAppPerson User;
          const bool bRead = ReadMailUser ? ReadMailUser(MdoAddress.FEntryIdString, User)
                                          : ReadMailUserFromSession(MdoAddress.FEntryIdString, User);
          if (bRead && HasNames(User)) {
            Person = std::move(User);
            bHavePerson = true;
            bNamedMailUser = true;
            TakePerson(Person, Folder);
          }
        } catch (const std::exception&) {
          // no mail user
        }
      }

      // 5. Placement under New or Current.
      Folder.OldestDateTime = TAppFolder::GetOldestDateTime(Folder, Own);
      TSrvSystemFolderCacheEntry NewEntry;
      const bool bHaveNewEntry =
          Tables.SystemFolderCache &&
          Tables.SystemFolderCache->GetRelatedNewEntry(Folder.FolderType, NewEntry);
      const bool bOld = bHaveNewEntry && NewEntry.AutoCleanup == zuAutoPromoteNewToCurrent &&
                        Folder.OldestDateTime < UTCNow() - NewEntry.AutoCleanupDays;
      const bool bCurrent = bOld || bContactRead || bNamedMailUser;
      if (teZuCorrespFolders.Contains(Folder.FolderType))
        Folder.ParentFolderId = bCurrent ? zuCorrespCurrentSystemFolder : zuCorrespNewSystemFolder;
      else if (teZuBulkFolders.Contains(Folder.FolderType))
        Folder.ParentFolderId = bCurrent ? zuBulkCurrentSystemFolder : zuBulkNewSystemFolder;
      else
        throw ELumException(rsSoftwareError);

      // 6. The folder itself.
      TAppFolder::Add(Tables, Folder, appDuplicatesAllowed, TteZuFolderType{Folder.FolderType});
      Address.FolderId = Folder.FolderId;
    }
  }

  // 7. The row, added directly: a duplicate is the table's error.
  Address.AddressId = 0;
  Address.HasVData = true;
  SetCalculatedFields(Address);
  Table.Add(Address, dbAddressPrimaryKey);
  Table.CheckResult();

  // 8. The person's other addresses join the folder, unless they are in the catalog already.
  if (!bHavePerson) return;
  const std::string sThisAddress = LowerCase(Address.GetAddress());
  for (const auto& [sNameSpace, sText] : Person.Addresses) {
    if (sNameSpace == "X400") continue;
    if (LowerCase(sText) == sThisAddress) continue;
    TDbDataAddress Other;
    Other.SetAddress(sNameSpace, sText);
    std::vector<std::unique_ptr<TDbDataAddress>> Known;
    if (FindAllByAddress2(Tables, Other, Known)) continue;
    Other.FolderId = Address.FolderId;
    Other.FolderType = Address.FolderType;
    Other.IsPending = Address.IsPending;
    Other.AddressRule = Address.AddressRule;
    Other.AddressPattern = zuNoAddressPattern;
    Other.AddressId = 0;
    Other.HasVData = true;
    Table.Add(Other, dbAddressPrimaryKey);
    Table.CheckResult();
  }
}

namespace {

// Rewrites every row of the folder that Change alters.
template <typename TfChange>
void UpdateFolderRows(TDbTables& Tables, int32_t iFolderId, TfChange Change) {
  TDbTable& Table = AddressTable(Tables);
  std::vector<TDbDataAddress> Rows;
  TDbDataAddress Row;
  Row.FolderId = iFolderId;
  Row.AddressId = 0;
  TSQLiteTable Cursor;
  Table.Read2(Row, dbAddressFolderKey, dbReadGreater, dbLockWait, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound() && Row.FolderId == iFolderId) {
    Rows.push_back(Row);
    Rows.back().HasVData = Row.HasVData;
    Table.Read2(Row, dbAddressFolderKey, dbReadNext, dbLockWait, dbReadSqlNext, Cursor);
  }
  for (TDbDataAddress& R : Rows) {
    if (!Change(R)) continue;
    TAppAddress::DoUpdate(Tables, R, dbAddressFolderKey);
    // The server's pattern cache files mail by its own copy of the row: it takes the new one.
    if (R.AddressPattern != zuNoAddressPattern && Tables.PatternCache) {
      Tables.PatternCache->Delete(R);
      Tables.PatternCache->Add(R);
    }
  }
}

}  // namespace

void TAppAddress::UpdateIsPending(TDbTables& Tables, int32_t iFolderId, bool bIsPending) {
  TraceSql(Tables, "TAppAddress.UpdateIsPending ENTERED");
  UpdateFolderRows(Tables, iFolderId, [&](TDbDataAddress& R) {
    if (R.IsPending == bIsPending) return false;
    R.IsPending = bIsPending;
    return true;
  });
}

void TAppAddress::UpdateFolderType(TDbTables& Tables, int32_t iFolderId,
                                   TeZuFolderType eFolderType) {
  TraceSql(Tables, "TAppAddress.UpdateFolderType ENTERED");
  UpdateFolderRows(Tables, iFolderId, [&](TDbDataAddress& R) {
    if (R.FolderType == eFolderType) return false;
    R.FolderType = eFolderType;
    return true;
  });
}
