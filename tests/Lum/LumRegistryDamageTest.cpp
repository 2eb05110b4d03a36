/*
 * Tests how the user is told about settings files that are damaged or cannot be saved. The fixture
 * moves the registry and the program's data to new folders and drops cached state, so a test
 * starts by loading what it planted there. Reports go to a scripted dialog that records the
 * requests or, when no dialog service is registered, to the error log. The tests compare the
 * wording and the files named, and check that a problem is told once.
 */
#include "Lum/LumRegistryDamage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumMainThread.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// Own registry and data folders per test; the test thread is the main thread.
class TLumRegistryDamageTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* Name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* Old = std::getenv(Name);
      FSaved.emplace_back(Name, Old ? Old : "");
    }
    FConfig = KfTestEnv::MakeTempDir("regdamage");
    setenv("XDG_CONFIG_HOME", FConfig.c_str(), 1);
    setenv("XDG_DATA_HOME", KfTestEnv::MakeTempDir("regdamagedata").c_str(), 1);
    // The cache and the singleton are dropped after the variables are set, so that what they load
    // next comes from the new folders.
    TPlatRegistry::ResetCache();
    TLumEnvironment::FreeSingleton();
    TLumMainThread::Initialize();
  }
  void TearDown() override {
    // The handler belongs to the whole process, so one installed by a test would otherwise stay
    // active in the tests that follow.
    TPlatRegistry::SetUnsavedHandler({});
    TLumMainThread::Finalize();
    TLumEnvironment::FreeSingleton();
    // A variable that was unset comes back as an empty one, which the XDG base directory rules
    // treat as unset.
    for (const auto& [Name, Value] : FSaved) setenv(Name.c_str(), Value.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  void PlantDamagedRoot(TePlatRegRoot Root) {
    std::filesystem::create_directories(FConfig / "kepfind");
    std::ofstream(TPlatRegistry::RootFileName(Root)) << "KepFind registry 1\n[A]\n\"v\"=integer:";
  }

  std::filesystem::path FConfig;
  std::vector<std::pair<std::string, std::string>> FSaved;
};

TEST_F(TLumRegistryDamageTest, TellsOnceInOneWarning) {
  PlantDamagedRoot(prrCurrentUser);
  PlantDamagedRoot(prrLocalMachine);
  // Touching a key makes the registry load the file and find the damage; the answer itself does
  // not matter.
  TPlatRegistry::KeyExists(prrCurrentUser, "A");
  TPlatRegistry::KeyExists(prrLocalMachine, "A");

  TLumDialogScript Script;
  LumReportDamagedRegistryFiles();
  LumReportDamagedRegistryFiles();
  ASSERT_EQ(Script.FMessages.size(), 1u) << "both files in one warning, and once";
  const TLumMessageRequest& Asked = Script.FMessages[0].Request;
  EXPECT_EQ(Asked.Kind, mtWarning);
  EXPECT_EQ(Asked.Buttons, TMsgDlgButtons{mbOK});
  for (TePlatRegRoot Root : {prrCurrentUser, prrLocalMachine}) {
    const std::string File = TPlatRegistry::RootFileName(Root);
    // The text is compared up to ".damaged-" because the ending of the kept copy's name is not
    // known beforehand.
    EXPECT_NE(Asked.Message.find("The settings file \"" + File +
                                 "\" was damaged (line 3: the last line is cut short). It has "
                                 "been kept as \"" + File + ".damaged-"),
              std::string::npos)
        << Asked.Message;
  }
  EXPECT_NE(Asked.Message.find("goes on with the settings that could be read and the defaults "
                               "of the others."),
            std::string::npos);
}

// The start-up tells before anything has read the machine's file (its first reader comes later):
// a damaged file that no read has met yet is recovered and told all the same, either root.
TEST_F(TLumRegistryDamageTest, TellsAFileNoReadHasMetYet) {
  for (TePlatRegRoot Root : {prrLocalMachine, prrCurrentUser}) {
    // Starts the round with nothing loaded, so the report itself has to read the planted file; no
    // KeyExists call comes before it, unlike in the test above.
    TPlatRegistry::ResetCache();
    PlantDamagedRoot(Root);
    const std::string File = TPlatRegistry::RootFileName(Root);
    TLumDialogScript Script;
    LumReportDamagedRegistryFiles();
    ASSERT_EQ(Script.FMessages.size(), 1u) << File;
    EXPECT_NE(Script.FMessages[0].Request.Message.find("The settings file \"" + File +
                                                       "\" was damaged"),
              std::string::npos)
        << Script.FMessages[0].Request.Message;
    // Otherwise the first root's file would still be there when the second round resets the cache
    // and reads again.
    std::filesystem::remove(File);
  }
}

TEST_F(TLumRegistryDamageTest, WithNobodyToAskTheWarningIsLogged) {
  PlantDamagedRoot(prrCurrentUser);
  TPlatRegistry::KeyExists(prrCurrentUser, "A");
  // Secures the premise of the test: with no script left registered, the warning has nowhere to go
  // but the log.
  ASSERT_EQ(TLumDialogService::Registered(), nullptr);
  LumReportDamagedRegistryFiles();
  const std::string Log = KfReadFile(TLumEnvironment::Instance().FErrorLog);
  EXPECT_NE(Log.find("Dialog without a user interface: Warning [OK], answered 1"),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find(TPlatRegistry::RootFileName(prrCurrentUser) + ".damaged-"),
            std::string::npos);
}

// Settings that cannot be saved (here the writer's lock file cannot be made) stay in memory:
// the writes go on, the first is logged and told in one warning, later ones are not.
TEST_F(TLumRegistryDamageTest, SettingsThatCannotBeSavedAreToldOnceAndKept) {
  const std::string File = TPlatRegistry::RootFileName(prrCurrentUser);
  // A folder under the lock file's name makes opening it fail even for a user with full rights,
  // whom file permissions would not stop.
  std::filesystem::create_directories(File + ".lock");
  LumKeepUnsavedSettings();
  // The round with a dialog has to come first, because the warning is given once per process and
  // the second round checks that it stays silent.
  for (bool bWithUi : {true, false}) {
    std::optional<TLumDialogScript> Script;
    if (bWithUi) Script.emplace();
    const std::string Key = bWithUi ? "Ui" : "NoUi";
    // Marks the end of the log so far, so that the first round's warning is not found again in the
    // second.
    const size_t LogBefore = KfReadFile(TLumEnvironment::Instance().FErrorLog).size();
    // From a worker thread too: the warning waits for the main thread.
    std::thread Worker([&] {
      TPlatRegistry::WriteValue(prrCurrentUser, Key, "v", TPlatRegValue::Integer(1));
    });
    // Waiting here makes sure that the first failed write is the one from the worker, not the one
    // on the main thread below.
    Worker.join();
    TPlatRegistry::WriteValue(prrCurrentUser, Key, "w", TPlatRegValue::Integer(2));
    if (bWithUi) {
      EXPECT_TRUE(Script->FMessages.empty()) << "not in the middle of the write";
    }
    // Runs the work queued for the main thread; the warning appears at this point and not during
    // the write.
    TLumMainThread::Drain();
    // With no file on disk, as checked below, both values can come from memory alone.
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, Key, "v"), TPlatRegValue::Integer(1));
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, Key, "w"), TPlatRegValue::Integer(2));
    EXPECT_FALSE(std::filesystem::exists(File));

    const std::string Told = "The settings file \"" + File + "\" cannot be saved (Cannot open "
                             "the lock file \"" + File + ".lock\": Is a directory). " +
                             C_LumProductName + " goes on with its settings in memory; settings "
                             "changed from now on are lost when it ends.";
    const std::string Log = KfReadFile(TLumEnvironment::Instance().FErrorLog).substr(LogBefore);
    if (bWithUi) {
      ASSERT_EQ(Script->FMessages.size(), 1u);
      EXPECT_EQ(Script->FMessages[0].Request.Message, Told);
      EXPECT_EQ(Script->FMessages[0].Request.Kind, mtWarning);
      EXPECT_TRUE(Script->FMessages[0].OnMainThread);
      EXPECT_NE(Log.find(Told.substr(0, 60)), std::string::npos) << Log;
    } else {
      // Once per process: the second round tells nothing, with a dialog service or without.
      EXPECT_EQ(Log.find("cannot be saved"), std::string::npos) << Log;
    }
  }
}

// Builds the text from a hand-made record that has a file name and a fault but names no kept copy.
// The wording then changes from "was damaged" to "is damaged" and adds that changes cannot be
// saved. An empty list gives an empty text, so there is nothing to show.
TEST(LumRegistryDamageText, SaysWhenTheFileCouldNotBePutAside) {
  TPlatRegDamage Unkept;
  Unkept.FileName = "/c/HKCU.reg";
  Unkept.Fault =
      "line 1: not a KepFind registry file; it could not be put aside and replaced: denied";
  EXPECT_EQ(LumRegistryDamageText({Unkept}),
            "The settings file \"/c/HKCU.reg\" is damaged (line 1: not a KepFind registry file; "
            "it could not be put aside and replaced: denied). " +
                std::string(C_LumProductName) +
                " goes on with the settings that could be read and the defaults of the others, "
                "but cannot save changed settings until the file is moved away.");
  EXPECT_EQ(LumRegistryDamageText({}), "");
}

}  // namespace
