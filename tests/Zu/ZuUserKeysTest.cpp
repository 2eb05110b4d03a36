/*
 * Checks TZuUserKeys against a registry kept in a temporary folder: the list of temporary files,
 * attachment actions, sound events and a few platform facts. The tests prepare or inspect raw
 * registry values with PutText and Text and go through the class for the behaviour itself. The
 * temporary-file tests depend on call order, since GetFirstTempFile starts an enumeration,
 * GetNextTempFile continues it, and a returned entry is removed from the registry.
 */
#include "Zu/ZuUserKeys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"

namespace {

constexpr char C_TempFiles[] = "Software\\Morva Software\\KEP Vazo\\4.0\\TemporaryFiles";

void PutText(TePlatRegRoot Root, const std::string& Key, const std::string& Name,
             const std::string& Text) {
  TPlatRegistry::WriteValue(Root, Key, Name, TPlatRegValue::String(Text));
}

// Gives "<absent>" for a missing value, so that a stored empty text can be told apart from no
// value at all.
std::string Text(TePlatRegRoot Root, const std::string& Key, const std::string& Name) {
  auto V = TPlatRegistry::ReadValue(Root, Key, Name);
  return V ? V->Text : "<absent>";
}

}  // namespace

class ZuUserKeysTest : public testing::Test {
 protected:
  // The instance is freed after the variable has changed, so the one created by the first Keys()
  // call works on the new folder.
  void SetUp() override {
    if (const char* Old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = Old;
    setenv("XDG_CONFIG_HOME", KfTestEnv::MakeTempDir("userkeys").c_str(), 1);
    TPlatRegistry::ResetCache();
    TZuUserKeys::FreeInstance();
  }
  void TearDown() override {
    TZuUserKeys::FreeInstance();
    setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
    TPlatRegistry::ResetCache();
  }
  TZuUserKeys& Keys() { return TZuUserKeys::Instance(); }
  // Runs one enumeration to its end, which an empty name marks. The set drops the order, so
  // callers compare contents only; a failed insert reveals a name returned twice.
  std::set<std::string> DrainTempFiles() {
    std::set<std::string> Found;
    for (std::string P = Keys().GetFirstTempFile(); !P.empty(); P = Keys().GetNextTempFile())
      EXPECT_TRUE(Found.insert(P).second) << P << " returned twice";
    return Found;
  }
  std::string FOldConfigHome;
};

TEST_F(ZuUserKeysTest, ReturnsEachTemporaryFileOnceAndForgetsIt) {
  EXPECT_EQ(Keys().GetNumberOfTempFiles(), 0);
  EXPECT_EQ(Keys().GetFirstTempFile(), "");
  Keys().AddTempFile("/tmp/a");
  Keys().AddTempFile("/tmp/b");
  Keys().AddTempFile("/tmp/c");
  EXPECT_EQ(Keys().GetNumberOfTempFiles(), 3);

  EXPECT_EQ(DrainTempFiles(), (std::set<std::string>{"/tmp/a", "/tmp/b", "/tmp/c"}));
  EXPECT_EQ(DrainTempFiles(), std::set<std::string>{}) << "each value was deleted";

  Keys().AddTempFile("/tmp/d");
  // Draining emptied slots 1 to 3, so the next file goes into Filename1 and not into a fourth
  // slot.
  EXPECT_EQ(Text(prrCurrentUser, C_TempFiles, "Filename1"), "/tmp/d") << "a freed slot is reused";
}

TEST_F(ZuUserKeysTest, KeepsFilesLeftByAnUnfinishedEnumeration) {
  Keys().AddTempFile("/tmp/1");
  Keys().AddTempFile("/tmp/2");
  Keys().AddTempFile("/tmp/3");
  // Returning "/tmp/1" already deletes it, while slots 2 and 3 stay filled. The later drain starts
  // again at slot 1 and so finds the new file as well as the two left over.
  EXPECT_EQ(Keys().GetFirstTempFile(), "/tmp/1");  // the caller stops here
  Keys().AddTempFile("/tmp/new");                   // refills slot 1
  EXPECT_EQ(DrainTempFiles(), (std::set<std::string>{"/tmp/new", "/tmp/2", "/tmp/3"}));
}

TEST_F(ZuUserKeysTest, LooksNoFurtherThanTheStoredCount) {
  // Filename3 lies beyond the stored count of 2 and slots 1 and 2 are empty, so the search ends
  // without reaching it.
  PutText(prrCurrentUser, C_TempFiles, "Filename3", "/tmp/far");
  TPlatRegistry::WriteValue(prrCurrentUser, C_TempFiles, "NumberOfTempFiles",
                            TPlatRegValue::Integer(2));
  EXPECT_EQ(Keys().GetFirstTempFile(), "");
}

TEST_F(ZuUserKeysTest, RemembersAttachmentActions) {
  EXPECT_EQ(Keys().GetAttachAction("pdf"), "");
  Keys().RememberAttachType("pdf", "open");
  Keys().RememberAttachType(".DOC", "save");
  EXPECT_EQ(Keys().GetAttachAction("pdf"), "open");
  EXPECT_EQ(Keys().GetAttachAction(".DOC"), "save");
}

TEST_F(ZuUserKeysTest, OffersSoundEventsOnce) {
  const std::string Scheme = "AppEvents\\Schemes\\Apps\\PalvikEmailOrganizer";
  Keys().InitializeSoundEntries("KEP_NewMailHot", "New Mail - Hot");
  // An empty value name means the default value of the key, which is where event labels and sound
  // files are kept.
  EXPECT_EQ(Text(prrCurrentUser, "AppEvents\\EventLabels\\KEP_NewMailHot", ""), "New Mail - Hot");
  EXPECT_EQ(Text(prrCurrentUser, Scheme, ""), "KEP Vazo");
  // Text would give "<absent>" if the value were missing, so this proves that an empty sound entry
  // was created.
  EXPECT_EQ(Text(prrCurrentUser, Scheme + "\\KEP_NewMailHot\\.Current", ""), "");

  // The user picks a sound; offering the event again changes nothing.
  PutText(prrCurrentUser, Scheme + "\\KEP_NewMailHot\\.Current", "", "/sounds/bell.wav");
  PutText(prrCurrentUser, "AppEvents\\EventLabels\\KEP_NewMailHot", "", "Renamed");
  Keys().InitializeSoundEntries("KEP_NewMailHot", "New Mail - Hot");
  EXPECT_EQ(Keys().GetSoundFilename("KEP_NewMailHot"), "/sounds/bell.wav");
  EXPECT_EQ(Text(prrCurrentUser, "AppEvents\\EventLabels\\KEP_NewMailHot", ""), "Renamed");
}

TEST_F(ZuUserKeysTest, ReadsPlatformFacts) {
  EXPECT_EQ(Keys().GetMicrosoftIEVersion(), 0) << "none stated";
  struct Case { const char* Version; int32_t Want; };
  // Only one digit is read: "9.0.8112" gives 9, but "11.0" gives 1. Text that does not start with
  // a digit gives 0.
  for (const Case& C : {Case{"9.0.8112", 9}, Case{"11.0", 1}, Case{"abc", 0}, Case{"", 0}}) {
    PutText(prrLocalMachine, "Software\\Microsoft\\Internet Explorer", "Version", C.Version);
    EXPECT_EQ(Keys().GetMicrosoftIEVersion(), C.Want) << C.Version << ": its first character";
  }

  const std::string Metrics = "Control Panel\\Desktop\\WindowMetrics";
  EXPECT_EQ(Keys().GetScreenDPI(), 96) << "no key";
  // The order of these steps matters: 96 stands for a missing key only, so the key must first
  // exist without its value to show the 0 that callers can also get.
  TPlatRegistry::CreateKey(prrCurrentUser, Metrics);
  EXPECT_EQ(Keys().GetScreenDPI(), 0) << "a key without the value";
  TPlatRegistry::WriteValue(prrCurrentUser, Metrics, "AppliedDPI", TPlatRegValue::Integer(144));
  EXPECT_EQ(Keys().GetScreenDPI(), 144);
}
