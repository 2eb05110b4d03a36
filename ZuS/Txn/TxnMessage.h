#pragma once
#include <cstdint>
#include <string>

#include "Zu/ZuCatalogId.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/Txn.h"

// Deletes messages, each in a transaction of its own; messages deleted before a failure stay
// deleted.
class TTxnMessageDelete : public TTxn {
 public:
  TTxnMessageDelete() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  void FreeData() override { ShortcutList.FreeData(); }
  std::string ClassName() const override { return "TTxnMessageDelete"; }

  TZuCidList ShortcutList;  // message kinds
};

// The header of a message as plain text for display and copying: From (and Sent by),
// Received or Sent with the long date and time of the user's locale, To, Cc, Bcc, Subject.
class TTxnMessageReadHeader : public TTxn {
 public:
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnMessageReadHeader"; }

  // The long date and long time of a UTC date-time in the user's locale (local time).
  static std::u16string FormatLongDateTime(double UTCDateTime);

  TrZuCid MessageCid;
  std::u16string Header;
};
