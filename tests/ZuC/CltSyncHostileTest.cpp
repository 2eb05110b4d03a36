// Synchronisation over hostile Maildir trees: what the store provider works around reaches the
// run's log once, and what it cannot read counts as an error with its path and reason, while
// everything else is filed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "Lum/LumDialogScript.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumUtils.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuC/CltSync.h"
#include "tests/ZuC/CltSyncFixture.h"

namespace {

namespace fs = std::filesystem;

class TCltSyncHostileTest : public TCltSyncStoresTest {
 protected:
  void SetUp() override {
    SetUpSync("Hostile sync", "hostilea", "hostileb");
    // The fixture quiets the provider; these runs want its reports where the program's
    // start-up sends them.
    InitializeCltSync();
    ASSERT_GE(FMessages.size(), 6u);
  }

  void RunFull() { Run(zuSyncFull); }
  void Run(TeZuSyncType eType) {
    TCltSyncTask::QueueSyncForeground(eType, nullptr, nullptr);
    TCltTaskManager::Instance().RunNextTask();
    TLumMainThread::Drain();
    ASSERT_EQ(TCltTaskManager::Instance().ActiveTask(), nullptr);
  }

  size_t FiledCount(uint32_t StoreId) {
    size_t N = 0;
    ForEachFiled(StoreId, [&](const TDbDataSummary&) { ++N; });
    return N;
  }

  static size_t Occurrences(const std::string& Text, const std::string& Part) {
    size_t N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) ++N;
    return N;
  }

  static std::string ReadAll(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
};

TEST_F(TCltSyncHostileTest, FolderLinksAreSkippedAndLoggedOnceWhereTheyWereMet) {
  FA->MakeFolder(".Work");
  for (int i = 0; i < 3; ++i) FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(i), FMessages[i]);
  FA->CopyCorpusMessage(".Work", TMapiTestStore::UniqueName(3), FMessages[3]);
  // One link is there when the program logs on (no run: Error.log), the other comes while it
  // runs (the run meets it: Synchronize.log).
  fs::create_directory_symlink(".", FA->Root() / ".X");
  Logon("Hostile");
  fs::create_directory_symlink(".Work", FA->Root() / ".Y");
  RunFull();
  EXPECT_EQ(FiledCount(1), 4u) << "each message once";
  const std::string Log = LastRunLog();
  const std::string ErrorLog = ReadAll(TLumEnvironment::Instance().FErrorLog);
  const std::string AtLogon = "The folder " + (FA->Root() / ".X").string() + " is skipped: it is ";
  const std::string InRun = "The folder " + (FA->Root() / ".Y").string() + " is skipped: it is ";
  EXPECT_EQ(Occurrences(ErrorLog, "Mail store: " + AtLogon), 1u) << ErrorLog;
  EXPECT_EQ(Occurrences(Log, AtLogon), 0u) << Log;
  EXPECT_EQ(Occurrences(Log, "[WARNING] " + InRun), 1u) << Log;
  EXPECT_EQ(Occurrences(ErrorLog, InRun), 0u) << ErrorLog;
  EXPECT_EQ(Occurrences(Log, "several folders"), 0u) << Log;
  EXPECT_NE(Log.find("           Errors:  0"), std::string::npos) << "a skipped link is no error\n" << Log;

  // The next run says nothing more of them: the provider reports each problem once.
  RunFull();
  EXPECT_EQ(Occurrences(LastRunLog(), "[WARNING]"), 0u) << LastRunLog();
  EXPECT_EQ(ReadAll(TLumEnvironment::Instance().FErrorLog), ErrorLog);
}

TEST_F(TCltSyncHostileTest, AProblemOutsideARunGoesToTheErrorLog) {
  PlatMapiLog("Parts nested too deeply were left out: /mail/cur/1");
  PlatMapiLog("Parts nested too deeply were left out: /mail/cur/1");
  const std::string Log = ReadAll(TLumEnvironment::Instance().FErrorLog);
  EXPECT_EQ(Occurrences(Log, "Mail store: Parts nested too deeply were left out: /mail/cur/1"), 1u) << Log;
}

TEST_F(TCltSyncHostileTest, UnreadableMessagesAndFoldersCountAsErrorsWithTheirPathAndReason) {
  FA->MakeFolder(".Work");
  FA->MakeFolder(".Private");
  for (int i = 0; i < 3; ++i) FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(i), FMessages[i]);
  FA->CopyCorpusMessage(".Work", TMapiTestStore::UniqueName(3), FMessages[3]);
  FA->CopyCorpusMessage(".Private", TMapiTestStore::UniqueName(4), FMessages[4]);
  // Another user's file and folder: as root (CI) mode 000 is readable, so the provider's
  // fault plan stands in for them.
  const std::string Locked = TMapiTestStore::UniqueName(1) + ":2,";
  TPlatMapiFaultPlan::Instance().Fail("File:" + Locked, "open", E_ACCESSDENIED);
  TPlatMapiFaultPlan::Instance().Fail("Directory:.Private/cur", "open", E_ACCESSDENIED);
  Logon("Hostile");
  RunFull();
  EXPECT_EQ(FiledCount(1), 3u) << "everything readable is filed";
  const std::string Log = LastRunLog();
  const std::string FileError = "Cannot read the message file " + (FA->Root() / "cur" / Locked).string() +
                                ": Permission denied";
  const std::string FolderError =
      "Cannot read the folder " + (FA->Root() / ".Private" / "cur").string() + ": Permission denied";
  EXPECT_EQ(Occurrences(Log, FileError), 1u) << Log;
  EXPECT_EQ(Occurrences(Log, FolderError), 1u) << Log;
  // One for the file; the folder's own and the note that the store's clean-up is left out.
  EXPECT_NE(Log.find("           Errors:  3"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Complete - 3 errors] Full synchronize"), std::string::npos) << Log;

  // Readable again: the next full run files them, and the clean-up kept what it could not see.
  TPlatMapiFaultPlan::Instance().Clear();
  RunFull();
  EXPECT_EQ(FiledCount(1), 5u) << LastRunLog();
  EXPECT_NE(LastRunLog().find("           Errors:  0"), std::string::npos) << LastRunLog();
}

// A message file that opens but whose read fails (EIO: a failing disk, a network file system)
// is an unreadable message, as one that cannot be opened: an error of the run with its path and
// reason, not a file that went. The next fast sync reads it again, also when it came before the
// last run's start.
TEST_F(TCltSyncHostileTest, AMessageWhoseReadFailsIsAnErrorAndTheNextFastSyncFilesIt) {
  for (int i = 0; i < 3; ++i) FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(i), FMessages[i]);
  const std::string Failing = TMapiTestStore::UniqueName(1) + ":2,";
  Logon("Hostile");
  // The last run was a day ago; the mail came now, and the runs start three hours later.
  TZuCatalogRegistry::Instance().SetCatalogLastSyncUtcTime(FCatalogName, UTCNow() - 1);
  static double gHostileRunClock = 0;
  gHostileRunClock = UTCNow() + 3.0 / 24;
  SetUTCNowFunc([] { return gHostileRunClock; });
  TPlatMapiFaultPlan::Instance().Fail("File:" + Failing, "read", STG_E_READFAULT);
  Run(zuSyncFast);
  EXPECT_EQ(FiledCount(1), 2u);
  const std::string Log = LastRunLog();
  const std::string Error =
      "Cannot read the message file " + (FA->Root() / "cur" / Failing).string() + ": Input/output error";
  EXPECT_EQ(Occurrences(Log, Error), 1u) << Log;
  EXPECT_NE(Log.find("           Errors:  1"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Complete - 1 errors] Fast synchronize"), std::string::npos) << Log;

  // The file reads again.
  TPlatMapiFaultPlan::Instance().Clear();
  Run(zuSyncFast);
  EXPECT_EQ(FiledCount(1), 3u) << LastRunLog();
  EXPECT_NE(LastRunLog().find("Items:   1 added"), std::string::npos) << LastRunLog();
  EXPECT_NE(LastRunLog().find("           Errors:  0"), std::string::npos) << LastRunLog();
  SetUTCNowFunc(nullptr);
}

// A filed message renamed by the mail client (its flags changed) whose file then cannot be
// read: the full run counts an error and keeps the catalog's copy instead of removing it.
TEST_F(TCltSyncHostileTest, AFullSyncThatCannotReadAChangedMessageKeepsItsCatalogCopy) {
  for (int i = 0; i < 3; ++i) FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(i), FMessages[i]);
  Logon("Hostile");
  RunFull();
  ASSERT_EQ(FiledCount(1), 3u) << LastRunLog();
  const fs::path Cur = FA->Root() / "cur";
  const std::string Read = TMapiTestStore::UniqueName(1) + ":2,S";
  fs::rename(Cur / (TMapiTestStore::UniqueName(1) + ":2,"), Cur / Read);
  TPlatMapiFaultPlan::Instance().Fail("File:" + Read, "read", STG_E_READFAULT);
  RunFull();
  const std::string Log = LastRunLog();
  EXPECT_EQ(FiledCount(1), 3u) << Log;
  EXPECT_EQ(Occurrences(Log, "Cannot read the message file " + (Cur / Read).string() + ": Input/output error"), 1u) << Log;
  EXPECT_NE(Log.find("Items:   0 added, 0 changed, 0 removed"), std::string::npos) << Log;
  EXPECT_NE(Log.find("           Errors:  1"), std::string::npos) << Log;

  TPlatMapiFaultPlan::Instance().Clear();
  RunFull();
  EXPECT_EQ(FiledCount(1), 3u) << LastRunLog();
  EXPECT_NE(LastRunLog().find("Items:   0 added, 1 changed, 0 removed"), std::string::npos) << LastRunLog();
  EXPECT_NE(LastRunLog().find("           Errors:  0"), std::string::npos) << LastRunLog();
}

// Entries of a folder that are not regular files: a link to /dev/zero was read without end, a
// FIFO (or a link to one) held the run for ever. Each is an error of the run with its path and
// reason, once; everything else is filed, a link to a message too.
TEST_F(TCltSyncHostileTest, EntriesThatAreNotRegularFilesCountAsErrorsAndTheRunEnds) {
  for (int i = 0; i < 3; ++i) FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(i), FMessages[i]);
  const fs::path Outside = FA->Root().parent_path() / "outside";
  fs::create_directories(Outside);
  ASSERT_EQ(::mkfifo((Outside / "pipe").c_str(), 0600), 0);
  fs::copy_file(FMessages[3], Outside / "message");
  const fs::path Cur = FA->Root() / "cur";
  const fs::path Bad[] = {Cur / (TMapiTestStore::UniqueName(10) + ":2,"), Cur / (TMapiTestStore::UniqueName(11) + ":2,"),
                          Cur / (TMapiTestStore::UniqueName(12) + ":2,")};
  fs::create_symlink("/dev/zero", Bad[0]);
  ASSERT_EQ(::mkfifo(Bad[1].c_str(), 0600), 0);
  fs::create_symlink(Outside / "pipe", Bad[2]);
  fs::create_symlink(Outside / "message", Cur / (TMapiTestStore::UniqueName(13) + ":2,"));
  Logon("Hostile");
  RunFull();
  EXPECT_EQ(FiledCount(1), 4u) << "everything regular is filed\n" << LastRunLog();
  const std::string Log = LastRunLog();
  for (const fs::path& P : Bad)
    EXPECT_EQ(Occurrences(Log, "Cannot read the message file " + P.string() + ": Not a regular file"), 1u)
        << P << "\n" << Log;
  EXPECT_NE(Log.find("           Errors:  3"), std::string::npos) << Log;

  // The next run files nothing twice and says the same again.
  RunFull();
  EXPECT_EQ(FiledCount(1), 4u) << LastRunLog();
  EXPECT_NE(LastRunLog().find("           Errors:  3"), std::string::npos) << LastRunLog();
}

// The stores' own data files cannot be made (a full or read-only settings disk; here a file holds
// the name of the profile's folder): the stores are synchronised all the same, and the user is
// warned once per store, in Error.log and in a box, however many sessions open them.
TEST_F(TCltSyncHostileTest, StoresWhoseDataFilesCannotBeMadeAreSynchronisedAndToldOnceEach) {
  TLumDialogScript Script;
  for (int i = 0; i < 3; ++i) FA->CopyCorpusMessage("", TMapiTestStore::UniqueName(i), FMessages[i]);
  FB->CopyCorpusMessage("", TMapiTestStore::UniqueName(3), FMessages[3]);
  fs::create_directories(TPlatMapiProfile::ProfilesFolder());
  std::ofstream(TPlatMapiProfile::ProfilesFolder() + "/Hostile") << "in the way";
  Logon("Hostile");
  ASSERT_TRUE(TMdoSession::Instance().GetStore(0)->FIsAvailable);
  ASSERT_TRUE(TMdoSession::Instance().GetStore(1)->FIsAvailable);
  RunFull();
  EXPECT_EQ(FiledCount(1), 3u) << LastRunLog();
  EXPECT_EQ(FiledCount(2), 1u) << LastRunLog();
  RunFull();
  EXPECT_EQ(FiledCount(1), 3u) << "nothing filed twice\n" << LastRunLog();

  std::vector<std::string> Warnings;
  for (const auto& M : Script.Messages())
    if (M.Request.Kind == mtWarning) Warnings.push_back(M.Request.Message);
  ASSERT_EQ(Warnings.size(), 2u) << "one for each store";
  const std::string ErrorLog = ReadAll(TLumEnvironment::Instance().FErrorLog);
  for (const char* Store : {"\"Mail A\" has no data file", "\"Mail B\" has no data file"}) {
    EXPECT_EQ(Occurrences(Warnings[0] + Warnings[1], Store), 1u) << Store;
    EXPECT_EQ(Occurrences(ErrorLog, Store), 1u) << Store << "\n" << ErrorLog;
  }
  EXPECT_NE(Warnings[0].find("(unable to open database file: Not a directory)"), std::string::npos) << Warnings[0];
}

}  // namespace
