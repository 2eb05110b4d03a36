#pragma once
#include "ZuW/AppIndexEngine.h"

// The indexer's reader over the logged-on MAPI session: the store of the summary's store id,
// the item of its entry id, and the index text of the item's body with its CRC.
//
// A store counts as not open when no session is logged on, when no store carries the store id,
// or when the store is not active or not available; the message is then indexed again once its
// store opens. An item its store no longer has (not found, deleted, an entry id the store does
// not know) is gone. Other read failures raise, and the indexer logs them.
class TAppIndexMdoReader : public IAppIndexItemReader {
 public:
  TeAppIndexItemResult ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) override;
};

// Registers a TAppIndexMdoReader with the indexer. Safe before logon: without a session every
// store counts as not open, as with no reader at all.
void AppIndexRegisterMdoReader();
