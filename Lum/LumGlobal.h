#pragma once
#include <cstdint>

// Library globals: product texts, constants and the enums that steer the exception handler.

enum TeLumExceptionDisplay : uint8_t {
  lumDefaultDisplay = 0,  // choose by class
  lumFormatException = 1,  // only build the texts
  lumLogException = 2,  // write to the error log, show nothing
  lumDisplayAsMessage = 3,
  lumDisplayAsError = 4,
  lumDisplayAsErrorAndLog = 5,
  lumDisplayAsException = 6,
};

enum TeLumExceptionResult : uint8_t {
  lumResultMessage = 0,  // the adjusted message
  lumResultConsole = 1,  // the console message
  lumResultShortReport = 2,  // the short report
  lumResultNone = 3,  // empty text
};

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Platform/PlatSystem.h"

// ---- Product texts and constants ------------------------------------------------------------

inline constexpr char C_LumProductAbbreviation[] = "KEP Vazo";
inline constexpr char C_LumProductName[] = "KEP Vaziz Izovuv";
inline constexpr bool C_UseOnlineHelp = true;

inline constexpr char Cs_Null[] = "";
inline constexpr char Cs_Backslash[] = "\\";
inline constexpr char Cs_Colon[] = ":";
inline constexpr char Cs_Comma[] = ",";
inline constexpr char Cs_Dash[] = "-";
inline constexpr char Cs_Percent[] = "%";
inline constexpr char Cs_Period[] = ".";
inline constexpr char Cs_SingleQuote[] = "'";
inline constexpr char Cs_DoubleQuote[] = "\"";
inline constexpr char Cs_Slash[] = "/";
inline constexpr char Cs_Semicolon[] = ";";
inline constexpr char Cs_Space[] = " ";
inline constexpr char Cs_Underscore[] = "_";

inline constexpr char16_t Csw_Null[] = u"";
inline constexpr char16_t Csw_LF[] = u"\n";
inline constexpr char16_t Csw_Backslash[] = u"\\";
inline constexpr char16_t Csw_Colon[] = u":";
inline constexpr char16_t Csw_Comma[] = u",";
inline constexpr char16_t Csw_Dash[] = u"-";
inline constexpr char16_t Csw_Percent[] = u"%";
inline constexpr char16_t Csw_Period[] = u".";
inline constexpr char16_t Csw_SingleQuote[] = u"'";
inline constexpr char16_t Csw_DoubleQuote[] = u"\"";
inline constexpr char16_t Csw_Slash[] = u"/";
inline constexpr char16_t Csw_Semicolon[] = u";";
inline constexpr char16_t Csw_Space[] = u" ";
inline constexpr char16_t Csw_Underscore[] = u"_";

inline constexpr int32_t C_CodePage_Latin1 = 28591;
inline constexpr int32_t C_CodePage_UCS_2 = 1200;

inline constexpr char Cs_VerbOpen[] = "open";
inline constexpr char Cs_VerbSave[] = "save";
inline constexpr char Cs_SystemRoot[] = "SystemRoot%\\";

inline constexpr char Cs_MimeText[] = "text";
inline constexpr char Cs_MimeHtml[] = "html";
inline constexpr char Cs_MimePlain[] = "plain";
inline constexpr char Cs_MimeRtf[] = "rtf";
inline constexpr char Cs_MimeTextPlain[] = "text/plain";
inline constexpr char Cs_MimeTextHtml[] = "text/html";
inline constexpr char Cs_ExtensionExe[] = "exe";

inline constexpr char sCRLF[] = "\r\n";
inline constexpr char sCRLF2[] = "\r\n\r\n";
inline constexpr char16_t swCRLF[] = u"\r\n";
inline constexpr char16_t swCRLF2[] = u"\r\n\r\n";

// The code pages the reading pane offers for re-decoding a message, ended by 0.
inline constexpr std::array<int32_t, 58> asLumCodePage = {
    855,   862,   866,   932,   936,   949,   950,   1251,  1255,  1258,  1361,  10001,
    10002, 10003, 10005, 10007, 10008, 20000, 20001, 20002, 20003, 20004, 20005, 20290,
    20424, 20833, 20866, 20880, 20932, 20936, 20949, 21025, 21866, 28595, 28598, 38598,
    50220, 50221, 50222, 50225, 50227, 51932, 51936, 51949, 52936, 54936, 57002, 57003,
    57004, 57005, 57006, 57007, 57008, 57009, 57010, 57011, 65001, 0};

// ---- Operating-system version ----------------------------------------------------------------

// The Windows versions the program tells apart, oldest first: callers compare by order.
enum TeLumOS : uint8_t {
  lumOSUnknown = 0,
  lumOSWin95 = 1,
  lumOSWinNT4 = 2,
  lumOSWin98 = 3,
  lumOSWin2000 = 4,
  lumOSWinMe = 5,
  lumOSWinXP = 6,
  lumOSWin2003 = 7,
  lumOSWinVista = 8,
  lumOSWin7 = 9,
  lumOSWin8 = 10,
  lumOSWin81 = 11,
  lumOSWin10 = 12,
  lumOSWinFuture = 13,
};

inline constexpr std::array<const char*, 14> asLumOSAbbrev = {
    "Unknown", "95",    "NT4",      "98",       "2000",       "ME",        "XP",
    "2003",    "Vista", "Windows7", "Windows8", "Windows8.1", "Windows10", "Other"};

enum TeLumSortDirection : uint8_t { lumSortNone, lumSortAscending, lumSortDescending };

// The 8-bit Windows version record, as the system fills it. Only the numbers are read here.
struct TLumOSVersionInfo {
  uint32_t dwOSVersionInfoSize = 0;
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;
  uint32_t dwPlatformId = 0;
  char szCSDVersion[128] = {};
};
inline constexpr uint32_t C_LumOSVersionInfoSize = 148;

// Filled once by InitializeLumGlobal.
extern TLumOSVersionInfo OSVersionInfo;
extern bool IsWinNT;  // platform id 2
extern bool IsWin9x;  // platform id 1

// Where the version classification reads the system. Each reading is replaceable so that a
// test can play any Windows version; an empty function means the platform's own reading.
struct TLumOSReadings {
  // Platform id, major, minor and build of the version record.
  std::function<TPlatOSVersion()> VersionRecord;
  // The local server information's version as "major.minor.2"; empty when it cannot be read.
  std::function<std::string()> ServerInfoVersion;
  // Whether a folder exists (asked of "C:\Windows\SysWOW64").
  std::function<bool(const std::string& Folder)> FolderExists;
  // The product version of a file as "major.minor.release.build"; empty when it cannot be read.
  std::function<std::string(const std::string& FileName)> FileProductVersion;
};

// Replaces the readings (empty members fall back to the platform). Takes effect for the
// record at the next InitializeLumGlobal, for the other readings at once.
void SetLumOSReadings(TLumOSReadings Readings);
void ResetLumOSReadings();

// Unit start-up, called by main and by test fixtures: reads the version record into
// OSVersionInfo and sets IsWinNT / IsWin9x. A platform id other than 1 or 2 cannot be handled
// and raises ELumException "OSVersionInfo.dwPlatformId is invalid".
void InitializeLumGlobal();

// The version the local server information reports ("10.0.2"), or empty when unreadable.
std::u16string GetWinVersion();
// The running Windows version; never raises (a reading that fails gives a lower answer).
TeLumOS GetOS();
// True for the versions that restrict which process may bring a window to the foreground:
// Windows 2000 and every version from XP on.
bool OSNewForegroundWindowBehavior();

// ---- Owning object list ----------------------------------------------------------------------

// The common base of objects kept in lists of mixed classes.
class TLumObject {
 public:
  virtual ~TLumObject() = default;
};

// A list of object pointers. The list does not own its objects: the owner frees them with
// FreeData when it is done, then clears or drops the list.
template <typename T = TLumObject>
class TLumObjectList {
 public:
  TLumObjectList() = default;
  TLumObjectList(const TLumObjectList&) = delete;
  TLumObjectList& operator=(const TLumObjectList&) = delete;

  void Add(T* Obj) { FItems.push_back(Obj); }
  T* Get(size_t Index) const { return FItems.at(Index); }
  void Put(size_t Index, T* Obj) { FItems.at(Index) = Obj; }
  T* operator[](size_t Index) const { return FItems.at(Index); }
  size_t Count() const { return FItems.size(); }
  void Clear() { FItems.clear(); }
  void SetCapacity(size_t Capacity) { FItems.reserve(Capacity); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // Frees every object, in index order. The entries stay (the count does not change) but are
  // set to null, so a second FreeData, or a forgotten Clear, cannot free an object twice.
  void FreeData() {
    for (T*& Obj : FItems) {
      delete Obj;
      Obj = nullptr;
    }
  }
  // The same for a list that may be missing: none is accepted and does nothing.
  static void FreeData(TLumObjectList* List) {
    if (List) List->FreeData();
  }

 private:
  std::vector<T*> FItems;
};
