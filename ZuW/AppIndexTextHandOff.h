#pragma once
#include <cstdint>
#include <string>

#include "ZuS/App/AppIndexFeed.h"  // TrAppIndexText
#include "ZuS/Db/DbData.h"

// Hands the index texts of the items a synchronisation files to the word index's reader of the
// same run. Without it the first build of the word index opens and parses every message a
// second time (its reader's whole cost), right after the filing read and parsed it.
//
// While the hand-off is open, the filing's reader makes each item's index text beside its
// fields (TMdoBody::GetIndexStream, as the word index's reader does) and keeps it (Keep), and
// the filing binds it to the message id it gave the item (Bind). The word index's reader then takes the text
// (Take) instead of reading the item, when the catalog row it indexes still names the item as
// filed: the same message id, entry id and modification time (a message filed again in between
// carries the text of its latest filing, or none). Whatever the hand-off lacks is read from the
// store as before, so a text that was not kept only costs the read.
//
// The texts wait in a file without a name in the catalog's folder (removed with its last
// descriptor, so a process that dies leaves nothing), each after a head naming its item, the
// bindings after them; the first take lists the places (12 bytes a message). A hand-off that would grow past
// the limit (MaxSpoolBytes), or whose file cannot be written, closes: every text is dropped. Thread-safe: the reading
// threads make texts, the filing puts them, the word index's reading threads take them.
class TAppIndexTextHandOff {
 public:
  static constexpr uint64_t MaxSpoolBytes = uint64_t(4) << 30;
  // The limit of the file (tests; default MaxSpoolBytes). Takes effect at once.
  static void SetSpoolLimit(uint64_t Bytes);

  // Opens the hand-off with its file in Folder; false (and closed) when the file cannot be
  // made there. An open hand-off is closed first.
  static bool Begin(const std::string& Folder);
  // Closes the hand-off: the texts not taken are dropped.
  static void End();
  // Whether texts are kept (the filing's reader makes them only then).
  static bool Active();

  // The filing's reader: writes Text, made from the item of EntryId as modified at
  // ModifyDateTime, and answers its token for Bind (0: not kept, the hand-off being closed).
  // The item then holds nothing but the token until it is filed.
  static uint64_t Keep(const std::string& EntryId, double ModifyDateTime, const TrAppIndexText& Text);
  // The filing: the text of Token is the one of the message filed under MessageId (replacing
  // one bound to that id before). Nothing when the hand-off is closed, or was opened again
  // since the token was given.
  static void Bind(int32_t MessageId, uint64_t Token);
  // Keep and Bind at once.
  static void Put(int32_t MessageId, const std::string& EntryId, double ModifyDateTime,
                  const TrAppIndexText& Text);
  // The text kept for the message of Summary (MessageId, EntryId, SourceModifyDateTime), which
  // it removes from the hand-off; false when there is none for that item (nothing is kept for
  // the message id afterwards either). Never raises.
  static bool Take(const TDbDataSummary& Summary, TrAppIndexText& Text);
  // The texts kept and the bytes of the file (for tests and benchmarks).
  static size_t Count();
  static uint64_t SpoolBytes();
  // Since the last Begin: the texts taken, and the takes that found none for their item.
  static uint64_t TakenCount();
  static uint64_t MissedCount();

  // Opens the hand-off for its life when bOpen (and Folder is not empty), closing it at its end.
  class TScope {
   public:
    TScope(bool bOpen, const std::string& Folder);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    bool FOpened = false;
  };
};
