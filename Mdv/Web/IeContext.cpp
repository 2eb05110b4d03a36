/*
 * Holds one process-wide record of the shown item and its body, and hands out copies to callers
 * that present a matching generation number. Assign and Clear both advance that number, so a
 * reader still holding an older one is refused. One mutex guards the instance's creation and
 * release, another its contents.
 */
#include "Mdv/Web/IeContext.h"

#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoItem.h"
#include "ZuW/MdoTextToUnicode.h"

namespace {
std::unique_ptr<TIeContext> GContext;
std::mutex GInstanceLock;
}  // namespace

TIeContext& TIeContext::Instance() {
  std::lock_guard Guard(GInstanceLock);
  if (!GContext) GContext = std::make_unique<TIeContext>();
  return *GContext;
}

void TIeContext::FreeInstance() {
  std::lock_guard Guard(GInstanceLock);
  GContext.reset();
}

uint64_t TIeContext::Assign(TMdoItem* Item, std::string Body) {
  std::lock_guard Guard(FLock);
  FItem = Item;
  FBody = std::move(Body);
  // The first Assign answers 1, and a Clear after it moves to 2, so requests carrying 1 then fail.
  return ++FGeneration;
}

void TIeContext::Clear() {
  std::lock_guard Guard(FLock);
  FItem = nullptr;
  FBody.clear();
  ++FGeneration;
}

uint64_t TIeContext::Generation() const {
  std::lock_guard Guard(FLock);
  return FGeneration;
}

bool TIeContext::Body(uint64_t Generation, std::string& Out) const {
  std::lock_guard Guard(FLock);
  if (Generation != FGeneration || !FItem) return false;
  Out = FBody;
  return true;
}

bool TIeContext::Part(uint64_t Generation, const std::string& Url, std::string& Bytes, std::string& MimeType) {
  // Held through the whole read, so Assign and Clear wait until the item is no longer in use here.
  std::lock_guard Guard(FLock);
  if (Generation != FGeneration || !FItem) return false;
  try {
    TMdoAttachment* A = FItem->GetAttachments().FindByUrl(Url);
    if (!A) return false;
    std::shared_ptr<IStream> Stream = A->OpenAttachedStream();
    if (!Stream) return false;
    TMdoTextToUnicode::ReadStream(Stream.get(), Bytes);
    A->ReleaseMapiInterfaces();
    // The type without its parameters ("image/png; name=..."), which the engine would refuse.
    MimeType = A->FContentType.substr(0, A->FContentType.find(';'));
    while (!MimeType.empty() && (MimeType.back() == ' ' || MimeType.back() == '\t')) MimeType.pop_back();
    // Also covers a type that is only parameters: "; name=a" is cut to nothing.
    if (MimeType.empty()) MimeType = "application/octet-stream";
    return true;
  } catch (...) {
    // A part that cannot be read is an empty resource.
    return false;
  }
}
