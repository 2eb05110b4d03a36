// Hostile Maildir trees: folder links that lead back into the store, unique names shared by
// many files, unreadable files and folders, folder names that are not modified UTF-7. Each
// tree serves everything else, reports its problem once, and goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMaildirWrite.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiAskedAt.h"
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
    TPlatMaildirMessage::SetMaxMessageBytes(0);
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

// A file whose name has nothing before its ":" has no unique name, so no entry id can name it:
// a synchronisation counted it and never filed it, and said nothing. It is not listed, and the
// log says so once; the odd names around it are listed as messages.
TEST_F(TPlatMaildirHostileTest, AFileWithoutAUniqueNameIsSaidAndNotListed) {
  TMapiTestStore S("no-unique");
  S.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("plain"));
  const std::string Nameless = ":2,S";
  std::ofstream(S.Root() / "cur" / Nameless) << TMapiTestStore::Message("nameless");
  std::ofstream(S.Root() / "cur" / "no-stamp-at-all") << TMapiTestStore::Message("no stamp");
  std::ofstream(S.Root() / "cur" / "1700000009.M9P1.a\nb:2,S") << TMapiTestStore::Message("newline");
  Open(S);
  std::multiset<std::string> Subjects;
  for (int Pass = 0; Pass < 2; ++Pass) {
    Subjects.clear();
    for (const auto& [EntryId, Subject] : Contents(Folders()["Inbox"])) Subjects.insert(Subject);
  }
  EXPECT_EQ(Subjects, (std::multiset<std::string>{"plain", "no stamp", "newline"}));
  EXPECT_EQ(LogLinesWith("Not a message file (no unique name before \":\"): " +
                         (S.Root() / "cur" / Nameless).string()),
            1u)
      << AllLog();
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

// A message file that opens but whose reads fail (EIO: a failing disk, a network file system)
// is there but unreadable, as one that cannot be opened: listed with its class, and its reads
// fail with the path and reason instead of serving an empty message. Once the file reads again,
// a message opened anew is whole.
TEST_F(TPlatMaildirHostileTest, AMessageFileWhoseReadFailsIsListedButCannotBeRead) {
  TMapiTestStore S("failing-read");
  for (int N = 1; N <= 3; ++N) S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("m" + std::to_string(N)));
  const std::string Failing = TMapiTestStore::UniqueName(2) + ":2,";
  const fs::path FailingPath = S.Root() / "cur" / Failing;
  TPlatMapiFaultPlan::Instance().Fail("File:" + Failing, "read", STG_E_READFAULT);
  Open(S);
  std::shared_ptr<IMAPITable> Table;
  ASSERT_EQ(ContentsTable(Folders()["Inbox"], Table), S_OK);
  SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_SUBJECT_A};
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
  ASSERT_EQ(Rows.cRows(), 3u);
  std::string FailingId;
  for (auto& R : Rows.aRow) {
    EXPECT_EQ(R.lpProps[1].lpszA(), "IPM.Note") << "a message all the same";
    if (PROP_TYPE(R.lpProps[2].ulPropTag) == PT_ERROR) FailingId = R.lpProps[0].bin;
  }
  ASSERT_FALSE(FailingId.empty()) << "the failing file has no subject";

  auto Message = OpenAs<IMessage>(FailingId);
  ASSERT_TRUE(Message) << "it opens: its open succeeded";
  std::vector<SPropValue> Props;
  const HRESULT Hr = Message->GetProps({PR_MESSAGE_CLASS_A, PR_SUBJECT_A}, 0, Props);
  EXPECT_EQ(Hr, STG_E_READFAULT);
  MAPIERROR E;
  Message->GetLastError(Hr, 0, E);
  EXPECT_EQ(E.lpszError, "Cannot read the message file " + FailingPath.string() + ": Input/output error");
  std::shared_ptr<IMAPITable> Attachments;
  EXPECT_EQ(Message->GetAttachmentTable(0, Attachments), STG_E_READFAULT);
  // The caller reports the failure; the provider's log says nothing of it.
  EXPECT_TRUE(FLog.empty()) << AllLog();

  TPlatMapiFaultPlan::Instance().Clear();
  auto Again = OpenAs<IMessage>(FailingId);
  ASSERT_TRUE(Again);
  ASSERT_EQ(Again->GetProps({PR_SUBJECT_A}, 0, Props), S_OK);
  EXPECT_EQ(Props[0].lpszA(), "m2");
}

// A read of a message file that fails anywhere while the message object reads its body (the
// reading pane, properties, printing) answers the read failure with the file's name and the
// reason, never a body cut where the read stopped; the same object reads the whole message once
// the file reads again.
TEST_F(TPlatMaildirHostileTest, AReadThatFailsWhileABodyIsReadIsAReadFailureAndTheNextReadTriesAgain) {
  struct Case {
    const char* Why;
    bool bReadMarkFirst;  // its headers read first (a read mark asks for them): the body alone is read later
    int FailFrom;         // the file's reads fail from this one on
    bool bGrowFirst;      // the file grows before the body's first read, which then reads a first piece only
  };
  const Case Cases[] = {
      {"the first read of the whole file", false, 1, false},
      {"the body's first read, after the headers were read", true, 2, false},
      {"the body's second read, after a first piece of it", true, 3, true},
  };
  auto& Plan = TPlatMapiFaultPlan::Instance();
  int Run = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Why);
    Plan.Clear();
    TMapiTestStore S("failing-body-" + std::to_string(++Run));
    const std::string Name = TMapiTestStore::UniqueName(1) + ":2,S";
    const fs::path Path = S.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("whole"), "S");
    Open(S);
    const auto Listed = Contents(Folders()["Inbox"]);
    ASSERT_EQ(Listed.size(), 1u);
    auto Message = OpenAs<IMessage>(Listed[0].first);
    ASSERT_TRUE(Message);
    Plan.Fail("File:" + Name, "read", STG_E_READFAULT, C.FailFrom);
    if (C.bGrowFirst) Plan.Do("File:" + Name, "read", [&Path] { std::ofstream(Path, std::ios::app) << "more\n"; }, 2);
    if (C.bReadMarkFirst) {
      ASSERT_EQ(Message->SetReadFlag(0), S_OK);
    }
    std::vector<SPropValue> Props;
    const HRESULT Hr = Message->GetProps({PR_SUBJECT_A, PR_BODY_A}, 0, Props);
    EXPECT_EQ(Hr, STG_E_READFAULT);
    MAPIERROR E;
    Message->GetLastError(Hr, 0, E);
    EXPECT_EQ(E.lpszError, "Cannot read the message file " + Path.string() + ": Input/output error");
    std::shared_ptr<IStream> Body;
    EXPECT_EQ(Message->OpenProperty(PR_BODY_A, 0, Body), STG_E_READFAULT) << "asked again, it is read again";
    EXPECT_TRUE(FLog.empty()) << AllLog();

    Plan.Clear();
    ASSERT_EQ(Message->GetProps({PR_SUBJECT_A, PR_BODY_A}, 0, Props), S_OK);
    EXPECT_EQ(Props[0].lpszA(), "whole");
    EXPECT_EQ(Props[1].lpszA(), std::string("Body of whole\n") + (C.bGrowFirst ? "more\n" : ""));
    FStore.reset();
    FSession.reset();
  }
}

// The whole MIME file (what a copy to the desktop or an .eml takes) read from a file that
// opened but failed part way is a read failure in the same words, not a message without it,
// and is read again when asked again.
TEST_F(TPlatMaildirHostileTest, AWholeFileReadThatFailsIsAReadFailureNotAMissingProperty) {
  auto& Plan = TPlatMapiFaultPlan::Instance();
  Plan.Clear();
  TMapiTestStore S("failing-content");
  const std::string Name = TMapiTestStore::UniqueName(1) + ":2,S";
  const fs::path Path = S.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("whole"), "S");
  Open(S);
  const auto Listed = Contents(Folders()["Inbox"]);
  ASSERT_EQ(Listed.size(), 1u);
  auto Message = OpenAs<IMessage>(Listed[0].first);
  ASSERT_TRUE(Message);
  std::vector<SPropValue> Props;
  ASSERT_EQ(Message->GetProps({PR_SUBJECT_A, PR_BODY_A}, 0, Props), S_OK) << "the body reads";

  Plan.Fail("File:" + Name, "read", STG_E_READFAULT, 1);
  std::shared_ptr<IStream> Content;
  const HRESULT Hr = Message->OpenProperty(PROP_TAG(PT_BINARY, 0x6659), 0, Content);
  EXPECT_EQ(Hr, STG_E_READFAULT);
  MAPIERROR E;
  Message->GetLastError(Hr, 0, E);
  EXPECT_EQ(E.lpszError, "Cannot read the message file " + Path.string() + ": Input/output error");

  Plan.Clear();
  ASSERT_EQ(Message->OpenProperty(PROP_TAG(PT_BINARY, 0x6659), 0, Content), S_OK) << "asked again, it is read again";
  std::string Bytes(4096, '\0');
  ULONG Done = 0;
  ASSERT_EQ(Content->Read(Bytes.data(), ULONG(Bytes.size()), Done), S_OK);
  Bytes.resize(Done);
  EXPECT_EQ(Bytes, KfReadFile(Path));

  // A file that is gone is still a message without it (another program moved it).
  fs::remove(Path);
  EXPECT_EQ(Message->OpenProperty(PROP_TAG(PT_BINARY, 0x6659), 0, Content), MAPI_E_NOT_FOUND);
  FStore.reset();
  FSession.reset();
}

// A file shortened by another program after its status was read and before its bytes were
// (the status sized the read, and once a mapping) is read as the shorter file, never a signal.
TEST_F(TPlatMaildirHostileTest, AFileShortenedBetweenItsStatusAndItsReadGivesTheShorterBody) {
  const fs::path Dir = KfTestEnv::MakeTempDir("shortened");
  const std::string Head = "From: Ann <ann@example.org>\nSubject: long\n\n";
  const fs::path Path = Dir / "long";
  std::ofstream(Path, std::ios::binary) << Head << std::string(64 * 1024, 'a');
  TPlatMapiFaultPlan::Instance().Do("File:long", "read", [&] { fs::resize_file(Path, Head.size() + 10); });
  TPlatMaildirBody Body;
  std::string Error;
  ASSERT_TRUE(TPlatMaildirMessage::ParseBody(Path.string(), Body, Error)) << Error;
  EXPECT_EQ(Body.Text, std::string(10, 'a'));
  EXPECT_FALSE(Body.Truncated);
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

// An entry of cur/ or new/ that is not a regular file: a FIFO would hold its reader until
// someone writes into it, /dev/zero never ends. Each is listed as an unreadable file is and its
// opening says why, however it is reached (the look-up's own check, the read-ahead's open);
// nothing waits on it or reads it, and a link to a message is read as the message.
TEST_F(TPlatMaildirHostileTest, EntriesThatAreNotRegularFilesAreListedButNeverReadOrWaitedOn) {
  TMapiTestStore S("not-regular");
  const fs::path Outside = S.Root().parent_path() / "outside";
  fs::create_directories(Outside);
  ASSERT_EQ(::mkfifo((Outside / "pipe").c_str(), 0600), 0);
  std::ofstream(Outside / "message", std::ios::binary) << TMapiTestStore::Message("linked");
  for (int N = 1; N <= 2; ++N)
    S.AddMessage("", TMapiTestStore::UniqueName(N), TMapiTestStore::Message("m" + std::to_string(N)));
  // A socket, where its path fits an address (sun_path).
  auto MakeSocket = [](const fs::path& P) {
    sockaddr_un A{};
    if (P.string().size() >= sizeof A.sun_path) return false;
    A.sun_family = AF_UNIX;
    std::memcpy(A.sun_path, P.c_str(), P.string().size());
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool Made = Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    if (Fd >= 0) ::close(Fd);
    return Made;
  };
  struct Case {
    int N;        // the unique name's number
    bool Bad;     // not a regular file
    bool InNew;
    std::function<bool(const fs::path&)> Make;
    const char* Why;
  };
  const Case Cases[] = {
      {10, true, false, [](const fs::path& P) { return ::symlink("/dev/zero", P.c_str()) == 0; }, "a link to /dev/zero"},
      {11, true, false, [](const fs::path& P) { return ::mkfifo(P.c_str(), 0600) == 0; }, "a FIFO"},
      {12, true, true, [](const fs::path& P) { return ::mkfifo(P.c_str(), 0600) == 0; }, "a FIFO in new/"},
      {13, true, false, [&](const fs::path& P) { return ::symlink((Outside / "pipe").c_str(), P.c_str()) == 0; },
       "a link to a FIFO"},
      {14, true, false, [](const fs::path& P) { return fs::create_directory(P); }, "a directory"},
      {15, true, false, [](const fs::path& P) { return ::symlink("/dev/null", P.c_str()) == 0; }, "a link to /dev/null"},
      {16, true, false, MakeSocket, "a socket"},
      {17, true, false, [&](const fs::path& P) { return ::symlink(Outside.c_str(), P.c_str()) == 0; },
       "a link to a directory"},
      {18, false, false, [&](const fs::path& P) { return ::symlink((Outside / "message").c_str(), P.c_str()) == 0; },
       "a link to a message"},
  };
  std::map<std::string, const Case*> ByPath;
  for (const Case& C : Cases) {
    const std::string Unique = TMapiTestStore::UniqueName(C.N);
    const fs::path P = S.Root() / (C.InNew ? "new" : "cur") / (C.InNew ? Unique : Unique + ":2,");
    if (!C.Make(P)) {
      ADD_FAILURE() << "cannot make " << C.Why << " at " << P;
      continue;
    }
    ByPath[P.string()] = &C;
  }
  Open(S);
  // Twice, and once with the reads asked for ahead: the first look-up reads the store's index,
  // the next ones check the file where the index saw it, and ahead of their turn they open it.
  for (const bool bAhead : {false, false, true}) {
    SCOPED_TRACE(bAhead ? "asked ahead" : "as it comes");
    std::optional<TPlatMapiAskedAt> Scope;
    if (bAhead) Scope.emplace(TPlatMapiAskedAt::Now());
    std::shared_ptr<IMAPITable> Table;
    ASSERT_EQ(ContentsTable(Folders()["Inbox"], Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_CLASS_A, PR_SUBJECT_A};
    SRowSet Rows;
    ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    EXPECT_EQ(Rows.cRows(), 2 + ByPath.size()) << "every entry is listed";
    std::multiset<std::string> Subjects;
    size_t Refused = 0;
    for (auto& R : Rows.aRow) {
      EXPECT_EQ(R.lpProps[1].lpszA(), "IPM.Note");
      LPUNKNOWN Object;
      const HRESULT Hr = OpenEntry(R.lpProps[0].bin, Object);
      if (PROP_TYPE(R.lpProps[2].ulPropTag) != PT_ERROR) {
        EXPECT_EQ(Hr, S_OK) << R.lpProps[2].lpszA();
        auto Message = std::dynamic_pointer_cast<IMessage>(Object);
        ASSERT_TRUE(Message);
        std::vector<SPropValue> V;
        Message->GetProps({PR_SUBJECT_A, PR_BODY_A}, 0, V);
        EXPECT_EQ(V[0].lpszA(), R.lpProps[2].lpszA());
        Subjects.insert(V[0].lpszA());
        continue;
      }
      ++Refused;
      EXPECT_EQ(Hr, E_ACCESSDENIED);
      MAPIERROR E;
      FStore->GetLastError(Hr, 0, E);
      const std::string Prefix = "Cannot read the message file ", Suffix = ": Not a regular file";
      ASSERT_TRUE(E.lpszError.rfind(Prefix, 0) == 0 && E.lpszError.size() > Prefix.size() + Suffix.size() &&
                  E.lpszError.compare(E.lpszError.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
          << E.lpszError;
      const std::string Path =
          E.lpszError.substr(Prefix.size(), E.lpszError.size() - Prefix.size() - Suffix.size());
      ASSERT_TRUE(ByPath.count(Path)) << Path;
      EXPECT_TRUE(ByPath[Path]->Bad) << ByPath[Path]->Why;
    }
    EXPECT_EQ(Subjects, (std::multiset<std::string>{"m1", "m2", "linked"}));
    EXPECT_EQ(Refused, ByPath.size() - 1);
  }
  // The caller reports the failures; the provider's log says nothing of them.
  EXPECT_TRUE(FLog.empty()) << AllLog();
}

// Every read of a message file by its name refuses what is not a regular file, at once.
TEST_F(TPlatMaildirHostileTest, EveryReadOfAMessageFileRefusesWhatIsNotARegularFile) {
  const fs::path Dir = KfTestEnv::MakeTempDir("not-regular-reads");
  ASSERT_EQ(::mkfifo((Dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", Dir / "zero");
  fs::create_symlink(Dir / "pipe", Dir / "pipe-link");
  fs::create_directory(Dir / "directory");
  std::ofstream(Dir / "message", std::ios::binary) << TMapiTestStore::Message("regular");
  fs::create_symlink(Dir / "message", Dir / "message-link");
  struct Read {
    const char* Name;
    std::function<bool(const std::string&, std::string&)> Run;
  };
  const Read Reads[] = {
      {"ReadHeaderBlock",
       [](const std::string& F, std::string& Error) {
         std::string Block;
         return TPlatMaildirMessage::ReadHeaderBlock(F, Block, Error);
       }},
      {"ParseFile",
       [](const std::string& F, std::string& Error) {
         TPlatMaildirHeaders H;
         TPlatMaildirBody B;
         return TPlatMaildirMessage::ParseFile(F, H, B, Error);
       }},
      {"ParseBody",
       [](const std::string& F, std::string& Error) {
         TPlatMaildirBody B;
         return TPlatMaildirMessage::ParseBody(F, B, Error);
       }},
      {"WithoutAttachments",
       [](const std::string& F, std::string& Error) {
         std::string Bytes;
         size_t Listed = 0;
         return TPlatMaildirMessage::WithoutAttachments(F, {}, Bytes, Listed, Error);
       }},
      {"ReadError",
       [](const std::string& F, std::string& Error) {
         const int E = TPlatMaildirMessage::ReadError(F);
         Error = E ? "Cannot open " + F + ": " + TPlatMaildirMessage::ErrorText(E) : "";
         return E == 0;
       }},
  };
  for (const Read& R : Reads)
    for (const char* Name : {"pipe", "zero", "pipe-link", "directory", "message", "message-link"}) {
      SCOPED_TRACE(std::string(R.Name) + " of " + Name);
      const std::string F = (Dir / Name).string();
      std::string Error;
      const bool Regular = std::string(Name).rfind("message", 0) == 0;
      EXPECT_EQ(R.Run(F, Error), Regular) << Error;
      if (!Regular) {
        EXPECT_EQ(Error, "Cannot open " + F + ": Not a regular file");
      }
    }
}


// A message of a text body, a small attachment, one of Big bytes and a last small one, each
// attachment's data in plain lines ("7bit", so its data is its bytes).
std::string HostileLargeMessage(size_t Big, std::string* SmallData = nullptr, std::string* BigData = nullptr) {
  auto Lines = [](size_t Bytes, char C) {
    std::string Out;
    while (Out.size() < Bytes) Out += std::string(75, C) + "\n";
    Out.resize(Bytes);
    Out.back() = '\n';
    return Out;
  };
  const std::string Small = Lines(300, 's'), Large = Lines(Big, 'b');
  if (SmallData) *SmallData = Small;
  if (BigData) *BigData = Large;
  auto Part = [](const std::string& Name, const std::string& Data) {
    return "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" + Name +
           "\"\nContent-Transfer-Encoding: 7bit\n\n" + Data + "\n";
  };
  return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: large\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nthe text\n" +
         Part("small.bin", Small) + Part("big.bin", Large) + Part("after.txt", "after\n") + "--b--\n";
}


// A message file larger than the bound is read up to it, as a file cut there is: its headers
// and what comes before the cut, never more. The bound is lowered for the test.
TEST_F(TPlatMaildirHostileTest, AMessageFileLargerThanTheBoundIsReadUpToIt) {
  const size_t Bound = 64 * 1024;
  TPlatMaildirMessage::SetMaxMessageBytes(Bound);
  const fs::path Dir = KfTestEnv::MakeTempDir("large-message");
  std::string Small, Big;
  const std::string Text = HostileLargeMessage(4 * Bound, &Small, &Big);
  ASSERT_LT(Text.find("big.bin"), Bound);
  ASSERT_GT(Text.find("after.txt"), Bound);
  std::ofstream(Dir / "large", std::ios::binary) << Text;
  const std::string F = (Dir / "large").string();
  struct Parse {
    const char* Name;
    std::function<bool(TPlatMaildirBody&, TPlatMaildirFileStat&, std::string&)> Run;
  };
  const Parse Parses[] = {
      {"ParseFile",
       [&](TPlatMaildirBody& B, TPlatMaildirFileStat& St, std::string& Error) {
         TPlatMaildirHeaders H;
         const bool Ok = TPlatMaildirMessage::ParseFile(F, H, B, Error, &St);
         EXPECT_EQ(PlatMapiFindProp(H.Props, PR_SUBJECT_A).lpszA(), "large");
         return Ok;
       }},
      {"ParseBody",
       [&](TPlatMaildirBody& B, TPlatMaildirFileStat& St, std::string& Error) {
         return TPlatMaildirMessage::ParseBody(F, B, Error, &St);
       }},
  };
  for (const Parse& P : Parses) {
    SCOPED_TRACE(P.Name);
    TPlatMaildirBody Body;
    TPlatMaildirFileStat St;
    std::string Error;
    ASSERT_TRUE(P.Run(Body, St, Error)) << Error;
    EXPECT_TRUE(Body.Truncated);
    EXPECT_EQ(static_cast<size_t>(St.St.st_size), Text.size()) << "the status is the whole file's";
    EXPECT_EQ(Body.Text.substr(0, 8), "the text");
    ASSERT_EQ(Body.Attachments.size(), 2u) << "what lies past the bound is not read";
    EXPECT_EQ(Body.Attachments[0].FileName, "small.bin");
    EXPECT_EQ(Body.Attachments[0].Data.substr(0, Small.size()), Small);
    EXPECT_EQ(Body.Attachments[1].FileName, "big.bin");
    EXPECT_GT(Body.Attachments[1].Data.size(), 0u);
    EXPECT_LT(Body.Attachments[1].Data.size(), Bound) << "what is kept stays within the bound";
    EXPECT_EQ(Big.compare(0, Body.Attachments[1].Data.size(), Body.Attachments[1].Data), 0) << "the data before the cut";
  }
  // A rewrite would write it back cut.
  std::string Bytes, Error;
  size_t Listed = 0;
  EXPECT_FALSE(TPlatMaildirMessage::WithoutAttachments(F, {false, true}, Bytes, Listed, Error));
  EXPECT_NE(Error.find("is larger than 65536 bytes"), std::string::npos) << Error;

  // Around the bound: a file of the bound's size is whole, one byte more is cut.
  for (const size_t Size : {Bound - 1, Bound, Bound + 1}) {
    SCOPED_TRACE(Size);
    std::string Plain = "From: a@b.example\nSubject: plain\n\n";
    Plain += std::string(Size - Plain.size() - 1, 'a') + "Z";
    std::ofstream(Dir / "plain", std::ios::binary | std::ios::trunc) << Plain;
    TPlatMaildirHeaders H;
    TPlatMaildirBody ByFile, ByBody;
    ASSERT_TRUE(TPlatMaildirMessage::ParseFile((Dir / "plain").string(), H, ByFile, Error)) << Error;
    ASSERT_TRUE(TPlatMaildirMessage::ParseBody((Dir / "plain").string(), ByBody, Error)) << Error;
    for (const TPlatMaildirBody* B : {&ByFile, &ByBody}) {
      EXPECT_EQ(B->Truncated, Size > Bound);
      ASSERT_FALSE(B->Text.empty());
      EXPECT_EQ(B->Text.back() == 'Z', Size <= Bound) << "the last byte is read when within the bound";
    }
  }
}

// The store files a message past the bound from what it read, says so once, keeps its real
// size, and does not write it anew (it would lose its end).
TEST_F(TPlatMaildirHostileTest, AStoreMessageLargerThanTheBoundIsServedUpToItAndSaidOnce) {
  const size_t Bound = 64 * 1024;
  TPlatMaildirMessage::SetMaxMessageBytes(Bound);
  TMapiTestStore S("large-store");
  const std::string Text = HostileLargeMessage(4 * Bound);
  const fs::path File = S.AddMessage("", TMapiTestStore::UniqueName(1), Text);
  S.AddMessage("", TMapiTestStore::UniqueName(2), TMapiTestStore::Message("small"));
  Open(S);
  for (int Round = 0; Round < 2; ++Round) {
    for (const auto& [EntryId, Subject] : Contents(Folders()["Inbox"])) {
      auto Message = OpenAs<IMessage>(EntryId);
      ASSERT_TRUE(Message) << Subject;
      std::vector<SPropValue> V;
      Message->GetProps({PR_SUBJECT_A, PR_BODY_A, PR_MESSAGE_SIZE, PR_MESSAGE_READ_CUT}, 0, V);
      ASSERT_EQ(V[3].ulPropTag, PR_MESSAGE_READ_CUT) << Subject;
      EXPECT_EQ(V[3].b, Subject != "small") << Subject << ": read only in part, so attachments may be missing";
      if (Subject == "small") continue;
      EXPECT_EQ(V[0].lpszA(), "large");
      EXPECT_EQ(V[1].lpszA().substr(0, 8), "the text");
      EXPECT_EQ(static_cast<size_t>(V[2].l), Text.size()) << "the file's own size";
      std::shared_ptr<IMAPITable> Table;
      ASSERT_EQ(Message->GetAttachmentTable(0, Table), S_OK);
      SPropTagArray Cols{PROP_TAG(PT_STRING8, 0x3707)};
      SRowSet Rows;
      ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
      std::vector<std::string> Names;
      for (auto& R : Rows.aRow) Names.push_back(R.lpProps[0].lpszA());
      EXPECT_EQ(Names, (std::vector<std::string>{"small.bin", "big.bin"}));
      EXPECT_EQ(Message->DeleteAttach(0, 0, nullptr, 0), MAPI_E_NOT_AVAILABLE);
      EXPECT_EQ(Message->SaveChanges(0), S_OK);
    }
  }
  std::ifstream In(File, std::ios::binary);
  std::stringstream Now;
  Now << In.rdbuf();
  EXPECT_EQ(Now.str(), Text) << "the file is never written anew";
  ASSERT_EQ(FLog.size(), 1u) << "said once, read twice\n" << AllLog();
  const std::string Said = "The message file is larger than 65536 bytes and was read up to there: ";
  EXPECT_EQ(FLog[0].rfind(Said, 0), 0u) << FLog[0];
  EXPECT_TRUE(FLog[0].ends_with("/cur/" + File.filename().string())) << FLog[0];
}

// At the real bound: a sparse file of 4 GiB (a hole costs no disk) is read up to the bound only.
TEST_F(TPlatMaildirHostileTest, AHugeSparseMessageFileIsReadUpToTheRealBound) {
  const fs::path Dir = KfTestEnv::MakeTempDir("sparse-message");
  const fs::path F = Dir / "sparse";
  const std::string Head = "From: a@b.example\nSubject: sparse\nContent-Type: application/octet-stream\n\n";
  std::ofstream(F, std::ios::binary) << Head;
  fs::resize_file(F, uint64_t{4} << 30);
  TPlatMaildirHeaders H;
  TPlatMaildirBody B;
  std::string Error;
  ASSERT_TRUE(TPlatMaildirMessage::ParseFile(F.string(), H, B, Error)) << Error;
  EXPECT_EQ(PlatMapiFindProp(H.Props, PR_SUBJECT_A).lpszA(), "sparse");
  EXPECT_TRUE(B.Truncated);
  ASSERT_EQ(B.Attachments.size(), 1u);
  EXPECT_EQ(B.Attachments[0].Data.size(), TPlatMaildirMessage::DefaultMaxMessageBytes - Head.size());
}

// A copy (or a move to another file system) reads the message file whole: an entry that is
// not a regular file fails at once and leaves nothing behind, where a FIFO held the copy for
// ever and a link to /dev/zero filled the disk.
TEST_F(TPlatMaildirHostileTest, ACopyOfAnEntryThatIsNotARegularFileFailsAtOnceAndWritesNothing) {
  TMapiTestStore S("not-regular-copy");
  const fs::path Target = S.MakeFolder(".Target");
  const fs::path Outside = S.Root().parent_path() / "outside";
  fs::create_directories(Outside);
  ASSERT_EQ(::mkfifo((Outside / "pipe").c_str(), 0600), 0);
  std::ofstream(Outside / "message", std::ios::binary) << TMapiTestStore::Message("linked");
  struct Case {
    const char* Name;
    bool Regular;
    std::function<bool(const fs::path&)> Make;
  };
  const Case Cases[] = {
      {"zero", false, [](const fs::path& P) { return ::symlink("/dev/zero", P.c_str()) == 0; }},
      {"fifo", false, [](const fs::path& P) { return ::mkfifo(P.c_str(), 0600) == 0; }},
      {"fifo-link", false, [&](const fs::path& P) { return ::symlink((Outside / "pipe").c_str(), P.c_str()) == 0; }},
      {"message-link", true,
       [&](const fs::path& P) { return ::symlink((Outside / "message").c_str(), P.c_str()) == 0; }},
  };
  auto Entries = [&] {
    size_t N = 0;
    for (const char* Sub : {"cur", "tmp"})
      for ([[maybe_unused]] const auto& E : fs::directory_iterator(Target / Sub)) ++N;
    return N;
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Name = std::string(C.Name) + ":2,S";
    ASSERT_TRUE(C.Make(S.Root() / "cur" / Name));
    const size_t Before = Entries();
    TPlatMaildirFile File{Name, false}, Copied;
    std::string Error;
    const HRESULT Hr = TPlatMaildirWrite::Copy(S.Root().string(), File, Target.string(), Copied, Error);
    if (C.Regular) {
      EXPECT_EQ(Hr, S_OK) << Error;
      EXPECT_EQ(Entries(), Before + 1);
      continue;
    }
    EXPECT_EQ(Hr, E_FAIL);
    EXPECT_EQ(Error, "Cannot read " + (S.Root() / "cur" / Name).string() + ": Not a regular file");
    EXPECT_EQ(Entries(), Before) << "nothing written";
  }
}

// What copies or attaches a message file (the mail client's copy of it, its whole MIME
// content) reads it whole, past the parse's bound, and only when it is a regular file: a FIFO
// held the reader for ever, a link to /dev/zero never ended.
TEST_F(TPlatMaildirHostileTest, AWholeMessageFileIsReadFromRegularFilesOnlyAndPastTheBound) {
  const size_t Bound = 64 * 1024;
  TPlatMaildirMessage::SetMaxMessageBytes(Bound);
  const fs::path Dir = KfTestEnv::MakeTempDir("whole-message");
  const std::string Large = HostileLargeMessage(4 * Bound);
  std::ofstream(Dir / "large", std::ios::binary) << Large;
  ASSERT_EQ(::mkfifo((Dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((Dir / "large").c_str(), (Dir / "large-link").c_str()), 0);
  ASSERT_EQ(::symlink((Dir / "pipe").c_str(), (Dir / "pipe-link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (Dir / "zero").c_str()), 0);
  const struct {
    const char* Name;
    int Error;
    std::string Bytes;
  } Cases[] = {
      {"large", 0, Large},
      {"large-link", 0, Large},
      {"pipe", TPlatMaildirMessage::NotRegularFile, ""},
      {"pipe-link", TPlatMaildirMessage::NotRegularFile, ""},
      {"zero", TPlatMaildirMessage::NotRegularFile, ""},
      {"missing", ENOENT, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Bytes = "left from before";
    EXPECT_EQ(TPlatMaildirMessage::ReadWholeFile((Dir / C.Name).string(), Bytes), C.Error);
    EXPECT_EQ(Bytes.size(), C.Bytes.size());
    EXPECT_TRUE(Bytes == C.Bytes) << "the whole file, or nothing";
  }
}

// The contacts folder reads its cards by their names too: a FIFO or a link to /dev/zero among
// them is a contact without a card (named after its file), read neither whole nor waited on.
TEST_F(TPlatMaildirHostileTest, ACardThatIsNotARegularFileIsAContactWithoutACard) {
  TMapiTestStore S("not-regular-cards");
  S.MakeFolder(".Contacts");
  S.AddMessage(".Contacts", "ann.vcf", "BEGIN:VCARD\nFN:Ann Lee\nEND:VCARD\n");
  ASSERT_EQ(::mkfifo((S.Root() / ".Contacts" / "cur" / "fifo.vcf:2,").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", S.Root() / ".Contacts" / "cur" / "zero.vcf:2,");
  Open(S);
  std::multiset<std::string> Names;
  for (const auto& [EntryId, Subject] : Contents(Folders()["Contacts"])) Names.insert(Subject);
  EXPECT_EQ(Names, (std::multiset<std::string>{"Ann Lee", "fifo", "zero"}));
}

// The synchronisation's reading threads open messages through one store object. Each thread
// that fails must hear the reason of its own call: one shared text gave a thread the reason (and
// path) of another thread's failure, and two failures at once wrote the one string together.
// The interleaving is fixed: the first thread fails, the second fails, then the first asks.
TEST_F(TPlatMaildirHostileTest, EachThreadHearsTheReasonOfItsOwnFailureOnASharedStore) {
  TMapiTestStore S("last-error");
  S.AddMessage("", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("regular"));
  const fs::path Cur = S.Root() / "cur";
  const std::string Pipe = TMapiTestStore::UniqueName(2) + ":2,";
  const std::string Locked = TMapiTestStore::UniqueName(3) + ":2,";
  ASSERT_EQ(::mkfifo((Cur / Pipe).c_str(), 0600), 0);
  S.AddMessage("", TMapiTestStore::UniqueName(3), TMapiTestStore::Message("locked"));
  TPlatMapiFaultPlan::Instance().Fail("File:" + Locked, "open", E_ACCESSDENIED);
  Open(S);
  std::map<std::string, std::string> Ids;  // file name -> entry id
  std::shared_ptr<IMAPITable> Table;
  ASSERT_EQ(ContentsTable(Folders()["Inbox"], Table), S_OK);
  SPropTagArray Cols{PR_ENTRYID, PR_SUBJECT_A};
  SRowSet Rows;
  ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
  // The two that cannot be read have no subject; each is told from the other by its open.
  std::vector<std::string> Bad;
  for (auto& R : Rows.aRow)
    if (PROP_TYPE(R.lpProps[1].ulPropTag) == PT_ERROR) Bad.push_back(R.lpProps[0].bin);
  ASSERT_EQ(Bad.size(), 2u);

  std::mutex Lock;
  std::condition_variable Changed;
  int Step = 0;
  auto WaitFor = [&](int Wanted) {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [&] { return Step >= Wanted; });
  };
  auto Advance = [&] {
    std::lock_guard<std::mutex> Guard(Lock);
    ++Step;
    Changed.notify_all();
  };
  struct TrHeard {
    HRESULT Result = S_OK;
    std::string Error;
  } Heard[2];
  auto Reader = [&](int Me) {
    WaitFor(Me);  // the first thread fails first, then the second
    LPUNKNOWN Object;
    const HRESULT Hr = OpenEntry(Bad[size_t(Me)], Object);
    Advance();
    WaitFor(2);  // both have failed before either asks
    MAPIERROR E;
    FStore->GetLastError(Hr, 0, E);
    Heard[Me] = {Hr, E.lpszError};
  };
  std::thread First(Reader, 0), Second(Reader, 1);
  First.join();
  Second.join();
  for (const TrHeard& H : Heard) {
    ASSERT_EQ(H.Result, E_ACCESSDENIED);
    ASSERT_FALSE(H.Error.empty());
  }
  EXPECT_NE(Heard[0].Error, Heard[1].Error) << "each hears its own reason";
  const std::string PipeText = "Cannot read the message file " + (Cur / Pipe).string() + ": Not a regular file";
  const std::string LockedText = "Cannot read the message file " + (Cur / Locked).string();
  for (const TrHeard& H : Heard)
    EXPECT_TRUE(H.Error == PipeText || H.Error.rfind(LockedText, 0) == 0) << H.Error;
  // On one thread the object still answers its last failure, whichever thread asks later.
  MAPIERROR E;
  FStore->GetLastError(E_ACCESSDENIED, 0, E);
  EXPECT_EQ(E.lpszError, Heard[1].Error) << "a thread that never failed hears the latest failure";
}

}  // namespace
