#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Mapi/PlatMapi.h"

enum TeMdoDebugFormat : uint8_t { mdoDebugFormatNone, mdoDebugFormatHex, mdoDebugFormatHexOrig, mdoDebugFormatQuotes };

// A readable dump of a MAPI object: titled blocks of labelled lines, kept in memory as UTF-16
// little-endian text (no byte-order mark, lines end in CR LF) and read by the reading pane
// through a stream.
class TMdoDebugStream {
 public:
  uint32_t FLabelSize = 0;
  const uint32_t FCodePage = 1200;

  void Clear() { FText.clear(); }
  const std::u16string& Text() const { return FText; }
  // The bytes (UTF-16 LE).
  std::string Bytes() const;
  // The dump as a stream (a copy of the bytes at this moment).
  std::shared_ptr<IStream> AsIStream() const;

  void WriteString(const std::u16string& Text) { FText += Text; }
  void WriteLine(const std::u16string& Text);
  void WriteTitle(const std::u16string& Title);
  void WriteTitle(const std::string& Title);
  std::u16string FormatLabel(const std::string& Label) const;
  void WriteLineW(const std::string& Label, const std::u16string& Value, TeMdoDebugFormat Format);
  void WriteLineA(const std::string& Label, const std::string& Value, TeMdoDebugFormat Format);
  void WriteLine(const std::string& Label, int32_t Value, TeMdoDebugFormat Format);
  void WriteLine(const std::string& Label, uint32_t Value, TeMdoDebugFormat Format);
  void WriteLine(const std::string& Label, bool Value, TeMdoDebugFormat Format);
  // A date-time value (days since 1899-12-30): "zero" for 0, else short date and long time.
  void WriteDateTime(const std::string& Label, double Value, TeMdoDebugFormat Format);

 private:
  void Labelled(const std::string& Label, const std::u16string& Value);
  std::u16string FText;
};
