// Registry changes whose root file cannot be written: with an unsaved-change handler they stay
// in the process's memory and are told once; without one they raise as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"

namespace {

namespace fs = std::filesystem;

std::string UnsavedReadFile(const fs::path& Name) {
  std::ifstream In(Name, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

const std::string CUnsavedSample =
    "KepFind registry 1\n"
    "[Software]\n"
    "\"Kept\"=integer:7\n";

// Files written by this process may grow to Bytes while it lives (root is not exempt, so the
// failure of a save is one a test can make whoever runs it); a write past it fails with EFBIG.
class TUnsavedFileSizeLimit {
 public:
  explicit TUnsavedFileSizeLimit(rlim_t Bytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit New = FOld;
    New.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &New);
  }
  ~TUnsavedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldSignal);
  }

 private:
  rlimit FOld{};
  sighandler_t FOldSignal{};
};

class TPlatRegistryUnsavedTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    FOldConfig = Old ? Old : "";
    Fresh();
  }
  void TearDown() override {
    TPlatRegistry::SetUnsavedHandler({});
    setenv("XDG_CONFIG_HOME", FOldConfig.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  void Fresh() {
    FConfig = KfTestEnv::MakeTempDir("unsaved");
    setenv("XDG_CONFIG_HOME", FConfig.c_str(), 1);
    TPlatRegistry::ResetCache();
    FTold.clear();
  }

  void Listen() {
    TPlatRegistry::SetUnsavedHandler([this](const TPlatRegUnsaved& U) {
      // The handler may use the registry: it is called outside the registry's lock.
      TPlatRegistry::KeyExists(U.Root, "");
      FTold.push_back(U);
    });
  }

  static fs::path File() { return TPlatRegistry::RootFileName(prrCurrentUser); }
  static fs::path LockFile() { return File().string() + ".lock"; }

  // What the file holds now; "(missing)" when there is none.
  static std::string OnDisk() {
    return fs::exists(File()) ? UnsavedReadFile(File()) : std::string("(missing)");
  }

  fs::path FConfig;
  std::string FOldConfig;
  std::vector<TPlatRegUnsaved> FTold;
};

TEST_F(TPlatRegistryUnsavedTest, AChangeThatCannotBeSavedStaysInMemoryAndIsToldOnce) {
  struct Case {
    const char* Why;
    std::string Text;  // the root file before; empty: none yet (a first start)
    // Makes saving impossible while the object lives.
    std::function<std::shared_ptr<void>()> Obstruct;
    const char* Reason;  // part of the reason told
  };
  auto LockIsAFolder = [] {
    fs::create_directories(LockFile());
    return std::shared_ptr<void>(nullptr, [](void*) { fs::remove(LockFile()); });
  };
  auto TooBigToWrite = [] {
    // The existing file's size: the new file cannot be written whole.
    return std::shared_ptr<void>(std::make_shared<TUnsavedFileSizeLimit>(CUnsavedSample.size()));
  };
  const Case Cases[] = {
      {"first start, the lock file cannot be made", "", LockIsAFolder, "lock file"},
      {"later start, the lock file cannot be opened", CUnsavedSample, LockIsAFolder, "lock file"},
      {"the new file cannot be written (a full disk)", CUnsavedSample, TooBigToWrite,
       "Cannot write"},
  };
  for (const Case& C : Cases) {
    Fresh();
    Listen();
    fs::create_directories(File().parent_path());
    if (!C.Text.empty()) std::ofstream(File(), std::ios::binary) << C.Text;
    const std::string Before = OnDisk();
    {
      std::shared_ptr<void> Obstacle = C.Obstruct();
      ASSERT_NO_THROW(TPlatRegistry::WriteValue(prrCurrentUser, "Software\\Options", "Aborted",
                                                TPlatRegValue::Integer(1)))
          << C.Why;
      ASSERT_NO_THROW(TPlatRegistry::WriteValue(prrCurrentUser, "Software\\Options", "Name",
                                                TPlatRegValue::String("x")))
          << C.Why;
      EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Software\\Options", "Aborted"),
                TPlatRegValue::Integer(1))
          << C.Why;
      EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Software\\Options", "Name"),
                TPlatRegValue::String("x"))
          << C.Why;
      EXPECT_NO_THROW(TPlatRegistry::DeleteValue(prrCurrentUser, "Software\\Options", "Name"))
          << C.Why;
      EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Software\\Options", "Name"),
                std::nullopt)
          << C.Why;
      EXPECT_EQ(OnDisk(), Before) << "nothing was written: " << C.Why;
    }
    ASSERT_EQ(FTold.size(), 1u) << "told once: " << C.Why;
    EXPECT_EQ(FTold[0].Root, prrCurrentUser) << C.Why;
    EXPECT_EQ(FTold[0].FileName, File().string()) << C.Why;
    EXPECT_NE(FTold[0].Reason.find(C.Reason), std::string::npos) << FTold[0].Reason << ": " << C.Why;

    // Once the file can be written again, the next change saves what was kept with it.
    TPlatRegistry::WriteValue(prrCurrentUser, "Software\\Options", "Later",
                              TPlatRegValue::Integer(3));
    TPlatRegistry::ResetCache();
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Software\\Options", "Aborted"),
              TPlatRegValue::Integer(1))
        << C.Why;
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Software\\Options", "Later"),
              TPlatRegValue::Integer(3))
        << C.Why;
    if (!C.Text.empty()) {
      EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Software", "Kept"),
                TPlatRegValue::Integer(7))
          << C.Why;
    }
    EXPECT_EQ(FTold.size(), 1u) << C.Why;
  }
}

TEST_F(TPlatRegistryUnsavedTest, WithoutAHandlerAChangeThatCannotBeSavedRaisesAndKeepsNothing) {
  fs::create_directories(LockFile());
  EXPECT_THROW(TPlatRegistry::WriteValue(prrCurrentUser, "K", "v", TPlatRegValue::Integer(1)),
               EPlatError);
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "K", "v"), std::nullopt);
  EXPECT_FALSE(fs::exists(File()));
}

// Both roots' files lie in one folder, mostly unwritable for one reason: the first change kept
// is told, once for the process.
TEST_F(TPlatRegistryUnsavedTest, TheHandlerHearsOnceWhicheverRoot) {
  Listen();
  for (TePlatRegRoot Root : {prrLocalMachine, prrCurrentUser})
    fs::create_directories(TPlatRegistry::RootFileName(Root) + ".lock");
  TPlatRegistry::WriteValue(prrLocalMachine, "K", "v", TPlatRegValue::Integer(1));
  TPlatRegistry::WriteValue(prrCurrentUser, "K", "v", TPlatRegValue::Integer(2));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, "K", "v"), TPlatRegValue::Integer(1));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "K", "v"), TPlatRegValue::Integer(2));
  ASSERT_EQ(FTold.size(), 1u);
  EXPECT_EQ(FTold[0].Root, prrLocalMachine);
  EXPECT_EQ(FTold[0].FileName, TPlatRegistry::RootFileName(prrLocalMachine));
}

// What a change asks for is refused whatever becomes of the file; the refusal keeps nothing.
TEST_F(TPlatRegistryUnsavedTest, ARefusedChangeRaisesWithAHandlerToo) {
  Listen();
  fs::create_directories(LockFile());
  TPlatRegistry::WriteValue(prrCurrentUser, "K", "v", TPlatRegValue::Integer(1));
  std::string Deep = "k";
  for (int I = 1; I < 513; ++I) Deep += "\\k";
  EXPECT_THROW(TPlatRegistry::CreateKey(prrCurrentUser, Deep), EPlatError);
  EXPECT_THROW(TPlatRegistry::CopyTree(prrCurrentUser, "K", prrCurrentUser, "K\\Inside"),
               EPlatError);
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "K", "v"), TPlatRegValue::Integer(1))
      << "the change kept before the refusals";
  EXPECT_EQ(FTold.size(), 1u);
}

// A damaged file that cannot be put aside is read as far as it goes (and reported as damage);
// a change to it is kept in memory and never written over it.
TEST_F(TPlatRegistryUnsavedTest, ADamagedFileThatCannotBePutAsideIsNotWrittenOver) {
  Listen();
  const std::string Damaged = CUnsavedSample + "junk\n";
  fs::create_directories(File().parent_path());
  std::ofstream(File(), std::ios::binary) << Damaged;
  fs::create_directories(LockFile());
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Software", "Kept"),
            TPlatRegValue::Integer(7));
  EXPECT_EQ(TPlatRegistry::TakeDamageReports().size(), 1u);
  EXPECT_NO_THROW(TPlatRegistry::WriteValue(prrCurrentUser, "Software", "New",
                                            TPlatRegValue::Integer(8)));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Software", "New"), TPlatRegValue::Integer(8));
  EXPECT_EQ(UnsavedReadFile(File()), Damaged);
  ASSERT_EQ(FTold.size(), 1u);
}

}  // namespace
