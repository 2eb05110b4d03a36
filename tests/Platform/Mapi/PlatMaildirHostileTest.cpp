// Hostile Maildir trees: folder links that lead back into the store, unique names shared by
// many files, unreadable files and folders, folder names that are not modified UTF-7. Each
// tree serves everything else, reports its problem once, and goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

namespace fs = std::filesystem;

class TPlatMaildirHostileTest : public testing::Test {
 protected:
  void SetUp() override {
    TPlatMapiFaultPlan::Instance().Clear();
    PlatMapiSetLogHandler([this](const std::string& Line) { FLog.push_back(Line); });
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    FStore.reset();
    FSession.reset();
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
  }

  // Logs on to a profile of the one store at Root and opens it.
  void Open(const TMapiTestStore& S) {
    WriteMapiTestProfile("Hostile", {{S.Root().string(), "Hostile", true}});
    ASSERT_EQ(MAPILogonEx(0, "Hostile", "", MAPI_EXTENDED | MAPI_NEW_SESSION, FSession), S_OK);
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(FSession->GetMsgStoresTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID};
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    ASSERT_EQ(Rows.cRows(), 1u);
    ASSERT_EQ(FSession->OpenMsgStore(Rows.aRow[0].lpProps[0].bin, nullptr, MAPI_BEST_ACCESS, FStore), S_OK);
  }

  HRESULT OpenEntry(const std::string& EntryId, LPUNKNOWN& Object) {
    ULONG Type = 0;
    return FStore->OpenEntry(EntryId, nullptr, MAPI_DEFERRED_ERRORS, Type, Object);
  }

  template <class T>
  std::shared_ptr<T> OpenAs(const std::string& EntryId) {
    LPUNKNOWN Object;
    EXPECT_EQ(OpenEntry(EntryId, Object), S_OK);
    return std::dynamic_pointer_cast<T>(Object);
  }

  // Every folder below the IPM subtree by path ("A/B"), with its entry id.
  std::map<std::string, std::string> Folders() {
    std::vector<SPropValue> Props;
    EXPECT_EQ(FStore->GetProps({PR_IPM_SUBTREE_ENTRYID}, 0, Props), S_OK);
    std::map<std::string, std::string> Out;
    auto Walk = [&](auto& Self, const std::string& EntryId, const std::string& Path) -> void {
      auto Folder = OpenAs<IMAPIFolder>(EntryId);
      ASSERT_TRUE(Folder);
      std::shared_ptr<IMAPITable> Table;
      ASSERT_EQ(Folder->GetHierarchyTable(0, Table), S_OK);
      SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_W};
      SRowSet Rows;
      ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
      for (auto& R : Rows.aRow) {
        const std::string Sub = (Path.empty() ? "" : Path + "/") + TPlatMapiValue::ToUtf8(R.lpProps[1].lpszW);
        Out[Sub] = R.lpProps[0].bin;
        Self(Self, R.lpProps[0].bin, Sub);
      }
    };
    Walk(Walk, Props[0].bin, "");
    return Out;
  }

  // The contents table of a folder, or its failure.
  HRESULT ContentsTable(const std::string& FolderId, std::shared_ptr<IMAPITable>& Table, std::string* Error = nullptr) {
    auto Folder = OpenAs<IMAPIFolder>(FolderId);
    if (!Folder) return E_FAIL;
    HRESULT Hr = Folder->GetContentsTable(0, Table);
    if (FAILED(Hr) && Error) {
      MAPIERROR E;
      Folder->GetLastError(Hr, 0, E);
      *Error = E.lpszError;
    }
    return Hr;
  }

  // Entry id and subject of each message of a folder, in table order.
  std::vector<std::pair<std::string, std::string>> Contents(const std::string& FolderId) {
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(ContentsTable(FolderId, Table), S_OK);
    std::vector<std::pair<std::string, std::string>> Out;
    if (!Table) return Out;
    SPropTagArray Cols{PR_ENTRYID, PR_SUBJECT_A};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (auto& R : Rows.aRow)
      Out.emplace_back(R.lpProps[0].bin, PROP_TYPE(R.lpProps[1].ulPropTag) == PT_ERROR ? "" : R.lpProps[1].lpszA());
    return Out;
  }

  size_t LogLinesWith(const std::string& Text) const {
    return static_cast<size_t>(std::count_if(FLog.begin(), FLog.end(),
                                             [&](const std::string& L) { return L.find(Text) != std::string::npos; }));
  }
  std::string AllLog() const {
    std::string All;
    for (const auto& L : FLog) All += L + "\n";
    return All;
  }

  std::vector<std::string> FLog;
  std::shared_ptr<IMAPISession> FSession;
  std::shared_ptr<IMsgStore> FStore;
};

TEST_F(TPlatMaildirHostileTest, FolderLinksBackIntoTheStoreAreSkippedAndSaidOnce) {
  TMapiTestStore S("links");
  S.MakeFolder(".Work");
  for (int N = 1; N <= 3; ++N) S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("inbox " + std::to_string(N)));
  for (int N = 4; N <= 5; ++N) S.AddMessage(".Work", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("work " + std::to_string(N)));
  struct Link {
    const char* Name;
    const char* Target;
    const char* Skipped;  // what the report says, nullptr: kept
    const char* Why;
  };
  const Link Links[] = {
      {".X", ".", "again (a symbolic link)", "the root itself"},
      {".Y", ".Work", "again (a symbolic link)", "another folder"},
      {".A", ".Work", "again (a symbolic link)", "a link that sorts before its folder: the link goes, not the folder"},
      {".Loop", ".Loop", "cannot be followed", "a loop"},
      {".Gone", "nowhere", "cannot be followed", "a dangling link"},
  };
  for (const Link& L : Links) fs::create_directory_symlink(L.Target, S.Root() / L.Name);
  // A folder below a skipped link's name: the name is no folder, not even one without a
  // directory (filing into it would file into what the link leads to).
  S.MakeFolder(".Y.Sub");
  // A link to a Maildir folder outside the store is a folder like any other.
  TMapiTestStore Outside("outside");
  Outside.AddMessage("", TMapiTestStore::UniqueName(9), TMapiTestStore::Message("outside"));
  fs::create_directory_symlink(Outside.Root(), S.Root() / ".Elsewhere");
  Open(S);

  // Listed twice and every message opened by its id: each is filed in one folder only.
  for (int Round = 0; Round < 2; ++Round) {
    auto F = Folders();
    std::set<std::string> Names;
    for (const auto& [Path, Id] : F) Names.insert(Path);
    EXPECT_EQ(Names, (std::set<std::string>{"Inbox", "Work", "Elsewhere", "Sub"})) << AllLog();
    std::multiset<std::string> Subjects;
    for (const auto& [Path, Id] : F)
      for (const auto& [EntryId, Subject] : Contents(Id)) {
        Subjects.insert(Subject);
        auto Message = OpenAs<IMessage>(EntryId);
        ASSERT_TRUE(Message) << Subject;
        std::vector<SPropValue> V;
        Message->GetProps({PR_SUBJECT_A}, 0, V);
        EXPECT_EQ(V[0].lpszA(), Subject);
      }
    EXPECT_EQ(Subjects, (std::multiset<std::string>{"inbox 1", "inbox 2", "inbox 3", "work 4", "work 5", "outside"}));
  }
  for (const Link& L : Links) {
    const std::string Line = "The folder " + (S.Root() / L.Name).string() + " is skipped: ";
    EXPECT_EQ(LogLinesWith(Line), 1u) << L.Why << "\n" << AllLog();
    EXPECT_EQ(LogLinesWith(Line + (std::string(L.Skipped) == "cannot be followed" ? "its symbolic link " : "it is ")),
              1u)
        << L.Why << "\n" << AllLog();
  }
  EXPECT_EQ(LogLinesWith("several folders"), 0u) << AllLog();
  EXPECT_EQ(FLog.size(), std::size(Links)) << AllLog();
}

TEST_F(TPlatMaildirHostileTest, AUniqueNameSharedByFoldersIsReportedOncePerName) {
  // Another program copied the Inbox into a folder, keeping the file names.
  TMapiTestStore S("shared");
  S.MakeFolder(".Copy");
  const int Count = 40;
  for (int N = 1; N <= Count; ++N) {
    S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("inbox " + std::to_string(N)));
    S.AddMessage(".Copy", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("copy " + std::to_string(N)));
  }
  Open(S);
  std::set<std::string> Ids;
  for (int Round = 0; Round < 3; ++Round)
    for (const auto& [Path, FolderId] : Folders())
      for (const auto& [EntryId, Subject] : Contents(FolderId)) {
        Ids.insert(EntryId);
        auto Message = OpenAs<IMessage>(EntryId);
        ASSERT_TRUE(Message);
        std::vector<SPropValue> V;
        Message->GetProps({PR_SUBJECT_A}, 0, V);
        EXPECT_EQ(V[0].lpszA(), Subject) << "the id leads to its own file";
      }
  EXPECT_EQ(Ids.size(), static_cast<size_t>(2 * Count)) << "each file has an id of its own";
  for (int N = 1; N <= Count; ++N)
    EXPECT_EQ(LogLinesWith("The unique name \"" + TMapiTestStore::UniqueName(N) + "\" is in several folders ("), 1u)
        << N << "\n" << AllLog();
  EXPECT_EQ(FLog.size(), static_cast<size_t>(Count)) << AllLog();
}

TEST_F(TPlatMaildirHostileTest, FolderNamesThatAreNotModifiedUtf7KeepTheirRawName) {
  struct Case {
    const char* Component;
    const char* Name;
    const char* Why;
  };
  const Case Cases[] = {
      {"Sent", "Sent", "plain ASCII"},
      {"Gr&APwA3w-e", "Grüße", "valid modified UTF-7"},
      {"a&AC4-b", "a.b", "our own encoded dot"},
      {"R&-D", "R&D", "\"&-\" is the ampersand"},
      {"&-", "&", "\"&-\" alone"},
      {"&2D3eAA-", "\xF0\x9F\x98\x80", "a surrogate pair"},
      {"Bad&ZZZ-utf7", "Bad&ZZZ-utf7", "bits left over after the last whole character"},
      {"Cut&APw", "Cut&APw", "a run cut short, without its \"-\""},
      {"Tail&", "Tail&", "a lone \"&\" at the end"},
      {"Odd&AP-", "Odd&AP-", "half a UTF-16 character"},
      {"Sym&A*w-", "Sym&A*w-", "a letter outside the alphabet"},
      {"Lone&2D0-", "Lone&2D0-", "a lone high surrogate"},
      {"Ctl&AAk-", "Ctl&AAk-", "a decoded tab"},
      {"Sl&AC8-", "Sl&AC8-", "a decoded slash"},
      {"Entw\xC3\xBCrfe", "Entw\xC3\xBCrfe", "raw UTF-8 written by another program"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(TPlatMaildirNames::Decode(C.Component), C.Name) << C.Why;
    std::string Name = "untouched";
    const bool Sound = std::string(C.Component) != C.Name || std::string(C.Component) == "Sent";
    EXPECT_EQ(TPlatMaildirNames::TryDecode(C.Component, Name), Sound) << C.Why;
    if (!Sound) {
      EXPECT_EQ(Name, "untouched") << C.Why;
    }
  }
  // The folder tree shows the raw name too.
  TMapiTestStore S("names");
  S.MakeFolder(".Bad&ZZZ-utf7");
  S.MakeFolder(".Gr&APwA3w-e");
  Open(S);
  auto F = Folders();
  EXPECT_TRUE(F.count("Bad&ZZZ-utf7"));
  EXPECT_TRUE(F.count("Grüße"));
}

// A raw name reaches the catalog and the screen, which take UTF-8 only: each byte of it that
// is not part of valid UTF-8 is shown as U+FFFD, and valid raw UTF-8 stays as it is.
TEST_F(TPlatMaildirHostileTest, ARawFolderNameThatIsNotUtf8ShowsReplacementCharacters) {
  struct Case {
    std::string Component, Name;
    const char* Why;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case Cases[] = {
      {"Bad\xFF", "Bad" + R, "a byte that is never UTF-8"},
      {"Caf\xE9", "Caf" + R, "Latin-1 written by another program"},
      {"\xC0\xAF", R + R, "an overlong slash"},
      {"x\xED\xA0\x80", "x" + R + R + R, "a surrogate written as UTF-8"},
      {"\xF4\x90\x80\x80", R + R + R + R, "past U+10FFFF"},
      {"Bad&ZZZ-\xFF", "Bad&ZZZ-" + R, "unsound modified UTF-7 with a bad byte"},
      {"Entw\xC3\xBCrfe", "Entw\xC3\xBCrfe", "raw UTF-8 stays"},
  };
  for (const Case& C : Cases) EXPECT_EQ(TPlatMaildirNames::Decode(C.Component), C.Name) << C.Why;
}

TEST_F(TPlatMaildirHostileTest, AnUnreadableMessageFileIsListedButCannotBeOpened) {
  TMapiTestStore S("unreadable-file");
  for (int N = 1; N <= 3; ++N) S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("m" + std::to_string(N)));
  const std::string Locked = TMapiTestStore::UniqueName(2) + ":2,";
  const fs::path LockedPath = S.Root() / "cur" / Locked;
  // Root reads a file of mode 000: the fault plan stands in for the file another user owns.
  const bool Root = ::geteuid() == 0;
  for (const bool ByMode : {false, true}) {
    if (ByMode && Root) continue;
    SCOPED_TRACE(ByMode ? "mode 000" : "fault plan");
    TPlatMapiFaultPlan::Instance().Clear();
    if (ByMode) ::chmod(LockedPath.c_str(), 0);
    else TPlatMapiFaultPlan::Instance().Fail("File:" + Locked, "open", E_ACCESSDENIED);
    Open(S);
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(ContentsTable(Folders()["Inbox"], Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_SUBJECT_A};
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    ASSERT_EQ(Rows.cRows(), 3u);
    for (auto& R : Rows.aRow) {
      // A message all the same, so that a reader opens it and hears why it cannot.
      EXPECT_EQ(R.lpProps[1].lpszA(), "IPM.Note");
      LPUNKNOWN Object;
      HRESULT Hr = OpenEntry(R.lpProps[0].bin, Object);
      const bool IsLocked = PROP_TYPE(R.lpProps[2].ulPropTag) == PT_ERROR;
      if (!IsLocked) {
        EXPECT_EQ(Hr, S_OK) << R.lpProps[2].lpszA();
        continue;
      }
      EXPECT_EQ(Hr, E_ACCESSDENIED);
      MAPIERROR E;
      FStore->GetLastError(Hr, 0, E);
      EXPECT_EQ(E.lpszError, "Cannot read the message file " + LockedPath.string() + ": Permission denied");
    }
    // The caller reports the failure; the provider's log says nothing of it.
    EXPECT_TRUE(FLog.empty()) << AllLog();
    ::chmod(LockedPath.c_str(), 0644);
    FStore.reset();
    FSession.reset();
  }
}

TEST_F(TPlatMaildirHostileTest, AnUnreadableFolderIsListedButItsContentsTableFails) {
  TMapiTestStore S("unreadable-folder");
  S.MakeFolder(".Work");
  S.MakeFolder(".Private");
  S.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("inbox"));
  S.AddMessage(".Work", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("work"));
  S.AddMessage(".Private", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("private"));
  struct Case {
    const char* Rule;    // fault plan rule on "open", nullptr: chmod 000 of Chmod
    const char* Chmod;   // directory made unreadable (not as root)
    const char* Folder;  // the folder whose listing fails
    const char* Path;    // named in the error
    const char* Why;
  };
  const Case Cases[] = {
      {"Directory:.Work/cur", nullptr, "Work", ".Work/cur", "its cur/ cannot be read"},
      {"Directory:.Work", nullptr, "Work", ".Work/cur", "the folder's directory cannot be read"},
      {nullptr, ".Private", "Private", ".Private/cur", "mode 000 on the folder: it cannot even be looked into"},
      {nullptr, ".Private/new", "Private", ".Private/new", "mode 000 on new/"},
  };
  for (const Case& C : Cases) {
    if (!C.Rule && ::geteuid() == 0) continue;
    SCOPED_TRACE(C.Why);
    TPlatMapiFaultPlan::Instance().Clear();
    if (C.Rule) TPlatMapiFaultPlan::Instance().Fail(C.Rule, "open", E_ACCESSDENIED);
    if (C.Chmod) ::chmod((S.Root() / C.Chmod).c_str(), 0);
    Open(S);
    auto F = Folders();
    EXPECT_EQ(F.size(), 3u) << "the unreadable folder is still a folder";
    for (const auto& [Path, Id] : F) {
      std::shared_ptr<IMAPITable> Table;
      std::string Error;
      HRESULT Hr = ContentsTable(Id, Table, &Error);
      if (Path != C.Folder) {
        EXPECT_EQ(Hr, S_OK) << Path;
        continue;
      }
      EXPECT_EQ(Hr, E_ACCESSDENIED) << Path;
      EXPECT_EQ(Error, "Cannot read the folder " + (S.Root() / C.Path).string() + ": Permission denied");
    }
    EXPECT_TRUE(FLog.empty()) << AllLog();
    if (C.Chmod) ::chmod((S.Root() / C.Chmod).c_str(), 0755);
    FStore.reset();
    FSession.reset();
  }
}

}  // namespace
