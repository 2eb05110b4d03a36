/*
 * Exercises the locked, rotating text log and the write-through log on real files in fresh
 * temporary folders. A rotating log holds a named lock from construction until it is closed or
 * destroyed, and it is the closing that compares the file's size with the limit and moves the file
 * to its old name. The tests therefore prepare files of known size, write a little, close, and
 * then look at the files and at the lock. Time stamps come from a clock shared by the whole
 * process, which some tests fix. The last rotation test runs two processes against one log.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Platform/PlatNamedLock.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF pairs as they are, so that tests can compare line ends exactly. A file
// that cannot be opened reads as empty text rather than failing here.
std::string ReadAll(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::ostringstream Ss;
  Ss << In.rdbuf();
  return Ss.str();
}

// Replaces whatever the file held. The stream is closed on return, so the text is in the file
// before a log opens it.
void WriteFile(const fs::path& P, const std::string& Text) {
  std::ofstream Out(P, std::ios::binary);
  Out << Text;
}

// Fixes the clock of the log time stamps for one test.
struct TFixedClock {
  explicit TFixedClock(time_t T) {
    TLumLog::SetClock([T] { return std::chrono::system_clock::from_time_t(T); });
  }
  // The clock is static, so a fixed time left behind would reach the tests that follow.
  ~TFixedClock() { TLumLog::SetClock(nullptr); }
};

}  // namespace

TEST(TLumLog, RotatesOnlyAboveItsLimit) {
  struct Case {
    size_t Size;  // the file's size when the log is closed
    int32_t Limit;
    bool Rotated;
    const char* Why;
  };
  // The limit is compared with the size after the last write: 14997 filler bytes plus "y" and CR
  // LF make 15000, which is not above 15000, while one filler byte more tips it over.
  const Case Cases[] = {
      {15000, 15000, false, "exactly at the limit stays"},
      {15001, 15000, true, "one byte above is moved aside"},
      {500000, 0, false, "limit 0 never rotates"},
      {500000, -1, false, "a negative limit never rotates"},
  };
  for (const Case& C : Cases) {
    fs::path Dir = KfTestEnv::MakeTempDir("rotate");
    fs::path File = Dir / "Task.log";
    fs::path Old = Dir / "Task.OLD";
    // An old file exists beforehand, so a rotation has to replace it and a log that stays must
    // leave it untouched.
    WriteFile(Old, "an earlier generation\r\n");
    WriteFile(File, std::string(C.Size - 3, 'x'));
    TLumLog Log(File.string(), Old.string(), C.Limit, "Test-RotateMutex");
    Log.WriteLine("y");  // three bytes with CR LF
    Log.Close();
    if (C.Rotated) {
      EXPECT_FALSE(fs::exists(File)) << C.Why;
      EXPECT_EQ(fs::file_size(Old), C.Size) << C.Why << ": the old generation is replaced";
      // Opening alone creates the file. Its size of 0 also shows that the new log does not carry
      // on with the content moved aside.
      TLumLog Next(File.string(), Old.string(), C.Limit, "Test-RotateMutex");
      Next.Close();
      EXPECT_EQ(fs::file_size(File), 0u) << C.Why << ": the next writer starts a new file";
    } else {
      EXPECT_EQ(fs::file_size(File), C.Size) << C.Why;
      EXPECT_EQ(ReadAll(Old), "an earlier generation\r\n") << C.Why;
    }
  }
}

// The empty old name makes the rename fail. Close must still give up the lock before the error
// leaves it, or other writers would wait for a log that is already finished.
TEST(TLumLog, FailedRotationIsReportedByCloseAndReleasesTheLock) {
  fs::path Dir = KfTestEnv::MakeTempDir("norename");
  std::string File = (Dir / "Startup.log").string();
  WriteFile(File, std::string(2000, 'x'));
  TLumLog Log(File, "", 1000, "Test-NoRenameMutex");
  Log.WriteLine("more");
  try {
    Log.Close();
    FAIL() << "closing above the limit without an old-file name must fail";
  } catch (const ELumError& E) {
    EXPECT_EQ(E.Message(), "Cannot rename file from \"" + File + "\" to \"\".");
  }
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone("Test-NoRenameMutex"));
  // 2000 bytes plus "more" and CR LF make 2006.
  EXPECT_EQ(fs::file_size(File), 2006u) << "the log keeps its content";
  EXPECT_NO_THROW(Log.Close()) << "a second close does nothing";
}

TEST(TLumLog, DestructionNeverThrowsAndReleasesTheLock) {
  fs::path Dir = KfTestEnv::MakeTempDir("dtor");
  std::string File = (Dir / "Task.log").string();
  WriteFile(File, std::string(100, 'x'));
  // Capturing has to span the whole block below, because the message is written when the log is
  // destroyed at the block's end.
  testing::internal::CaptureStderr();
  // The 100 bytes already exceed the limit of 10, so destruction attempts a rotation without a
  // line being written, and the missing target folder makes it fail. An exception leaving a
  // destructor would normally end the process.
  EXPECT_NO_THROW({
    TLumLog Log(File, (Dir / "missing-folder" / "Task.OLD").string(), 10, "Test-DtorMutex");
    EXPECT_TRUE(TPlatNamedLock::IsHeldByAnyone("Test-DtorMutex"));
  });
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_NE(Err.find("Cannot rename file from"), std::string::npos) << "reported, not fatal";
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone("Test-DtorMutex"));
  EXPECT_TRUE(fs::exists(File));
}

// When a constructor throws, the object's own destructor does not run, so the failed construction
// itself has to release the lock.
TEST(TLumLog, MissingFolderRaisesAndReleasesTheLock) {
  fs::path Dir = KfTestEnv::MakeTempDir("nofolder");
  std::string File = (Dir / "no" / "such" / "Error.log").string();
  EXPECT_THROW(TLumLog(File, "", 100, "Test-NoFolderMutex"), ELumException);
  EXPECT_FALSE(TPlatNamedLock::IsHeldByAnyone("Test-NoFolderMutex"));
}

// The last four characters are replaced, whatever they are: "a.html" loses "html", keeps "a." and
// becomes "a..OLD".
TEST(TLumLog, OldLogFilenameCountsCharacters) {
  EXPECT_EQ(TLumLog::OldLogFilename("/x/Task.log"), "/x/Task.OLD");
  EXPECT_EQ(TLumLog::OldLogFilename("a.html"), "a..OLD");
  EXPECT_EQ(TLumLog::OldLogFilename("/Error.log"), "/Error.OLD");
}

TEST(TLumLog, WritesLinesWithPrefixesAndStamps) {
  TFixedClock Clock(1073899230);  // 2004-01-12 09:20:30 UTC, 10:20:30 in the tests' zone
  std::ostringstream Out;
  TLumLog Log(Out);
  // CR LF, a lone CR and a lone LF each end a line. The empty line is dropped, the first line gets
  // P1 and the later ones P2. Empty text, as in the next call, writes nothing at all.
  Log.WriteTextWithPrefix("a\r\n\r\nb\rc\n", "P1", "P2");
  Log.WriteTextWithPrefix("", "P1", "P2");
  Log.WriteStrings({"one", "two"});
  Log.WriteStringsWithPrefix({"s1", "s2"}, "F ", "O ");
  Log.WriteStringsWithPrefix({}, "F ", "O ");
  Log.Close();
  // With the clock fixed, this is the same stamp that the lines above received.
  std::string Stamp = TLumLog::DateTimeText(TLumLog::Now());
  EXPECT_EQ(Out.str(),
            "P1a\r\nP2b\r\nP2c\r\none\r\ntwo\r\nF " + Stamp + "  s1\r\nO " + Stamp + "  s2\r\n");
  EXPECT_EQ(TLumLog::IsoDateTimeText(TLumLog::Now()), "2004-01-12 10:20:30");
  EXPECT_NE(Stamp.find("10:20:30"), std::string::npos) << Stamp;
}

TEST(TLumLog, ReadAsStringsPutsTheOldFileFirst) {
  fs::path Dir = KfTestEnv::MakeTempDir("read");
  std::string File = (Dir / "Sync.log").string(), Old = (Dir / "Sync.OLD").string();
  std::vector<std::string> List{"kept when there is no old file"};
  WriteFile(File, "c1\r\nc2\r\n");
  // Without an old file the lines are appended to what the list already holds.
  TLumLog::ReadAsStrings(File, Old, List);
  EXPECT_EQ(List, (std::vector<std::string>{"kept when there is no old file", "c1", "c2"}));
  WriteFile(Old, "o1\r\n\r\no2");
  // With an old file the list is started afresh, so the entries of the first call vanish. Empty
  // lines are kept, and "o2" counts although no line end follows it.
  TLumLog::ReadAsStrings(File, Old, List);
  EXPECT_EQ(List, (std::vector<std::string>{"o1", "", "o2", "c1", "c2"}));
}

TEST(TLumLog, DebugLogsGoToTheLogsFolder) {
  TFixedClock Clock(1073899230);
  std::string Logs = TLumEnvironment::Instance().FLogDataPath;
  TLumLog::WriteLogFile(u"temporary \u00e4");
  TLumLog::WriteLogFileNoMax("full");
  std::string Stamp = TLumLog::DateTimeText(TLumLog::Now());
  // The names in the logs folder are fixed and the files may hold earlier lines, so the test
  // searches for its entry instead of comparing the whole content. The UTF-16 text arrives as
  // UTF-8.
  EXPECT_NE(ReadAll(Logs + "/KEPFindTempLogFile.txt").find(Stamp + "  temporary \xC3\xA4\r\n"),
            std::string::npos);
  EXPECT_NE(ReadAll(Logs + "/KEPFindFullLogging.txt").find(Stamp + "  full\r\n"),
            std::string::npos);
}

// Two processes append many three-line entries to one log with a small limit, so that it is
// rotated again and again while the other writer waits. Every entry that survives (in the
// current or the old file) must be whole, and without rotation every entry must be there.
TEST(TLumLog, TwoProcessesNeverInterleaveEntries) {
  struct Case {
    int32_t Limit;
    const char* Why;
  };
  // An entry with a three-digit number takes 12 + 42 + 10 = 64 bytes, so a limit of 4000 is passed
  // after roughly 63 entries and the 600 entries cause several rotations.
  const Case Cases[] = {{0, "no rotation: every entry kept"}, {4000, "rotating while writing"}};
  for (const Case& C : Cases) {
    fs::path Dir = KfTestEnv::MakeTempDir("fork");
    std::string File = (Dir / "Error.log").string(), Old = (Dir / "Error.OLD").string();
    const int Entries = 300;
    auto Writer = [&](char Who) {
      for (int I = 0; I < Entries; ++I) {
        // A new log for each entry takes and releases the lock each time. The three lines lie
        // within one hold of it, which is what keeps them together.
        TLumLog Log(File, Old, C.Limit, "Test-ForkLogMutex");
        std::string Id = std::string(1, Who) + std::to_string(I);
        Log.WriteLine("begin " + Id);
        Log.WriteLine(std::string(40, Who));
        Log.WriteLine("end " + Id);
        Log.Close();
      }
    };
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      try {
        Writer('B');
      } catch (...) {
        _exit(1);
      }
      // Leaves without running the exit handlers and stream flushes inherited from the parent, so
      // the child never continues into the test framework.
      _exit(0);
    }
    Writer('A');
    int Status = 0;
    // The files may be read only after the child has ended, or an entry could still be in
    // progress.
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << C.Why;

    std::map<char, int> Whole;
    // One of the two files may be missing, as the old one is when nothing rotates. It then has to
    // yield no lines.
    for (const std::string& Path : {Old, File}) {
      std::vector<std::string> Lines;
      TLumLog::ReadAsStrings(Path, "", Lines);
      ASSERT_EQ(Lines.size() % 3, 0u) << C.Why;
      for (size_t I = 0; I < Lines.size(); I += 3) {
        ASSERT_EQ(Lines[I].rfind("begin ", 0), 0u) << C.Why << ": " << Lines[I];
        std::string Id = Lines[I].substr(6);
        EXPECT_EQ(Lines[I + 1], std::string(40, Id[0])) << C.Why;
        EXPECT_EQ(Lines[I + 2], "end " + Id) << C.Why;
        ++Whole[Id[0]];
      }
    }
    // Exact counts hold only without rotation, since each rotation discards the previous old file
    // with its entries.
    if (C.Limit == 0) {
      EXPECT_EQ(Whole['A'], Entries);
      EXPECT_EQ(Whole['B'], Entries);
    } else {
      EXPECT_TRUE(fs::exists(Old)) << C.Why;
    }
  }
}

// An existing file is neither emptied nor appended to: writing starts at offset 0 and continues
// from there, so four bytes are overwritten and "456789" remains.
TEST(TLumWriteThroughLog, WritesFromTheStartAndReportsFailures) {
  fs::path Dir = KfTestEnv::MakeTempDir("writethrough");
  std::string File = (Dir / "WordIndexDetail_1.log").string();
  WriteFile(File, "0123456789");
  {
    TLumWriteThroughLog Log(File);
    Log.Write("ab");
    Log.Write("cd");
  }
  EXPECT_EQ(ReadAll(File), "abcd456789");
  EXPECT_THROW(TLumWriteThroughLog((Dir / "missing" / "x.log").string()), ELumException);
}
