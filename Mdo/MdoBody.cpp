/*
 * Chooses and opens the body of one mail item, with one order of preference for display and
 * another for the word index. DiscoverDisplayStream caches the stream to show together with its
 * type, and the display getters run it before they answer. GetIndexStream makes the UTF-16 index
 * text that GetIndexCrc sums. Both paths draw on the raw stream getters, which keep one shared
 * stream per form, so code here that reads from such a stream rewinds it afterwards. The index
 * converter is shared by all items and guarded by a mutex.
 */
#include "Mdo/MdoBody.h"

#include <strings.h>
#include <zlib.h>

#include <bit>
#include <mutex>

#include "Mdo/MdoCompressedRtf.h"
#include "Mdo/MdoDebugStream.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoRtfInput.h"
#include "Mdo/MdoRtfToHtml.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"

namespace {

std::mutex& ConverterMutex() {
  static std::mutex M;
  return M;
}
// A function-local static is built on first use, so a converter can be registered at start-up
// whatever the order of static initialisation. Hold ConverterMutex while touching it.
TMdoBody::TIndexConverter& Converter() {
  static TMdoBody::TIndexConverter C;
  return C;
}

// Reads from the start whatever the current position. A failed seek gives an empty string, and a
// failed read ends the text at the bytes gathered so far, with no error passed on.
std::string ReadAll(IStream* Stream) {
  std::string Bytes;
  if (!Stream) return Bytes;
  uint64_t Position = 0;
  if (Stream->Seek(0, 0, Position) != S_OK) return Bytes;
  char Buffer[16384];
  for (;;) {
    ULONG Done = 0;
    if (Stream->Read(Buffer, sizeof Buffer, Done) != S_OK || Done == 0) break;
    Bytes.append(Buffer, Done);
  }
  return Bytes;
}

void Rewind(IStream* Stream) {
  uint64_t Position = 0;
  if (Stream) Stream->Seek(0, 0, Position);
}

}  // namespace

const char* MdoBodyTypeText(TeMdoBodyType T) {
  switch (T) {
    case mdoBodyUnknown: return "Unknown";
    case mdoBodyText: return "Text";
    case mdoBodyHtml: return "HTML";
    case mdoBodyRtf: return "RTF";
    case mdoBodyEmpty: return "Empty";
  }
  return "?";
}

void TMdoBody::SetIndexConverter(TIndexConverter C) {
  std::lock_guard Lock(ConverterMutex());
  Converter() = std::move(C);
}

// One of the three is enough: the store declares HTML support, is a personal store, or is offline.
bool TMdoBody::HtmlAllowed() const {
  const TMdoStore* S = FItem->FStore;
  return S->Supports(mdoStoreHtmlOK) || S->FStoreType == mdoPersonalStore || S->FIsOffline;
}

std::shared_ptr<IStream> TMdoBody::OpenBodyProperty(ULONG Tag, bool& NotFound) {
  // Signed and encrypted items are the mail client's to read; here the provider stands in for
  // it: a signed item's inner parts are served, an encrypted item answers "not available".
  bool MailClientRoute = FItem->GetIsEncrypted() || FItem->GetIsSigned();
  // The item may have let go of its message since the last call. If there is still none
  // afterwards, the null test below turns that into "not found".
  FItem->ReopenMapiMessage();
  std::shared_ptr<IStream> Stream;
  HRESULT Hr = FItem->FMapiMessage ? FItem->FMapiMessage->OpenProperty(Tag, 0, Stream) : MAPI_E_NOT_FOUND;
  if (FAILED(Hr) || !Stream) {
    // NotFound makes the raw getters stop asking. For signed and encrypted items it stays false,
    // so a later call tries the store again.
    if (!MailClientRoute) NotFound = true;
    return nullptr;
  }
  return Stream;
}

std::shared_ptr<IStream> TMdoBody::GetRawHtmlStream() {
  if (FRawHtmlStream || FRawHtmlNotFound) return FRawHtmlStream;
  // No flag is set here, so the store's state is tested afresh on the next call.
  if (!HtmlAllowed()) return nullptr;
  FRawHtmlStream = OpenBodyProperty(PROP_TAG(PT_STRING8, 0x1013), FRawHtmlNotFound);
  return FRawHtmlStream;
}

std::shared_ptr<IStream> TMdoBody::GetRawRtfStream() {
  if (FRawRtfStream || FRawRtfNotFound) return FRawRtfStream;
  // RTF out of sync with the message is treated as absent, and the flag keeps that answer for the
  // life of this object.
  if (!FItem->FRtfInSync) {
    FRawRtfNotFound = true;
    return nullptr;
  }
  std::shared_ptr<IStream> Compressed = OpenBodyProperty(PR_RTF_COMPRESSED, FRawRtfNotFound);
  if (!Compressed) return nullptr;
  // RTF that cannot be decoded counts as no RTF at all, which lets DiscoverDisplayStream and
  // GetIndexStream fall through to the other bodies.
  if (FAILED(WrapCompressedRTFStream(Compressed.get(), 0, FRawRtfStream)) || !FRawRtfStream) {
    FRawRtfStream.reset();
    FRawRtfNotFound = true;
  }
  return FRawRtfStream;
}

std::shared_ptr<IStream> TMdoBody::GetRawTextStream() {
  if (FRawTextStream || FRawTextNotFound) return FRawTextStream;
  FRawTextStream = OpenBodyProperty(PR_BODY_A, FRawTextNotFound);
  return FRawTextStream;
}

void TMdoBody::DiscoverDisplayStream() {
  // The stream itself is the "done" mark. With no body found, or after ReleaseMapiInterfaces, the
  // search runs again on the next call.
  if (FDisplayStream) return;
  // Signed and encrypted items skip steps 2 and 3, leaving them the HTML of step 1 or the text of
  // step 4.
  const bool Protected = FItem->GetIsEncrypted() || FItem->GetIsSigned();
  // 1. An HTML item shows its HTML body. One that has none still shows its RTF or text body
  //    below, so the reading pane is never empty while the item has a body.
  if (FItem->FMsgEditorFormat == 2 && FItem->FStore->Supports(mdoStoreHtmlOK)) {
    if (auto Html = GetRawHtmlStream()) {
      FDisplayStream = Html;
      FBodyType = mdoBodyHtml;
      return;
    }
  }
  // 2. RTF in sync: RTF, RTF made from text, or HTML encapsulated in RTF.
  if (FItem->FRtfInSync && !Protected) {
    if (auto Rtf = GetRawRtfStream()) {
      // The document's first 50 bytes say what it was made from; blank lines (or a byte-order
      // mark) before it are not counted.
      char Head[128];
      ULONG Done = 0;
      uint64_t Position = 0;
      std::string Start;
      if (Rtf->Seek(0, 0, Position) == S_OK && Rtf->Read(Head, sizeof Head, Done) == S_OK) Start.assign(Head, Done);
      Rewind(Rtf.get());
      const size_t Lead = TMdoRtfInput::RtfStart(Start);
      // The 128 bytes read leave room for skipped lead bytes before the 50 that count. When no RTF
      // start is found, the first 50 bytes are examined as they are.
      Start = Start.substr(Lead == std::string::npos ? 0 : Lead, 50);
      TeMdoBodyType Kind = mdoBodyRtf;
      size_t From = Start.find("\\from");
      // Both keywords are 9 characters long and must lie wholly within the 50. In
      // "{\rtf1\ansi\ansicpg1252\fromhtml1" the keyword starts at 23 and ends before 32, so the
      // body is HTML.
      if (From != std::string::npos && From + 9 <= Start.size()) {
        if (strncasecmp(Start.c_str() + From, "\\fromhtml", 9) == 0) Kind = mdoBodyHtml;
        else if (strncasecmp(Start.c_str() + From, "\\fromtext", 9) == 0) Kind = mdoBodyText;
      }
      FDisplayStream = Rtf;
      FBodyType = mdoBodyRtf;
      if (Kind == mdoBodyText) {
        // The type stays RTF and the RTF itself is shown; only this flag tells that it began as
        // text.
        FIsRtfFromText = true;
      } else if (Kind == mdoBodyHtml) {
        auto Html = std::make_shared<TPlatMapiMemoryStream>();
        TMdoRtfToHtml Converter;
        Converter.ConvertToHtml(Rtf.get(), Html.get());
        // The conversion has read the shared raw RTF stream, which GetRawRtfStream still hands to
        // other callers.
        Rewind(Rtf.get());
        FParsedHtmlStream = Html;
        FDisplayStream = Html;
        FBodyType = mdoBodyHtml;
      }
      return;
    }
  }
  // 3. The HTML body.
  if (!Protected)
    if (auto Html = GetRawHtmlStream()) {
      FDisplayStream = Html;
      FBodyType = mdoBodyHtml;
      return;
    }
  // 4. The text body.
  if (auto Text = GetRawTextStream()) {
    FDisplayStream = Text;
    FBodyType = mdoBodyText;
  }
}

std::shared_ptr<IStream> TMdoBody::GetDisplayStream() {
  DiscoverDisplayStream();
  Rewind(FDisplayStream.get());
  return FDisplayStream;
}

TeMdoBodyType TMdoBody::GetBodyType() {
  DiscoverDisplayStream();
  return FBodyType;
}

bool TMdoBody::GetIsRtfFromText() {
  DiscoverDisplayStream();
  return FIsRtfFromText;
}

std::shared_ptr<IStream> TMdoBody::GetParsedHtmlStream() {
  DiscoverDisplayStream();
  return FParsedHtmlStream;
}

std::shared_ptr<IStream> TMdoBody::GetStream(TeMdoBodyType BodyType) {
  // Discovery must come first, because it fills FParsedHtmlStream, which is preferred over the
  // store's own HTML below.
  DiscoverDisplayStream();
  switch (BodyType) {
    case mdoBodyText: return GetRawTextStream();
    case mdoBodyHtml: return FParsedHtmlStream ? FParsedHtmlStream : GetRawHtmlStream();
    case mdoBodyRtf: return GetRawRtfStream();
    default: return nullptr;
  }
}

const std::u16string& TMdoBody::GetIndexStream() {
  if (FIndexStream) return *FIndexStream;
  // Set before any body is tried, so an item without one keeps an empty text and is not searched
  // again.
  FIndexStream = std::make_unique<std::u16string>();
  TIndexConverter Convert;
  {
    std::lock_guard Lock(ConverterMutex());
    // The converter is copied under the lock and called outside it, so a long conversion does not
    // hold up other threads.
    Convert = Converter();
  }
  auto Usable = [&](TeMdoBodyType T) { return FDebugIndexBodyType == mdoBodyUnknown || FDebugIndexBodyType == T; };
  struct TCandidate {
    TeMdoBodyType Type;
    std::shared_ptr<IStream> (TMdoBody::*Get)();
  };
  const TCandidate Order[] = {{mdoBodyRtf, &TMdoBody::GetRawRtfStream},
                              {mdoBodyText, &TMdoBody::GetRawTextStream},
                              {mdoBodyHtml, &TMdoBody::GetRawHtmlStream}};
  for (const TCandidate& C : Order) {
    // FDebugIndexBodyType limits the index to one form; mdoBodyUnknown admits all three.
    if (!Usable(C.Type)) continue;
    std::shared_ptr<IStream> Stream = (this->*C.Get)();
    if (!Stream) continue;
    FIndexStreamType = C.Type;
    if (Convert) {
      FIndexConvertError = Convert(C.Type, Stream.get(), FItem->FCodePage, FDebugIndexHyperlinks, *FIndexStream);
    } else if (C.Type != mdoBodyRtf) {
      *FIndexStream = TPlatMapiValue::ToUtf16(ReadAll(Stream.get()));
      FIndexStream->push_back(u'\0');
    }
    Rewind(Stream.get());
    // The first stream that opens decides, even if its conversion fails or yields no text; the
    // later forms are not tried.
    break;
  }
  return *FIndexStream;
}

uint32_t TMdoBody::IndexCrcOf(const std::u16string& Text) {
  // The CRC-32 of the UTF-16 little-endian bytes, without its final inversion (the stored
  // value), trailing NULs left out. zlib takes the bytes several at a step.
  size_t N = Text.size();
  while (N > 0 && Text[N - 1] == u'\0') --N;
  // crc32_z inverts its result at the end, and the XOR undoes that. Empty text therefore gives
  // 0xFFFFFFFF, the start value.
  const auto Crc = [](const void* Bytes, size_t Length) {
    return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(Bytes), Length)) ^
           0xFFFFFFFFu;
  };
  // The units as they lie in memory are the little-endian bytes; elsewhere they are copied so.
  if constexpr (std::endian::native == std::endian::little) return Crc(Text.data(), N * 2);
  std::string Bytes;
  Bytes.reserve(N * 2);
  for (size_t I = 0; I < N; ++I) {
    // Low byte first: the unit 0x20AC becomes AC, then 20.
    Bytes.push_back(static_cast<char>(Text[I] & 0xFF));
    Bytes.push_back(static_cast<char>(Text[I] >> 8));
  }
  return Crc(Bytes.data(), Bytes.size());
}

uint32_t TMdoBody::GetIndexCrc() {
  // Zero means "not computed yet"; a text whose CRC really is 0 is merely summed again, with the
  // same result.
  if (FIndexCrc == 0) FIndexCrc = IndexCrcOf(GetIndexStream());
  return FIndexCrc;
}

// Only the streams go. The body type, the not-found flags, the index text and its CRC survive.
void TMdoBody::ReleaseMapiInterfaces() {
  FRawHtmlStream.reset();
  FParsedHtmlStream.reset();
  FRawRtfStream.reset();
  FRawTextStream.reset();
  FDisplayStream.reset();
}

void TMdoBody::WriteDebugInfo(TMdoDebugStream& Stream) {
  Stream.WriteTitle("Body");
  Stream.WriteLineA("BodyType", MdoBodyTypeText(GetBodyType()), mdoDebugFormatNone);
}
