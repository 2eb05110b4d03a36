/*
 * Writes, reads and edits ini files through TPlatIniFile and compares three views: the object that
 * wrote, a second object that parses the file again, and the raw bytes. Section and value names
 * match without regard to case, and an edit leaves the other lines' text and order alone. Text
 * that would not read back as written is refused before any file is made. The last test lets two
 * processes write one file at once and expects no value to be lost.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/PlatIniFile.h"
#include "tests/Support/KfTestEnv.h"

namespace {

class TPlatIniFileTest : public testing::Test {
 protected:
  // Each test works in a temporary folder, so its paths do not meet files or cached contents of
  // another test.
  void SetUp() override { FFolder = KfTestEnv::MakeTempDir("ini").string(); }
  // The same file under another spelling of its path: a second cache, which has to parse
  // the file from disk.
  std::string OtherSpelling(const std::string& File) {
    // "/t/state.ini" becomes "/t/./state.ini": the same file to the system, but a different
    // string.
    std::filesystem::path P(File);
    return (P.parent_path() / "." / P.filename()).string();
  }
  std::string FFolder;
};

TEST_F(TPlatIniFileTest, ValuesReadBackExactlyAsWritten) {
  const std::string File = FFolder + "/deep/er/state.ini";
  TPlatIniFile Ini(File);
  struct Case {
    const char* Name;
    std::string Value;
    const char* Why;
  };
  const Case Cases[] = {
      {"Plain", "value", "plain text"},
      {"Empty", "", "an empty value"},
      {"Equals", "a=b=c", "\"=\" in the value"},
      {"Blanks", "  padded\t ", "leading and trailing blanks"},
      {"Quoted", "\"quoted\"", "a value in quotes keeps them"},
      {"HalfQuoted", "\"open", "one quote"},
      {"Unicode", "Grüße 日本語 😀", "UTF-8"},
      {"Semicolon", "; not a comment", "a value that looks like a comment"},
      {"Brackets", "[Section]", "a value that looks like a section"},
      {"Größe", "x", "a non-ASCII name"},
  };
  // All rows are written before any is read, so a later write that harmed an earlier line would
  // show.
  for (const Case& C : Cases) Ini.WriteString("Catalog", C.Name, C.Value);
  EXPECT_TRUE(std::filesystem::exists(File)) << "missing folders are made by the first write";
  TPlatIniFile Fresh(OtherSpelling(File));
  for (const Case& C : Cases) {
    EXPECT_EQ(Ini.ReadString("Catalog", C.Name), C.Value) << C.Why;
    // This read depends on how the value was quoted in the file; the one above may come from
    // memory. The section is asked for as "catalog" to check the case-blind match as well.
    EXPECT_EQ(Fresh.ReadString("catalog", C.Name), C.Value) << C.Why << " (from the file)";
  }
}

TEST_F(TPlatIniFileTest, KeepsAHandWrittenFileAndReadsItLeniently) {
  const std::string File = FFolder + "/hand.ini";
  // The oddities are deliberate: a byte order mark before a comment, CR LF line ends, blanks
  // around names and inside a header, and [MAIN] repeating [Main] with a second "name".
  std::ofstream(File, std::ios::binary) << "\xEF\xBB\xBF; comment at the top\r\n"
                                           "[Main]\r\n"
                                           "  Name = spaced value  \r\n"
                                           "Quoted=\"  kept  \"\r\n"
                                           "# another comment\r\n"
                                           "\r\n"
                                           "[ Other ]\r\n"
                                           "x=1\r\n"
                                           "[MAIN]\r\n"
                                           "name=second\r\n"
                                           "Late=2\r\n";
  TPlatIniFile Ini(File);
  EXPECT_EQ(Ini.ReadString("main", "NAME"), "spaced value") << "the first entry of a name counts";
  EXPECT_EQ(Ini.ReadString("Main", "Quoted"), "  kept  ");
  EXPECT_EQ(Ini.ReadString("Main", "Late"), "2") << "a repeated section adds its values";
  EXPECT_EQ(Ini.ReadString("Other", "x"), "1");
  // Sections that differ only in case merge under the first spelling, and the blanks inside "[
  // Other ]" are not part of its name.
  EXPECT_EQ(Ini.SectionNames(), (std::vector<std::string>{"Main", "Other"}));
  // The repeated "name" is not listed twice, and "Late" from the second block follows the names of
  // the first.
  EXPECT_EQ(Ini.ValueNames("main"), (std::vector<std::string>{"Name", "Quoted", "Late"}));

  // The new value goes to the end of the first [Main] block, before the blank line that sets off
  // the next section, and not into the later [MAIN].
  Ini.WriteString("Main", "New", "v");
  Ini.WriteString("Other", "x", "changed");
  // Compares whole bytes: the mark, the comments and the blanks around "Name" survive, "x" changes
  // in place, and all line ends become LF.
  EXPECT_EQ(KfReadFile(File),
            "\xEF\xBB\xBF; comment at the top\n"
            "[Main]\n"
            "  Name = spaced value  \n"
            "Quoted=\"  kept  \"\n"
            "# another comment\n"
            "New=v\n"
            "\n"
            "[ Other ]\n"
            "x=changed\n"
            "[MAIN]\n"
            "name=second\n"
            "Late=2\n");
}

TEST_F(TPlatIniFileTest, DeletesValuesAndSections) {
  TPlatIniFile Ini(FFolder + "/d.ini");
  // Deleting from a file that does not exist answers false and must not create it.
  EXPECT_FALSE(Ini.DeleteValue("S", "a")) << "missing file";
  EXPECT_FALSE(Ini.EraseSection("S"));
  EXPECT_FALSE(std::filesystem::exists(Ini.FileName())) << "nothing changed, nothing written";
  Ini.WriteString("S", "a", "1");
  Ini.WriteString("S", "b", "2");
  Ini.WriteString("T", "a", "3");
  EXPECT_TRUE(Ini.DeleteValue("s", "A"));
  EXPECT_FALSE(Ini.DeleteValue("S", "a"));
  // nullopt sets a missing value apart from one that is present but empty.
  EXPECT_EQ(Ini.ReadString("S", "a"), std::nullopt);
  EXPECT_EQ(Ini.ReadString("T", "a"), "3");
  // "b" is still in the section, so deleting "a" must not take the section away.
  EXPECT_TRUE(Ini.SectionExists("s"));
  EXPECT_TRUE(Ini.EraseSection("S"));
  EXPECT_FALSE(Ini.SectionExists("S"));
  EXPECT_EQ(Ini.SectionNames(), std::vector<std::string>{"T"});
  // Parses the file under its other spelling, so an erase that changed only the cache would fail
  // here.
  EXPECT_EQ(TPlatIniFile(OtherSpelling(Ini.FileName())).SectionNames(),
            std::vector<std::string>{"T"});
}

TEST_F(TPlatIniFileTest, RefusesWhatWouldSplitOrMisreadALine) {
  TPlatIniFile Ini(FFolder + "/r.ini");
  struct Case {
    std::string Section, Name, Value;
    const char* Why;
  };
  // Each row breaks one rule and keeps the other parts valid, so the exception can have only one
  // cause. The NUL row passes its length because a plain literal would end at "nul" and be legal.
  const Case Cases[] = {
      {"S", "n", "two\nlines", "a line break in the value"},
      {"S", "n", "cr\rhere", "a carriage return in the value"},
      {"S", "n", std::string("nul\0", 4), "a NUL in the value"},
      {"S", "a=b", "v", "\"=\" in the name"},
      {"S", "", "v", "an empty name"},
      {"S", " n", "v", "a name with a leading blank"},
      {"S", "[n", "v", "a name read as a section"},
      {"S", ";n", "v", "a name read as a comment"},
      {"S]", "n", "v", "\"]\" in the section"},
      {"", "n", "v", "an empty section"},
      {"S\nT", "n", "v", "a line break in the section"},
  };
  for (const Case& C : Cases)
    EXPECT_THROW(Ini.WriteString(C.Section, C.Name, C.Value), EPlatError) << C.Why;
  // The check comes before the write: after all these refusals there is still no file.
  EXPECT_FALSE(std::filesystem::exists(Ini.FileName()));
}

TEST_F(TPlatIniFileTest, WritersInTwoProcessesKeepEachOthersValues) {
  const std::string File = FFolder + "/shared.ini";
  std::vector<pid_t> Children;
  for (const char* Who : {"p", "q"}) {
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      // Each child has its own object on the shared path. If a save wrote only what its own
      // process knew, it would drop the names that the other had just added.
      TPlatIniFile Ini(File);
      for (int I = 0; I < 40; ++I) Ini.WriteString("S", Who + std::to_string(I), std::to_string(I));
      // _exit skips the exit handlers and buffered output that the child copied from the test
      // program.
      _exit(0);
    }
    Children.push_back(Pid);
  }
  for (pid_t Pid : Children) {
    // Both children must have ended before the file is read; a child ended by a signal fails the
    // check just as a nonzero status does.
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
  TPlatIniFile Ini(File);
  // Two writers with 40 names each make 80; a smaller count means that one save overwrote another.
  EXPECT_EQ(Ini.ValueNames("S").size(), 80u);
  for (const char* Who : {"p", "q"})
    for (int I = 0; I < 40; ++I)
      EXPECT_EQ(Ini.ReadString("S", Who + std::to_string(I)), std::to_string(I));
}

}  // namespace
