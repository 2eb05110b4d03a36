/*
 * Builds, edits and saves the list of a user's own addresses held in FRows. LoadIdentity fills the
 * rows from up to three sources, and ProposeAddresses steps in only while there are none, counting
 * addresses found in Sent folders and, failing those, Inboxes. Edits then change the rows alone;
 * the configuration is untouched until UpdateCatalogConfig compares it with the rows, using the
 * identity number LoadIdentity stored. Addresses are matched through LowerUtf8 throughout, so
 * letter case never makes two rows differ.
 */
#include "ZuD/WizIdentity.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <unicode/unistr.h>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Zu/ZuAddressParser.h"
#include "ZuS/Startup/VxImporter.h"

namespace {

// Goes through ICU because byte-wise lower-casing would miss letters outside ASCII. The result
// serves as a comparison key; rows keep the spelling they came with.
std::string LowerUtf8(const std::string& Text) {
  std::string Out;
  icu::UnicodeString::fromUTF8(Text).toLower().toUTF8String(Out);
  return Out;
}

std::string Trim(const std::string& Text) {
  // Text of blanks alone gives an empty string. For " a@b " the first kept position is 1 and the
  // last 3, so the length is 3 - 1 + 1 = 3.
  const size_t First = Text.find_first_not_of(" \t\r\n");
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

// Addresses counted without regard to case, each under its first spelling; Ranked lists them
// most frequent first (equal counts in the order of their lower-cased addresses).
class TAddressCounts {
 public:
  void Add(const std::string& Address) {
    auto& Entry = FCounts[LowerUtf8(Address)];
    if (Entry.first.empty()) Entry.first = Address;
    ++Entry.second;
  }
  std::vector<std::pair<std::string, int32_t>> Ranked() const {
    std::vector<std::pair<std::string, int32_t>> Out;
    for (const auto& [Key, Value] : FCounts) Out.push_back(Value);
    // The map delivers its values in key order, and only a stable sort keeps that order among
    // equal counts.
    std::stable_sort(Out.begin(), Out.end(), [](const auto& A, const auto& B) { return A.second > B.second; });
    return Out;
  }

 private:
  std::map<std::string, std::pair<std::string, int32_t>> FCounts;  // lower-cased -> (as seen, count)
};

bool IsX400OrX500(const std::string& NameSpace) {
  const std::string Upper = [&] {
    std::string U = NameSpace;
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char can hold.
    for (char& C : U) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return U;
  }();
  return Upper == "X400" || Upper == "X500";
}

// An address one can send to: an at sign, no blank, no pattern character.
bool ZuAddressIsPlainSmtp(const std::string& Address) {
  return TZuAddressParser::IsSmtpAddress(Address) && !TZuAddressParser::ContainsWildcards(Address) &&
         Address.find_first_of(" \t<>") == std::string::npos;
}

TSrvAddressConfig EntryOf(const TMdoAddress& Address) {
  TSrvAddressConfig Entry;
  Entry.FAddress = Address.FAddress;
  Entry.FNameSpace = Address.FNameSpace;
  Entry.FAddressOrigin = Address.FAddressOrigin;
  Entry.FAddressState = srvAddressEnabled;
  Entry.FEntryId = Address.FEntryIdString;
  return Entry;
}

}  // namespace

// Does not look for duplicates; callers that need uniqueness ask FindNode first. The index
// answered holds only until Sort or RemoveRow shifts the rows.
int32_t TWizIdentity::AddAddress(const TSrvAddressConfig& Entry) {
  TRow Row;
  Row.Entry = Entry;
  FRows.push_back(std::move(Row));
  return static_cast<int32_t>(FRows.size()) - 1;
}

int32_t TWizIdentity::CountCheckedAddresses() const {
  return static_cast<int32_t>(std::count_if(FRows.begin(), FRows.end(), [](const TRow& R) { return R.Checked(); }));
}

// Compares the text as given, without trimming, so typed input has to be trimmed by the caller.
int32_t TWizIdentity::FindNode(const std::string& sAddress) const {
  const std::string Lower = LowerUtf8(sAddress);
  for (size_t i = 0; i < FRows.size(); ++i)
    if (LowerUtf8(FRows[i].Entry.FAddress) == Lower) return static_cast<int32_t>(i);
  return -1;
}

// Appends to whatever FRows already holds. The order of the sources sets their precedence: the
// configuration comes first, so an address the user has disabled there keeps that state, and the
// same address from the profile or the importer is passed over.
bool TWizIdentity::LoadIdentity(TSrvCatalogConfig* PrevConfig, TMdoMailUser* MailUser, uint32_t IdentityId,
                                TVxImporter* Importer) {
  FIdentityId = IdentityId;
  if (PrevConfig) {
    if (TSrvIdentityConfig* Identity = PrevConfig->FindIdentity(IdentityId))
      for (int32_t i = 0; i < Identity->GetAddressCount(); ++i) AddAddress(*Identity->GetAddress(i));
  }
  bool bNewFound = false;
  if (MailUser) {
    // Borrowed pointers into MailUser's list, gathered first so that the information box can
    // appear before the rows are added.
    std::vector<const TMdoAddress*> Fresh;
    for (const auto& Address : MailUser->FAddresses.FAddressList) {
      if (IsX400OrX500(Address->FNameSpace) || Address->FAddress.empty()) continue;
      if (FindNode(Address->FAddress) >= 0) continue;
      bool bListed = false;
      // FindNode cannot see addresses still waiting in Fresh, so a profile that names one address
      // twice is caught here.
      for (const TMdoAddress* Seen : Fresh) bListed = bListed || LowerUtf8(Seen->FAddress) == LowerUtf8(Address->FAddress);
      if (!bListed) Fresh.push_back(Address.get());
    }
    // Without an earlier configuration every profile address would count as new, so then nothing
    // is announced and no row is marked.
    bNewFound = PrevConfig && !Fresh.empty();
    if (bNewFound) TLumDialogService::HtmlMessageDlg(rsNewAddresses, mtInformation, TMsgDlgButtons{mbOK});
    for (const TMdoAddress* Address : Fresh) {
      const int32_t Index = AddAddress(EntryOf(*Address));
      FRows[size_t(Index)].bNew = PrevConfig != nullptr;
    }
  }
  if (Importer) {
    for (const TVxAddressConfig& Imported : Importer->FYourAddresses) {
      // Imported rows are added one by one, so this also drops repeats within the import itself.
      if (FindNode(Imported.FAddress) >= 0) continue;
      TSrvAddressConfig Entry;
      Entry.FAddress = Imported.FAddress;
      Entry.FNameSpace = Imported.FNameSpace;
      Entry.FAddressOrigin = static_cast<TeMdoAddressOrigin>(Imported.FAddressOrigin);
      Entry.FAddressState = srvAddressEnabled;
      Entry.FEntryId = Imported.FEntryId;
      AddAddress(Entry);
    }
  }
  for (TRow& Row : FRows) {
    // Addresses of these kinds are directory paths that mean little to a reader, so the address
    // book is asked for a name by entry id. Other rows keep an empty DisplayName.
    if (Row.Entry.FNameSpace != "EX" && Row.Entry.FNameSpace != "X500") continue;
    try {
      if (auto User = TMdoAddressBook::Instance().ReadMailUser(Row.Entry.FEntryId)) Row.DisplayName = User->FName;
    } catch (...) {
      // A row the address book cannot name shows its address.
    }
  }
  Sort();
  return bNewFound;
}

std::vector<std::pair<std::string, int32_t>> TWizIdentity::SentFolderSenders(TMdoStore* Store) {
  TAddressCounts Counts;
  try {
    if (!Store->FIsActive) Store->SetIsActive(true);
    TMdoFolders Folders(Store);
    // The walk only collects the folders; they are opened afterwards, outside the iteration.
    std::vector<TMdoFolder*> SentFolders;
    if (Folders.Root())
      Folders.Iterate([&](TMdoFolder* Folder, void*) {
        if (Folder->FFolderType == mdoFolderSentItems) SentFolders.push_back(Folder);
      }, nullptr);
    for (TMdoFolder* Folder : SentFolders) {
      Folder->OpenMapiFolder();
      if (!Folder->FMapiFolder) continue;
      std::shared_ptr<IMAPITable> Table;
      // A folder that cannot be listed is skipped, and the remaining Sent folders still count.
      if (FAILED(Folder->FMapiFolder->GetContentsTable(0, Table)) || !Table) continue;
      const SPropTagArray Columns{PR_SENT_REPRESENTING_EMAIL_ADDRESS, PR_SENDER_EMAIL_ADDRESS};
      SRowSet Rows;
      if (FAILED(HrQueryAllRows(Table.get(), &Columns, nullptr, nullptr, 0, Rows))) continue;
      for (const SRow& Row : Rows.aRow) {
        std::string Address;
        // Takes the first non-empty text among the requested columns. MAPI returns a missing
        // property with an error type, which matches neither string type and is passed over.
        for (const SPropValue& Value : Row.lpProps) {
          if (!Address.empty()) break;
          if (PROP_TYPE(Value.ulPropTag) == PT_UNICODE) Address = Utf16ToUtf8(Value.lpszW);
          else if (PROP_TYPE(Value.ulPropTag) == PT_STRING8) Address = Value.lpszA();
        }
        Address = Trim(Address);
        if (Address.empty() || !ZuAddressIsPlainSmtp(Address)) continue;
        Counts.Add(Address);
      }
    }
  } catch (const Exception&) {
    // A store whose Sent folder cannot be read proposes nothing.
  }
  return Counts.Ranked();
}

std::vector<std::pair<std::string, int32_t>> TWizIdentity::InboxRecipients(TMdoStore* Store, size_t MaxMessages) {
  TAddressCounts Counts;
  try {
    if (!Store->FIsActive) Store->SetIsActive(true);
    TMdoFolders Folders(Store);
    TMdoFolder* Inbox = nullptr;
    if (Folders.Root())
      Folders.Iterate([&](TMdoFolder* Folder, void*) {
        // The first Inbox met in the walk is kept; later ones are ignored.
        if (!Inbox && Folder->FFolderType == mdoFolderInbox) Inbox = Folder;
      }, nullptr);
    if (Inbox) Inbox->OpenMapiFolder();
    std::shared_ptr<IMAPITable> Table;
    if (Inbox && Inbox->FMapiFolder && SUCCEEDED(Inbox->FMapiFolder->GetContentsTable(0, Table)) && Table) {
      const SPropTagArray Columns{PR_ENTRYID};
      SRowSet Rows;
      if (SUCCEEDED(HrQueryAllRows(Table.get(), &Columns, nullptr, nullptr, 0, Rows))) {
        // Takes the last MaxMessages rows of the table: with 250 rows and a limit of 200 it starts
        // at 50. The size test comes first because the unsigned subtraction would wrap for a
        // shorter table.
        const size_t First = Rows.aRow.size() > MaxMessages ? Rows.aRow.size() - MaxMessages : 0;
        for (size_t i = First; i < Rows.aRow.size(); ++i) {
          const SRow& Row = Rows.aRow[i];
          if (Row.lpProps.empty() || PROP_TYPE(Row.lpProps[0].ulPropTag) != PT_BINARY) continue;
          IID Iid = IID_IMessage;
          ULONG Type = 0;
          LPUNKNOWN Object;
          // The contents table was asked for entry ids only, so each message has to be opened to
          // reach its recipients; the limit above bounds that cost. One that fails to open is
          // skipped.
          if (FAILED(Store->FMapiMsgStore->OpenEntry(Row.lpProps[0].bin, &Iid, 0, Type, Object))) continue;
          auto Message = std::dynamic_pointer_cast<IMessage>(Object);
          std::shared_ptr<IMAPITable> Recipients;
          if (!Message || FAILED(Message->GetRecipientTable(0, Recipients)) || !Recipients) continue;
          const SPropTagArray RecipientColumns{PR_EMAIL_ADDRESS, PR_RECIPIENT_TYPE};
          SRowSet RecipientRows;
          if (FAILED(HrQueryAllRows(Recipients.get(), &RecipientColumns, nullptr, nullptr, 0, RecipientRows)))
            continue;
          for (const SRow& R : RecipientRows.aRow) {
            std::string Address;
            // 0 is neither MAPI_TO nor MAPI_CC, so a recipient without a type is not counted.
            int32_t Kind = 0;
            for (const SPropValue& V : R.lpProps) {
              // The full tag includes the value type, so an error value standing for a missing
              // address does not match and Address stays empty.
              if (V.ulPropTag == PR_EMAIL_ADDRESS) Address = Trim(Utf16ToUtf8(V.lpszW));
              if (V.ulPropTag == PR_RECIPIENT_TYPE) Kind = V.l;
            }
            if ((Kind != MAPI_TO && Kind != MAPI_CC) || !ZuAddressIsPlainSmtp(Address)) continue;
            Counts.Add(Address);
          }
        }
      }
    }
  } catch (const Exception&) {
    // A store whose Inbox cannot be read proposes nothing.
  }
  return Counts.Ranked();
}

int32_t TWizIdentity::ProposeAddresses(const std::vector<TMdoStore*>& Stores, const std::string& sEmail) {
  if (!FRows.empty()) return 0;
  std::vector<std::pair<std::string, int32_t>> All;
  for (TMdoStore* Store : Stores)
    for (const auto& Sender : SentFolderSenders(Store)) {
      // Merges the stores' counts before ranking. If one store gives y 5 and x 3 and another x 4,
      // x ends with 7 and comes first.
      auto Same = std::find_if(All.begin(), All.end(),
                               [&](const auto& S) { return LowerUtf8(S.first) == LowerUtf8(Sender.first); });
      if (Same == All.end()) All.push_back(Sender);
      else Same->second += Sender.second;
    }
  std::stable_sort(All.begin(), All.end(), [](const auto& A, const auto& B) { return A.second > B.second; });
  std::vector<std::string> Proposed;
  for (const auto& Sender : All) {
    // The limit covers the senders only; sEmail is appended after it, so up to nine addresses can
    // be proposed.
    if (Proposed.size() >= C_MaxProposedSenders) break;
    Proposed.push_back(Sender.first);
  }
  const std::string Email = Trim(sEmail);
  if (!Email.empty() && ZuAddressIsPlainSmtp(Email)) Proposed.push_back(Email);
  // Nothing sent and no $EMAIL: the address most of the received mail went to.
  if (Proposed.empty()) {
    std::pair<std::string, int32_t> Best;
    for (TMdoStore* Store : Stores)
      for (const auto& Recipient : InboxRecipients(Store))
        if (Recipient.second > Best.second) Best = Recipient;
    if (!Best.first.empty()) Proposed.push_back(Best.first);
  }
  int32_t iAdded = 0;
  for (const std::string& Address : Proposed) {
    // Catches sEmail when it is also one of the senders, whatever its letter case.
    if (FindNode(Address) >= 0) continue;
    TSrvAddressConfig Entry;
    Entry.FAddress = Address;
    Entry.FNameSpace = "SMTP";
    // Found in the user's mail, not in the profile: the user may remove it again.
    Entry.FAddressOrigin = mdoItemAddress;
    Entry.FAddressState = srvAddressEnabled;
    AddAddress(Entry);
    ++iAdded;
  }
  return iAdded;
}

// Trims for itself, so the raw text of an input field can be passed.
bool TWizIdentity::CanAddAddress(const std::string& sAddress) const {
  std::string NameSpace, Domain, Mailbox;
  TeZuAddressPattern Pattern = zuNoAddressPattern;
  int Offset = 0;
  TZuAddressParser::ParseAddress(Trim(sAddress), NameSpace, Domain, Mailbox, Pattern, Offset);
  if (Pattern != zuNoAddressPattern) {
    TLumDialogService::HtmlMessageDlg(rsPatternsRefused, mtInformation, TMsgDlgButtons{mbOK});
    return false;
  }
  if (FindNode(Trim(sAddress)) >= 0) {
    TLumDialogService::HtmlMessageDlg(rsDuplicateRefused, mtInformation, TMsgDlgButtons{mbOK});
    return false;
  }
  return true;
}

int32_t TWizIdentity::AddUserAddress(const std::string& sAddress) {
  const std::string Address = Trim(sAddress);
  // Emptiness is tested first, so an empty entry is turned down without a message box.
  if (Address.empty() || !CanAddAddress(Address)) return -1;
  std::string NameSpace, Domain, Mailbox;
  TeZuAddressPattern Pattern = zuNoAddressPattern;
  int Offset = 0;
  // Parsed again because CanAddAddress answers only yes or no, while the entry needs the
  // namespace.
  TZuAddressParser::ParseAddress(Address, NameSpace, Domain, Mailbox, Pattern, Offset);
  TSrvAddressConfig Entry;
  Entry.FAddress = Address;
  Entry.FNameSpace = NameSpace;
  Entry.FAddressOrigin = mdoUserDefinedAddress;
  Entry.FAddressState = srvAddressEnabled;
  return AddAddress(Entry);
}

void TWizIdentity::RemoveRow(int32_t Index) {
  if (Index < 0 || size_t(Index) >= FRows.size()) {
    TLumDialogService::HtmlMessageDlg(rsSelectToRemove, mtInformation, TMsgDlgButtons{mbOK});
    return;
  }
  TRow& Row = FRows[size_t(Index)];
  if (Row.Entry.FAddressOrigin == mdoUserDefinedAddress || Row.Entry.FAddressOrigin == mdoItemAddress) {
    FRows.erase(FRows.begin() + Index);
    return;
  }
  // The row stays, disabled, because an erased profile address would be found as new and come back
  // enabled at the next load.
  Row.Entry.FAddressState = srvAddressDisabled;
  TLumDialogService::HtmlMessageDlg(rsCannotRemove, mtInformation, TMsgDlgButtons{mbOK});
}

void TWizIdentity::SetChecked(int32_t Index, bool bChecked) {
  // An index out of range throws std::out_of_range; a negative one turns into a huge size_t and
  // fails the same way.
  FRows.at(size_t(Index)).Entry.FAddressState = bChecked ? srvAddressEnabled : srvAddressDisabled;
}

void TWizIdentity::Sort() {
  std::stable_sort(FRows.begin(), FRows.end(), [](const TRow& A, const TRow& B) {
    return LowerUtf8(A.Entry.FAddress) < LowerUtf8(B.Entry.FAddress);
  });
}

// With rows a (enabled) and c against a configuration holding a (disabled) and b, b is deleted, a
// gets its new state, c is added, and Changed receives b, a, c.
bool TWizIdentity::UpdateCatalogConfig(TSrvCatalogConfig& Config, std::vector<std::string>* Changed) {
  bool bChanged = false;
  auto Note = [&](const std::string& Address) {
    bChanged = true;
    if (Changed) Changed->push_back(Address);
  };
  TSrvIdentityConfig* Identity = Config.FindIdentity(FIdentityId);
  if (!Identity) Identity = Config.CreateIdentity(FIdentityId);
  // The addresses are copied out first, since deleting inside the loop would alter the list being
  // indexed.
  std::vector<std::string> Gone;
  for (int32_t i = 0; i < Identity->GetAddressCount(); ++i)
    if (FindNode(Identity->GetAddress(i)->FAddress) < 0) Gone.push_back(Identity->GetAddress(i)->FAddress);
  for (const std::string& Address : Gone) {
    Note(Address);
    Identity->DeleteAddress(Address);
  }
  for (const TRow& Row : FRows) {
    // The lookup goes through Config rather than Identity. An address found there only has its
    // state updated and is not added again; its other fields are left alone.
    if (TSrvAddressConfig* Known = Config.FindAddressByText(Row.Entry.FAddress)) {
      if (Known->FAddressState != Row.Entry.FAddressState) {
        Known->FAddressState = Row.Entry.FAddressState;
        Note(Row.Entry.FAddress);
      }
      continue;
    }
    // The configuration receives its own copy, so later edits to the row do not reach it.
    Identity->AddAddress(std::make_unique<TSrvAddressConfig>(Row.Entry));
    Note(Row.Entry.FAddress);
  }
  return bChanged;
}
