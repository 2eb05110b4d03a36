#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TMdoAddress;
class TMdoAddresses;
class TAppShortcutList;

// The address rows that apply to one address of a message (its own rows, then the pattern
// rows that match it fully). A row with AddressId 0 stands for an address not in the catalog.
// Rows of the pattern cache are copies here (IsFromPatternCache set), so the list owns them all.
using TAppAddressDataList = std::vector<std::unique_ptr<TDbDataAddress>>;

// What the resolution learnt of one address of the message; attached to the MAPI address as
// its user data (owned by it), so that the packing of the address lists and the re-filing of
// moved addresses can read it afterwards.
class TAppAddressInfo {
 public:
  std::vector<int32_t> SummaryFolderIds;
  TeZuMailClass MailClass = zuMailClassUnknown;  // not set by the resolution
  bool IsMyAddress = false;
  TAppAddressDataList DataList;

  // The info attached to the address, null when it has none.
  static TAppAddressInfo* Of(const TMdoAddress& Address);
};

// The address resolution of one message: which correspondent or bulk folders receive an entry
// of it, with its direction, spam type, mail class and recipient type; and the packing of its
// address lists into the summary and detail rows. Runs on the requesting thread (also a worker
// thread) inside its transaction: everything it learns of folders it reads from the catalog,
// never from the client's folder cache.
class TAppMessageAddress : public TApp {
 public:
  // The resolution (unless the message is unsent: then a sent correspondent message without
  // entries from its addresses), then EncodeAddresses. Summary and Detail change in memory;
  // the folders found are added to ShortcutList. Summary must be stored (a new correspondent
  // folder reads it again).
  static void ResolveAddresses(TDbTables& Tables, TDbDataSummary& Summary, TDbDataDetail& Detail,
                               TMdoAddresses& Addresses, TAppShortcutList& ShortcutList);
  // Frees what the resolution attached to the addresses, on the thread that made it. The filing
  // of a synchronisation is done with it once the item is filed, and the item itself goes back
  // to the reading thread that read it to be freed: that thread would otherwise free the
  // filing thread's allocations, taking the filing thread's heap lock (and making the filing
  // thread wait for it) for every address.
  static void DropAddressInfo(TMdoAddresses& Addresses);
  // Writes the packed address lists into the two rows (in memory).
  static void EncodeAddresses(TDbDataSummary& Summary, TDbDataDetail& Detail,
                              const TMdoAddresses& Addresses);
  // Appends one address per packed entry of the detail.
  static void DecodeAddresses(const TDbDataDetail& Detail, TMdoAddresses& Addresses);

  // Writes a message's categories (line-feed separated names) to its Outlook item (store id,
  // entry id, folder entry id), as the item updater's "Update Categories" batch that cannot be
  // undone. The store layer registers it; none registered: the category is not written.
  using TfWriteCategories =
      std::function<void(uint32_t StoreId, const std::string& EntryId,
                         const std::string& FolderEntryId, const std::u16string& Categories)>;
  static void SetCategoryWriter(TfWriteCategories Writer);
};
