#pragma once
#include <string>

#include "ZuS/Srv/TxnData.h"

// The catalog's view of the MAPI address book: an Exchange (or X.500) address of an address
// row is resolved to its user's name, primary address and entry id through the process-wide
// TMdoAddressBook. The client start-up registers it once its MAPI session is logged on, and
// unregisters it before the session goes, so the catalog never calls into a closed address book.
class TSrvMdoAddressBook : public ITxnAddressBook {
 public:
  // False when the address book is not open or finds no user with a primary address; raises
  // the address book's errors (the caller swallows them).
  bool ResolvePrimaryAddress(const std::string& sNameSpace, const std::string& sAddress, std::u16string& Name,
                             std::string& Address, std::string& EntryId) override;
};

// Registers the one TSrvMdoAddressBook with TTxnDataAddress (again: nothing more happens).
void SrvRegisterMdoAddressBook();
// Takes it away again; address rows then keep their own values.
void SrvUnregisterMdoAddressBook();
