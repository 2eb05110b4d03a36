#include "ZuS/Srv/SrvMdoAddressBook.h"

#include "Mdo/MdoAddress.h"
#include "Mdo/MdoSession.h"

namespace {

// Lives for the whole process: the seam keeps a plain pointer, and a thread may still be
// filing an address row while the client shuts down.
TSrvMdoAddressBook GMdoAddressBook;

}  // namespace

bool TSrvMdoAddressBook::ResolvePrimaryAddress(const std::string& sNameSpace, const std::string& sAddress,
                                               std::u16string& Name, std::string& Address, std::string& EntryId) {
  // Before the logon (or after the session went) there is no one to ask, and asking would
  // make an empty session.
  if (!TMdoSession::Exists()) return false;
  TMdoAddressBook& Book = TMdoAddressBook::Instance();
  if (!Book.GetIsAvailable()) return false;
  return Book.ResolvePrimaryAddress(sNameSpace, sAddress, Name, Address, EntryId);
}

void SrvRegisterMdoAddressBook() { TTxnDataAddress::SetAddressBook(&GMdoAddressBook); }

void SrvUnregisterMdoAddressBook() {
  if (TTxnDataAddress::AddressBook() == &GMdoAddressBook) TTxnDataAddress::SetAddressBook(nullptr);
}
