/*
 * Checks the detection of the Windows version, the constant tables and the object list that frees
 * its contents. The detection tests replace the platform's readings with made-up ones, run
 * InitializeLumGlobal so that the global version record follows, and then ask GetOS. The readings
 * and the globals are shared by the whole process, so the fixture puts them back after each test.
 */
#include "Lum/LumGlobal.h"

#include <gtest/gtest.h>

#include <numeric>

#include "Lum/LumException.h"

namespace {

// Plays one Windows version for the duration of a test, and restores the platform's readings.
class LumGlobalOS : public testing::Test {
 protected:
  // The readings are reset first, because InitializeLumGlobal fills the globals from whichever
  // readings are installed.
  void TearDown() override {
    ResetLumOSReadings();
    InitializeLumGlobal();
  }

  // Record platform/major/minor, the server information text and kernel32's product version.
  static void Play(uint32_t Platform, uint32_t Major, uint32_t Minor, std::string Server,
                   std::string Kernel = "") {
    TLumOSReadings R;
    // These lambdas copy the arguments, since GetOS may call a reading long after Play has
    // returned.
    R.VersionRecord = [=] {
      TPlatOSVersion V;
      V.PlatformId = Platform;
      V.Major = Major;
      V.Minor = Minor;
      return V;
    };
    R.ServerInfoVersion = [=] { return Server; };
    // No folder exists in this setup; the choice between the two system folders has a test of its
    // own.
    R.FolderExists = [](const std::string&) { return false; };
    R.FileProductVersion = [=](const std::string&) { return Kernel; };
    SetLumOSReadings(R);
    InitializeLumGlobal();
  }
};

}  // namespace

TEST_F(LumGlobalOS, GetOSCombinesRecordAndServerReadings) {
  struct Case {
    uint32_t Platform, Major, Minor;
    const char* Server;
    const char* Kernel;
    TeLumOS Want;
    const char* Why;
  };
  const Case Cases[] = {
      {2, 6, 2, "10.0.2", "", lumOSWin10, "Windows 10 hides behind a 6.2 record"},
      {2, 6, 1, "", "", lumOSWin7, "record 6.1 needs no server reading"},
      {2, 6, 2, "", "", lumOSUnknown, "record 6.2 and no server reading"},
      {2, 6, 2, "6.2.2", "", lumOSWin8, "server confirms 6.2"},
      {2, 6, 3, "6.3.2", "", lumOSWin81, "server confirms 6.3"},
      {2, 6, 2, "6.1.2", "", lumOSWin7, "record reading unknown, server reading Windows 7"},
      {2, 6, 4, "6.4.2", "", lumOSUnknown, "another 6.x stays unknown"},
      {2, 6, 2, "11.0.2", "", lumOSWinFuture, "another major from the server is the future"},
      {2, 6, 2, "abc", "", lumOSUnknown, "server text without a period"},
      {2, 6, 2, "10.", "", lumOSUnknown, "server text cut after the period"},
      {2, 6, 2, "x.0.2", "", lumOSUnknown, "server major not a number"},
      {2, 6, 0, "", "", lumOSWinVista, "Vista"},
      {2, 6, 0, "10.0.2", "", lumOSWin10, "the larger of the two readings wins"},
      {2, 4, 0, "", "", lumOSWinNT4, "NT 4"},
      {2, 5, 0, "", "", lumOSWin2000, "2000"},
      {2, 5, 1, "", "", lumOSWinXP, "XP"},
      {2, 5, 2, "", "", lumOSWin2003, "2003"},
      {2, 5, 3, "", "", lumOSWinFuture, "unknown 5.x, kernel32 unreadable"},
      {2, 5, 3, "", "10.0.19041.1", lumOSWin10, "kernel32 with a two-digit major of 10"},
      {2, 5, 3, "", "6.3.9600.0", lumOSWinFuture, "one-digit kernel32 major does not read"},
      {2, 5, 3, "", "9", lumOSWinFuture, "kernel32 version too short"},
      {2, 7, 0, "", "12.1.0.0", lumOSWin10, "unknown major, kernel32 of 12"},
      {2, 10, 0, "", "", lumOSWin10, "record 10.0"},
      {1, 4, 0, "", "", lumOSWin95, "95"},
      {1, 4, 10, "", "", lumOSWin98, "98"},
      {1, 4, 90, "", "", lumOSWinMe, "Me"},
      {1, 4, 5, "", "", lumOSUnknown, "unknown 9x minor"},
      {1, 3, 0, "", "", lumOSUnknown, "unknown 9x major"},
      {1, 4, 0, "6.1.2", "", lumOSWin7, "the server reading outranks a 9x record"},
  };
  for (const Case& C : Cases) {
    Play(C.Platform, C.Major, C.Minor, C.Server, C.Kernel);
    EXPECT_EQ(GetOS(), C.Want) << C.Why;
  }
}

TEST_F(LumGlobalOS, KernelVersionIsReadFromSysWow64WhenItExists) {
  for (bool Wow : {true, false}) {
    // Record 5.3 without a server text is a case in which GetOS has to look at kernel32, so a file
    // name will be asked for.
    Play(2, 5, 3, "");
    TLumOSReadings R;
    R.VersionRecord = [] { return TPlatOSVersion{2, 5, 3, 0, ""}; };
    R.ServerInfoVersion = [] { return std::string(); };
    std::string Asked;
    R.FolderExists = [Wow](const std::string& Folder) {
      return Wow && Folder == "C:\\Windows\\SysWOW64";
    };
    // Records the path. Asked lives for one pass of the loop only, so GetOS is called within the
    // same pass, before the next Play replaces this reading.
    R.FileProductVersion = [&Asked](const std::string& FileName) {
      Asked = FileName;
      return std::string("10.0.1.1");
    };
    SetLumOSReadings(R);
    EXPECT_EQ(GetOS(), lumOSWin10);
    EXPECT_EQ(Asked, Wow ? "C:\\Windows\\SysWOW64\\kernel32.dll"
                         : "C:\\Windows\\System32\\kernel32.dll");
  }
}

TEST_F(LumGlobalOS, ReadingsThatThrowDegrade) {
  TLumOSReadings R;
  R.VersionRecord = [] { return TPlatOSVersion{2, 6, 2, 0, ""}; };
  // The return type is spelled out because a lambda that only throws would otherwise return void
  // and not fit the reading.
  R.ServerInfoVersion = []() -> std::string { throw std::runtime_error("no server"); };
  SetLumOSReadings(R);
  InitializeLumGlobal();
  // The failed server reading counts as an empty text. A 6.2 record on its own then stays unknown,
  // as in the table above.
  EXPECT_EQ(GetWinVersion(), u"");
  EXPECT_EQ(GetOS(), lumOSUnknown);

  // An unknown major of 7 leads to the kernel32 reading, which now throws as well.
  R.VersionRecord = [] { return TPlatOSVersion{2, 7, 0, 0, ""}; };
  R.FileProductVersion = [](const std::string&) -> std::string { throw std::runtime_error("x"); };
  SetLumOSReadings(R);
  InitializeLumGlobal();
  EXPECT_EQ(GetOS(), lumOSWinFuture) << "a failing kernel32 reading leaves the future";
}

TEST_F(LumGlobalOS, NewForegroundWindowBehaviour) {
  struct Case {
    uint32_t Platform, Major, Minor;
    bool Want;
    const char* Why;
  };
  // An unknown version counts as old behaviour but a future one as new: 6.2 without a server text
  // gives false, 7.0 gives true.
  const Case Cases[] = {
      {1, 4, 90, false, "Windows Me"},     {2, 6, 2, false, "unknown version"},
      {2, 5, 0, true, "Windows 2000"},     {2, 4, 0, false, "NT 4"},
      {1, 4, 10, false, "Windows 98"},     {2, 5, 1, true, "XP"},
      {2, 10, 0, true, "Windows 10"},      {2, 7, 0, true, "a future version"},
  };
  for (const Case& C : Cases) {
    Play(C.Platform, C.Major, C.Minor, "");
    EXPECT_EQ(OSNewForegroundWindowBehavior(), C.Want) << C.Why;
  }
}

TEST_F(LumGlobalOS, InitializeSetsPlatformFlagsAndRefusesUnknownPlatform) {
  Play(1, 4, 10, "");
  EXPECT_TRUE(IsWin9x);
  EXPECT_FALSE(IsWinNT);
  // The size of the ANSI version record in Windows: five 4-byte fields and 128 characters of text.
  EXPECT_EQ(OSVersionInfo.dwOSVersionInfoSize, 148u);
  EXPECT_EQ(OSVersionInfo.dwMinorVersion, 10u);

  try {
    // The exception comes out of InitializeLumGlobal, called at the end of Play. If Play returns,
    // FAIL reports it.
    Play(3, 10, 0, "");
    FAIL() << "platform id 3 must be refused";
  } catch (const ELumException& E) {
    EXPECT_EQ(E.Message(), "OSVersionInfo.dwPlatformId is invalid");
  }
  // IsWin9x was true after the first Play, so a refused platform must clear both flags and not
  // leave the old answer standing.
  EXPECT_FALSE(IsWin9x);
  EXPECT_FALSE(IsWinNT);
}

TEST_F(LumGlobalOS, ThisPlatformIsModernNT) {
  // Uses the platform's own readings in place of made-up ones, so the values below are what the
  // library itself reports here.
  ResetLumOSReadings();
  InitializeLumGlobal();
  EXPECT_TRUE(IsWinNT);
  EXPECT_EQ(GetWinVersion(), u"10.0.2");
  EXPECT_EQ(GetOS(), lumOSWin10);
  EXPECT_TRUE(OSNewForegroundWindowBehavior());
}

TEST(LumGlobal, TablesAndConstants) {
  // 58 counts the closing 0 as well: index 56 holds the last code page and index 57 the end mark.
  EXPECT_EQ(asLumCodePage.size(), 58u);
  EXPECT_EQ(asLumCodePage[10], 1361);
  EXPECT_EQ(asLumCodePage[46], 57002);
  EXPECT_EQ(asLumCodePage[55], 57011);
  EXPECT_EQ(asLumCodePage[56], 65001);
  EXPECT_EQ(asLumCodePage.back(), 0) << "the table ends with 0";
  // The table is indexed by the enumeration, so a value inserted there needs its text at the same
  // position here.
  EXPECT_STREQ(asLumOSAbbrev[lumOSUnknown], "Unknown");
  EXPECT_STREQ(asLumOSAbbrev[lumOSWin81], "Windows8.1");
  EXPECT_STREQ(asLumOSAbbrev[lumOSWinFuture], "Other");
  EXPECT_EQ(int(lumOSWinFuture), 13);
  EXPECT_EQ(int(lumSortDescending), 2);
  EXPECT_EQ(std::u16string(swCRLF2), u"\r\n\r\n");
  EXPECT_EQ(std::string(Cs_SystemRoot), "SystemRoot%\\");
}

namespace {

// Writes its id to the log when destroyed, which makes both the number and the order of deletions
// visible. The log is held by reference and has to outlive the objects.
struct TCounted : TLumObject {
  TCounted(std::vector<int>& Log, int Id) : FLog(Log), FId(Id) {}
  ~TCounted() override { FLog.push_back(FId); }
  std::vector<int>& FLog;
  int FId;
};

}  // namespace

TEST(TLumObjectList, FreeDataFreesInOrderAndKeepsTheCount) {
  std::vector<int> Freed;
  TLumObjectList<> List;
  TLumObjectList<>::FreeData(nullptr);  // a missing list is accepted
  List.FreeData();                      // so is an empty one
  EXPECT_EQ(List.Count(), 0u);

  for (int Id : {1, 2, 3}) List.Add(new TCounted(Freed, Id));
  List.FreeData();
  EXPECT_EQ(Freed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(List.Count(), 3u) << "the caller clears the list";
  // The three slots are still in the list, so this passes over them again; a log that stays at 3
  // shows that no object was destroyed a second time.
  List.FreeData();
  EXPECT_EQ(Freed.size(), 3u) << "a second FreeData frees nothing twice";
}
