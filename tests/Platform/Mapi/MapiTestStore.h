#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/PlatIniFile.h"
#include "tests/Support/KfTestEnv.h"

// Small Maildir++ trees and profiles for tests of the store provider and the MAPI layer.
// Everything is made in the test's temporary folder; messages come from the shared corpora or
// are written from a few header lines.
class TMapiTestStore {
 public:
  explicit TMapiTestStore(const std::string& Hint) : FRoot(KfTestEnv::MakeTempDir(Hint) / "Maildir") {
    MakeFolder("");
  }

  const std::filesystem::path& Root() const { return FRoot; }

  // A Maildir++ folder: "" the Inbox, ".Sent", ".A.B".
  std::filesystem::path MakeFolder(const std::string& Dir) {
    std::filesystem::path P = Dir.empty() ? FRoot : FRoot / Dir;
    for (const char* Sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(P / Sub);
    return P;
  }

  // The Maildir++ folder directories of the tree as they are on disk (".A", ".A.B").
  std::set<std::string> FolderDirs() const {
    std::set<std::string> Out;
    for (const auto& E : std::filesystem::directory_iterator(FRoot))
      if (E.is_directory() && E.path().filename().string()[0] == '.') Out.insert(E.path().filename().string());
    return Out;
  }

  // Writes a message file; Unique is the unique name, Flags the letters after ":2,".
  std::filesystem::path AddMessage(const std::string& Dir, const std::string& Unique, const std::string& Text,
                                   const std::string& Flags = "", bool New = false) {
    std::filesystem::path P = (Dir.empty() ? FRoot : FRoot / Dir) / (New ? "new" : "cur") /
                              (New ? Unique : Unique + ":2," + Flags);
    std::ofstream(P, std::ios::binary) << Text;
    return P;
  }

  std::filesystem::path CopyCorpusMessage(const std::string& Dir, const std::string& Unique,
                                          const std::filesystem::path& Source, const std::string& Flags = "") {
    std::ifstream In(Source, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return AddMessage(Dir, Unique, S.str(), Flags);
  }

  static std::string Message(const std::string& Subject, const std::string& From = "Ann <ann@example.org>",
                             const std::string& To = "Bob <bob@example.org>", const std::string& Extra = "") {
    return "From: " + From + "\nTo: " + To + "\nSubject: " + Subject +
           "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <" + std::to_string(++Counter()) +
           "@example.org>\n" + Extra + "\nBody of " + Subject + "\n";
  }

  static std::atomic<int>& Counter() {
    static std::atomic<int> C{0};
    return C;
  }
  static std::string UniqueName(int N) { return std::to_string(1700000000 + N) + ".M" + std::to_string(N) + "P1.test"; }

  // Another process goes about one message as a mail program does: delivers it as Unique
  // (tmp/ to new/), reads it (to cur/, flag S), files it in the folder Dir and removes it.
  // Fails when the process cannot start or any of its steps fails.
  testing::AssertionResult DeliverReadFileRemoveElsewhere(const std::string& Unique, const std::string& Dir) const {
    // Everything is made before the fork, and the child only makes system calls: another
    // thread of this process (the store's watcher) may hold the allocator's lock, a sanitizer's
    // too, at the fork, and a child that allocates then waits for it for ever.
    const std::string Tmp = (FRoot / "tmp" / Unique).string();
    const std::string New = (FRoot / "new" / Unique).string();
    const std::string Read = (FRoot / "cur" / (Unique + ":2,S")).string();
    const std::string Filed = (FRoot / Dir / "cur" / (Unique + ":2,S")).string();
    const std::string Text = Message("Delivered");
    const pid_t Child = ::fork();
    if (Child < 0) return testing::AssertionFailure() << "fork failed";
    if (Child == 0) {
      const int Fd = ::open(Tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      bool Ok = Fd >= 0 && ::write(Fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
      if (Fd >= 0) Ok = ::close(Fd) == 0 && Ok;
      Ok = Ok && ::rename(Tmp.c_str(), New.c_str()) == 0;
      Ok = Ok && ::rename(New.c_str(), Read.c_str()) == 0;
      Ok = Ok && ::rename(Read.c_str(), Filed.c_str()) == 0;
      Ok = Ok && ::unlink(Filed.c_str()) == 0;
      ::_exit(Ok ? 0 : 1);
    }
    int Status = 0;
    if (::waitpid(Child, &Status, 0) != Child) return testing::AssertionFailure() << "waitpid failed";
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
      return testing::AssertionFailure() << "a step of the mail program failed (status " << Status << ")";
    return testing::AssertionSuccess();
  }

 private:
  std::filesystem::path FRoot;
};

// Writes a profile file: each store is (section, path, display name, default, provider).
struct TMapiTestProfileStore {
  TMapiTestProfileStore(std::string Path, std::string DisplayName, bool IsDefault = false,
                        std::string Provider = "Maildir", std::string Extra = "")
      : Path(std::move(Path)), DisplayName(std::move(DisplayName)), IsDefault(IsDefault),
        Provider(std::move(Provider)), Extra(std::move(Extra)) {}
  std::string Path, DisplayName;
  bool IsDefault = false;
  std::string Provider;
  std::string Extra;  // "Key=Value" entries, ";"-separated
};

inline void WriteMapiTestProfile(const std::string& Name, const std::vector<TMapiTestProfileStore>& Stores,
                                 const std::string& IdentityName = "Ann Example",
                                 const std::string& Addresses = "ann@example.org") {
  std::filesystem::remove(TPlatMapiProfile::ProfileFileName(Name));
  TPlatIniFile Ini(TPlatMapiProfile::ProfileFileName(Name));
  Ini.WriteString("Identity", "DisplayName", IdentityName);
  Ini.WriteString("Identity", "Addresses", Addresses);
  int N = 0;
  for (const auto& S : Stores) {
    std::string Section = "Store" + std::to_string(++N);
    Ini.WriteString(Section, "Path", S.Path);
    Ini.WriteString(Section, "DisplayName", S.DisplayName);
    Ini.WriteString(Section, "Default", S.IsDefault ? "1" : "0");
    Ini.WriteString(Section, "Provider", S.Provider);
    std::stringstream Extra(S.Extra);
    std::string Line;
    while (std::getline(Extra, Line, ';')) {
      size_t Eq = Line.find('=');
      if (Eq != std::string::npos) Ini.WriteString(Section, Line.substr(0, Eq), Line.substr(Eq + 1));
    }
  }
}

// Logs on to a profile of the one tree (written afresh) and opens its store; Session keeps the
// session for the caller to log off.
inline std::shared_ptr<IMsgStore> LogonMapiTestStore(const TMapiTestStore& Tree, const std::string& Profile,
                                                     std::shared_ptr<IMAPISession>& Session) {
  WriteMapiTestProfile(Profile, {{Tree.Root().string(), Profile, true}});
  EXPECT_EQ(MAPILogonEx(0, Profile, "", MAPI_EXTENDED | MAPI_NEW_SESSION, Session), S_OK);
  std::shared_ptr<IMAPITable> Table;
  EXPECT_EQ(Session->GetMsgStoresTable(0, Table), S_OK);
  SPropTagArray Cols{PR_ENTRYID};
  SRowSet Rows;
  EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
  std::shared_ptr<IMsgStore> Store;
  EXPECT_EQ(Rows.aRow.size(), 1u);
  if (Rows.aRow.size() == 1) {
    EXPECT_EQ(Session->OpenMsgStore(Rows.aRow[0].lpProps[0].bin, nullptr, MAPI_BEST_ACCESS, Store), S_OK);
  }
  return Store;
}

// The contents table of the store's receive folder (the Inbox); nullptr, with the failed step
// reported, when a step fails.
inline std::shared_ptr<IMAPITable> InboxContentsTable(IMsgStore& Store) {
  SBinary Inbox;
  std::string Class;
  EXPECT_EQ(Store.GetReceiveFolder("", 0, Inbox, Class), S_OK);
  ULONG Type = 0;
  LPUNKNOWN Object;
  EXPECT_EQ(Store.OpenEntry(Inbox, nullptr, 0, Type, Object), S_OK);
  auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
  std::shared_ptr<IMAPITable> Table;
  if (Folder) {
    EXPECT_EQ(Folder->GetContentsTable(0, Table), S_OK);
  }
  return Table;
}
