#pragma once
#include <cstdint>

// When a read was asked for. A caller that reads items ahead of their turn (a synchronisation
// reads on threads of its own, a window ahead of filing them) says, around each read, when it
// asked for it. A read must see every change committed before it was asked for, and may see
// later ones: a provider may answer it from what it checked at any point after the ask
// instead of checking again (the Maildir store's side database answers a message without
// data from the names it last found unchanged). A read inside a scope is also made at once,
// so a provider may open the item's file at its look-up and read that (the Maildir store opens
// the message file in place of its check that the file may be read). Outside a scope, a read
// is asked for as it runs, and everything committed before it is seen.
//
// The points come from one counter of the whole process, so a point taken by one thread
// before another thread's is smaller than it.
class TPlatMapiAskedAt {
 public:
  // A new point, later than every point taken before.
  static uint64_t Now();
  // The point the reads of this thread were asked for at; 0 outside a scope.
  static uint64_t Current();

  // Until the scope ends, the reads of this thread were asked for at Point (from Now()).
  explicit TPlatMapiAskedAt(uint64_t Point);
  ~TPlatMapiAskedAt();
  TPlatMapiAskedAt(const TPlatMapiAskedAt&) = delete;
  TPlatMapiAskedAt& operator=(const TPlatMapiAskedAt&) = delete;

 private:
  uint64_t FOuter;
};
