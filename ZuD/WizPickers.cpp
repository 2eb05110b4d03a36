/*
 * Turns the session's message stores and their folder trees into checkable rows, and writes the
 * checked ones into the catalog configuration's store entries. The two pickers meet in the store
 * id: the store picker's update must run first, because it sets the id by which the folder picker
 * then finds a store's entry. In the folder picker, Initialize makes the store rows,
 * ShowSelectedStores opens the stores and loads their folder nodes, and only then can an earlier
 * configuration be applied to those nodes. Stores, folders and configuration entries are held as
 * plain pointers into the session, the folder trees and the configuration.
 */
#include "ZuD/WizPickers.h"

#include <algorithm>
#include <functional>
#include <unicode/unistr.h>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Srv/SrvCatalogConfig.h"

namespace {

// FormatProductName fills %0:s in these texts, while Format puts the store's own error into the %s
// of rsStoreNotAvailable.
constexpr char rsDelegateSeparate[] =
    "<B>Delegate mailboxes require a separate catalog.</B><BR><BR>%0:s does not support organizing a "
    "delegate mailbox in the same catalog as your primary mailbox or other delegate mailboxes.<BR><BR>"
    "Please create a separate catalog for each delegate mailbox you wish to organize.";
constexpr char rsStoreNotAvailable[] = "The message store is not available.\r\n\r\n%s";
constexpr char rsConfirmArchive[] =
    "<B>You have selected an Online Archive Store.</B><BR><BR>Online Archive stores can be included in "
    "your %0:s catalog.<BR> However as the information is only available online, first synchronization "
    "may take a long time.<BR>Please confirm you like to do this now.<BR><BR>Click OK to include this "
    "store now or Cancel to add later on.";
constexpr char rsSpecialFolders[] = "Special folders, such as the Inbox, cannot be excluded.";

// Both kinds count towards the delegate rule in CheckRow; archive and IMAP stores do not, so they
// can stand beside a delegate mailbox.
bool IsMailbox(const TMdoStore* Store) {
  return Store->FStoreType == mdoExchangeMailbox || Store->FStoreType == mdoExchangeMailboxDelegate;
}

// Decides which folder nodes are visible. CheckNode is narrower: an Inbox is shown but cannot be
// checked by the user.
bool IsEmailFolderType(TeMdoFolderType Type) {
  switch (Type) {
    case mdoFolderMail:
    case mdoFolderDrafts:
    case mdoFolderInbox:
    case mdoFolderOutbox:
    case mdoFolderSentItems:
    case mdoFolderDeletedItems: return true;
    default: return false;
  }
}

// ICU lowers accented and other non-ASCII letters too. This can change the length, so the result
// is sized from U and not from Text.
std::u16string LowerCase(const std::u16string& Text) {
  icu::UnicodeString U(reinterpret_cast<const UChar*>(Text.data()), static_cast<int32_t>(Text.size()));
  U.toLower();
  return std::u16string(reinterpret_cast<const char16_t*>(U.getBuffer()), size_t(U.length()));
}

}  // namespace

// ---- Store picker -------------------------------------------------------------------------

TWizStorePicker::TWizStorePicker(TMdoSession* Session)
    : FSession(Session ? Session : &TMdoSession::Instance()) {}

bool TWizStorePicker::LoadSessionStores() {
  FRows.clear();
  bool bHasArchive = false;
  // Two passes put default stores first and keep the session's order within each group: stores A,
  // B (default), C give the rows B, A, C.
  for (const bool bDefaultPass : {true, false}) {
    for (int i = 0; i < FSession->GetStoreCount(); ++i) {
      TMdoStore* Store = FSession->GetStore(i);
      if (Store->FIsDefaultStore != bDefaultPass) continue;
      // Noted before support is looked at, so an archive with a hidden row counts as well.
      if (Store->FStoreType == mdoOnlineArchiveStore) bHasArchive = true;
      TRow Row;
      Row.Store = Store;
      Row.bVisible = Store->GetIsSupported();
      Row.bChecked = Row.bVisible && Store->FIsAvailable && Store->FStoreType != mdoExchangeMailboxDelegate &&
                     Store->FStoreType != mdoOnlineArchiveStore;
      FRows.push_back(Row);
    }
  }
  return bHasArchive;
}

void TWizStorePicker::ApplyPrevConfig(TSrvCatalogConfig* Config) {
  if (!Config) return;
  for (TRow& Row : FRows) {
    // Stores are matched by entry id. One the configuration does not list loses the check
    // LoadSessionStores gave it.
    const TSrvStoreConfig* Entry = Config->FindStoreByEntryId(Row.Store->FEntryIdString);
    Row.bChecked = Entry && Entry->FStoreState == srvStoreEnabled;
  }
}

bool TWizStorePicker::CheckRow(int32_t Index) {
  TRow& Row = FRows.at(size_t(Index));
  if (Row.bChecked) return true;
  int32_t iMailboxes = 0;
  bool bDelegate = false;
  // Counts as if the row were already checked. A primary mailbox plus this delegate gives 2 with
  // bDelegate true and is refused; two ordinary mailboxes give 2 with bDelegate false and pass, as
  // does a delegate alone with 1.
  for (const TRow& Other : FRows) {
    if (!(Other.bChecked || &Other == &Row) || !IsMailbox(Other.Store)) continue;
    ++iMailboxes;
    bDelegate = bDelegate || Other.Store->FStoreType == mdoExchangeMailboxDelegate;
  }
  if (iMailboxes > 1 && bDelegate) {
    TLumDialogService::HtmlMessageDlg(FormatProductName(rsDelegateSeparate), mtInformation, TMsgDlgButtons{mbOK});
    return false;
  }
  if (!Row.Store->FIsAvailable) throw ELumMessage(Format(rsStoreNotAvailable, {Row.Store->FMsgStoreError}));
  // Opening comes before the check mark, so that an exception here leaves the row unchecked.
  Row.Store->SetIsActive(true);
  Row.bChecked = true;
  return true;
}

std::vector<TMdoStore*> TWizStorePicker::GetSelectedStores(bool bConfirm) {
  std::vector<TMdoStore*> Stores;
  for (TRow& Row : FRows) {
    if (!Row.bChecked) continue;
    if (bConfirm && Row.Store->FStoreType == mdoOnlineArchiveStore &&
        TLumDialogService::HtmlMessageDlg(FormatProductName(rsConfirmArchive), mtInformation,
                                          TMsgDlgButtons{mbOK, mbCancel}) != mrOk) {
      // Any answer but OK unchecks the row itself, so a later UpdateCatalogConfig also treats the
      // store as not chosen.
      Row.bChecked = false;
      continue;
    }
    Stores.push_back(Row.Store);
  }
  return Stores;
}

TMdoStore* TWizStorePicker::GetSelectedDelegateMailbox() const {
  for (const TRow& Row : FRows)
    if (Row.bChecked && Row.Store->FStoreType == mdoExchangeMailboxDelegate) return Row.Store;
  return nullptr;
}

void TWizStorePicker::UpdateCatalogConfig(TSrvCatalogConfig& Config) {
  auto NoteChanged = [this](TSrvStoreConfig* Entry) {
    // FChangedStores outlives the call, so the search keeps an entry from being listed twice when
    // the update runs again.
    if (std::find(FChangedStores.begin(), FChangedStores.end(), Entry) == FChangedStores.end())
      FChangedStores.push_back(Entry);
  };
  for (const TRow& Row : FRows) {
    TSrvStoreConfig* Entry = Config.FindStoreByEntryId(Row.Store->FEntryIdString);
    if (Row.bChecked) {
      if (!Entry) {
        Entry = Config.CreateStore(0);
        NoteChanged(Entry);
      } else if (Entry->FStoreState != srvStoreEnabled) {
        // Has to be noted before the state is set below; afterwards a re-enabled entry looks like
        // one that was enabled all along.
        NoteChanged(Entry);
      }
      // The folder picker's UpdateCatalogConfig looks the entry up by this id.
      Row.Store->SetStoreId(Entry->FId);
      Entry->SetFromMdoStore(*Row.Store);
      Entry->FStoreState = srvStoreEnabled;
    } else if (Entry && Entry->FStoreState != srvStoreRemoved) {
      Entry->FStoreState = srvStoreMarkedForRemoval;
    }
  }
  // The rows cover only the stores loaded from the session, so this pass goes over the
  // configuration's own entries. It marks those whose store has vanished and notes every entry
  // marked for removal, including those the loop above marked. Entries already removed stay as
  // they are.
  for (int32_t i = 0; i < Config.GetStoreCount(); ++i) {
    TSrvStoreConfig* Entry = Config.GetStore(i);
    if (!FSession->FindStore(Entry->FEntryId) && Entry->FStoreState != srvStoreRemoved)
      Entry->FStoreState = srvStoreMarkedForRemoval;
    if (Entry->FStoreState == srvStoreMarkedForRemoval) NoteChanged(Entry);
  }
}

// ---- Folder pickers ---------------------------------------------------------------------

TWizFolderPicker::TWizFolderPicker(TFolderTypeSelect Select, TMdoSession* Session)
    : FFolderSelect(Select), FSession(Session ? Session : &TMdoSession::Instance()) {}

// Defined here because deleting the trees in FFolders needs the complete TMdoFolders type, which
// the header only declares.
TWizFolderPicker::~TWizFolderPicker() = default;

bool TWizFolderPicker::IsDefaultSpamName(const std::u16string& Name) {
  static const char16_t* const C_Names[] = {
      u"Ongewenste", u"Junk", u"indisirable", u"indesiderata", u"no deseado", u"Sync Issues", u"Conflicts",
      u"Local Failures", u"Server Failures", u"Problemen met", u"Conflicten", u"Lokale Fouten", u"Serverfouten",
      u"Conversation Action Settings", u"Quick Step Settings", u"Working Set"};
  // Both sides are lowered and a part of the name is enough: "Junk E-mail" matches through "junk".
  const std::u16string Lower = LowerCase(Name);
  for (const char16_t* Part : C_Names)
    if (Lower.find(LowerCase(Part)) != std::u16string::npos) return true;
  return false;
}

void TWizFolderPicker::Initialize() {
  FStoreRows.clear();
  for (int i = 0; i < FSession->GetStoreCount(); ++i) {
    auto Row = std::make_unique<TWizFolderNode>();
    Row->Store = FSession->GetStore(i);
    Row->bStoreRow = true;
    FStoreRows.push_back(std::move(Row));
  }
}

// Builds the nodes depth first. The Parent pointers stay valid while Children grows, because the
// vector holds unique_ptrs and the nodes themselves do not move.
void TWizFolderPicker::AddChildren(TWizFolderNode& Parent, TMdoFolder* Folder) {
  for (TMdoFolder* Child = Folder->FirstChild(); Child; Child = Child->NextSibling()) {
    auto Node = std::make_unique<TWizFolderNode>();
    Node->Store = Parent.Store;
    Node->Folder = Child;
    Node->Parent = &Parent;
    Node->bHasCheckBox = true;
    Node->bChecked = FFolderSelect == ftsSpamFolder && IsDefaultSpamName(Child->GetName());
    // Visibility does not affect the check: a hidden non-mail folder named "Quick Step Settings"
    // is still checked in the spam picker, and UpdateCatalogConfig writes it too.
    Node->bVisible = IsEmailFolderType(Child->FFolderType);
    // Taken before the move, which leaves Node null.
    TWizFolderNode& Added = *Node;
    Parent.Children.push_back(std::move(Node));
    AddChildren(Added, Child);
  }
}

void TWizFolderPicker::LoadStoreFolders(TWizFolderNode& StoreRow) {
  TMdoFolders* Folders = FFolders[StoreRow.Store].get();
  // Without a root folder the store row simply has no children.
  if (!Folders || !Folders->Root()) return;
  StoreRow.Folder = Folders->Root();
  StoreRow.bVisible = true;
  StoreRow.Children.clear();
  AddChildren(StoreRow, Folders->Root());
  if (!StoreRow.Children.empty()) StoreRow.bExpanded = true;
}

void TWizFolderPicker::ShowSelectedStores(const std::vector<TMdoStore*>& Stores) {
  FHasIMAP = false;
  for (auto& Row : FStoreRows) {
    if (std::find(Stores.begin(), Stores.end(), Row->Store) == Stores.end()) {
      Row->bVisible = false;
      continue;
    }
    // Tested before the store is opened below, so a closed IMAP store does not count, and the
    // pickers other than the spam picker pass over it.
    const bool bImap = Row->Store->FIsActive && Row->Store->FStoreType == mdoImapStore;
    if (bImap) FHasIMAP = true;
    if (FFolderSelect != ftsSpamFolder && !bImap) continue;
    // The key in FFolders marks the store as loaded. Later calls only show the row again, which
    // keeps the checks the user has made.
    if (!FFolders.count(Row->Store)) {
      Row->Store->SetIsActive(true);
      FFolders[Row->Store] = std::make_unique<TMdoFolders>(Row->Store);
      LoadStoreFolders(*Row);
    }
    Row->bVisible = true;
  }
  if (FFolderSelect == ftsSentFolder || FFolderSelect == ftsAllItemsFolder) ExpandAll();
}

namespace {

// Visits a parent before its children but never the starting node, so callers that pass a store
// row reach folder nodes only.
void ForEachNode(TWizFolderNode& Node, const std::function<void(TWizFolderNode&)>& Fn) {
  for (auto& Child : Node.Children) {
    Fn(*Child);
    ForEachNode(*Child, Fn);
  }
}

}  // namespace

// Reaches only nodes already loaded, so it has an effect on folders only after ShowSelectedStores;
// it then replaces the default spam checks. With no entry for a store, all its folders end up
// unchecked.
void TWizFolderPicker::ApplyPrevConfig(TSrvCatalogConfig* Config) {
  if (!Config) return;
  for (auto& Row : FStoreRows) {
    Row->bChecked = false;
    TSrvStoreConfig* Entry = Config->FindStoreByEntryId(Row->Store->FEntryIdString);
    ForEachNode(*Row, [&](TWizFolderNode& Node) {
      Node.bChecked = false;
      if (!Entry || !Node.Folder) return;
      const std::string& Id = Node.Folder->FEntryIdString;
      switch (FFolderSelect) {
        case ftsSpamFolder: Node.bChecked = Entry->IsFolderSpam(Id); break;
        case ftsNotInActiveFolder: Node.bChecked = Entry->IsFolderNotInActive(Id); break;
        case ftsSentFolder: Node.bChecked = Entry->IsFolderSentItem(Id); break;
        case ftsAllItemsFolder: Node.bChecked = Entry->IsFolderExcluded(Id); break;
      }
    });
  }
}

void TWizFolderPicker::UpdateCatalogConfig(TSrvCatalogConfig& Config) {
  for (auto& Row : FStoreRows) {
    // The entry of a hidden store row keeps the list it has.
    if (!Row->bVisible) continue;
    std::vector<std::string> Ids;
    ForEachNode(*Row, [&](TWizFolderNode& Node) {
      if (Node.bChecked && Node.Folder) Ids.push_back(Node.Folder->FEntryIdString);
    });
    TSrvStoreConfig* Entry = Config.FindStore(Row->Store->FStoreId);
    // The store picker writes first and gives every chosen store its id.
    if (!Entry)
      throw ELumException("Assertion failure: no catalog store for the folders of \"" +
                          Utf16ToUtf8(Row->Store->FName) + "\"");
    // An empty Ids is written as well, so unchecking every folder clears the list.
    switch (FFolderSelect) {
      case ftsSpamFolder: Entry->SetSpamFolders(Ids); break;
      case ftsNotInActiveFolder: Entry->SetNotInActiveFolders(Ids); break;
      case ftsSentFolder: Entry->SetSentItems(Ids); break;
      case ftsAllItemsFolder: Entry->SetExcludedFolders(Ids); break;
    }
  }
}

bool TWizFolderPicker::CheckNode(TWizFolderNode& Node) {
  if (!Node.bHasCheckBox) return false;
  // Comes before the type test, so a special folder that is already checked, for instance from the
  // configuration, is accepted without a message.
  if (Node.bChecked) return true;
  if (!Node.Folder || Node.Folder->FFolderType != mdoFolderMail) {
    TLumDialogService::HtmlMessageDlg(rsSpecialFolders, mtInformation, TMsgDlgButtons{mbOK});
    return false;
  }
  Node.bChecked = true;
  return true;
}

void TWizFolderPicker::ExpandAll() {
  for (auto& Row : FStoreRows) {
    // Only rows with children are marked as expanded; leaves stay as they are.
    if (!Row->Children.empty()) Row->bExpanded = true;
    ForEachNode(*Row, [](TWizFolderNode& Node) {
      if (!Node.Children.empty()) Node.bExpanded = true;
    });
  }
}
