/*
 * Keeps per-catalog settings and per-profile recent lists in the current user's registry. A
 * catalog call checks the name, then locks the entry for its value, aims it at the catalog's key
 * and reads or writes; the lock spans these steps because one entry object serves all catalogs.
 * Recent lists are stored as comma text: they are read straight from the store, changed as string
 * vectors and written back whole. The entries share the store that the registry object owns, and
 * names are matched by the user's locale with case ignored.
 */
#include "Zu/ZuCatalogRegistry.h"

#include <algorithm>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Platform/PlatError.h"
#include "Platform/PlatRegistry.h"
#include "Zu/ZuConfiguration.h"

namespace {

constexpr char C_CatalogsKey[] = C_ZuRegistryKey "\\Catalogs";
constexpr char C_MruCatalogsKey[] = C_ZuRegistryKey "\\MruCatalogs";
constexpr char C_ViewStateKey[] = "ViewState";
constexpr char rsZuInvalidCatalogName[] =
    "The catalog name \"%0:s\" is not valid: a catalog name may not be empty or contain \"\\\".";

// Joins without checking, so callers run CheckCatalogName first. The name "Work" gives the key
// "Work" directly below C_CatalogsKey.
std::string CatalogKey(const std::string& Name) { return std::string(C_CatalogsKey) + "\\" + Name; }

// The new entry points at the Catalogs key itself. Each use has to set the sub-key before it reads
// or writes, or it would address that parent key.
std::unique_ptr<TLumRegIniEntry> MakeEntry(const char* Name, int32_t ValueType,
                                           const TLumRegIniValue& Default, TStRegIni* Store) {
  return std::make_unique<TLumRegIniEntry>(C_CatalogsKey, Name, ValueType, Default, Store);
}

// Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, so callers compare with these names and
// not with the sign of the result.
int CompareNoCase(const std::string& A, const std::string& B) {
  const std::u16string WA = Utf8ToUtf16(A);
  const std::u16string WB = Utf8ToUtf16(B);
  const int R = StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, WA.data(),
                            static_cast<int>(WA.size()), WB.data(), static_cast<int>(WB.size()));
  // Zero is none of the three results and means that the locale comparison failed. The fallback
  // orders by UTF-8 bytes, where case counts: "Work" and "work" then differ.
  if (R == 0) return A.compare(B) < 0 ? CSTR_LESS_THAN : (A == B ? CSTR_EQUAL : CSTR_GREATER_THAN);
  return R;
}

// Delphi's comma text treats every byte up to the blank as a separator.
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' ' && C != '\0'; }

// Guards the creation and release of GInstance, not the work done through it; the entries have
// locks of their own for that.
std::mutex GInstanceLock;
std::unique_ptr<TZuCatalogRegistry> GInstance;

}  // namespace

// ---- Comma text ---------------------------------------------------------------------------

std::string ZuStringsToCommaText(const std::vector<std::string>& List) {
  // Without the quotes, a list with one empty item would give the same text as an empty list and
  // be read back as no items. Longer lists need no such case, as their commas show the empty
  // items: {"a", ""} gives a followed by a comma.
  if (List.size() == 1 && List[0].empty()) return "\"\"";
  std::string Result;
  for (size_t I = 0; I < List.size(); ++I) {
    const std::string& S = List[I];
    if (I > 0) Result += ',';
    // These are the characters that would end or split an unquoted item on reading. The cast
    // matters where char is signed: bytes of UTF-8 sequences would be negative there and count as
    // blanks.
    const bool NeedsQuotes = std::any_of(S.begin(), S.end(), [](char C) {
      return static_cast<unsigned char>(C) <= ' ' || C == '"' || C == ',';
    });
    if (!NeedsQuotes) {
      Result += S;
      continue;
    }
    Result += '"';
    for (char C : S) {
      // An inner quote is written twice, so the item a"b becomes "a""b" and the reader can tell it
      // from the closing quote.
      if (C == '"') Result += '"';
      Result += C;
    }
    Result += '"';
  }
  return Result;
}

// Reads one item per round, then skips blanks and at most one comma. The text Home, "Old Mail"
// Work gives three items, since a blank separates as well as a comma. Two commas in a row give an
// empty item between them.
std::vector<std::string> ZuCommaTextToStrings(const std::string& Text) {
  std::vector<std::string> List;
  size_t P = 0;
  const size_t N = Text.size();
  auto SkipBlanks = [&] {
    while (P < N && IsBlank(Text[P])) ++P;
  };
  SkipBlanks();
  while (P < N) {
    std::string S;
    if (Text[P] == '"') {
      ++P;
      // Collects up to the closing quote, blanks and commas included. If the text ends before a
      // closing quote, what was collected so far becomes the item.
      while (P < N) {
        if (Text[P] == '"') {
          // A doubled quote stands for one quote character and does not end the item; both are
          // consumed together.
          if (P + 1 < N && Text[P + 1] == '"') {
            S += '"';
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        S += Text[P++];
      }
    } else {
      const size_t Start = P;
      while (P < N && static_cast<unsigned char>(Text[P]) > ' ' && Text[P] != ',') ++P;
      S.assign(Text, Start, P - Start);
    }
    List.push_back(std::move(S));
    SkipBlanks();
    if (P < N && Text[P] == ',') {
      if (P + 1 == N) List.emplace_back();  // a trailing comma ends with an empty item
      ++P;
      SkipBlanks();
    }
  }
  return List;
}

bool ZuSameTextNoCase(const std::string& A, const std::string& B) {
  return CompareNoCase(A, B) == CSTR_EQUAL;
}

// ---- TZuCatalogRegistry ---------------------------------------------------------------------

TZuCatalogRegistry::TZuCatalogRegistry()
    : FCurrentUser(std::make_unique<TStRegIni>(TStRegIni::RICUser, false)) {
  // The entries are given this raw pointer. FCurrentUser is declared before them, so it is built
  // first and destroyed last; keep that order when adding members.
  TStRegIni* Store = FCurrentUser.get();
  const TLumRegIniValue NoText = TLumRegIniValue::String("");
  const TLumRegIniValue NoDate = TLumRegIniValue::DateTime(0.0);
  FCatalogPath = MakeEntry("Path", varString, NoText, Store);
  FCatalogPathBackup = MakeEntry("PathBackup", varString, NoText, Store);
  FCatalogProfiles = MakeEntry("Profiles", varString, NoText, Store);
  FCatalogQuickFile = MakeEntry("QuickFile", varString, NoText, Store);
  FCatalogSnoozedItemsFile = MakeEntry("SnoozedItemsFile", varString, NoText, Store);
  FCatalogLastIndexTime = MakeEntry("LastIndexTime", varDate, NoDate, Store);
  FCatalogLastSyncUtcTime = MakeEntry("LastSyncUtcTime", varDate, NoDate, Store);
  FCatalogLastFolderOrganizeTime = MakeEntry("LastFolderOrganizeTime", varDate, NoDate, Store);
  FCatalogWordCount = MakeEntry("WordCount", varInteger, TLumRegIniValue::Integer(0), Store);
  FCatalogLastCleanupTime = MakeEntry("LastCleanupTime", varDate, NoDate, Store);
  FCatalogLastCleanupWord = MakeEntry("LastCleanupWord", varString, NoText, Store);
  // Has no value name yet: the view-state methods set it to the view before each use, as
  // RememberCatalogOpen does with the profile for FMruCatalogs.
  FCatalogViewState = MakeEntry("", varString, NoText, Store);
  FMruCatalogs =
      std::make_unique<TLumRegIniEntry>(C_MruCatalogsKey, "", varString, NoText, Store);
}

TZuCatalogRegistry::~TZuCatalogRegistry() = default;

// Created on first use. The reference is valid until FreeInstance; a call after that creates a new
// object, so callers should not keep the reference across it.
TZuCatalogRegistry& TZuCatalogRegistry::Instance() {
  std::lock_guard<std::mutex> G(GInstanceLock);
  if (!GInstance) GInstance = std::make_unique<TZuCatalogRegistry>();
  return *GInstance;
}

void TZuCatalogRegistry::FreeInstance() {
  std::lock_guard<std::mutex> G(GInstanceLock);
  GInstance.reset();
}

void TZuCatalogRegistry::CheckCatalogName(const std::string& Name) {
  // The platform's key-name check decides; its exception is turned into ELumError so that callers
  // see one error type with a message about catalogs.
  try {
    TPlatRegistry::CheckKeyName(Name);
  } catch (const EPlatError&) {
    throw ELumError(Format(rsZuInvalidCatalogName, {Name}));
  }
}

// The lock covers aiming, reading and fetching the text. Released earlier, another thread could
// aim the same entry at a different catalog and this call would return that catalog's value. The
// name must already be checked, as only the finished sub-key arrives here.
std::string TZuCatalogRegistry::ReadText(TLumRegIniEntry& Entry, const std::string& SubKey) {
  auto Guard = Entry.Lock();
  Entry.SetSubKey(SubKey);
  Entry.Read();
  return Entry.AsString();
}

void TZuCatalogRegistry::WriteText(TLumRegIniEntry& Entry, const std::string& SubKey,
                                   const std::string& Value) {
  auto Guard = Entry.Lock();
  Entry.SetSubKey(SubKey);
  Entry.SetAsString(Value);
  Entry.Write();
}

// Unlike ReadText, this takes the catalog's name and checks it itself, so the date getters simply
// forward to it. WriteDate does the same for the setters.
double TZuCatalogRegistry::ReadDate(TLumRegIniEntry& Entry, const std::string& Name) {
  CheckCatalogName(Name);
  auto Guard = Entry.Lock();
  Entry.SetSubKey(CatalogKey(Name));
  Entry.Read();
  return Entry.AsDateTime();
}

void TZuCatalogRegistry::WriteDate(TLumRegIniEntry& Entry, const std::string& Name, double Value) {
  CheckCatalogName(Name);
  auto Guard = Entry.Lock();
  Entry.SetSubKey(CatalogKey(Name));
  Entry.SetAsDateTime(Value);
  Entry.Write();
}

void TZuCatalogRegistry::GetCatalogNames(std::vector<std::string>& List) {
  List = FCurrentUser->GetSubKeys(C_CatalogsKey);
}

// Writes just the Path value. Registering a name again therefore replaces its folder and leaves
// the catalog's other values as they are.
void TZuCatalogRegistry::RegisterCatalog(const std::string& Name, const std::string& Folder) {
  CheckCatalogName(Name);
  WriteText(*FCatalogPath, CatalogKey(Name), Folder);
}

void TZuCatalogRegistry::RegisterCatalogBackup(const std::string& Name,
                                               const std::string& BackupFolder) {
  CheckCatalogName(Name);
  WriteText(*FCatalogPathBackup, CatalogKey(Name), BackupFolder);
}

std::string TZuCatalogRegistry::GetCatalogPath(const std::string& Name) {
  CheckCatalogName(Name);
  return ReadText(*FCatalogPath, CatalogKey(Name));
}

std::string TZuCatalogRegistry::GetCatalogPathBackup(const std::string& Name) {
  CheckCatalogName(Name);
  return ReadText(*FCatalogPathBackup, CatalogKey(Name));
}

std::string TZuCatalogRegistry::GetCatalogQuickFileSettings(const std::string& Name) {
  CheckCatalogName(Name);
  return ReadText(*FCatalogQuickFile, CatalogKey(Name));
}

std::string TZuCatalogRegistry::GetCatalogDoLaterFileSettings(const std::string& Name) {
  CheckCatalogName(Name);
  return ReadText(*FCatalogSnoozedItemsFile, CatalogKey(Name));
}

double TZuCatalogRegistry::GetCatalogLastIndexTime(const std::string& Name) {
  return ReadDate(*FCatalogLastIndexTime, Name);
}

double TZuCatalogRegistry::GetCatalogLastSyncUtcTime(const std::string& Name) {
  return ReadDate(*FCatalogLastSyncUtcTime, Name);
}

double TZuCatalogRegistry::GetCatalogLastFolderOrganizeTime(const std::string& Name) {
  return ReadDate(*FCatalogLastFolderOrganizeTime, Name);
}

void TZuCatalogRegistry::GetCatalogProfiles(const std::string& Name,
                                            std::vector<std::string>& List) {
  CheckCatalogName(Name);
  // An empty stored text gives an empty list.
  List = ZuCommaTextToStrings(ReadText(*FCatalogProfiles, CatalogKey(Name)));
}

void TZuCatalogRegistry::SetCatalogLastIndexTime(const std::string& Name, double Value) {
  WriteDate(*FCatalogLastIndexTime, Name, Value);
}

void TZuCatalogRegistry::SetCatalogLastSyncUtcTime(const std::string& Name, double Value) {
  WriteDate(*FCatalogLastSyncUtcTime, Name, Value);
}

void TZuCatalogRegistry::SetCatalogLastFolderOrganizeTime(const std::string& Name, double Value) {
  WriteDate(*FCatalogLastFolderOrganizeTime, Name, Value);
}

void TZuCatalogRegistry::SetCatalogWordCount(const std::string& Name, int32_t Value) {
  CheckCatalogName(Name);
  TLumRegIniEntry& Entry = *FCatalogWordCount;
  auto Guard = Entry.Lock();
  Entry.SetSubKey(CatalogKey(Name));
  Entry.SetAsInteger(Value);
  Entry.Write();
}

void TZuCatalogRegistry::SetCatalogQuickFileSettings(const std::string& Name,
                                                     const std::string& Value) {
  CheckCatalogName(Name);
  WriteText(*FCatalogQuickFile, CatalogKey(Name), Value);
}

void TZuCatalogRegistry::SetCatalogDoLaterFileSettings(const std::string& Name,
                                                       const std::string& Value) {
  CheckCatalogName(Name);
  WriteText(*FCatalogSnoozedItemsFile, CatalogKey(Name), Value);
}

void TZuCatalogRegistry::SetCatalogProfiles(const std::string& Name,
                                            const std::vector<std::string>& List) {
  CheckCatalogName(Name);
  WriteText(*FCatalogProfiles, CatalogKey(Name), ZuStringsToCommaText(List));
}

std::string TZuCatalogRegistry::GetCatalogViewState(const std::string& Name,
                                                    const std::string& View) {
  CheckCatalogName(Name);
  TLumRegIniEntry& Entry = *FCatalogViewState;
  // The value name and the sub-key together select the view's value, so the lock is taken before
  // SetName and held through the read. ReadText locks the same entry again on this thread, which
  // means the lock has to allow nested locking. SetCatalogViewState follows the same pattern.
  auto Guard = Entry.Lock();
  Entry.SetName(View);
  return ReadText(Entry, CatalogKey(Name) + "\\" + C_ViewStateKey);
}

void TZuCatalogRegistry::SetCatalogViewState(const std::string& Name, const std::string& View,
                                             const std::string& Value) {
  CheckCatalogName(Name);
  TLumRegIniEntry& Entry = *FCatalogViewState;
  auto Guard = Entry.Lock();
  Entry.SetName(View);
  WriteText(Entry, CatalogKey(Name) + "\\" + C_ViewStateKey, Value);
}

// The key goes first: if deleting it raises, the recent lists are still untouched. A failure in
// the loop can leave later profiles' lists with the name in them.
void TZuCatalogRegistry::RemoveCatalog(const std::string& Name) {
  CheckCatalogName(Name);
  FCurrentUser->DeleteKey(CatalogKey(Name), true);

  for (const std::string& Profile : FCurrentUser->GetValues(C_MruCatalogsKey)) {
    std::vector<std::string> List =
        ZuCommaTextToStrings(FCurrentUser->ReadString(C_MruCatalogsKey, Profile, ""));
    // Takes out each match and not just the first, so repeated entries or other spellings of the
    // name go too.
    const auto NewEnd = std::remove_if(List.begin(), List.end(), [&](const std::string& Item) {
      return ZuSameTextNoCase(Item, Name);
    });
    if (NewEnd == List.end()) continue;
    List.erase(NewEnd, List.end());
    FCurrentUser->WriteString(C_MruCatalogsKey, Profile, ZuStringsToCommaText(List));
  }
  // The loop wrote through the store and bypassed this entry, so the entry is cleared rather than
  // left with a list from before the removal.
  FMruCatalogs->Clear();
}

std::vector<std::string> TZuCatalogRegistry::ReadMruList(const std::string& Profile) {
  return ZuCommaTextToStrings(FCurrentUser->ReadString(C_MruCatalogsKey, Profile, ""));
}

void TZuCatalogRegistry::GetCatalogMruList(const std::string& Profile,
                                           std::vector<std::string>& List) {
  List.clear();
  if (!FCurrentUser->KeyExists(C_MruCatalogsKey)) return;
  // A single profile's list is returned as stored, neither sorted nor checked for duplicates.
  if (!Profile.empty()) {
    List = ReadMruList(Profile);
    return;
  }
  // Merges the lists and keeps the first spelling met. With {Work, Home} and then {home, Archive},
  // the merged list is Work, Home, Archive, and the sort below makes it Archive, Home, Work.
  for (const std::string& Name : FCurrentUser->GetValues(C_MruCatalogsKey))
    for (std::string& Item : ReadMruList(Name))
      if (std::none_of(List.begin(), List.end(),
                       [&](const std::string& Have) { return ZuSameTextNoCase(Have, Item); }))
        List.push_back(std::move(Item));
  std::stable_sort(List.begin(), List.end(), [](const std::string& A, const std::string& B) {
    return CompareNoCase(A, B) == CSTR_LESS_THAN;
  });
}

// With an empty profile the list is sorted by name, so the result is the alphabetically first
// catalog of all profiles and not the latest one opened.
std::string TZuCatalogRegistry::GetMruCatalogName(const std::string& Profile) {
  std::vector<std::string> List;
  GetCatalogMruList(Profile, List);
  return List.empty() ? std::string() : List.front();
}

void TZuCatalogRegistry::RememberCatalogOpen(const std::string& Name, const std::string& Profile) {
  CheckCatalogName(Name);
  std::vector<std::string> List = ReadMruList(Profile);
  const auto Found = std::find_if(List.begin(), List.end(), [&](const std::string& Item) {
    return ZuSameTextNoCase(Item, Name);
  });
  // Erasing before inserting keeps the name from appearing twice, and the spelling passed in
  // replaces the stored one: opening "work" turns {Home, Work} into {work, Home}. The list has no
  // length limit here.
  if (Found != List.end()) List.erase(Found);
  List.insert(List.begin(), Name);

  // One entry serves every profile: it is written unconditionally, because a change-only
  // write compares with the text last written for whichever profile came before.
  TLumRegIniEntry& Entry = *FMruCatalogs;
  // Held from SetName to the end of the write, so that another thread cannot switch the entry to
  // its own profile in between and receive this list.
  auto Guard = Entry.Lock();
  Entry.SetName(Profile);
  WriteText(Entry, C_MruCatalogsKey, ZuStringsToCommaText(List));
}
