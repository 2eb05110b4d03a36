#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// UTF-16 text functions of the program: NUL-terminated wide strings, code-point order,
// locale-aware case mapping, collation and sort keys, conversions from code pages, trimming,
// hot-key stripping, the code-page descriptions and the character classes of the word index.
//
// Character properties, case mapping, collation and code pages come from ICU. "The user's
// default locale" is ICU's default locale (taken from LANG); the C/POSIX locale collates and
// maps case like the root locale, so that comparisons ignoring case really ignore case there.
//
// The functions shaped like the operating system's text calls (StrCompareW, StrLowerW,
// StrUpperW, StrMapSortKeyW, StrUtf8FromUnicodeW, StrToUnicodeW) report failure only by
// returning 0 and set errno: EINVAL (bad argument, unknown locale, code page or flag), ENOBUFS
// (the result does not fit) or EILSEQ (invalid input with the strict flag). A source length
// of -1 means a NUL-terminated source, and the NUL is then converted and counted too; a
// destination length of 0 asks for the length the result needs.

// ---------------------------------------------------------------------------------------------
// Constants of the operating system's text calls, as callers pass them.

// Locales.
constexpr uint32_t LOCALE_NEUTRAL = 0x0000;  // taken as the user's default locale
constexpr uint32_t LOCALE_INVARIANT = 0x007F;  // the root collation
constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;
constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x0800;

// Comparison flags of StrCompareW.
constexpr uint32_t NORM_IGNORECASE = 0x00000001;
constexpr uint32_t NORM_IGNORENONSPACE = 0x00000002;
constexpr uint32_t NORM_IGNORESYMBOLS = 0x00000004;
constexpr uint32_t SORT_DIGITSASNUMBERS = 0x00000008;
constexpr uint32_t LINGUISTIC_IGNORECASE = 0x00000010;
constexpr uint32_t LINGUISTIC_IGNOREDIACRITIC = 0x00000020;
constexpr uint32_t SORT_STRINGSORT = 0x00001000;
constexpr uint32_t NORM_IGNOREKANATYPE = 0x00010000;
constexpr uint32_t NORM_IGNOREWIDTH = 0x00020000;
constexpr uint32_t NORM_LINGUISTIC_CASING = 0x08000000;

// Results of StrCompareW (0 is a failure).
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// Flags of StrToUnicodeW.
constexpr uint32_t MB_PRECOMPOSED = 0x00000001;  // accepted; ICU output is precomposed as read
constexpr uint32_t MB_ERR_INVALID_CHARS = 0x00000008;  // fail on a byte sequence the page lacks

// Code pages with a meaning of their own.
constexpr uint32_t CP_ACP = 0;  // this platform's ANSI code page: UTF-8
constexpr uint32_t CP_OEMCP = 1;  // UTF-8 as well
constexpr uint32_t CP_MACCP = 2;  // Mac Roman
constexpr uint32_t CP_THREAD_ACP = 3;  // UTF-8
constexpr uint32_t CP_UTF7 = 65000;
constexpr uint32_t CP_UTF8 = 65001;

// Character-type flags answered by CharTypeW.
constexpr uint16_t C1_UPPER = 0x0001;
constexpr uint16_t C1_LOWER = 0x0002;
constexpr uint16_t C1_DIGIT = 0x0004;  // decimal digits and digit forms (superscripts, ...)
constexpr uint16_t C1_SPACE = 0x0008;
constexpr uint16_t C1_PUNCT = 0x0010;  // punctuation and symbols, as in C's ispunct
constexpr uint16_t C1_CNTRL = 0x0020;  // control and format characters, line separators
constexpr uint16_t C1_BLANK = 0x0040;
constexpr uint16_t C1_XDIGIT = 0x0080;
constexpr uint16_t C1_ALPHA = 0x0100;  // letters of every script, ideographs included
constexpr uint16_t C1_DEFINED = 0x0200;

inline constexpr std::u16string_view WideCRLF = u"\r\n";

// ---------------------------------------------------------------------------------------------
// NUL-terminated wide strings.

// Code units before the first NUL; 0 for a null pointer.
int StrLenW(const char16_t* S);
// Copies Source with its NUL; a null Source gives an empty Dest. Returns Dest (null when Dest
// is null, and then nothing is written).
char16_t* StrCopyW(char16_t* Dest, const char16_t* Source);
// Copies at most MaxLen code units, stopping at a NUL of Source, and writes a NUL after them:
// Dest needs room for MaxLen + 1 units. Does nothing when Dest is null or MaxLen <= 0.
char16_t* StrLCopyW(char16_t* Dest, const char16_t* Source, int MaxLen);
// The first occurrence of Sub in S; null when either is null or empty, or when there is none.
const char16_t* StrPosW(const char16_t* S, const char16_t* Sub);
// Compares in code-point order (a surrogate pair sorts after U+FFFF, as its code point does):
// 0 when equal, else the difference of the first differing units after the fix-up.
int StrCompW(const char16_t* S1, const char16_t* S2);
// The same over at most MaxLen units; 0 when MaxLen <= 0.
int StrLCompW(const char16_t* S1, const char16_t* S2, int MaxLen);
// Count copies of C (empty for Count <= 0).
std::u16string WideStringOfChar(char16_t C, int Count);
// The C1_* flags of one code unit. A lone surrogate is only C1_DEFINED.
uint16_t CharTypeW(char16_t C);

// ---------------------------------------------------------------------------------------------
// Locale-aware comparison, case mapping and sort keys; conversions.

// Collates S1 with S2 in Locale (an LCID; the LOCALE_* values above or a concrete one) with
// the NORM_*/LINGUISTIC_*/SORT_* flags. Returns CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER_THAN,
// or 0 on failure (null text, unknown locale or flag). Len -1: NUL-terminated.
int StrCompareW(uint32_t Locale, uint32_t Flags, const char16_t* S1, int Len1,
                const char16_t* S2, int Len2);
// Lower- or upper-cases with the user's default locale's rules (Turkish dotted i and the
// like). Returns the units written (or needed, for DestLen 0); 0 when the result does not fit.
// The result may be longer than the source (U+0130 lower-cases to two units).
int StrLowerW(const char16_t* Source, int SourceLen, char16_t* Dest, int DestLen);
int StrUpperW(const char16_t* Source, int SourceLen, char16_t* Dest, int DestLen);
// The collation sort key of Source in the user's default locale, ignoring case, as bytes:
// keys compare bytewise (memcmp) in the order StrCompareW with NORM_IGNORECASE gives. DestLen
// is in bytes; the key ends with a 0 byte, which is counted. Returns the bytes written (or
// needed, for DestLen 0); 0 when the key does not fit.
int StrMapSortKeyW(const char16_t* Source, int SourceLen, uint8_t* Dest, int DestLen);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. Returns the bytes written (or needed).
int StrUtf8FromUnicodeW(const char16_t* Wide, int WideLen, char* Utf8, int Utf8Len);
// Text of a code page to UTF-16. Returns the units written (or needed). Byte sequences the
// page lacks become a substitute (U+FFFD, or U+001A where ICU's converter of the page uses
// it), or fail the call (EILSEQ) with MB_ERR_INVALID_CHARS. An unknown code page fails with
// EINVAL.
int StrToUnicodeW(uint32_t CodePage, uint32_t Flags, const char* Bytes, int ByteLen,
                  char16_t* Wide, int WideLen);

// ---------------------------------------------------------------------------------------------
// Trimming and wide-string values. "Blank" below is a unit with C1_SPACE or C1_CNTRL.

// The first of the Length units at P that is not blank; P + Length when all are.
const char16_t* StrLTrimLeftW(const char16_t* P, int Length);
// Drops trailing blanks: writes a NUL after the last unit kept (P needs room for Length + 1
// units) and returns the kept length. Returns 0 and writes nothing when every unit is blank.
int StrLTrimRightW(char16_t* P, int Length);
// S without leading and trailing blanks (stops at an embedded NUL, as a wide string would).
std::u16string WideTrim(std::u16string_view S);
// True when S is empty or holds only U+0020.
bool WideIsEmpty(std::u16string_view S);
// S lower-cased with StrLowerW.
std::u16string WideLower(std::u16string_view S);
// S without its hot-key ampersands: "&File" gives "File", "a&&b" gives "ab"; under a Chinese,
// Japanese or Korean default locale "File(&F)" gives "File".
std::u16string WideStripHotkey(std::u16string_view S);

// ---------------------------------------------------------------------------------------------
// Code pages.

// A code page with its family code page (the one text of that page is decoded with), its
// charset name for mail bodies and its description.
struct TrLumCodePage {
  uint32_t cp;
  uint32_t de;
  std::string_view cs;
  std::string_view na;
};
// The 80 built-in entries, searched first and in this order.
extern const std::array<TrLumCodePage, 80> CodePageTable;

// The charset name or description of a code page, empty when unknown.
std::string CodePage2Charset(uint32_t CodePage);
std::string CodePage2Name(uint32_t CodePage);
// The family code page, or CodePage itself when no table lists it.
uint32_t CodePage2Decode(uint32_t CodePage);
// The second table, consulted for code pages the built-in one lacks: every code page that one
// of ICU's converters is registered for under its Windows number, with the converter's
// charset name as name and description and the page itself as family. Loaded once, on first
// need; FreeMultiLangTable frees it (a later lookup loads it again). Safe from any thread.
void LoadMultiLangTable();
void FreeMultiLangTable();

// ---------------------------------------------------------------------------------------------
// Character classes of the word index.
//
// The tokeniser of the indexer and the search compiler both read the class of every UTF-16 code
// unit from one table, so a catalog's index and its searches cut words alike. The classes
// depend on the catalog option "PunctSensitive": when it is on, punctuation belongs to words.
//
// The catalog passes its option in LoadWideCharMap(bPunctSensitive) each time it is opened (and
// when its option changes); the table in use is then the one for that value. Each table is
// made once per value, and the table in use is swapped atomically, so a reader on any thread
// sees either the old or the new table. A table's classes are worked out in blocks of 256 code
// units on first use (WideCharType fills the block it reads; atLumCharType fills every block
// before it returns), and a class once given never changes. A text should be cut with one
// table: take atLumCharType() once per text.

enum TeLumCharType : uint8_t {
  lumCharIsIndexed = 0,  // part of a word
  lumCharIsIdeograph = 1,  // an ideograph: a word of its own
  lumCharIsIgnorable = 2,  // a format character skipped inside a word
  lumCharIsSeparator = 3,  // ends a word
  lumCharIsNull = 4,  // U+0000, the end of the text
};

using TLumCharTypeTable = std::array<TeLumCharType, 0x10000>;

// Makes sure the table in use is the one for the "PunctSensitive" value last given to
// LoadWideCharMap(bool) (punctuation as separators when none was given), building it when
// needed. A caller that comes while another thread builds waits for that build. A build that
// fails raises, leaves the table in use (if any) in use and CharMapInitialized false, and is
// tried again by the next call.
void LoadWideCharMap();
// Remembers the catalog's "PunctSensitive" value and puts its table in use, building it when
// needed. The catalog calls this each time one is opened and when its option changes.
void LoadWideCharMap(bool bPunctSensitive);
// True when the table in use is the one for the value last given.
bool CharMapInitialized();
// The "PunctSensitive" value the table in use was built for (false when none is in use).
bool WideCharMapPunctSensitive();
// The class of the code unit C from the table in use (loading one first when none is).
TeLumCharType WideCharType(char16_t C);
// The table in use (loading one first when none is). It stays valid until FreeWideCharMap.
const TLumCharTypeTable& atLumCharType();
// Classifies every code unit for one "PunctSensitive" value: the rules behind the tables.
TeLumCharType ClassifyWideChar(char16_t C, bool bPunctSensitive);
// The start of the CJK symbols block: ICU's ideographic property holds for no unit below it,
// so ClassifyWideChar asks it only from here on.
constexpr char16_t C_LumFirstIdeographBlock = 0x3000;
// Frees the tables at the end of the process (and between tests).
// REQUIRES: no other thread reads the classes.
void FreeWideCharMap();
// Called with the value before each table is built, under the build lock; an exception it
// throws fails that build. Lets tests observe and fail builds; empty by default.
void SetWideCharMapBuildHook(std::function<void(bool bPunctSensitive)> Hook);
