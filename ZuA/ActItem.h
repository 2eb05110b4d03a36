#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZuA/ActActions.h"
#include "Zu/ZuGlobal.h"

// One selected message as the item commands hand it to the mail client.
struct TActMailItem {
  uint32_t StoreId = 0;
  std::string EntryId;
  std::string FolderEntryId;
  TrZuCid ShortcutCid;
};

// The mail client as the item commands use it (the program: TCltOutlook with the store's entry
// id looked up in the session; a store that is gone raises "Message store not found").
class IActMailClient {
 public:
  virtual ~IActMailClient() = default;
  virtual std::vector<TActMailItem> SelectedItems() = 0;
  virtual bool EditItem(const TActMailItem& Item, TeZuEditAction Action) = 0;
  // One new mail with the messages attached (Forward of several).
  virtual bool EditNewItem(const std::vector<TActMailItem>& Items) = 0;
  virtual void MailRead() {}
};

// The message commands (the message list's and reading pane's pop-up menu, the ribbon's Respond
// group, Enter). Open runs in two phases: the first asks the mail client to open every selected
// message; the second, queued behind the events the first caused, shows the windows of the
// messages whose own first phase succeeded.
class TActItem : public TActGroup {
 public:
  static void SetMailClient(std::shared_ptr<IActMailClient> Client);
  static std::shared_ptr<IActMailClient> MailClient();
  explicit TActItem(TActActions& Registry);
  ~TActItem() override;

  void Open();
  void Edit(TeZuEditAction Action);

 private:
  TActActions& FRegistry;
};

extern TActItem* ItemActions;
