/*
 * Points environment variables at temporary folders and checks which paths TPlatFolders answers.
 * TScopedEnv holds each change for one scope, and nested scopes unwind in reverse order, so a test
 * leaves the environment as it found it. The later tests follow the private folders: the first
 * call makes them with mode 0700, the next accepts them unchanged, and a folder altered in between
 * makes the call throw.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "Platform/PlatFolders.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Sets or clears one variable for a scope.
class TScopedEnv {
 public:
  TScopedEnv(const char* Name, const char* Value) : FName(Name) {
    // The old value is copied before setenv runs, since the pointer from getenv may not survive a
    // change of that variable.
    if (const char* Old = std::getenv(Name)) FOld = Old;
    if (Value)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
  }
  ~TScopedEnv() {
    // A variable that was not set is removed again rather than set to "", because programs can
    // tell the two apart.
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  // Kept as a bare pointer, so the name must outlive this object; string literals and the case
  // table do.
  const char* FName;
  std::optional<std::string> FOld;
};

TEST(TPlatFolders, FollowsTheXdgVariablesAndTheirFallbacks) {
  std::string Home = KfTestEnv::MakeTempDir("home");
  // HOME gets a trailing slash on purpose: the expected paths have a single one, as in Home +
  // "/.config", so the slash must be dropped.
  TScopedEnv H("HOME", (Home + "/").c_str());
  struct Case {
    const char* Variable;
    const char* Value;
    // A plain function pointer: lambdas without captures convert to it, which lets
    // LocalAppData(false) share the table with getters that take no argument.
    std::string (*Get)();
    // Empty means that the exact path depends on the machine and only its form is checked.
    std::string Expected;
    const char* Why;
  };
  const Case Cases[] = {
      {"XDG_CONFIG_HOME", "/x/config/", TPlatFolders::ConfigHome, "/x/config",
       "set, trailing / dropped"},
      {"XDG_CONFIG_HOME", nullptr, TPlatFolders::ConfigHome, Home + "/.config", "unset"},
      {"XDG_CONFIG_HOME", "relative/cfg", TPlatFolders::ConfigHome, Home + "/.config",
       "a relative path is ignored"},
      {"XDG_DATA_HOME", nullptr, [] { return TPlatFolders::LocalAppData(false); },
       Home + "/.local/share", "unset"},
      {"XDG_DATA_HOME", "/x/data", [] { return TPlatFolders::LocalAppData(false); }, "/x/data",
       "set"},
      {"XDG_DOCUMENTS_DIR", nullptr, TPlatFolders::Documents, Home, "documents fall back to home"},
      {"XDG_DOCUMENTS_DIR", "/x/docs", TPlatFolders::Documents, "/x/docs", "set"},
      {"HOME", nullptr, TPlatFolders::Home, "", "unset HOME: the passwd entry (checked below)"},
  };
  for (const Case& C : Cases) {
    // Lives for one row, so the next row starts from the outer state; after the row that unsets
    // HOME, the temporary home is back.
    TScopedEnv V(C.Variable, C.Value);
    std::string Got = C.Get();
    if (C.Expected.empty()) {
      // The passwd entry differs between machines, so the test asks only for an absolute path.
      EXPECT_EQ(Got.front(), '/') << C.Why;
    } else {
      EXPECT_EQ(Got, C.Expected) << C.Variable << ": " << C.Why;
    }
  }
}

TEST(TPlatFolders, LocalAppDataIsMadeWhenAsked) {
  // Two missing levels, so making the folder has to make its parent too.
  std::string Base = KfTestEnv::MakeTempDir("appdata").string() + "/not/yet";
  TScopedEnv V("XDG_DATA_HOME", Base.c_str());
  // With false the path is only answered. The call without an argument further down is the one
  // that makes the folder.
  EXPECT_EQ(TPlatFolders::LocalAppData(false), Base);
  EXPECT_FALSE(std::filesystem::exists(Base));
  EXPECT_EQ(TPlatFolders::LocalAppData(), Base);
  EXPECT_TRUE(std::filesystem::is_directory(Base));
}

TEST(TPlatFolders, ExecutableAndProgramFolder) {
  std::string Exe = TPlatFolders::ExecutableFile();
  EXPECT_TRUE(std::filesystem::is_regular_file(Exe));
  // Ties the test to the name of the test program: renaming that build target breaks this line.
  EXPECT_EQ(std::filesystem::path(Exe).filename(), "PlatformTests");
  EXPECT_EQ(TPlatFolders::ProgramFolder(), std::filesystem::path(Exe).parent_path().string());
}

TEST(TPlatFolders, PrivateFoldersAreMadeWithMode0700) {
  std::string Runtime = KfTestEnv::MakeTempDir("xdgrt");
  std::string Tmp = KfTestEnv::MakeTempDir("tmp");
  TScopedEnv R("XDG_RUNTIME_DIR", Runtime.c_str());
  TScopedEnv T("TMPDIR", Tmp.c_str());
  // The temporary folder may be shared between users, so the name carries the effective user id,
  // for example "kepfind-1000"; the runtime folder needs no such suffix.
  const std::string User = "kepfind-" + std::to_string(geteuid());
  struct Case {
    std::string (*Get)();
    std::string Expected;
  };
  for (const Case& C : {Case{TPlatFolders::RuntimeFolder, Runtime + "/kepfind"},
                        Case{TPlatFolders::PrivateTempFolder, Tmp + "/" + User}}) {
    EXPECT_EQ(C.Get(), C.Expected);
    struct stat St {};
    // lstat looks at the entry itself, where stat would follow a symbolic link and report its
    // target.
    ASSERT_EQ(lstat(C.Expected.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0700u) << C.Expected;
    EXPECT_EQ(C.Get(), C.Expected) << "a second call accepts the folder it made";
  }
}

// A lock or temporary file in a folder that others can enter, or that someone else planted,
// could be read, replaced or pre-empted by them: such a folder is refused, not repaired.
TEST(TPlatFolders, RefusesAPrivateFolderThatIsNotPrivate) {
  struct Case {
    const char* Why;
    // Receives the path of a folder that was just made correctly and spoils one property of it.
    void (*Spoil)(const std::string& Folder);
    bool NeedsRoot;
  };
  const Case Cases[] = {
      {"open to the group", [](const std::string& F) { chmod(F.c_str(), 0750); }, false},
      {"open to everyone", [](const std::string& F) { chmod(F.c_str(), 0777); }, false},
      {"a symbolic link to a private folder",
       [](const std::string& F) {
         // The real folder keeps its mode and owner under the new name, so only the link itself
         // can be the reason for refusal.
         std::filesystem::rename(F, F + ".real");
         std::filesystem::create_directory_symlink(F + ".real", F);
       },
       false},
      {"a file, not a folder",
       [](const std::string& F) {
         // Works because the folder is still empty; filesystem::remove throws on a folder with
         // contents.
         std::filesystem::remove(F);
         FILE* File = std::fopen(F.c_str(), "w");
         if (File) std::fclose(File);
       },
       false},
      {"owned by another user", [](const std::string& F) { (void)!chown(F.c_str(), 65534, 65534); },
       true},
  };
  for (const Case& C : Cases) {
    if (C.NeedsRoot && geteuid() != 0) continue;  // only root can give a folder away
    // A new parent for each row, so one row's spoilt folder cannot cause the next row's exception.
    std::string Runtime = KfTestEnv::MakeTempDir("spoilt");
    TScopedEnv R("XDG_RUNTIME_DIR", Runtime.c_str());
    // This first call must succeed. Only then does the exception after Spoil show that the change
    // caused it.
    std::string Folder = TPlatFolders::RuntimeFolder();
    C.Spoil(Folder);
    EXPECT_THROW(TPlatFolders::RuntimeFolder(), EPlatError) << C.Why;
  }
}

}  // namespace
