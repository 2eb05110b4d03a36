#pragma once
#include <cstdint>
#include <string>

#include "Mdo/MdoGlobal.h"

class TDbTables;

// The index text of an item's body, made where the item was read.
struct TrAppIndexText {
  std::u16string Text;        // the body's index text (without a terminating zero)
  uint32_t ConvertError = 0;  // the converter's error, 0 for none
  uint32_t CodePage = 0;      // the item's code page
  TeMdoBodyType BodyType = mdoBodyUnknown;  // the kind of body the text was made from
};

// What the catalog rules hand the word index, which sits above them (ZuW: the queue table's
// rule service, TAppIndexQueue, and the index texts' hand-off, TAppIndexTextHandOff) and
// registers its feed at its start-up (InitializeZuW): every message the rules file or delete,
// to be indexed again, and the index texts that a synchronisation's reading made of the items
// it files. Called by the filing's reading threads and by the requests' threads.
class IAppIndexFeed {
 public:
  virtual ~IAppIndexFeed() = default;
  // Queues the message unless it is queued already; raises the database error when it
  // cannot. Runs inside the filing or deleting request's transaction.
  virtual void Queue(TDbTables& Tables, int32_t MessageId) = 0;
  // Whether index texts are kept now (the filing's reader makes them only then).
  virtual bool KeepsTexts() = 0;
  // Keeps Text, made from the item of EntryId as modified at ModifyDateTime, and answers its
  // token for BindText (0: not kept).
  virtual uint64_t KeepText(const std::string& EntryId, double ModifyDateTime, const TrAppIndexText& Text) = 0;
  // The text of Token is the one of the message filed under MessageId.
  virtual void BindText(int32_t MessageId, uint64_t Token) = 0;
};

// The feed the rules use. None: nothing is queued and no index text is made, as in a process
// without the word index's start-up (which also gives the catalog its word tables). The feed
// must outlive its registration; nullptr takes it out. Any thread.
void AppSetIndexFeed(IAppIndexFeed* Feed);
IAppIndexFeed* AppIndexFeed();
