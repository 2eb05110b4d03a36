#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Mdo/MdoGlobal.h"

class TMdoItem;
class TMdoDebugStream;

// The body of one item: the raw streams as the store keeps them (HTML, RTF, plain text), the
// display stream of the reading pane, and the index text of the word index with its CRC.
class TMdoBody {
 public:
  explicit TMdoBody(TMdoItem* Item) : FItem(Item) {}

  // The body-text converters of the word index (RTF, plain text, HTML to UTF-16), given by
  // the word index's start-up. Type is the raw stream's type; the converter writes the text
  // with a terminating zero unit and answers its error code (0 when none). Without one, text
  // and HTML bodies are read as UTF-8 as they stand and RTF gives no text.
  using TIndexConverter = std::function<uint32_t(TeMdoBodyType Type, IStream* Stream, uint32_t CodePage,
                                                 bool IncludeHyperlinks, std::u16string& Text)>;
  static void SetIndexConverter(TIndexConverter Converter);

  std::shared_ptr<IStream> GetRawHtmlStream();
  std::shared_ptr<IStream> GetRawRtfStream();
  std::shared_ptr<IStream> GetRawTextStream();
  // Rewound to its start; none when the item has no usable body.
  std::shared_ptr<IStream> GetDisplayStream();
  TeMdoBodyType GetBodyType();
  bool GetIsRtfFromText();
  std::shared_ptr<IStream> GetParsedHtmlStream();
  std::shared_ptr<IStream> GetStream(TeMdoBodyType BodyType);
  // The index text (UTF-16, null-terminated when a body was converted), made once.
  const std::u16string& GetIndexStream();
  uint32_t GetIndexCrc();
  // The CRC of an index text: trailing zero units dropped, CRC-32 (reflected 0xEDB88320,
  // start 0xFFFFFFFF, no final inversion) of the UTF-16 LE bytes.
  static uint32_t IndexCrcOf(const std::u16string& Text);
  void ReleaseMapiInterfaces();
  void WriteDebugInfo(TMdoDebugStream& Stream);

  TMdoItem* FItem;
  TeMdoBodyType FBodyType = mdoBodyUnknown;
  bool FIsRtfFromText = false;
  std::shared_ptr<IStream> FRawHtmlStream;
  bool FRawHtmlNotFound = false;
  std::shared_ptr<IStream> FParsedHtmlStream;
  std::shared_ptr<IStream> FRawRtfStream;
  bool FRawRtfNotFound = false;
  std::shared_ptr<IStream> FRawTextStream;
  bool FRawTextNotFound = false;
  std::shared_ptr<IStream> FDisplayStream;
  bool FDebugIndexHyperlinks = false;
  TeMdoBodyType FDebugIndexBodyType = mdoBodyUnknown;
  uint32_t FIndexCrc = 0;
  std::unique_ptr<std::u16string> FIndexStream;
  TeMdoBodyType FIndexStreamType = mdoBodyUnknown;
  uint32_t FIndexConvertError = 0;

 private:
  void DiscoverDisplayStream();
  bool HtmlAllowed() const;
  std::shared_ptr<IStream> OpenBodyProperty(ULONG Tag, bool& NotFound);
};

const char* MdoBodyTypeText(TeMdoBodyType T);
