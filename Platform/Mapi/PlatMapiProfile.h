#pragma once
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMapiDefs.h"

// A mail profile: the stores, the identity and the mail accounts that a MAPI logon sees.
//
// One INI file per profile, `$XDG_CONFIG_HOME/kepfind/Profiles/<Name>.ini`, read and written
// with TPlatIniFile; the default profile is named "Default". Its folder
// `$XDG_CONFIG_HOME/kepfind/Profiles/<Name>/` holds one side database per store
// (`<store GUID>.sqlite`). docs/platform.md describes the format.
struct TPlatMapiProfileStore {
  std::string Section;       // the INI section ("Store1")
  std::string Path;          // the Maildir++ root ("~/" expanded)
  std::string DisplayName;
  bool IsDefault = false;
  std::string Provider = "Maildir";  // the provider's display name; only "Maildir" is served
  GUID Guid;
  // Default-folder overrides: folder names ("Sent Mail", "Archive/Sent") by role.
  std::string InboxFolder, SentFolder, DraftsFolder, TrashFolder, JunkFolder, OutboxFolder, ContactsFolder;
};

struct TPlatMapiProfileAccount {
  std::string Section;
  std::string DisplayName, EMail, ReplyEMail, AccountName;
};

// Where a logon publishes the profile's mail accounts in the registry stand-in (HKCU): one
// subkey per account below <profiles key>\<profile name>\<accounts subkey>, with the values
// "Display Name", "EMail", "Reply Email", "Account Name" (texts) and "Delivery Store EntryID"
// (the default store's entry id), as MAPI keeps them.
constexpr const char* C_PlatMapiProfilesKey = "Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles";
constexpr const char* C_PlatMapiAccountsSubKey = "9375CFF0413111d3B88A00104B2A6676";

class TPlatMapiProfile {
 public:
  std::string FName;
  std::string FFileName;
  std::string FIdentityName;
  std::vector<std::string> FIdentityAddresses;
  std::vector<TPlatMapiProfileStore> FStores;
  std::vector<TPlatMapiProfileAccount> FAccounts;

  static constexpr const char* C_DefaultProfileName = "Default";
  static std::string ProfilesFolder();
  static std::string ProfileFileName(const std::string& Name);
  // The profile's own folder (side databases).
  std::string DataFolder() const;
  std::string SideDatabaseFile(const TPlatMapiProfileStore& Store) const;

  // Reads a profile; a store without a GUID gets one, written back to the file. False with
  // Error when the file does not exist or cannot be read. A profile name may not hold "/" or
  // begin with ".".
  static bool Load(const std::string& Name, TPlatMapiProfile& Profile, std::string& Error);
  // Writes the default profile: one personal store at $MAILDIR, else ~/Maildir, named after
  // its folder; the identity is the user's account name (the passwd entry's full name when it
  // has one) and, when $EMAIL is set, that address.
  static void MakeDefault();
};
