/*
 * Checks the general helpers of LumUtils against real files, links, threads, pipes and a forked
 * process, often through tables whose rows end in a reason printed on failure. Tests that need
 * files work below a folder from KfTestEnv::MakeTempDir, while the two for temp file names create
 * theirs in the program's private temp folder and so depend on which names are already taken
 * there. The clock and the font height are replaceable functions; a test that sets one puts
 * nullptr back, so that later tests meet the default again.
 */
#include "Lum/LumUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "Lum/LumFormat.h"
#include "Lum/LumUtf.h"
#include "Platform/PlatFolders.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& P, const std::string& Text = "x") { std::ofstream(P) << Text; }

}  // namespace

TEST(LumUtils, DriveOfAPath) {
  struct Case { std::string Path; std::string Want; const char* Why; };
  const Case Cases[] = {
    {"  C:\\Data\\x.db  ", "C:\\", "drive letter, blanks around"},
    {"\\\\srv\\share", "\\\\srv\\share\\", "a share alone gets its backslash"},
    {"\\\\srv\\share\\a\\b", "\\\\srv\\share\\", "a network path up to its third part"},
    {"\\\\srv", "\\\\srv\\", "fewer parts: taken whole"},
    {"", "", "nothing"},
    {"/", "/", "the root of this platform"},
  };
  for (const Case& C : Cases) EXPECT_EQ(GetDrive(C.Path), C.Want) << C.Why;

  // A path of this platform: the mount point that holds it, also for a file not made yet.
  fs::path Dir = KfTestEnv::MakeTempDir("drive");
  std::string Root = GetDrive((Dir / "not-yet" / "x.db").string());
  ASSERT_FALSE(Root.empty());
  EXPECT_EQ(Root.back(), '/');
  // rfind with start 0 can match only at the front, so this asks whether the folder begins with
  // the mount point. The final slash is cut off first: "/tmp/" becomes "/tmp" and also matches
  // that folder itself, and "/" becomes empty and matches everything.
  EXPECT_EQ(fs::canonical(Dir).string().rfind(Root.substr(0, Root.size() - 1), 0), 0u)
      << Root << " holds " << Dir;
  EXPECT_GT(GetDiskFreeSpace(Dir.string()), 0);
  EXPECT_EQ(GetDiskFreeSpace("C:\\Data"), 2147483647) << "the system cannot tell: never too small";
}

TEST(LumUtils, FileSizeBeyondFourGigabytes) {
  fs::path Dir = KfTestEnv::MakeTempDir("size");
  fs::path Big = Dir / "big.bin";
  WriteFile(Big, "");
  fs::resize_file(Big, 5000000000ull);  // sparse: no disk space is used
  EXPECT_EQ(GetFileSize(Big.string()), 5000000000ll);
  EXPECT_EQ(GetFileSize((Dir / "missing").string()), 0);
  EXPECT_EQ(GetFileSize(Dir.string()), 0) << "a folder is no file";
}

TEST(LumUtils, ReplacesFilenameInvalidChars) {
  EXPECT_EQ(ReplaceFilenameInvalidChars(std::string("a/b:c?.txt"), '_'), "a_b_c_.txt");
  EXPECT_EQ(ReplaceFilenameInvalidChars(std::string("\\*\"<>|ok"), '-'), "------ok");
  EXPECT_EQ(ReplaceFilenameInvalidChars(std::u16string(u"ä/b:c?.txt"), u'_'), u"ä_b_c_.txt");
}

TEST(LumUtils, DeleteFolderAndContents) {
  fs::path Dir = KfTestEnv::MakeTempDir("delete");
  EXPECT_TRUE(DeleteFolderAndContents((Dir / "missing").string())) << "nothing to delete";

  fs::path Flat = Dir / "flat";
  fs::create_directory(Flat);
  WriteFile(Flat / "a.log");
  WriteFile(Flat / "b.log");
  EXPECT_TRUE(DeleteFolderAndContents(Flat.string()));
  EXPECT_FALSE(fs::exists(Flat));

  // Subfolders are not entered: their files stay and so does the folder.
  fs::path Nested = Dir / "nested";
  fs::create_directories(Nested / "sub");
  WriteFile(Nested / "top.log");
  WriteFile(Nested / "sub" / "inner.log");
  // A false result does not mean that nothing happened: top.log is gone although the folder, still
  // holding sub, could not be removed. Callers must not count on all or nothing.
  EXPECT_FALSE(DeleteFolderAndContents(Nested.string()));
  EXPECT_FALSE(fs::exists(Nested / "top.log"));
  EXPECT_TRUE(fs::exists(Nested / "sub" / "inner.log"));

  // A link is removed, never followed.
  fs::path Outside = Dir / "outside.txt";
  WriteFile(Outside);
  fs::path Linked = Dir / "linked";
  fs::create_directory(Linked);
  fs::create_symlink(Outside, Linked / "link");
  EXPECT_TRUE(DeleteFolderAndContents(Linked.string()));
  EXPECT_TRUE(fs::exists(Outside));
  fs::path Other = Dir / "otherdir";
  fs::create_directory(Other);
  WriteFile(Other / "keep");
  fs::create_directory_symlink(Other, Dir / "dirlink");
  EXPECT_TRUE(DeleteFolderAndContents((Dir / "dirlink").string()));
  EXPECT_TRUE(fs::exists(Other / "keep")) << "a link in place of the folder is not entered";
}

TEST(LumUtils, TempFileNamesAreMadeExclusivelyInThePrivateFolder) {
  const fs::path Folder = TPlatFolders::PrivateTempFolder();
  EXPECT_EQ(fs::status(Folder).permissions() & fs::perms::all, fs::perms::owner_all);

  struct Case { const char* Name; bool Overwrite; const char* Want; const char* Why; };
  // The order of the rows matters, because each call leaves its file behind. The second empty name
  // finds Attach.tmp taken and gets Attach_1.tmp, the third gets Attach_2.tmp, and another such
  // row in between would shift the numbers. The first use of a name also needs it to be free in
  // the folder when the test starts.
  const Case Cases[] = {
    {"", false, "Attach.tmp", "no name"},
    {"", false, "Attach_1.tmp", "taken: numbered"},
    {"", false, "Attach_2.tmp", "the next free number"},
    {"", true, "Attach.tmp", "overwrite: the first name even when taken"},
    {"report", false, "report", "no extension"},
    {"report", false, "report_1.tmp", "then numbered with tmp"},
    {"Q3 plan.xlsx", false, "Q3 plan.xlsx", "blanks and extension kept"},
    {"Q3 plan.xlsx", false, "Q3 plan_1.xlsx", "number before the extension"},
    {"../../escape.txt", false, "escape.txt", "a folder part cannot lead out"},
    {"C:\\Users\\x\\win.doc", false, "win.doc", "nor a folder of the other platform"},
  };
  for (const Case& C : Cases) {
    std::string Path = GetSpecificTempFileName(C.Name, C.Overwrite);
    EXPECT_EQ(fs::path(Path), Folder / C.Want) << C.Why;
    // lstat looks at the entry itself; stat would follow a link and report its target, and the
    // check for a regular file would then pass for a link.
    struct stat St;
    ASSERT_EQ(lstat(Path.c_str(), &St), 0) << C.Why << ": the file is made";
    EXPECT_TRUE(S_ISREG(St.st_mode)) << C.Why;
    EXPECT_EQ(St.st_mode & 0777, 0600u) << C.Why;
  }

  // A link planted under the name is neither followed nor handed out, even with overwrite.
  fs::path Target = KfTestEnv::MakeTempDir("target") / "victim";
  WriteFile(Target, "keep me");
  fs::create_symlink(Target, Folder / "planted.txt");
  EXPECT_EQ(fs::path(GetSpecificTempFileName("planted.txt", true)), Folder / "planted_1.txt");
  EXPECT_EQ(fs::file_size(Target), 7u);
}

TEST(LumUtils, TempFileNamesAreUniqueAcrossThreads) {
  std::vector<std::vector<std::string>> Names(8);
  std::vector<std::thread> Threads;
  for (auto& List : Names)
    Threads.emplace_back([&List] {
      for (int I = 0; I < 25; ++I) List.push_back(GetSpecificTempFileName("race.dat", false));
    });
  for (auto& T : Threads) T.join();
  std::set<std::string> All;
  for (auto& List : Names) All.insert(List.begin(), List.end());
  // 8 threads with 25 calls each make 200 names; the set drops duplicates, so one name given out
  // twice makes it 199.
  EXPECT_EQ(All.size(), 200u) << "no two callers got the same file";
}

TEST(LumUtils, FindsProcessesByExecutableName) {
  EXPECT_EQ(MyProcessIdAsString(), Format("%x", {static_cast<uint32_t>(getpid())}));
  std::string Own = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(GetProcessExeName(static_cast<uint32_t>(getpid())), Own);
  EXPECT_EQ(GetProcessExeName(0), "");
  EXPECT_EQ(GetProcessId("no-such-program-kf.exe"), 0u);

  // A second process of this program is found by its name; this process never is.
  int Ready[2], Release[2];
  // Ready carries one byte from the child to say that it runs; Release keeps it alive, since the
  // child blocks on reading it until the parent closes the write end. Together they make sure that
  // the child exists during the search by name.
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Release), 0);
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // Waits until the parent closes its end (read then sees the end of the pipe).
    close(Ready[0]);
    // The child inherited this write end too. While it held a copy open, its read below would
    // never see the end of the pipe and waitpid would hang.
    close(Release[1]);
    char C = 0;
    (void)!write(Ready[1], &C, 1);
    (void)!read(Release[0], &C, 1);
    // _exit skips the exit handlers and the flushing of stdio buffers copied by fork, which belong
    // to the parent's test run.
    _exit(0);
  }
  close(Ready[1]);
  close(Release[0]);
  char C;
  ASSERT_EQ(read(Ready[0], &C, 1), 1);
  std::string Upper = Own;
  for (char& Ch : Upper) Ch = static_cast<char>(toupper(static_cast<unsigned char>(Ch)));
  uint32_t Found = GetProcessId(Upper);
  EXPECT_NE(Found, 0u) << "name compared without case";
  EXPECT_NE(Found, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(GetProcessExeName(Found), Own);
  // Must come before waitpid: it ends the child's read, and without it both processes would wait
  // for each other.
  close(Release[1]);
  waitpid(Child, nullptr, 0);
  close(Ready[0]);
}

TEST(LumUtils, HexadecimalTexts) {
  const uint8_t Bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 0xAB, 0xCD, 0xEF, 0};
  struct Case { size_t Length; int Wrap; const char* Want; const char* Why; };
  // A group is eight digits and two blanks, ten characters. With Wrap 20 the second group fills
  // the line, so the break follows it; with Wrap 10 each group does. The blanks come only after a
  // full group, so the fifth byte ends the text without them.
  const Case Cases[] = {
    {5, 0, "01020304  05", "groups of four, no wrap"},
    {4, 0, "01020304  ", "a whole group ends in two blanks"},
    {8, 20, "01020304  05060708  \r\n", "the line break follows the group that reaches 20"},
    {12, 10, "01020304  \r\n05060708  \r\nABCDEF00  \r\n", "a break after every group"},
    {0, 0, "", "no bytes"},
  };
  for (const Case& C : Cases) EXPECT_EQ(BufferToHex(Bytes, C.Length, C.Wrap), C.Want) << C.Why;
  EXPECT_EQ(BufferToHexUnformatted(Bytes + 8, 4), "ABCDEF00");

  EXPECT_EQ(BinToString(Bytes + 8, 3), u"ABCDEF");
  uint8_t Out[4] = {9, 9, 9, 9};
  // The last argument counts hexadecimal digits, not bytes: 6 digits write three bytes, and the
  // fourth keeps its 9. The output needs room for half that count.
  StringToBin(u"0A1BFF", Out, 6);
  EXPECT_EQ(std::vector<uint8_t>(Out, Out + 4), (std::vector<uint8_t>{10, 27, 255, 9}));
  // 8 digits ask for four bytes. 0G is invalid and gives 0, 1b gives 27 in lower case too, and the
  // two pairs past the text give 0.
  StringToBin(u"0G1b", Out, 8);
  EXPECT_EQ(std::vector<uint8_t>(Out, Out + 4), (std::vector<uint8_t>{0, 27, 0, 0}))
      << "an invalid pair and pairs beyond the text give 0";
  uint8_t Back[12];
  std::u16string Text = BinToString(Bytes, sizeof Bytes);
  StringToBin(Text, Back, Text.size());
  EXPECT_EQ(0, memcmp(Back, Bytes, sizeof Bytes)) << "round trip";
}

TEST(LumUtils, CounterWrapsPastZero) {
  // 0 is skipped, so 65535 is followed by 1. A counter that starts at 0 does not return to it.
  uint16_t V = 65535;
  IncrementWordWithWrap(V);
  EXPECT_EQ(V, 1);
  V = 0;
  IncrementWordWithWrap(V);
  EXPECT_EQ(V, 1);
  V = 41;
  IncrementWordWithWrap(V);
  EXPECT_EQ(V, 42);
}

TEST(LumUtils, TextsForTheUser) {
  struct Case { std::string Got; const char* Want; const char* Why; };
  // A time difference is a fraction of a day, hence the division by 86400 seconds; 2.0 / 24 is
  // 7200 seconds and shows as 120 minutes. 1022976 is 999 * 1024; one byte more moves to
  // megabytes, where 0.98 is rounded to 1.0.
  const Case Cases[] = {
    {FormatIntegerAsKbMbB(0), "0 B", "nothing"},
    {FormatIntegerAsKbMbB(1023), "1023 B", "below a kilobyte"},
    {FormatIntegerAsKbMbB(1024), "1 KB", "a kilobyte"},
    {FormatIntegerAsKbMb(1022976), "999 KB", "the largest KB figure"},
    {FormatIntegerAsKbMb(1022977), "1.0 MB", "1,000 KB never shows"},
    {FormatIntegerAsKbMb(5000000000ll), "4,768.4 MB", "beyond 32 bits, thousands grouped"},
    {FormatIntegerAsFloat("%.0n", 1234567), "1,234,567", "thousands separators"},
    {FormatBooleanAsYesNo(true) + FormatBooleanAsYesNo(false), "YesNo", "yes and no"},
    {FormatDateTimeDelta(1.0 / 86400), "1 second", "singular"},
    {FormatDateTimeDelta(61.0 / 86400), "1 minute, 1 second", "minutes and seconds"},
    {FormatDateTimeDelta(-90.0 / 86400), "1 minute, 30 seconds", "the sign is dropped"},
    {FormatDateTimeDelta(0), "0 seconds", "plural for zero"},
    {FormatDateTimeDelta(2.0 / 24), "120 minutes, 0 seconds", "hours are not split off"},
    {FormatDateTimeDelta(1.6 / 86400), "2 seconds", "rounded to whole seconds"},
    {EscapeHTML("a&b<c>\"d\"\r\ne"), "a&amp;b&lt;c&gt;&quot;d&quot;<BR>e", "entities, lines"},
    {GetShellExecuteError(33), "", "success"},
    {GetShellExecuteError(2), "The specified file was not found.", "known code"},
    {GetShellExecuteError(0), "ShellExecute error 0.", "unknown code"},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Got, C.Want) << C.Why;
}

TEST(LumUtils, EmailAddressForm) {
  struct Case { const char* Address; bool Want; const char* Why; };
  const Case Cases[] = {
    {"john.smith@example.com", true, "period in the local part"},
    {"\"John Smith\"@mail.example.co", true, "quoted local part with a blank"},
    {"a+b@x-y.example.org", true, "plus sign, hyphen inside a part"},
    {"\"a\\\"b\"@x.com", true, "quoted character"},
    {"john@example", false, "a domain of one part"},
    {"john@-example.com", false, "a part that begins with a hyphen"},
    {"john@example..com", false, "two periods in a row"},
    {"@example.com", false, "begins with the at sign"},
    {"john@example.com.", false, "ends with a period"},
    {"john@1example.com", false, "a part must begin with a letter"},
    {"jo hn@example.com", false, "a blank outside quotes"},
    {"", false, "empty"},
  };
  for (const Case& C : Cases) EXPECT_EQ(IsEmailAddressWellFormed(C.Address), C.Want) << C.Why;
}

TEST(LumUtils, StoredXmlForm) {
  const std::u16string Written = u"<?xml version=\"1.0\"?><search name=\"Grüße\"/>";
  const std::string Stored = Utf8EncodeRapwareXml(Written);
  EXPECT_EQ(Stored, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><search name=\"Grüße\"/>");
  // Decoding keeps the declaration, so a round trip does not give back Written: the encoding
  // attribute added while storing stays in the text.
  EXPECT_EQ(Utf8DecodeRapwareXml(Stored),
            u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?><search name=\"Grüße\"/>");
  EXPECT_EQ(Utf8DecodeRapwareXml("<search/>"), u"<search/>") << "text without the declaration";
  EXPECT_EQ(Utf8EncodeRapwareXml(u"short"), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
}

TEST(LumUtils, UTCNowComesFromAnInjectableClock) {
  SetUTCNowFunc([] { return 38000.25; });
  EXPECT_EQ(UTCNow(), 38000.25);
  SetUTCNowFunc(nullptr);
  // Days as UTCNow counts them, with the fraction as the time of day; 25569 is the day number of 1
  // January 1970, where time() starts at 0.
  double System = static_cast<double>(time(nullptr)) / 86400 + 25569;
  EXPECT_NEAR(UTCNow(), System, 1.0 / 1440) << "the system clock in UTC, within a minute";
}

namespace {
// Wide letters as a proportional font has them: "W" is three pixels, everything else one.
class TWideW : public TLumTextCanvas {
 public:
  int TextWidth(std::u16string_view Text) const override {
    int W = 0;
    for (char16_t C : Text) W += C == u'W' ? 3 : 1;
    return W;
  }
};
}  // namespace

TEST(LumUtils, ShortensTextToAWidth) {
  TWideW Wide;
  struct Case {
    const TLumTextCanvas* Canvas;
    const char* Text;
    int MinChars;
    int MaxWidth;
    const char* Want;
    const char* Why;
  };
  // Without a canvas each UTF-16 unit counts as 1. "Hello World" is 11 wide, so a width of 8
  // leaves 5 letters beside the three dots. MinChars 6 keeps "Hello " and leaves room for two dots
  // only. On the wide canvas WWWWab measures 14, and WW with its dots 6 + 3 = 9.
  const Case Cases[] = {
    {nullptr, "Hello World", 0, 20, "Hello World", "fits: unchanged"},
    {nullptr, "Hello World", 0, 8, "Hello...", "cut, dots within the width"},
    {nullptr, "Hello World", 6, 8, "Hello ..", "a forced minimum cuts into the dots"},
    {nullptr, "Hello World", 0, 2, "..", "no room for a letter"},
    {&Wide, "WWWWab", 0, 9, "WW...", "pixel widths of the canvas"},
    {&Wide, "abcdWW", 0, 9, "abcd...", "narrow letters fit more"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(GetDisplayString(C.Canvas, C.Text, C.MinChars, C.MaxWidth), C.Want) << C.Why;
  // A character outside the basic plane is two UTF-16 units and is never split.
  EXPECT_EQ(GetDisplayStringW(nullptr, u"ab\U0001F600cdefgh", 0, 6), u"ab...");
}

TEST(LumUtils, ScalesDimensionsToTheRegisteredFont) {
  EXPECT_EQ(ScaleDimension(18), 18) << "no user interface: as designed";
  // The result is the design size times the registered height over 13: 18 * 16 / 13 is 22.15 and
  // gives 22. A height of 13 changes nothing.
  SetMainFormZeroHeightFunc([] { return 16; });
  EXPECT_EQ(ScaleDimension(18), 22);
  EXPECT_EQ(ScaleDimension(13), 16);
  SetMainFormZeroHeightFunc([] { return 13; });
  EXPECT_EQ(ScaleDimension(18), 18);
  SetMainFormZeroHeightFunc(nullptr);
}
