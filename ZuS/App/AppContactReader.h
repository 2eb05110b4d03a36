#pragma once
#include <cstdint>
#include <string>

#include "ZuS/App/AppAddress.h"

// The people behind new addresses, from the Outlook contacts of the logged-on MAPI session.
//
// Reads the item (store id, entry id) read-only from the store of that id. True when it is a
// contact: its kind, names, company, telephone numbers and the addresses of its e-mail slots in
// Person. False when no session is logged on, no open store carries the id, or the item is not
// a contact. Read failures (an item gone, access denied) raise; the caller ignores them.
bool AppReadContact(uint32_t StoreId, const std::string& EntryId, TrAppPerson& Person);

// Registers AppReadContact as TAppAddress's contact reader, and the contact class with the item
// factory. Safe before logon: without a session no contact is read, as with no reader at all.
void AppRegisterContactReader();
