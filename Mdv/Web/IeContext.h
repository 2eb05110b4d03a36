#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TMdoItem;

// The browser context: which item the web viewer shows now and a copy of its body, shared by
// the viewer (main thread) and the URL-scheme handlers. Each Assign starts a new generation;
// a handler asks with the generation its page was loaded for and gets nothing once the
// context moved on. Every request for the body gets the whole body from its start (a copy of
// the bytes, never a shared stream whose position a first reader moved), so a reload shows
// the page again. Safe from any thread; the handlers never call the engine while holding the
// lock.
class TIeContext {
 public:
  static TIeContext& Instance();
  static void FreeInstance();

  // Names the item and keeps a copy of its body; answers the new generation.
  uint64_t Assign(TMdoItem* Item, std::string Body);
  // Forgets the item and the body (a new generation, which no page was loaded for).
  void Clear();
  uint64_t Generation() const;

  // The body of the current generation; false when Generation is not the current one or no
  // item is named.
  bool Body(uint64_t Generation, std::string& Out) const;
  // The bytes and MIME type of the attachment the URL names (TMdoAttachments::FindByUrl, which
  // marks it shown in the body); false when the generation moved on or nothing matches.
  bool Part(uint64_t Generation, const std::string& Url, std::string& Bytes, std::string& MimeType);
  // Runs Action with the item under the lock when Generation is current (the viewer's
  // attachment fix-up after the page loaded); false otherwise.
  template <typename F>
  bool WithItem(uint64_t Generation, F Action) {
    std::lock_guard Guard(FLock);
    if (Generation != FGeneration || !FItem) return false;
    Action(FItem);
    return true;
  }

 private:
  mutable std::mutex FLock;
  TMdoItem* FItem = nullptr;  // not owned
  std::string FBody;
  uint64_t FGeneration = 0;
};
