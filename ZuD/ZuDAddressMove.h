#pragma once
#include <functional>
#include <string>
#include <vector>

#include "Zu/ZuGlobal.h"
#include "Zu/ZuMdoTypes.h"

// The rules of "Move Address to": which of a message's addresses may get a direct or a
// subscription rule, and which behaviour the dialog offers. Qt-free.

struct TrZuDMoveRow {
  TeMdoAddressRole Role = mdoAllAddresses;
  std::string NameSpace, Address;
  std::u16string Name;
  bool IsMine = false;  // one of the user's own enabled addresses
  bool DirectUsable = false;
  bool SubscriptionUsable = false;
};

struct TrZuDMoveState {
  std::vector<TrZuDMoveRow> Rows;
  bool IsFromMe = false, IsToMe = false, IsDirect = false, IsSubscription = false;
};

// Classifies the rows of a message of the direction. A direct rule ties a person to the user:
// on a sent message (one of the user's addresses a sender) the recipients qualify, on a
// received one (the user a recipient) the senders; a subscription rule fits any address that
// is not the user's.
void ZuDClassifyAddresses(TrZuDMoveState& State, TeMdoDirection Direction,
                          const std::function<bool(const TrZuDMoveRow& Row)>& IsMine);

struct TrZuDBehaviour {
  bool DirectEnabled = false, DirectChecked = false;
  bool SubscriptionEnabled = false, SubscriptionChecked = false;
};
// The two radio buttons after a change, from what the message allows and what was checked.
TrZuDBehaviour ZuDAdjustBehaviour(const TrZuDMoveState& State, bool DirectChecked, bool SubscriptionChecked);
bool ZuDRowUsable(const TrZuDMoveRow& Row, const TrZuDBehaviour& B);
// The first usable row, -1 when none.
int ZuDFirstUsableRow(const TrZuDMoveState& State, const TrZuDBehaviour& B);

// The mail class a target folder decides: correspondent subtree, bulk-mail subtree, else unknown.
TeZuMailClass ZuDMailClassOfFolder(TeZuFolderType Type);
// The role's label ("From", "Sent by", "To", ...).
const char* ZuDAddressRoleLabel(TeMdoAddressRole Role);
