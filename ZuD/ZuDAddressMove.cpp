/*
 * Decides which addresses of a message can get a direct or a subscription rule.
 * ZuDClassifyAddresses must run first: it sets the flags on the rows and sums them up in the
 * state, from which ZuDAdjustBehaviour derives the two choices and ZuDRowUsable then filters the
 * rows.
 */
#include "ZuD/ZuDAddressMove.h"

namespace {

bool IsSenderRole(TeMdoAddressRole R) { return R == mdoFromAddress || R == mdoSendAddress; }
bool IsRecipientRole(TeMdoAddressRole R) { return R == mdoToAddress || R == mdoCcAddress || R == mdoBccAddress; }

}  // namespace

void ZuDClassifyAddresses(TrZuDMoveState& S, TeMdoDirection Direction,
                          const std::function<bool(const TrZuDMoveRow& Row)>& IsMine) {
  S.IsFromMe = S.IsToMe = S.IsDirect = S.IsSubscription = false;
  bool AnyDirect = false;
  for (TrZuDMoveRow& R : S.Rows) {
    // An empty IsMine function makes no row the user's own.
    R.IsMine = IsMine && IsMine(R);
    R.DirectUsable = false;
    if (Direction == mdoDirectionSend) {
      if (R.IsMine && IsSenderRole(R.Role)) S.IsFromMe = true;
      R.DirectUsable = IsRecipientRole(R.Role);
    } else if (Direction == mdoDirectionReceive) {
      if (R.IsMine && IsRecipientRole(R.Role)) S.IsToMe = true;
      R.DirectUsable = IsSenderRole(R.Role);
    }
    R.SubscriptionUsable = !R.IsMine;
    if (R.SubscriptionUsable) S.IsSubscription = true;
    if (R.DirectUsable) AnyDirect = true;
  }
  // A usable row is not enough: on a sent message without a sender of the user's, recipients stay
  // DirectUsable but no direct rule is offered.
  S.IsDirect = (S.IsFromMe || S.IsToMe) && AnyDirect;
}

TrZuDBehaviour ZuDAdjustBehaviour(const TrZuDMoveState& S, bool DirectChecked, bool SubscriptionChecked) {
  TrZuDBehaviour B;
  if (S.IsDirect && S.IsSubscription) {
    B.DirectEnabled = B.SubscriptionEnabled = true;
    // Exactly one choice ends up checked. Direct wins when both or neither were checked; only
    // false with true selects subscription.
    B.DirectChecked = DirectChecked || !SubscriptionChecked;
    B.SubscriptionChecked = !B.DirectChecked;
  } else if (S.IsDirect) {
    B.DirectEnabled = B.DirectChecked = true;
  } else if (S.IsSubscription) {
    B.SubscriptionEnabled = B.SubscriptionChecked = true;
  }
  return B;
}

bool ZuDRowUsable(const TrZuDMoveRow& R, const TrZuDBehaviour& B) {
  // Usability follows the checked choice, so the first usable row can change when the user
  // switches.
  return (B.DirectChecked && R.DirectUsable) || (B.SubscriptionChecked && R.SubscriptionUsable);
}

int ZuDFirstUsableRow(const TrZuDMoveState& S, const TrZuDBehaviour& B) {
  for (size_t I = 0; I < S.Rows.size(); ++I)
    if (ZuDRowUsable(S.Rows[I], B)) return static_cast<int>(I);
  return -1;
}

TeZuMailClass ZuDMailClassOfFolder(TeZuFolderType Type) {
  if (teZuCorrespSubtree.Contains(Type)) return zuMailClassCorresp;
  if (teZuBulkSubtree.Contains(Type)) return zuMailClassBulk;
  return zuMailClassUnknown;
}

const char* ZuDAddressRoleLabel(TeMdoAddressRole Role) {
  switch (Role) {
    case mdoAllAddresses: return "All";
    case mdoFromAddress: return "From";
    case mdoSendAddress: return "Sent by";
    case mdoToAddress: return "To";
    case mdoCcAddress: return "Cc";
    case mdoBccAddress: return "Bcc";
    case mdoPersonAddress: return "Person";
    case mdoGroupAddress: return "Group";
  }
  return "";
}
