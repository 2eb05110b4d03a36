/*
 * Exercises the file-backed registry through its public static calls, against real files in a
 * temporary configuration folder. Most tests write through TPlatRegistry, then read back either
 * through the cache or, after ResetCache, from the file itself. The parsed roots are cached per
 * process, so the place of each ResetCache call decides whether a check covers the file or the
 * memory copy. Later tests fork children that write the same root files, and the parent judges
 * them by exit status and by the values it then reads. Those children leave through _exit, so only
 * the parent goes on with the test run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Every test gets its own configuration folder, so root files never leak between tests.
class TPlatRegistryTest : public testing::Test {
 protected:
  // The folder is switched before the cache is dropped, so the first registry call of a test
  // parses files under the new folder and not a root kept from the test before.
  void SetUp() override {
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    // The text is copied at once because the pointer from getenv may no longer be valid after the
    // setenv below. An unset variable is kept as an empty string.
    FOldConfig = Old ? Old : "";
    FConfig = KfTestEnv::MakeTempDir("registry");
    setenv("XDG_CONFIG_HOME", FConfig.c_str(), 1);
    TPlatRegistry::ResetCache();
  }
  void TearDown() override {
    // A variable that was unset before comes back as an empty one, which the XDG base directory
    // rules treat alike. The cache is dropped again so that nothing parsed from the temporary
    // folder outlives the test.
    setenv("XDG_CONFIG_HOME", FOldConfig.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  // Waits for a forked child and answers its exit status (or -1 when it died otherwise).
  static int WaitChild(pid_t Pid) {
    // A child killed by a signal fails WIFEXITED and gives -1. Real exit statuses lie between 0
    // and 255, so -1 cannot be mistaken for one.
    int Status = 0;
    if (waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status)) return -1;
    return WEXITSTATUS(Status);
  }

  // Root files lie in the "kepfind" subfolder of this folder. Tests that place or list files by
  // hand build their paths from it.
  std::filesystem::path FConfig;
  std::string FOldConfig;
};

// A path of five components, with spaces and a dot inside some of them. None of its parents exist
// beforehand, so the first write has to create the whole chain.
const char* const CKey = "Software\\Morva Software\\KEP Vazo\\4.0\\Options";

// All values are written before any is read, so a value whose text upset the parsing of its
// neighbours would show up too.
TEST_F(TPlatRegistryTest, RoundTripsEveryKindThroughTheFile) {
  struct Case {
    std::string Name;
    TPlatRegValue Value;
    const char* Why;
  };
  // Names must stay distinct even when case is ignored, because the closing check expects one
  // stored value per row. The control text is built with an explicit length of 4: without it the
  // string would end at the NUL and the "z" would be lost.
  const Case Cases[] = {
      {"", TPlatRegValue::String("default"), "the key's default value has an empty name"},
      {"Empty", TPlatRegValue::String(""), "an empty text"},
      {"a=b", TPlatRegValue::String("x=y"), "\"=\" in name and text"},
      {"Quotes \"q\"", TPlatRegValue::String("say \"hi\" \\ back\\slash"),
       "quotes and backslashes"},
      {"Lines", TPlatRegValue::String("one\ntwo\r\nthree\tend"), "line breaks and tabs"},
      {"Control", TPlatRegValue::String(std::string("\x01\x7f\0z", 4)), "control bytes and NUL"},
      {"Größe ✓", TPlatRegValue::String("Grüße, 日本語, 😀"), "non-ASCII UTF-8 name and text"},
      {"Broken", TPlatRegValue::String("a\xff\xc3(b"), "bytes that are not UTF-8 survive"},
      {"Line\nName", TPlatRegValue::String("x"), "a line break in a value name"},
      {"Path", TPlatRegValue::String("%HOME%/x", true), "an expandable text"},
      {"ExpandEmpty", TPlatRegValue::String("", true), "an empty expandable text"},
      {"Zero", TPlatRegValue::Integer(0), "integer zero"},
      {"Max", TPlatRegValue::Integer(0xFFFFFFFFu), "the largest integer"},
      {"Bytes", TPlatRegValue::Binary({0, 1, 0, 0xff, 0}), "binary with zeros"},
      {"NoBytes", TPlatRegValue::Binary({}), "empty binary"},
      {"NoTexts", TPlatRegValue::MultiString({}), "empty multi-string"},
      {"EmptyText", TPlatRegValue::MultiString({""}), "a multi-string of one empty text"},
      {"Texts", TPlatRegValue::MultiString({"a,b", "", "\"c\"", "ü\nx"}),
       "commas, quotes, empty texts and line breaks in a multi-string"},
      {"Nothing", TPlatRegValue{}, "a value of no kind"},
  };
  for (const Case& C : Cases) TPlatRegistry::WriteValue(prrCurrentUser, CKey, C.Name, C.Value);
  // Forget the parsed root: everything below comes from the file.
  TPlatRegistry::ResetCache();
  for (const Case& C : Cases) {
    auto V = TPlatRegistry::ReadValue(prrCurrentUser, CKey, C.Name);
    // An ASSERT, since the next line dereferences the optional and must not run on an empty one.
    ASSERT_TRUE(V.has_value()) << C.Why;
    EXPECT_EQ(*V, C.Value) << C.Why;
  }
  // Catches names that were stored twice or merged, which reading each value by its own name would
  // not reveal.
  EXPECT_EQ(TPlatRegistry::ValueNames(prrCurrentUser, CKey).size(), std::size(Cases));
}

// Compares the whole file byte for byte, so a change in escaping, section order or line ends fails
// here even if the reader still understands its own output.
TEST_F(TPlatRegistryTest, WritesTheDocumentedTextFormat) {
  // An empty path addresses the root key itself, which the file shows as the section "[]".
  TPlatRegistry::WriteValue(prrCurrentUser, "", "Top", TPlatRegValue::Integer(1));
  TPlatRegistry::CreateKey(prrCurrentUser, "Empty Key");
  // The percent sign starts an escape in section names, so a literal one is written as %25. The
  // missing parent "A" is created on the way and gets a section of its own, although it holds no
  // values.
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\50%", "s", TPlatRegValue::String("x \"y\"\n"));
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\50%", "e", TPlatRegValue::String("$HOME", true));
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\50%", "i", TPlatRegValue::Integer(42));
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\50%", "b", TPlatRegValue::Binary({0, 0xAB}));
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\50%", "m", TPlatRegValue::MultiString({"a", ""}));
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\50%", "n", TPlatRegValue{});
  // Sections and values are expected in the order they were created. Bytes 0 and 0xAB become
  // "00ab", in lower case with two digits each, and the value of no kind keeps its name with
  // nothing after the colon.
  EXPECT_EQ(KfReadFile(TPlatRegistry::RootFileName(prrCurrentUser)),
            "KepFind registry 1\n"
            "[]\n"
            "\"Top\"=integer:1\n"
            "[Empty Key]\n"
            "[A]\n"
            "[A\\50%25]\n"
            "\"s\"=string:\"x \\\"y\\\"\\n\"\n"
            "\"e\"=expand:\"$HOME\"\n"
            "\"i\"=integer:42\n"
            "\"b\"=binary:00ab\n"
            "\"m\"=multi:\"a\",\"\"\n"
            "\"n\"=none:\n");
}

TEST_F(TPlatRegistryTest, ReadsAHandEditedFile) {
  // An ofstream does not create folders, and no registry call has made this one yet.
  std::filesystem::create_directories(FConfig / "kepfind");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the first read. The text mixes CRLF and LF ends, a comment, a blank line and blanks around a
  // section and a value, all of which the parser has to accept.
  std::ofstream(FConfig / "kepfind" / "HKLM.reg") << "KepFind registry 1\r\n"
                                                     "; written by hand\r\n"
                                                     "\r\n"
                                                     "  [Software\\Vendor]  \r\n"
                                                     "  \"Home\"=string:\"/opt/x\"\r\n"
                                                     "[software\\VENDOR\\Sub%5Dkey]\n"
                                                     "\"Home\"=integer:7\n";
  // The file spells the name "Home" and the lookup asks for "home". The CR and the leading blanks
  // must not end up in the name or the text.
  EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, "Software\\Vendor", "home"),
            TPlatRegValue::String("/opt/x"));
  // Sections naming the same key in another case are one key, spelt as first written.
  EXPECT_EQ(TPlatRegistry::SubKeyNames(prrLocalMachine, "Software"),
            std::vector<std::string>{"Vendor"});
  // The header writes "]" as %5D, so that it does not end the section name early. The key also
  // hangs below "Software\\Vendor" although its own header spells the parents in another case.
  EXPECT_EQ(TPlatRegistry::SubKeyNames(prrLocalMachine, "Software\\Vendor"),
            std::vector<std::string>{"Sub]key"});
}

// Text sizes are counted in UTF-16 units of two bytes, including terminators, although the strings
// are held as UTF-8.
TEST_F(TPlatRegistryTest, ReportsTheOriginalPlatformsDataSizes) {
  struct Case {
    TPlatRegValue Value;
    uint32_t Size;
    const char* Why;
  };
  // A text takes (units + 1) * 2 bytes, so "abc" gives (3 + 1) * 2 = 8. A multi-string ends each
  // text and then the list: "a" and "bc" take 2 + 3 units plus 1, which makes 12 bytes.
  const Case Cases[] = {
      {TPlatRegValue::String(""), 2, "only the terminator"},
      {TPlatRegValue::String("abc"), 8, "three units and the terminator"},
      {TPlatRegValue::String("é"), 4, "two UTF-8 bytes are one UTF-16 unit"},
      {TPlatRegValue::String("😀"), 6, "four UTF-8 bytes are a surrogate pair"},
      {TPlatRegValue::String("\xff"), 4, "a stray byte becomes one replacement unit"},
      {TPlatRegValue::String("ab", true), 6, "expandable texts count alike"},
      {TPlatRegValue::MultiString({}), 2, "the final terminator only"},
      {TPlatRegValue::MultiString({""}), 4, "one empty text"},
      {TPlatRegValue::MultiString({"a", "bc"}), 12, "each text's terminator and a final one"},
      {TPlatRegValue::Integer(7), 4, "integers are four bytes"},
      {TPlatRegValue::Binary({0, 0, 0}), 3, "binary is its length"},
      {TPlatRegValue::Binary({}), 0, "empty binary"},
      {TPlatRegValue{}, 0, "no kind, no data"},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Value.DataSize(), C.Size) << C.Why;
}

TEST_F(TPlatRegistryTest, EnumeratesInCreationOrderAndComparesWithoutCase) {
  // The order b, A, c is sorted neither by byte value nor without case, so a store that sorts its
  // keys would fail the check below.
  for (const char* Sub : {"b", "A", "c"})
    TPlatRegistry::CreateKey(prrCurrentUser, std::string("X\\") + Sub);
  for (const char* Name : {"z", "Y", "x"})
    TPlatRegistry::WriteValue(prrCurrentUser, "X", Name, TPlatRegValue::Integer(1));
  // Same names in another case add nothing and keep the first spelling.
  TPlatRegistry::CreateKey(prrCurrentUser, "x\\B");
  // Both the key and the value exist under other spellings, so this replaces the number stored in
  // "Y" and must neither add a name nor move the old one.
  TPlatRegistry::WriteValue(prrCurrentUser, "x", "y", TPlatRegValue::Integer(2));
  // From here on the order and spellings come from the file, which shows that they are saved and
  // not just held in memory.
  TPlatRegistry::ResetCache();
  EXPECT_EQ(TPlatRegistry::SubKeyNames(prrCurrentUser, "X"),
            (std::vector<std::string>{"b", "A", "c"}));
  // The leading and trailing separators are ignored, so this is the same key as "X".
  EXPECT_EQ(TPlatRegistry::ValueNames(prrCurrentUser, "\\X\\"),
            (std::vector<std::string>{"z", "Y", "x"}));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "X", "Y"), TPlatRegValue::Integer(2));
  // One entry only: the calls that spelt the key "x" joined the existing "X".
  EXPECT_EQ(TPlatRegistry::SubKeyNames(prrCurrentUser, ""), std::vector<std::string>{"X"});
  // Listing a missing key gives an empty list and no exception, so a caller needs KeyExists to
  // tell it from an empty key.
  EXPECT_TRUE(TPlatRegistry::SubKeyNames(prrCurrentUser, "Missing").empty());
  EXPECT_TRUE(TPlatRegistry::ValueNames(prrCurrentUser, "Missing").empty());
}

// Absence is reported by false or nullopt, not by EPlatError, which the other tests expect for bad
// paths and refused operations.
TEST_F(TPlatRegistryTest, MissingThingsAreNotFailuresAndWriteNothing) {
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, "A"));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "A", "v"), std::nullopt);
  EXPECT_FALSE(TPlatRegistry::DeleteValue(prrCurrentUser, "A", "v"));
  EXPECT_FALSE(TPlatRegistry::DeleteKey(prrCurrentUser, "A"));
  EXPECT_FALSE(TPlatRegistry::CopyTree(prrCurrentUser, "A", prrCurrentUser, "B"));
  EXPECT_TRUE(TPlatRegistry::KeyExists(prrCurrentUser, "")) << "the root always exists";
  // Neither the lookups nor the deletes and the copy that found nothing may create the root file.
  EXPECT_FALSE(std::filesystem::exists(TPlatRegistry::RootFileName(prrCurrentUser)));
}

TEST_F(TPlatRegistryTest, DeletesValuesAndWholeSubtrees) {
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\B\\C", "v", TPlatRegValue::Integer(1));
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\B", "w", TPlatRegValue::Integer(2));
  TPlatRegistry::WriteValue(prrCurrentUser, "A", "keep", TPlatRegValue::Integer(3));
  TPlatRegistry::CreateKey(prrCurrentUser, "A\\Sibling");

  // Key and value are both named in another case than they were written in.
  EXPECT_TRUE(TPlatRegistry::DeleteValue(prrCurrentUser, "a\\b", "W"));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "A\\B", "w"), std::nullopt);
  // The key still has the subkey "C", which goes with it; no emptying beforehand is needed.
  EXPECT_TRUE(TPlatRegistry::DeleteKey(prrCurrentUser, "a\\B"));
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, "A\\B"));
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, "A\\B\\C"));
  // A second delete finds nothing and answers false.
  EXPECT_FALSE(TPlatRegistry::DeleteKey(prrCurrentUser, "A\\B"));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "A", "keep"), TPlatRegValue::Integer(3));
  EXPECT_EQ(TPlatRegistry::SubKeyNames(prrCurrentUser, "A"), std::vector<std::string>{"Sibling"});

  // An empty path and a lone separator both name the root, which cannot be deleted. That is an
  // error and not a false answer, because the root does exist.
  for (const char* Root : {"", "\\"})
    EXPECT_THROW(TPlatRegistry::DeleteKey(prrCurrentUser, Root), EPlatError);
  EXPECT_TRUE(TPlatRegistry::KeyExists(prrCurrentUser, "A"));
}

// The target starts with one value that clashes with the source and one that does not, so the test
// tells merging from replacing the whole key.
TEST_F(TPlatRegistryTest, CopyTreeMergesValueByValue) {
  TPlatRegistry::WriteValue(prrCurrentUser, "Src", "a", TPlatRegValue::String("new"));
  TPlatRegistry::WriteValue(prrCurrentUser, "Src\\Sub\\Deep", "d", TPlatRegValue::Binary({0, 1}));
  TPlatRegistry::WriteValue(prrCurrentUser, "Dst", "a", TPlatRegValue::String("old"));
  TPlatRegistry::WriteValue(prrCurrentUser, "Dst", "other", TPlatRegValue::Integer(5));

  // "a" is overwritten, "other" stays, and "Sub\\Deep" is created below the target.
  ASSERT_TRUE(TPlatRegistry::CopyTree(prrCurrentUser, "Src", prrCurrentUser, "Dst"));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Dst", "a"), TPlatRegValue::String("new"));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Dst", "other"), TPlatRegValue::Integer(5));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Dst\\Sub\\Deep", "d"),
            TPlatRegValue::Binary({0, 1}));
  EXPECT_TRUE(TPlatRegistry::KeyExists(prrCurrentUser, "Src\\Sub\\Deep")) << "the source stays";

  // Into the other root, to a key that does not exist yet.
  ASSERT_TRUE(TPlatRegistry::CopyTree(prrCurrentUser, "Src", prrLocalMachine, "Software\\Copy"));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, "Software\\Copy\\Sub\\Deep", "d"),
            TPlatRegValue::Binary({0, 1}));
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, "Software\\Copy"));

  // A subkey into its parent is fine: the source is taken whole before anything changes.
  ASSERT_TRUE(TPlatRegistry::CopyTree(prrCurrentUser, "Src\\Sub", prrCurrentUser, "Src"));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Src\\Deep", "d"),
            TPlatRegValue::Binary({0, 1}));
}

// A copy into itself or below itself throws, and the comparison has to ignore case and outer
// separators.
TEST_F(TPlatRegistryTest, CopyTreeRefusesItsOwnSubtree) {
  TPlatRegistry::WriteValue(prrCurrentUser, "A\\B", "v", TPlatRegValue::Integer(1));
  struct Case {
    const char* From;
    const char* To;
  };
  // The pairs are a deeper key, the key itself, a new child reached through another case, and the
  // same key with another case and a trailing separator.
  for (const Case& C :
       {Case{"A", "A\\B\\C"}, Case{"A", "A"}, Case{"a", "A\\x"}, Case{"A\\B", "a\\b\\"}}) {
    EXPECT_THROW(TPlatRegistry::CopyTree(prrCurrentUser, C.From, prrCurrentUser, C.To), EPlatError)
        << C.From << " -> " << C.To;
  }
  // The same path in the other root is another key.
  EXPECT_TRUE(TPlatRegistry::CopyTree(prrCurrentUser, "A", prrLocalMachine, "A\\B"));
  // The copy has put a "B" below "A\\B" in the other root only. Finding none here shows that the
  // roots stay apart and that the refused copies left nothing behind.
  EXPECT_EQ(TPlatRegistry::SubKeyNames(prrCurrentUser, "A\\B"), std::vector<std::string>{});
}

// Paths and single names follow different rules: an empty path is the root and valid, while an
// empty name is refused. Both tables share one struct, so Path holds a bare name in the second.
TEST_F(TPlatRegistryTest, RefusesBadKeyNames) {
  struct Case {
    const char* Path;
    bool Valid;
    const char* Why;
  };
  const Case Paths[] = {
      {"", true, "the root"},
      {"A\\B", true, "two components"},
      {"\\A\\B\\", true, "one leading and one trailing separator are ignored"},
      {"A\\\\B", false, "an empty component"},
      {"\\\\A", false, "two leading separators leave an empty component"},
      {"A\\B\\\\", false, "two trailing separators leave an empty component"},
  };
  for (const Case& C : Paths) {
    if (C.Valid) {
      EXPECT_NO_THROW(TPlatRegistry::CheckKeyPath(C.Path)) << C.Why;
    } else {
      EXPECT_THROW(TPlatRegistry::CheckKeyPath(C.Path), EPlatError) << C.Why;
      EXPECT_THROW(
          TPlatRegistry::WriteValue(prrCurrentUser, C.Path, "v", TPlatRegValue::Integer(1)),
          EPlatError)
          << C.Why;
      // A malformed path throws even for a plain query, so false from KeyExists always means a
      // well-formed path with no key.
      EXPECT_THROW(TPlatRegistry::KeyExists(prrCurrentUser, C.Path), EPlatError) << C.Why;
    }
  }
  const Case Names[] = {
      {"", false, "empty"},
      {"a\\b", false, "holds the separator"},
      {"\\", false, "only the separator"},
      {"Catalog = \"1\" ü", true, "anything else is a valid name"},
  };
  for (const Case& C : Names) {
    if (C.Valid) {
      EXPECT_NO_THROW(TPlatRegistry::CheckKeyName(C.Path)) << C.Why;
    } else {
      // Written out by hand because EXPECT_THROW does not look at the message. If nothing is
      // thrown, ADD_FAILURE records it and the loop goes on with the next name.
      try {
        TPlatRegistry::CheckKeyName(C.Path);
        ADD_FAILURE() << C.Why;
      } catch (const EPlatError& E) {
        EXPECT_NE(std::string(E.what()).find("Invalid registry key name"), std::string::npos)
            << E.what();
      }
    }
  }
  // The refused writes must fail before anything reaches the disk.
  EXPECT_FALSE(std::filesystem::exists(TPlatRegistry::RootFileName(prrCurrentUser)));
}

TEST_F(TPlatRegistryTest, UpdateValueLeavesAValueAloneWhenAskedTo) {
  // The callback gets the current value, or nullopt if there is none, and returns the new one.
  // Returning nullopt means no write, and UpdateValue then answers with the value as it stands:
  // nothing here, 4 in the second call.
  auto Result = TPlatRegistry::UpdateValue(prrCurrentUser, "K", "v",
                                           [](const std::optional<TPlatRegValue>& Old) {
                                             EXPECT_FALSE(Old.has_value());
                                             return std::optional<TPlatRegValue>();
                                           });
  EXPECT_EQ(Result, std::nullopt);
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, "K")) << "nothing written, no key made";
  TPlatRegistry::WriteValue(prrCurrentUser, "K", "v", TPlatRegValue::Integer(4));
  Result = TPlatRegistry::UpdateValue(prrCurrentUser, "K", "v",
                                      [](const auto&) { return std::nullopt; });
  EXPECT_EQ(Result, TPlatRegValue::Integer(4));
  TPlatRegValue Bad;
  // The cast sets a kind directly, past the functions that build well-formed values. WriteValue
  // has to refuse it, and the read below shows that the old value survives the attempt.
  Bad.Kind = TePlatRegKind(5);
  EXPECT_THROW(TPlatRegistry::WriteValue(prrCurrentUser, "K", "v", Bad), EPlatError);
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "K", "v"), TPlatRegValue::Integer(4));
}

// The parent keeps its parsed root cached while a child writes twice; the parent must then see
// the child's last value. Two quick writes of equal size can leave a file with the inode number
// of the parent's (freed by the first write) and, with a coarse file clock, the same time stamp:
// a cache keyed on inode, size and time alone would take it for the file it parsed. The child
// sets the old time stamp on the new file, so the case arises whatever the kernel's clock.
TEST_F(TPlatRegistryTest, AValueWrittenByAnotherProcessIsReadBack) {
  // Two-letter tags and three-digit rounds give texts of the same length, such as "p0-007" and
  // "c2-007", so the file size does not change between writes.
  auto Text = [](const char* Who, int Round) {
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "%s-%03d", Who, Round);
    return TPlatRegValue::String(Buf);
  };
  for (int Round = 0; Round < 40; ++Round) {
    TPlatRegistry::WriteValue(prrCurrentUser, "Shared", "v", Text("p0", Round));
    // Besides checking the write, this read makes sure the parent holds a parsed root when the
    // child takes over.
    ASSERT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Shared", "v"), Text("p0", Round));
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      // The child starts with a copy of the parent's cache. A gtest failure recorded in the child
      // would not reach the parent, so the result is carried out in the exit status.
      bool Saw = TPlatRegistry::ReadValue(prrCurrentUser, "Shared", "v") == Text("p0", Round);
      const std::string File = TPlatRegistry::RootFileName(prrCurrentUser);
      struct stat Before {};
      // Must come before the two writes, as it records the time stamp of the file the parent has
      // parsed.
      stat(File.c_str(), &Before);
      TPlatRegistry::WriteValue(prrCurrentUser, "Shared", "v", Text("c1", Round));
      TPlatRegistry::WriteValue(prrCurrentUser, "Shared", "v", Text("c2", Round));
      // The first entry is the access time, which UTIME_OMIT leaves alone; the second puts back
      // the old modification time.
      const timespec Times[2] = {{0, UTIME_OMIT}, Before.st_mtim};
      utimensat(AT_FDCWD, File.c_str(), Times, 0);
      // Ends the child without running destructors or exit handlers, and keeps it from continuing
      // the parent's loop and the remaining tests.
      _exit(Saw ? 0 : 1);
    }
    ASSERT_EQ(WaitChild(Pid), 0) << "the child did not see the parent's value, round " << Round;
    // No ResetCache comes before this read: the registry itself has to notice that its cached root
    // is out of date.
    ASSERT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Shared", "v"), Text("c2", Round))
        << "round " << Round;
  }
}

// Two processes with two threads each increment one counter; a lost update shows as a total
// below the number of increments.
TEST_F(TPlatRegistryTest, UpdateValueLosesNoIncrementAcrossProcessesAndThreads) {
  const int CProcesses = 2, CThreads = 2, CIncrements = 60;
  // A missing counter counts as 0, so the first call stores 1. The sum is made from the value
  // handed in, not from an earlier ReadValue, so nothing can slip in between reading and writing
  // if UpdateValue holds its lock throughout.
  auto Increment = [](const std::optional<TPlatRegValue>& Old) {
    return std::optional<TPlatRegValue>(TPlatRegValue::Integer(Old ? Old->Int + 1 : 1));
  };
  std::vector<pid_t> Children;
  for (int P = 0; P < CProcesses; ++P) {
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    // The threads are started after the fork, inside each child, so the fork itself happens while
    // this test has no threads of its own.
    if (Pid == 0) {
      std::vector<std::thread> Threads;
      for (int T = 0; T < CThreads; ++T)
        Threads.emplace_back([&] {
          for (int I = 0; I < CIncrements; ++I)
            TPlatRegistry::UpdateValue(prrCurrentUser, "Counter", "n", Increment);
        });
      // The threads use locals by reference, and _exit would cut them off in mid-work, so they are
      // joined first.
      for (auto& T : Threads) T.join();
      _exit(0);
    }
    Children.push_back(Pid);
  }
  // Both children must have finished before the total is read. EXPECT and not ASSERT, so that the
  // second child is waited for even if the first one failed.
  for (pid_t Pid : Children) EXPECT_EQ(WaitChild(Pid), 0);
  // 2 processes * 2 threads * 60 increments = 240.
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Counter", "n"),
            TPlatRegValue::Integer(CProcesses * CThreads * CIncrements));
}

// All writers share one key but use their own value names, so a writer saving a root it had parsed
// too early would wipe out the others' values.
TEST_F(TPlatRegistryTest, WritersOfDifferentValuesInTwoProcessesAllSurvive) {
  const int CValues = 40;
  std::vector<pid_t> Children;
  for (const char* Who : {"p", "q"}) {
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      for (int I = 0; I < CValues; ++I)
        TPlatRegistry::WriteValue(prrLocalMachine, "Many", Who + std::to_string(I),
                                  TPlatRegValue::Integer(I));
      _exit(0);
    }
    Children.push_back(Pid);
  }
  // This process writes too, from two threads.
  std::vector<std::thread> Threads;
  // Started only after both forks: a fork copies just the calling thread, and a lock held by
  // another thread at that moment would stay locked in the child. Who is captured by value because
  // the loop variable changes while the threads run.
  for (const char* Who : {"t", "u"})
    Threads.emplace_back([Who] {
      for (int I = 0; I < CValues; ++I)
        TPlatRegistry::WriteValue(prrLocalMachine, "Many", Who + std::to_string(I),
                                  TPlatRegValue::Integer(I));
    });
  for (auto& T : Threads) T.join();
  for (pid_t Pid : Children) EXPECT_EQ(WaitChild(Pid), 0);
  // The counts and values below are to come from the file that all the writers shared.
  TPlatRegistry::ResetCache();
  // Four prefixes with 40 values each give 160 names.
  EXPECT_EQ(TPlatRegistry::ValueNames(prrLocalMachine, "Many").size(), size_t(4 * CValues));
  for (const char* Who : {"p", "q", "t", "u"})
    for (int I = 0; I < CValues; ++I)
      EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, "Many", Who + std::to_string(I)),
                TPlatRegValue::Integer(uint32_t(I)));
}

// While a child rewrites a large value again and again, every read of the file (through a
// fresh cache, so the file is parsed each time) finds a whole value, never a cut file.
TEST_F(TPlatRegistryTest, TheFileOnDiskIsNeverHalfWritten) {
  // The length encodes the fill byte: round 7 writes 200007 bytes of 7. This first value follows
  // the same rule with 0, so the parent can check whatever it reads without knowing the writer's
  // round.
  TPlatRegistry::WriteValue(prrCurrentUser, "Big", "v",
                            TPlatRegValue::Binary(std::vector<uint8_t>(200000, 0)));
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  pid_t Pid = fork();
  ASSERT_GE(Pid, 0);
  if (Pid == 0) {
    // The child drops its copy of the write end. While it held one, the pipe would never report
    // end of file and the loop would not stop.
    close(Pipe[1]);
    char Stop;
    // Round wraps from 255 to 0, which gives 200000 zero bytes again and still fits the rule of
    // length and fill.
    for (uint8_t Round = 1;; ++Round) {
      TPlatRegistry::WriteValue(prrCurrentUser, "Big", "v",
                                TPlatRegValue::Binary(std::vector<uint8_t>(200000 + Round, Round)));
      // Ends when the parent closes its end.
      fd_set Set;
      FD_ZERO(&Set);
      FD_SET(Pipe[0], &Set);
      // A zero timeout makes select a mere poll, so the child goes on writing while the pipe is
      // quiet. Nothing is ever sent: once the parent closes its end, the pipe turns readable and
      // read returns 0.
      timeval Zero{0, 0};
      if (select(Pipe[0] + 1, &Set, nullptr, nullptr, &Zero) > 0 && read(Pipe[0], &Stop, 1) <= 0)
        _exit(0);
    }
  }
  close(Pipe[0]);
  int Reads = 0, Changes = 0;
  uint8_t Last = 0;
  for (; Reads < 300; ++Reads) {
    TPlatRegistry::ResetCache();
    auto V = TPlatRegistry::ReadValue(prrCurrentUser, "Big", "v");
    ASSERT_TRUE(V.has_value());
    ASSERT_FALSE(V->Data.empty());
    uint8_t Fill = V->Data[0];
    // A cut or mixed value breaks either this length check or the byte check below. A fill of 5,
    // for example, demands exactly 200005 bytes of 5.
    ASSERT_EQ(V->Data.size(), 200000u + Fill) << "read " << Reads;
    for (uint8_t B : V->Data) ASSERT_EQ(B, Fill) << "read " << Reads;
    // Counts the reads whose fill differs from the read before. Without any change the test would
    // have passed on a file that nobody was rewriting.
    if (Fill != Last) ++Changes;
    Last = Fill;
  }
  // This is the stop signal, so it must come before WaitChild, which would otherwise wait for a
  // child that never ends.
  close(Pipe[1]);
  EXPECT_EQ(WaitChild(Pid), 0);
  EXPECT_GT(Changes, 0) << "the reads should have seen the writer's rounds";
  // No temporary file is left behind.
  for (const auto& Entry : std::filesystem::directory_iterator(FConfig / "kepfind")) {
    // Besides the root file, only its lock file may remain in the folder once the writer is gone.
    std::string Name = Entry.path().filename().string();
    EXPECT_TRUE(Name == "HKCU.reg" || Name == "HKCU.reg.lock") << Name;
  }
}

TEST_F(TPlatRegistryTest, KeepsTheRootFilesPrivate) {
  TPlatRegistry::WriteValue(prrCurrentUser, "A", "v", TPlatRegValue::Integer(1));
  auto Perms = std::filesystem::status(TPlatRegistry::RootFileName(prrCurrentUser)).permissions();
  // An exact comparison: a single extra bit for group or others fails it, as does a missing owner
  // bit.
  EXPECT_EQ(Perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A mode given to the file stays over later writes, which replace the file.
  std::filesystem::permissions(TPlatRegistry::RootFileName(prrCurrentUser),
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read);
  // The new file has to take over the widened mode from the one it replaces, and not fall back to
  // owner-only access.
  TPlatRegistry::WriteValue(prrCurrentUser, "A", "v", TPlatRegValue::Integer(2));
  EXPECT_EQ(std::filesystem::status(TPlatRegistry::RootFileName(prrCurrentUser)).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

}  // namespace
