#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>

#include "Zu/ZuGlobal.h"

// Building, comparing and checking catalog ids.

// An id of the given kind and row version. The row ids fill FolderId, MessageId and OtherId in
// that order; ids the array does not give are 0 (an empty array gives an id of zeros).
TrZuCid BuildCid(TeZuCidType eCidType, uint16_t wRowVersion, std::span<const int32_t> aiRowId);
TrZuCid BuildCid(TeZuCidType eCidType, uint16_t wRowVersion, std::initializer_list<int32_t> aiRowId);

// The id of a folder: kind zuFolderCid, row version 0xFFFF.
TrZuCid BuildFolderCid(int32_t iFolderId);
// A system folder's id is its folder type.
TrZuCid BuildSystemFolderCid(TeZuFolderType eFolderType);

// True when both ids name the same object: kind and the three ids agree; the row version only
// records how old an id is and takes no part.
bool CompareCids(const TrZuCid& Cid1, const TrZuCid& Cid2);

// Raises ELumError "CID type "<n>" is invalid for the current transaction context." unless the
// id's kind is one of seCidType. A request checks the ids it is handed this way before it
// touches a table.
void ValidateCid(const TrZuCid& Cid, const TteZuCidType& seCidType);
// ValidateCid on every id of the list in order; the first failure raises. An entry that holds
// no id (a freed record) counts as the kind zuNoCid.
void ValidateCidList(const TZuCidList& CidList, const TteZuCidType& seCidType);
