#include "Lum/LumUnicode.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Lum/LumUtf.h"

namespace {

const UChar* AsUChar(const char16_t* S) { return reinterpret_cast<const UChar*>(S); }
UChar* AsUChar(char16_t* S) { return reinterpret_cast<UChar*>(S); }

int Fail(int Error) {
  errno = Error;
  return 0;
}

// The user's default locale for ICU. The C/POSIX locale (en_US_POSIX) has a collation that
// orders ASCII by code and tells capitals from small letters at the first level, so a
// comparison "ignoring case" would not ignore case: it is taken as the root locale instead.
std::string UserLocale() {
  const char* Default = uloc_getDefault();
  char Variant[32] = {};
  UErrorCode Status = U_ZERO_ERROR;
  uloc_getVariant(Default, Variant, sizeof Variant, &Status);
  if (U_SUCCESS(Status) && std::strcmp(Variant, "POSIX") == 0) return "";
  return Default;
}

bool IsFarEastLocale() {
  char Language[16] = {};
  UErrorCode Status = U_ZERO_ERROR;
  uloc_getLanguage(uloc_getDefault(), Language, sizeof Language, &Status);
  return U_SUCCESS(Status) &&
         (std::strcmp(Language, "ja") == 0 || std::strcmp(Language, "zh") == 0 ||
          std::strcmp(Language, "ko") == 0);
}

// The ICU locale of an LCID; nullopt when ICU knows no locale for it.
std::optional<std::string> LocaleOfLcid(uint32_t Locale) {
  switch (Locale) {
    case LOCALE_NEUTRAL:
    case LOCALE_USER_DEFAULT:
    case LOCALE_SYSTEM_DEFAULT:
      return UserLocale();
    case LOCALE_INVARIANT:
      return std::string();
    default:
      break;
  }
  char Name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode Status = U_ZERO_ERROR;
  int32_t Len = uloc_getLocaleForLCID(Locale, Name, sizeof Name, &Status);
  if (U_FAILURE(Status) || Len <= 0) return std::nullopt;
  return std::string(Name, Len);
}

constexpr uint32_t KnownCompareFlags =
    NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS | SORT_DIGITSASNUMBERS |
    LINGUISTIC_IGNORECASE | LINGUISTIC_IGNOREDIACRITIC | SORT_STRINGSORT | NORM_IGNOREKANATYPE |
    NORM_IGNOREWIDTH | NORM_LINGUISTIC_CASING;

// Opening a collator costs far more than a comparison, and sorting a list compares often, so
// each thread keeps the collators it has opened (a collator is not shared between threads).
class TCollatorCache {
 public:
  ~TCollatorCache() {
    for (Entry& E : FEntries) ucol_close(E.Collator);
  }

  // The collator for the locale and flags; null when ICU cannot open one.
  UCollator* Get(const std::string& Locale, uint32_t Flags) {
    for (Entry& E : FEntries)
      if (E.Flags == Flags && E.Locale == Locale) return E.Collator;
    UErrorCode Status = U_ZERO_ERROR;
    UCollator* Collator = ucol_open(Locale.c_str(), &Status);
    if (U_FAILURE(Status)) return nullptr;
    const bool IgnoreCase = Flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE);
    const bool IgnoreAccents = Flags & (NORM_IGNORENONSPACE | LINGUISTIC_IGNOREDIACRITIC);
    const bool IgnoreKanaOrWidth = Flags & (NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH);
    UColAttributeValue Strength = UCOL_TERTIARY;
    if (IgnoreAccents)
      Strength = UCOL_PRIMARY;
    else if (IgnoreCase || IgnoreKanaOrWidth)
      Strength = UCOL_SECONDARY;
    ucol_setStrength(Collator, Strength);
    // Below the third level case would be lost with the rest: keep it where only accents,
    // kana type or width are to be ignored.
    if (!IgnoreCase && Strength != UCOL_TERTIARY)
      ucol_setAttribute(Collator, UCOL_CASE_LEVEL, UCOL_ON, &Status);
    if (Flags & NORM_IGNORESYMBOLS)
      ucol_setAttribute(Collator, UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &Status);
    if (Flags & SORT_DIGITSASNUMBERS)
      ucol_setAttribute(Collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &Status);
    if (U_FAILURE(Status)) {
      ucol_close(Collator);
      return nullptr;
    }
    FEntries.push_back({Locale, Flags, Collator});
    return Collator;
  }

 private:
  struct Entry {
    std::string Locale;
    uint32_t Flags;
    UCollator* Collator;
  };
  std::vector<Entry> FEntries;
};

UCollator* CollatorFor(const std::string& Locale, uint32_t Flags) {
  thread_local TCollatorCache Cache;
  return Cache.Get(Locale, Flags);
}

// The source length of the conversion calls: -1 takes the text up to and with its NUL.
int32_t SourceLength(const char16_t* Source, int SourceLen) {
  return SourceLen == -1 ? StrLenW(Source) + 1 : SourceLen;
}

int MapCase(bool Lower, const char16_t* Source, int SourceLen, char16_t* Dest, int DestLen) {
  if (!Source || SourceLen < -1 || SourceLen == 0 || DestLen < 0 || (DestLen > 0 && !Dest))
    return Fail(EINVAL);
  const int32_t Len = SourceLength(Source, SourceLen);
  const std::string Locale = UserLocale();
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Out =
      Lower ? u_strToLower(AsUChar(Dest), DestLen, AsUChar(Source), Len, Locale.c_str(), &Status)
            : u_strToUpper(AsUChar(Dest), DestLen, AsUChar(Source), Len, Locale.c_str(), &Status);
  if (Status == U_BUFFER_OVERFLOW_ERROR) return DestLen == 0 ? Out : Fail(ENOBUFS);
  if (U_FAILURE(Status)) return Fail(EINVAL);
  return Out;
}

bool IsBlank(char16_t C) { return CharTypeW(C) & (C1_SPACE | C1_CNTRL); }

// ---- code pages ------------------------------------------------------------------------------

struct TMultiLangEntry {
  uint32_t cp;
  uint32_t de;
  std::string cs;
  std::string na;
};

std::mutex gMultiLangLock;
std::unique_ptr<std::vector<TMultiLangEntry>> gMultiLangTable;  // guarded by gMultiLangLock

const TrLumCodePage* FindBuiltIn(uint32_t CodePage) {
  for (const TrLumCodePage& E : CodePageTable)
    if (E.cp == CodePage) return &E;
  return nullptr;
}

std::optional<TMultiLangEntry> FindMultiLang(uint32_t CodePage) {
  LoadMultiLangTable();
  std::lock_guard<std::mutex> Lock(gMultiLangLock);
  if (gMultiLangTable)
    for (const TMultiLangEntry& E : *gMultiLangTable)
      if (E.cp == CodePage) return E;
  return std::nullopt;
}

// The number N of an alias "windows-N" (digits only); 0 when the alias is not of that form.
uint32_t WindowsCodePageOfAlias(const char* Alias) {
  static constexpr char Prefix[] = "windows-";
  if (strncasecmp(Alias, Prefix, sizeof Prefix - 1) != 0) return 0;
  const char* Digits = Alias + sizeof Prefix - 1;
  if (*Digits == '\0' || std::strlen(Digits) > 5) return 0;
  uint32_t N = 0;
  for (const char* P = Digits; *P; ++P) {
    if (*P < '0' || *P > '9') return 0;
    N = N * 10 + static_cast<uint32_t>(*P - '0');
  }
  return N;
}

struct TConverterCloser {
  void operator()(UConverter* C) const { ucnv_close(C); }
};
using TConverter = std::unique_ptr<UConverter, TConverterCloser>;

TConverter OpenConverter(const char* Name) {
  UErrorCode Status = U_ZERO_ERROR;
  TConverter Converter(ucnv_open(Name, &Status));
  if (U_FAILURE(Status)) return nullptr;
  return Converter;
}

// ICU's converter for a code page number: the pages with a fixed meaning, then ICU's own
// registration of the number ("windows-N"), then the charset name of the built-in table.
TConverter OpenCodePage(uint32_t CodePage) {
  switch (CodePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case CP_UTF8:
      return OpenConverter("UTF-8");
    case CP_MACCP:
      return OpenConverter("macintosh");
    case CP_UTF7:
      return OpenConverter("UTF-7");
    case 1200:
      return OpenConverter("UTF-16LE");
    case 1201:
      return OpenConverter("UTF-16BE");
    case 12000:
      return OpenConverter("UTF-32LE");
    case 12001:
      return OpenConverter("UTF-32BE");
    default:
      break;
  }
  if (TConverter C = OpenConverter(("windows-" + std::to_string(CodePage)).c_str())) return C;
  if (const TrLumCodePage* E = FindBuiltIn(CodePage))
    return OpenConverter(std::string(E->cs).c_str());
  return nullptr;
}

// ---- character classes -----------------------------------------------------------------------

// Format characters that join, shape or direct the letters around them and carry no meaning
// of their own: they are dropped from inside a word rather than ending it.
bool IsIgnorableFormat(char16_t C) {
  switch (C) {
    case 0x00AD:  // soft hyphen
    case 0x034F:  // combining grapheme joiner
    case 0x0640:  // Arabic tatweel
    case 0x0951: case 0x0952: case 0x0953: case 0x0954:  // Devanagari stress and accents
    case 0x200C: case 0x200D:  // zero-width non-joiner and joiner
    case 0x200E: case 0x200F:  // direction marks
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:  // direction embeddings
    case 0x3164:  // Hangul filler
      return true;
    default:
      return false;
  }
}

// A combining mark: an accent or vowel sign that belongs to the letter before it.
bool IsDiacritic(char16_t C) { return U_GET_GC_MASK(C) & U_GC_M_MASK; }

// A table is filled in blocks of 256 code units, each on its first use: classifying all 65,536
// units takes milliseconds of ICU look-ups, while a search phrase or a Western text touches
// one or two blocks. atLumCharType fills the rest before it hands out the whole table.
constexpr uint32_t C_CharMapBlockBits = 8;
constexpr uint32_t C_CharMapBlocks = 0x10000 >> C_CharMapBlockBits;

struct TCharMap {
  explicit TCharMap(bool bPunct) : Punct(bPunct) {}
  // Not cleared: a block is read only once BlockBuilt says it is filled, and clearing the
  // 64 kB would take a fresh page of memory for each of its 16 pages in every process that
  // searches, where a phrase fills one or two blocks.
  TLumCharTypeTable Types;
  const bool Punct;
  std::array<std::atomic<bool>, C_CharMapBlocks> BlockBuilt{};  // set once the block is filled
  std::atomic<bool> Whole{false};  // every block is filled
};

std::mutex gCharMapLock;
// One table per "PunctSensitive" value, each made once and never changed once published but
// for the filling of blocks nobody has read yet; freed only by FreeWideCharMap, so a
// reference a reader holds stays valid.
std::unique_ptr<TCharMap> gCharMaps[2];  // guarded by gCharMapLock
bool gCharMapWanted = false;  // the value the open catalog asked for; guarded by gCharMapLock
bool gCharMapPunct = false;  // the value of the table in use; guarded by gCharMapLock
std::function<void(bool)> gCharMapBuildHook;  // guarded by gCharMapLock
std::atomic<TCharMap*> gCharMap{nullptr};  // the table in use
// Set once the table in use is the one for the wanted value; a failed build leaves it clear,
// so the next LoadWideCharMap tries again.
std::atomic<bool> bCharMapInitialized{false};

// Serialises the filling of blocks of published tables. Separate from gCharMapLock, which a
// build holds while it waits for its hook: readers of the table in use go on meanwhile.
std::mutex gCharMapBlockLock;

// REQUIRES: gCharMapBlockLock is held, or the table is not published yet.
void FillCharMapBlock(TCharMap& Map, uint32_t Block) {
  if (Map.BlockBuilt[Block].load(std::memory_order_relaxed)) return;
  const uint32_t First = Block << C_CharMapBlockBits;
  for (uint32_t C = First; C < First + (1u << C_CharMapBlockBits); ++C)
    Map.Types[C] = ClassifyWideChar(static_cast<char16_t>(C), Map.Punct);
  Map.BlockBuilt[Block].store(true, std::memory_order_release);
}

// Puts the table for the wanted value in use, making it first when needed. A build that
// throws leaves the table in use (if any) and the flag as they were.
// REQUIRES: gCharMapLock is held.
void UseWantedCharMap() {
  const bool Punct = gCharMapWanted;
  std::unique_ptr<TCharMap>& Slot = gCharMaps[Punct ? 1 : 0];
  if (!Slot) {
    if (gCharMapBuildHook) gCharMapBuildHook(Punct);
    auto Table = std::make_unique<TCharMap>(Punct);
    FillCharMapBlock(*Table, 0);  // the ASCII and Latin-1 units every text has
    Slot = std::move(Table);
  }
  gCharMapPunct = Punct;
  gCharMap.store(Slot.get(), std::memory_order_release);
  bCharMapInitialized.store(true, std::memory_order_release);
}

TCharMap& CurrentCharMap() {
  TCharMap* Table = gCharMap.load(std::memory_order_acquire);
  if (!Table) {
    LoadWideCharMap();
    Table = gCharMap.load(std::memory_order_acquire);
  }
  return *Table;
}

}  // namespace

// ---- NUL-terminated wide strings -----------------------------------------------------------

int StrLenW(const char16_t* S) {
  if (!S) return 0;
  const char16_t* P = S;
  while (*P) ++P;
  return static_cast<int>(P - S);
}

char16_t* StrCopyW(char16_t* Dest, const char16_t* Source) {
  if (!Dest) return nullptr;
  char16_t* D = Dest;
  if (Source)
    while (*Source) *D++ = *Source++;
  *D = u'\0';
  return Dest;
}

char16_t* StrLCopyW(char16_t* Dest, const char16_t* Source, int MaxLen) {
  if (!Dest || MaxLen <= 0) return Dest;
  char16_t* D = Dest;
  if (Source)
    while (MaxLen-- > 0 && *Source) *D++ = *Source++;
  *D = u'\0';
  return Dest;
}

const char16_t* StrPosW(const char16_t* S, const char16_t* Sub) {
  if (!S || !Sub || !*S || !*Sub) return nullptr;
  return reinterpret_cast<const char16_t*>(u_strstr(AsUChar(S), AsUChar(Sub)));
}

namespace {
// Moves U+E000..U+FFFF below the surrogates, so that UTF-16 text compares as its code points.
inline int FixUp(char16_t C) {
  if (C >= 0xE000) return C - 0x0800;
  if (C >= 0xD800) return C + 0x2000;
  return C;
}
}  // namespace

int StrCompW(const char16_t* S1, const char16_t* S2) {
  return StrLCompW(S1, S2, INT32_MAX);
}

int StrLCompW(const char16_t* S1, const char16_t* S2, int MaxLen) {
  if (MaxLen <= 0) return 0;
  if (!S1) S1 = u"";
  if (!S2) S2 = u"";
  for (int I = 0; I < MaxLen; ++I) {
    const char16_t C1 = S1[I];
    const char16_t C2 = S2[I];
    if (C1 != C2) return FixUp(C1) - FixUp(C2);
    if (C1 == u'\0') break;
  }
  return 0;
}

std::u16string WideStringOfChar(char16_t C, int Count) {
  return Count > 0 ? std::u16string(static_cast<size_t>(Count), C) : std::u16string();
}

uint16_t CharTypeW(char16_t Unit) {
  const UChar32 C = Unit;
  const int8_t Type = u_charType(C);
  if (Type == U_SURROGATE) return C1_DEFINED;
  uint16_t Flags = 0;
  if (u_isUUppercase(C)) Flags |= C1_UPPER;
  if (u_isULowercase(C)) Flags |= C1_LOWER;
  if (Type == U_DECIMAL_DIGIT_NUMBER ||
      (Type == U_OTHER_NUMBER && u_getIntPropertyValue(C, UCHAR_NUMERIC_TYPE) == U_NT_DIGIT))
    Flags |= C1_DIGIT;
  if (u_isspace(C)) Flags |= C1_SPACE;
  if (U_GET_GC_MASK(C) & (U_GC_P_MASK | U_GC_S_MASK)) Flags |= C1_PUNCT;
  if (u_iscntrl(C)) Flags |= C1_CNTRL;
  if (u_isblank(C)) Flags |= C1_BLANK;
  const bool AsciiHex = (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') ||
                        (C >= u'a' && C <= u'f');
  const bool WideHex = (C >= 0xFF10 && C <= 0xFF19) || (C >= 0xFF21 && C <= 0xFF26) ||
                       (C >= 0xFF41 && C <= 0xFF46);
  if (AsciiHex || WideHex) Flags |= C1_XDIGIT;
  if (u_hasBinaryProperty(C, UCHAR_ALPHABETIC)) Flags |= C1_ALPHA;
  if (u_isdefined(C)) Flags |= C1_DEFINED;
  return Flags;
}

// ---- comparison, case, sort keys, conversions ------------------------------------------------

int StrCompareW(uint32_t Locale, uint32_t Flags, const char16_t* S1, int Len1,
                const char16_t* S2, int Len2) {
  if (!S1 || !S2 || Len1 < -1 || Len2 < -1) return Fail(EINVAL);
  if (Flags & ~KnownCompareFlags) return Fail(EINVAL);
  const std::optional<std::string> Name = LocaleOfLcid(Locale);
  if (!Name) return Fail(EINVAL);
  UCollator* Collator = CollatorFor(*Name, Flags & ~(SORT_STRINGSORT | NORM_LINGUISTIC_CASING));
  if (!Collator) return Fail(EINVAL);
  switch (ucol_strcoll(Collator, AsUChar(S1), Len1, AsUChar(S2), Len2)) {
    case UCOL_LESS:
      return CSTR_LESS_THAN;
    case UCOL_EQUAL:
      return CSTR_EQUAL;
    default:
      return CSTR_GREATER_THAN;
  }
}

int StrLowerW(const char16_t* Source, int SourceLen, char16_t* Dest, int DestLen) {
  return MapCase(true, Source, SourceLen, Dest, DestLen);
}

int StrUpperW(const char16_t* Source, int SourceLen, char16_t* Dest, int DestLen) {
  return MapCase(false, Source, SourceLen, Dest, DestLen);
}

int StrMapSortKeyW(const char16_t* Source, int SourceLen, uint8_t* Dest, int DestLen) {
  if (!Source || SourceLen < -1 || SourceLen == 0 || DestLen < 0 || (DestLen > 0 && !Dest))
    return Fail(EINVAL);
  UCollator* Collator = CollatorFor(UserLocale(), NORM_IGNORECASE);
  if (!Collator) return Fail(EINVAL);
  const int32_t Len = SourceLen == -1 ? StrLenW(Source) : SourceLen;
  std::vector<uint8_t> Key(64);
  int32_t Need = ucol_getSortKey(Collator, AsUChar(Source), Len, Key.data(),
                                 static_cast<int32_t>(Key.size()));
  if (Need > static_cast<int32_t>(Key.size())) {
    Key.resize(static_cast<size_t>(Need));
    Need = ucol_getSortKey(Collator, AsUChar(Source), Len, Key.data(), Need);
  }
  if (Need <= 0) return Fail(EINVAL);
  if (DestLen == 0) return Need;
  if (Need > DestLen) return Fail(ENOBUFS);
  std::memcpy(Dest, Key.data(), static_cast<size_t>(Need));
  return Need;
}

int StrUtf8FromUnicodeW(const char16_t* Wide, int WideLen, char* Utf8, int Utf8Len) {
  if (!Wide || WideLen < -1 || WideLen == 0 || Utf8Len < 0 || (Utf8Len > 0 && !Utf8))
    return Fail(EINVAL);
  const std::string Out =
      Utf16ToUtf8(std::u16string_view(Wide, static_cast<size_t>(SourceLength(Wide, WideLen))));
  if (Out.empty()) return Fail(EINVAL);
  const int Need = static_cast<int>(Out.size());
  if (Utf8Len == 0) return Need;
  if (Need > Utf8Len) return Fail(ENOBUFS);
  std::memcpy(Utf8, Out.data(), Out.size());
  return Need;
}

int StrToUnicodeW(uint32_t CodePage, uint32_t Flags, const char* Bytes, int ByteLen,
                  char16_t* Wide, int WideLen) {
  if (!Bytes || ByteLen < -1 || ByteLen == 0 || WideLen < 0 || (WideLen > 0 && !Wide))
    return Fail(EINVAL);
  if (Flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) return Fail(EINVAL);
  TConverter Converter = OpenCodePage(CodePage);
  if (!Converter) return Fail(EINVAL);
  UErrorCode Status = U_ZERO_ERROR;
  if (Flags & MB_ERR_INVALID_CHARS)
    ucnv_setToUCallBack(Converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &Status);
  const int32_t Len =
      ByteLen == -1 ? static_cast<int32_t>(std::strlen(Bytes) + 1) : ByteLen;
  const int32_t Out =
      ucnv_toUChars(Converter.get(), AsUChar(Wide), WideLen, Bytes, Len, &Status);
  if (Status == U_BUFFER_OVERFLOW_ERROR) return WideLen == 0 ? Out : Fail(ENOBUFS);
  if (Status == U_ILLEGAL_CHAR_FOUND || Status == U_INVALID_CHAR_FOUND ||
      Status == U_TRUNCATED_CHAR_FOUND)
    return Fail(EILSEQ);
  if (U_FAILURE(Status)) return Fail(EINVAL);
  return Out;
}

// ---- trimming and values ---------------------------------------------------------------------

const char16_t* StrLTrimLeftW(const char16_t* P, int Length) {
  if (!P || Length <= 0) return P;
  const char16_t* End = P + Length;
  while (P < End && IsBlank(*P)) ++P;
  return P;
}

int StrLTrimRightW(char16_t* P, int Length) {
  if (!P || Length <= 0) return 0;
  int Kept = Length;
  while (Kept > 0 && IsBlank(P[Kept - 1])) --Kept;
  if (Kept == 0) return 0;
  P[Kept] = u'\0';
  return Kept;
}

std::u16string WideTrim(std::u16string_view S) {
  const size_t Nul = S.find(u'\0');
  if (Nul != std::u16string_view::npos) S = S.substr(0, Nul);
  const char16_t* First = StrLTrimLeftW(S.data(), static_cast<int>(S.size()));
  std::u16string Copy(First, S.data() + S.size());
  Copy.push_back(u'\0');  // StrLTrimRightW writes the NUL after the kept part
  Copy.resize(static_cast<size_t>(StrLTrimRightW(Copy.data(), static_cast<int>(Copy.size() - 1))));
  return Copy;
}

bool WideIsEmpty(std::u16string_view S) {
  return S.find_first_not_of(u' ') == std::u16string_view::npos;
}

namespace {

// Whether the user's locale lower-cases ASCII letters as the root rules do (A-Z to a-z, each
// alone). Only Turkish and Azeri differ there (capital I to dotless i); Lithuanian's rules
// need accents after the letter, which ASCII text has none of. Kept per thread for the default
// locale last seen, since asking ICU for the language costs more than the lowering itself.
bool LowersAsciiAsRoot() {
  struct TrCache {
    std::string Default;
    bool AsRoot = true;
    bool Set = false;
  };
  thread_local TrCache Cache;
  const char* Default = uloc_getDefault();
  if (Cache.Set && Cache.Default == Default) return Cache.AsRoot;
  char Language[16] = {};
  UErrorCode Status = U_ZERO_ERROR;
  uloc_getLanguage(Default, Language, sizeof Language, &Status);
  bool AsRoot = U_SUCCESS(Status);
  for (const char* Other : {"tr", "tur", "az", "aze"})
    if (std::strcmp(Language, Other) == 0) AsRoot = false;
  Cache.Default = Default;
  Cache.AsRoot = AsRoot;
  Cache.Set = true;
  return AsRoot;
}

}  // namespace

std::u16string WideLower(std::u16string_view S) {
  if (S.empty()) return {};
  // Addresses, folder names and keys are mostly ASCII: lowered here without the locale's
  // look-up and ICU's case mapping, to the same text.
  if (std::all_of(S.begin(), S.end(), [](char16_t C) { return C < 0x80; }) && LowersAsciiAsRoot()) {
    std::u16string Out(S);
    for (char16_t& C : Out)
      if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C - u'A' + u'a');
    return Out;
  }
  const int Len = static_cast<int>(S.size());
  std::u16string Out(S.size(), u'\0');
  int Written = StrLowerW(S.data(), Len, Out.data(), Len);
  if (Written == 0) {
    // Some letters lower-case to more than one unit.
    const int Need = StrLowerW(S.data(), Len, nullptr, 0);
    if (Need <= 0) return std::u16string(S);
    Out.assign(static_cast<size_t>(Need), u'\0');
    Written = StrLowerW(S.data(), Len, Out.data(), Need);
  }
  Out.resize(static_cast<size_t>(Written));
  return Out;
}

std::u16string WideStripHotkey(std::u16string_view S) {
  std::u16string Result(S);
  const bool FarEast = IsFarEastLocale();
  // Backwards over the shrinking text: "&&" loses both ampersands. I is 1-based.
  for (size_t I = Result.size(); I >= 1; --I) {
    if (I > Result.size() || Result[I - 1] != u'&') continue;
    if (FarEast && I > 2 && Result.size() - I >= 2 && Result[I - 2] == u'(' &&
        Result[I + 1] == u')')
      Result.erase(I - 2, 4);  // "(&F)" after a word
    else
      Result.erase(I - 1, 1);
  }
  return Result;
}

// ---- code pages ------------------------------------------------------------------------------

// clang-format off
constinit const std::array<TrLumCodePage, 80> CodePageTable = {{
    {720, 1256, "DOS-720", "Arabic (DOS)"},
    {28596, 1256, "iso-8859-6", "Arabic (ISO)"},
    {10004, 1256, "x-mac-arabic", "Arabic (Mac)"},
    {1256, 1256, "windows-1256", "Arabic (Windows)"},
    {775, 1257, "ibm775", "Baltic (DOS)"},
    {28594, 1257, "iso-8859-4", "Baltic (ISO)"},
    {1257, 1257, "windows-1257", "Baltic (Windows)"},
    {852, 1250, "ibm852", "Central European (DOS)"},
    {28592, 1250, "iso-8859-2", "Central European (ISO)"},
    {10029, 1250, "x-mac-ce", "Central European (Mac)"},
    {1250, 1250, "windows-1250", "Central European (Windows)"},
    {51936, 936, "EUC-CN", "Chinese Simplified (EUC)"},
    {936, 936, "gb2312", "Chinese Simplified (GB2312)"},
    {52936, 936, "hz-gb-2312", "Chinese Simplified (HZ)"},
    {10008, 936, "x-mac-chinesesimp", "Chinese Simplified (Mac)"},
    {950, 950, "big5", "Chinese Traditional (Big5)"},
    {20000, 950, "x-Chinese-CNS", "Chinese Traditional (CNS)"},
    {20002, 950, "x-Chinese-Eten", "Chinese Traditional (Eten)"},
    {10002, 950, "x-mac-chinesetrad", "Chinese Traditional (Mac)"},
    {866, 1251, "cp866", "Cyrillic (DOS)"},
    {28595, 1251, "iso-8859-5", "Cyrillic (ISO)"},
    {20866, 1251, "koi8-r", "Cyrillic (KOI8-R)"},
    {21866, 1251, "koi8-u", "Cyrillic (KOI8-U)"},
    {10007, 1251, "x-mac-cyrillic", "Cyrillic (Mac)"},
    {1251, 1251, "windows-1251", "Cyrillic (Windows)"},
    {29001, 1252, "x-Europa", "Europa"},
    {20106, 1252, "x-IA5-German", "IA5 (German)"},
    {737, 1253, "ibm737", "Greek (DOS)"},
    {28597, 1253, "iso-8859-7", "Greek (ISO)"},
    {10006, 1253, "x-mac-greek", "Greek (Mac)"},
    {1253, 1253, "windows-1253", "Greek (Windows)"},
    {869, 1253, "ibm869", "Greek, Modern (DOS)"},
    {862, 1255, "DOS-862", "Hebrew (DOS)"},
    {38598, 1255, "iso-8859-8-i", "Hebrew (ISO-logical)"},
    {28598, 1255, "iso-8859-8", "Hebrew (ISO-Visual)"},
    {10005, 1255, "x-mac-hebrew", "Hebrew (Mac)"},
    {1255, 1255, "windows-1255", "Hebrew (Windows)"},
    {861, 1252, "ibm861", "Icelandic (DOS)"},
    {10079, 1252, "x-mac-icelandic", "Icelandic (Mac)"},
    {57002, 57002, "x-iscii-de", "ISCII Devanagari"},
    {57003, 57003, "x-iscii-be", "ISCII Benagli"},
    {57004, 57004, "x-iscii-ta", "ISCII Tamil"},
    {57005, 57005, "x-iscii-te", "ISCII Telegu"},
    {57006, 57006, "x-iscii-as", "ISCII Assamese"},
    {57007, 57007, "x-iscii-or", "ISCII Oriya"},
    {57008, 57008, "x-iscii-ka", "ISCII Kannada"},
    {57009, 57009, "x-iscii-ma", "ISCII Malayalam"},
    {57010, 57010, "x-iscii-gu", "ISCII Gujarathi"},
    {57011, 57011, "x-iscii-pa", "ISCII Panjabi"},
    {51932, 932, "euc-jp", "Japanese (EUC)"},
    {50220, 932, "iso-2022-jp", "Japanese (JIS)"},
    {50221, 932, "iso-2022-jp", "Japanese (JIS - allow 1 byte Kana)"},
    {50222, 932, "iso-2022-jp", "Japapese (JIS - allow 1 byte Kana)"},
    {10001, 932, "x-mac-japanese", "Japanese (Mac)"},
    {932, 932, "shift-jis", "Japanese (Shift-JIS)"},
    {949, 949, "ks_c_5601-1987", "Korean"},
    {51949, 949, "euc-kr", "Korean (EUC)"},
    {50225, 949, "iso-2022-kr", "Korean (ISO)"},
    {1361, 1361, "Johab", "Korean (Johab)"},
    {10003, 949, "x-mac-korean", "Korean (Mac)"},
    {28593, 1254, "iso-8859-3", "Latin 3 (ISO)"},
    {28605, 1252, "iso-8859-15", "Latin 9 (ISO)"},
    {20108, 1252, "x-IA5-Norwegian", "IA5 (Norwegian)"},
    {20107, 1252, "x-IA5-Swedish", "IA5 (Swedish)"},
    {874, 874, "windows-874", "Thai (Windows)"},
    {857, 1254, "ibm857", "Turkish (DOS)"},
    {28599, 1254, "iso-8859-9", "Turkish (ISO)"},
    {1254, 1254, "windows-1254", "Turkish (Windows)"},
    {10081, 1254, "x-mac-turkish", "Turkish (Mac)"},
    {1200, 1200, "unicode", "Universal Alphabet (UTF-16)"},
    {1201, 1201, "unicodeFFFE", "Universal Alphabet (Big-Endian)"},
    {65000, 65000, "utf-7", "Unicode UTF-7"},
    {65001, 65001, "utf-8", "Unicode UTF-8"},
    {20127, 1252, "us-ascii", "US-ASCII"},
    {1258, 1258, "windows-1258", "Vietnamese"},
    {850, 1252, "ibm850", "Western European (DOS)"},
    {20105, 1252, "x-IA5", "Western European (IA5)"},
    {28591, 1252, "iso-8859-1", "Western European (ISO)"},
    {10000, 1252, "macintosh", "Western European (Mac)"},
    {1252, 1252, "windows-1252", "Western European (Windows)"},
}};
// clang-format on

std::string CodePage2Charset(uint32_t CodePage) {
  if (const TrLumCodePage* E = FindBuiltIn(CodePage)) return std::string(E->cs);
  if (std::optional<TMultiLangEntry> E = FindMultiLang(CodePage)) return E->cs;
  return {};
}

std::string CodePage2Name(uint32_t CodePage) {
  if (const TrLumCodePage* E = FindBuiltIn(CodePage)) return std::string(E->na);
  if (std::optional<TMultiLangEntry> E = FindMultiLang(CodePage)) return E->na;
  return {};
}

uint32_t CodePage2Decode(uint32_t CodePage) {
  if (const TrLumCodePage* E = FindBuiltIn(CodePage)) return E->de;
  if (std::optional<TMultiLangEntry> E = FindMultiLang(CodePage)) return E->de;
  return CodePage;
}

void LoadMultiLangTable() {
  std::lock_guard<std::mutex> Lock(gMultiLangLock);
  if (gMultiLangTable) return;
  // Made first, so that a failure below is not retried on every lookup.
  gMultiLangTable = std::make_unique<std::vector<TMultiLangEntry>>();
  const int32_t Count = ucnv_countAvailable();
  for (int32_t I = 0; I < Count; ++I) {
    const char* Name = ucnv_getAvailableName(I);
    UErrorCode Status = U_ZERO_ERROR;
    const uint16_t Aliases = ucnv_countAliases(Name, &Status);
    if (U_FAILURE(Status)) continue;
    for (uint16_t A = 0; A < Aliases; ++A) {
      Status = U_ZERO_ERROR;
      const char* Alias = ucnv_getAlias(Name, A, &Status);
      if (U_FAILURE(Status) || !Alias) continue;
      const uint32_t CodePage = WindowsCodePageOfAlias(Alias);
      if (CodePage == 0) continue;
      bool Known = false;
      for (const TMultiLangEntry& E : *gMultiLangTable) Known = Known || E.cp == CodePage;
      if (Known) continue;
      const char* Charset = ucnv_getStandardName(Name, "MIME", &Status);
      if (!Charset || U_FAILURE(Status)) {
        Status = U_ZERO_ERROR;
        Charset = ucnv_getStandardName(Name, "IANA", &Status);
      }
      if (!Charset || U_FAILURE(Status)) Charset = Alias;
      gMultiLangTable->push_back({CodePage, CodePage, Charset, Charset});
    }
  }
}

void FreeMultiLangTable() {
  std::lock_guard<std::mutex> Lock(gMultiLangLock);
  gMultiLangTable.reset();
}

// ---- character classes -----------------------------------------------------------------------

TeLumCharType ClassifyWideChar(char16_t C, bool bPunctSensitive) {
  if (C == 0) return lumCharIsNull;
  if (IsIgnorableFormat(C)) return lumCharIsIgnorable;
  // No unit below the CJK symbols block is ideographic (the first is U+3006): the block a
  // search's first phrase fills, Latin-1, needs no look-up of the property.
  if (C >= C_LumFirstIdeographBlock && u_hasBinaryProperty(C, UCHAR_IDEOGRAPHIC))
    return lumCharIsIdeograph;
  const uint16_t Type = CharTypeW(C);
  if ((Type & (C1_ALPHA | C1_DIGIT)) || (bPunctSensitive && (Type & C1_PUNCT)) || IsDiacritic(C))
    return lumCharIsIndexed;
  return lumCharIsSeparator;
}

void LoadWideCharMap() {
  if (bCharMapInitialized.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> Lock(gCharMapLock);
  if (bCharMapInitialized.load(std::memory_order_relaxed)) return;
  UseWantedCharMap();
}

void LoadWideCharMap(bool bPunctSensitive) {
  std::lock_guard<std::mutex> Lock(gCharMapLock);
  gCharMapWanted = bPunctSensitive;
  if (bCharMapInitialized.load(std::memory_order_relaxed) && gCharMapPunct == bPunctSensitive)
    return;
  bCharMapInitialized.store(false, std::memory_order_release);
  UseWantedCharMap();
}

bool CharMapInitialized() { return bCharMapInitialized.load(std::memory_order_acquire); }

bool WideCharMapPunctSensitive() {
  std::lock_guard<std::mutex> Lock(gCharMapLock);
  return gCharMap.load(std::memory_order_relaxed) && gCharMapPunct;
}

TeLumCharType WideCharType(char16_t C) {
  TCharMap& Map = CurrentCharMap();
  const uint32_t Block = uint32_t(C) >> C_CharMapBlockBits;
  if (!Map.BlockBuilt[Block].load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> Lock(gCharMapBlockLock);
    FillCharMapBlock(Map, Block);
  }
  return Map.Types[C];
}

const TLumCharTypeTable& atLumCharType() {
  TCharMap& Map = CurrentCharMap();
  if (!Map.Whole.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> Lock(gCharMapBlockLock);
    for (uint32_t Block = 0; Block < C_CharMapBlocks; ++Block) FillCharMapBlock(Map, Block);
    Map.Whole.store(true, std::memory_order_release);
  }
  return Map.Types;
}

void FreeWideCharMap() {
  std::lock_guard<std::mutex> Lock(gCharMapLock);
  gCharMap.store(nullptr, std::memory_order_release);
  gCharMaps[0].reset();
  gCharMaps[1].reset();
  bCharMapInitialized.store(false, std::memory_order_release);
  gCharMapWanted = false;
  gCharMapPunct = false;
}

void SetWideCharMapBuildHook(std::function<void(bool bPunctSensitive)> Hook) {
  std::lock_guard<std::mutex> Lock(gCharMapLock);
  gCharMapBuildHook = std::move(Hook);
}
