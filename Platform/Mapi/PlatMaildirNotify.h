#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Mapi/PlatMapi.h"

struct TPlatMaildirStoreData;

// The notifications of one store: one reader thread watches the store's folder directories
// and their cur/ and new/ with inotify and calls the registered sinks on that thread.
// - a file that arrives in new/ or cur/ (written there, or renamed in from elsewhere) is
//   "created"; a file rewritten where it lies is "modified";
// - a message is named by the entry id its folder lists for it (a file that shares its unique
//   name has an id of its own);
// - a rename within one folder (flags, new/ to cur/) is "modified";
// - a rename to another folder keeping the unique name is "moved" (same entry id, new and old
//   parent);
// - a removal, or a rename out of the store, is "deleted";
// - folder directories are folder objects the same way; the files a new folder already holds
//   when it is first watched are "created" (a filter makes a folder and files into it at once);
// - a folder without a directory (a missing parent) comes with the first folder below it and
//   goes with the last; getting its directory or losing it is no folder event (it keeps its
//   entry id), but the files it then holds are "created" and those it held "deleted";
// - writes of the side database made through this provider are "modified";
// - the folders are watched before Advise returns; what they hold is listed on the reader
//   thread before it reads its first event, so a store of many folders does not hold up the
//   caller, and a change made meanwhile waits in the queue and is reported after the listing;
// - after an overflowed inotify queue (its events lost) the store's folders are read again and
//   compared with what they held: the changes come as the events above (created, modified,
//   moved, deleted), each once. The fault plan's "Notifier:<store>" "read" rule stands in for an
//   overflow in tests.
class TPlatMaildirNotifier {
 public:
  explicit TPlatMaildirNotifier(TPlatMaildirStoreData& Store);
  ~TPlatMaildirNotifier();
  TPlatMaildirNotifier(const TPlatMaildirNotifier&) = delete;
  TPlatMaildirNotifier& operator=(const TPlatMaildirNotifier&) = delete;

  // The thread starts with the first sink and stops with the last.
  HRESULT Advise(ULONG EventMask, std::shared_ptr<IMAPIAdviseSink> Sink, ULONG& Connection, std::string& Error);
  HRESULT Unadvise(ULONG Connection);
  // A change that inotify does not see (the side database): handed to the reader thread.
  void PostModified(const std::string& EntryId, const std::string& ParentId);

  // For tests: called on the reader thread as its first listing goes, before each folder is
  // listed (Done folders listed of Count) and once after the last (Done == Count), with the
  // store's display name; none: nothing.
  using TListingHook = std::function<void(const std::string& Store, size_t Done, size_t Count)>;
  static void SetListingHook(TListingHook Hook);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
