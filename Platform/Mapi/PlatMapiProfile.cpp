#include "Platform/Mapi/PlatMapiProfile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/PlatFolders.h"
#include "Platform/PlatIniFile.h"
#include "Platform/PlatSystem.h"
#include "Platform/PlatText.h"

namespace {

bool StartsWithIgnoringCase(const std::string& S, std::string_view Prefix) {
  return S.size() >= Prefix.size() && TPlatText::SameIgnoringCase(std::string_view(S).substr(0, Prefix.size()), Prefix);
}

std::string ExpandHome(const std::string& Path) {
  if (Path == "~") return TPlatFolders::Home();
  if (Path.rfind("~/", 0) == 0) return TPlatFolders::Home() + Path.substr(1);
  return Path;
}

bool IsTrue(const std::string& V) {
  return V == "1" || TPlatText::SameIgnoringCase(V, "yes") || TPlatText::SameIgnoringCase(V, "true");
}

std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> Out;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find(',', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Part(TPlatText::Trim(std::string_view(Text).substr(Start, End - Start)));
    if (!Part.empty()) Out.push_back(Part);
    Start = End + 1;
  }
  return Out;
}

}  // namespace

std::string TPlatMapiProfile::ProfilesFolder() { return TPlatFolders::ConfigHome() + "/kepfind/Profiles"; }

std::string TPlatMapiProfile::ProfileFileName(const std::string& Name) { return ProfilesFolder() + "/" + Name + ".ini"; }

std::string TPlatMapiProfile::DataFolder() const { return ProfilesFolder() + "/" + FName; }

std::string TPlatMapiProfile::SideDatabaseFile(const TPlatMapiProfileStore& Store) const {
  std::string G = Store.Guid.ToString();
  return DataFolder() + "/" + G.substr(1, G.size() - 2) + ".sqlite";
}

bool TPlatMapiProfile::Load(const std::string& Name, TPlatMapiProfile& Profile, std::string& Error) {
  if (Name.empty() || Name[0] == '.' || Name.find('/') != std::string::npos) {
    Error = "Invalid profile name \"" + Name + "\"";
    return false;
  }
  Profile = TPlatMapiProfile{};
  Profile.FName = Name;
  Profile.FFileName = ProfileFileName(Name);
  std::error_code Ec;
  if (!std::filesystem::is_regular_file(Profile.FFileName, Ec)) {
    Error = "Profile \"" + Name + "\" not found (" + Profile.FFileName + ")";
    return false;
  }
  try {
    TPlatIniFile Ini(Profile.FFileName);
    Profile.FIdentityName = Ini.ReadString("Identity", "DisplayName").value_or("");
    Profile.FIdentityAddresses = SplitList(Ini.ReadString("Identity", "Addresses").value_or(""));
    for (const std::string& Section : Ini.SectionNames()) {
      auto Read = [&](const char* Key) { return Ini.ReadString(Section, Key).value_or(""); };
      if (StartsWithIgnoringCase(Section, "Store")) {
        TPlatMapiProfileStore S;
        S.Section = Section;
        S.Path = ExpandHome(Read("Path"));
        if (S.Path.empty()) continue;
        S.DisplayName = Read("DisplayName");
        if (S.DisplayName.empty()) S.DisplayName = std::filesystem::path(S.Path).lexically_normal().filename().string();
        if (S.DisplayName.empty()) S.DisplayName = S.Path;
        S.IsDefault = IsTrue(Read("Default"));
        if (std::string P = Read("Provider"); !P.empty()) S.Provider = P;
        S.InboxFolder = Read("Inbox");
        S.SentFolder = Read("Sent");
        S.DraftsFolder = Read("Drafts");
        S.TrashFolder = Read("Trash");
        S.JunkFolder = Read("Junk");
        S.OutboxFolder = Read("Outbox");
        S.ContactsFolder = Read("Contacts");
        if (!GUID::Parse(Read("Guid"), S.Guid) || S.Guid.IsNull()) {
          // The GUID names the store's side database and begins every entry id of the store:
          // made once and kept in the profile.
          S.Guid = GUID::NewRandom();
          Ini.WriteString(Section, "Guid", S.Guid.ToString());
        }
        Profile.FStores.push_back(std::move(S));
      } else if (StartsWithIgnoringCase(Section, "Account")) {
        TPlatMapiProfileAccount A;
        A.Section = Section;
        A.DisplayName = Read("DisplayName");
        A.EMail = Read("EMail");
        A.ReplyEMail = Read("ReplyEMail");
        A.AccountName = Read("AccountName");
        Profile.FAccounts.push_back(std::move(A));
      }
    }
  } catch (const std::exception& E) {
    Error = E.what();
    return false;
  }
  return true;
}

void TPlatMapiProfile::MakeDefault() {
  std::string Path;
  if (const char* M = std::getenv("MAILDIR"); M && *M) Path = M;
  else Path = TPlatFolders::Home() + "/Maildir";
  std::string User = TPlatSystem::UserName();
  std::string FullName;
  if (passwd* Pw = ::getpwuid(::getuid()); Pw && Pw->pw_gecos) {
    FullName = Pw->pw_gecos;
    FullName = FullName.substr(0, FullName.find(','));
  }
  TPlatIniFile Ini(ProfileFileName(C_DefaultProfileName));
  Ini.WriteString("Identity", "DisplayName", FullName.empty() ? User : FullName);
  if (const char* Mail = std::getenv("EMAIL"); Mail && *Mail) Ini.WriteString("Identity", "Addresses", Mail);
  Ini.WriteString("Store1", "Path", Path);
  std::string Name = std::filesystem::path(Path).lexically_normal().filename().string();
  Ini.WriteString("Store1", "DisplayName", Name.empty() ? Path : Name);
  Ini.WriteString("Store1", "Default", "1");
  Ini.WriteString("Store1", "Provider", "Maildir");
}
