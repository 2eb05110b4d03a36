#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ZuS/Srv/SrvCatalogConfig.h"

class TMdoMailUser;
class TMdoStore;
class TVxImporter;

// The rules of the identity frame: the list of the user's own addresses (identity 1 of the
// catalog configuration) gathered from the mail profile, an imported older catalog and the
// user, and written back into the configuration. The program files a message by comparing
// its addresses with these: without one, every received message counts as bulk mail. So where
// the profile names no address of the user, the list proposes the senders of the chosen
// stores' Sent folders (most frequent first) and $EMAIL.
class TWizIdentity {
 public:
  struct TRow {
    TSrvAddressConfig Entry;    // the row's own copy; its state follows the check box
    std::u16string DisplayName;  // empty when unknown
    bool bNew = false;           // found in the profile, not yet in the catalog's identity
    bool Checked() const { return Entry.FAddressState == srvAddressEnabled; }
  };

  // Up to this many Sent-folder senders are proposed.
  static constexpr size_t C_MaxProposedSenders = 8;

  static constexpr const char* rsPatternsRefused =
      "<B>Patterns are not permitted in Your Addresses.</B><BR><BR>You must enter addresses without \"*\" "
      "and \"?\" characters in them.";
  static constexpr const char* rsDuplicateRefused =
      "<B>The address already exists.</B><BR><BR>You cannot add a duplicate address.";
  static constexpr const char* rsSelectToRemove = "<B>Please select an address to remove.</B>";
  static constexpr const char* rsCannotRemove =
      "<B>Addresses configured in Outlook and Exchange cannot be removed.</B><BR><BR>The address has been "
      "unchecked and will not be used to organize your email.";
  static constexpr const char* rsNewAddresses =
      "<B>New addresses have been detected in your email configuration.</B><BR><BR>Please confirm whether "
      "these new addresses should be used to organize your email. The new addresses are highlighted.";

  void Clear() { FRows.clear(); }
  // Appends a row for the entry (checked when the entry is enabled); answers its index.
  int32_t AddAddress(const TSrvAddressConfig& Entry);
  int32_t CountCheckedAddresses() const;
  // The first row with that address, letter case ignored; -1 when none.
  int32_t FindNode(const std::string& sAddress) const;
  // Fills the list from the configuration's identity, the mail user's addresses (never X400
  // or X500 ones) and the importer's addresses; answers whether the profile had addresses
  // the configuration did not know (told in an information box).
  bool LoadIdentity(TSrvCatalogConfig* PrevConfig, TMdoMailUser* MailUser, uint32_t IdentityId,
                    TVxImporter* Importer);
  // When the list is empty: proposes the senders of the stores' Sent folders, most frequent
  // first, and sEmail (the user's $EMAIL), each checked and removable; with neither, the
  // most frequent recipient of the Inboxes. Answers how many rows were added.
  int32_t ProposeAddresses(const std::vector<TMdoStore*>& Stores, const std::string& sEmail);
  // The senders of the store's Sent folder with their counts, most frequent first (ties by
  // address). Stores that cannot be read give none.
  static std::vector<std::pair<std::string, int32_t>> SentFolderSenders(TMdoStore* Store);

  // The recipients (To and Cc) of the newest messages of the store's Inbox with their counts,
  // most frequent first: where the user sent nothing yet, received mail names them.
  static std::vector<std::pair<std::string, int32_t>> InboxRecipients(TMdoStore* Store, size_t MaxMessages = 200);

  // The check of a typed address before the entry dialog closes: patterns and duplicates are
  // refused with an information box.
  bool CanAddAddress(const std::string& sAddress) const;
  // Adds a typed address (trimmed; refused as above); answers the new row or -1.
  int32_t AddUserAddress(const std::string& sAddress);
  // "Remove" on the focused row (-1: none): typed and message addresses go, the profile's
  // are unchecked with a notice.
  void RemoveRow(int32_t Index);
  void SetChecked(int32_t Index, bool bChecked);
  // By address, letter case ignored.
  void Sort();

  // Writes the list into the configuration's identity; answers whether anything changed and
  // appends every changed address to Changed when given.
  bool UpdateCatalogConfig(TSrvCatalogConfig& Config, std::vector<std::string>* Changed);

  std::vector<TRow> FRows;
  uint32_t FIdentityId = 1;
};
