/*
 * Collects a readable dump as UTF-16 text in one growing string. The labelled writers turn their
 * value into text according to the format and pass it to Labelled, which pads the label and ends
 * the line through WriteLine. Narrow text is widened on the way in, and the finished text becomes
 * bytes only when Bytes or AsIStream is called.
 */
#include "Mdo/MdoDebugStream.h"

#include <cstdio>

#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Platform/Mapi/PlatMapiValue.h"

namespace {
std::u16string W(const std::string& S) { return TPlatMapiValue::ToUtf16(S); }
}  // namespace

// Splits each unit by hand, low byte first, so the result does not depend on the byte order of the
// machine: 'A' (0x0041) becomes 41 00.
std::string TMdoDebugStream::Bytes() const {
  std::string B;
  B.reserve(FText.size() * 2);
  for (char16_t C : FText) {
    B.push_back(static_cast<char>(C & 0xFF));
    B.push_back(static_cast<char>(C >> 8));
  }
  return B;
}

std::shared_ptr<IStream> TMdoDebugStream::AsIStream() const { return std::make_shared<TPlatMapiMemoryStream>(Bytes()); }

void TMdoDebugStream::WriteLine(const std::u16string& Text) {
  FText += Text;
  FText += u"\r\n";
}

// The separator is written only when there is text before it, so the first title starts at the
// very top. After a finished line, the two extra line ends show as two blank lines. The underline
// has one dash for each UTF-16 unit of the title.
void TMdoDebugStream::WriteTitle(const std::u16string& Title) {
  if (!FText.empty()) FText += u"\r\n\r\n";
  WriteLine(Title);
  WriteLine(std::u16string(Title.size(), u'-'));
}

void TMdoDebugStream::WriteTitle(const std::string& Title) { WriteTitle(W(Title)); }

std::u16string TMdoDebugStream::FormatLabel(const std::string& Label) const {
  std::u16string L = W(Label);
  // Pads but never cuts: with FLabelSize 10, "Name" gets six spaces before the colon, while a
  // label of 12 characters keeps its full length and pushes its value to the right.
  if (L.size() < FLabelSize) L.append(FLabelSize - L.size(), u' ');
  return L + u": ";
}

void TMdoDebugStream::Labelled(const std::string& Label, const std::u16string& Value) { WriteLine(FormatLabel(Label) + Value); }

void TMdoDebugStream::WriteLineW(const std::string& Label, const std::u16string& Value, TeMdoDebugFormat Format) {
  // The hex forms show the text in the same low-byte-first order as the dump itself, so "A" is
  // dumped as the bytes 41 and 00, not as the number 0041.
  std::string Bytes;
  for (char16_t C : Value) {
    Bytes.push_back(static_cast<char>(C & 0xFF));
    Bytes.push_back(static_cast<char>(C >> 8));
  }
  switch (Format) {
    case mdoDebugFormatHex: Labelled(Label, W(BufferToHex(Bytes.data(), Bytes.size(), 0))); break;
    case mdoDebugFormatHexOrig: Labelled(Label, W(BufferToHex(Bytes.data(), Bytes.size(), 0)) + u"  (" + Value + u")"); break;
    case mdoDebugFormatQuotes: Labelled(Label, u"\"" + Value + u"\""); break;
    default: Labelled(Label, Value);
  }
}

void TMdoDebugStream::WriteLineA(const std::string& Label, const std::string& Value, TeMdoDebugFormat Format) {
  switch (Format) {
    // Hex is taken from the bytes as they were passed in, before any widening, so it shows the
    // narrow text's own encoding.
    case mdoDebugFormatHex: Labelled(Label, W(BufferToHex(Value.data(), Value.size(), 0))); break;
    case mdoDebugFormatHexOrig: Labelled(Label, W(BufferToHex(Value.data(), Value.size(), 0) + "  (" + Value + ")")); break;
    case mdoDebugFormatQuotes: Labelled(Label, W("\"" + Value + "\"")); break;
    default: Labelled(Label, W(Value));
  }
}

void TMdoDebugStream::WriteLine(const std::string& Label, int32_t Value, TeMdoDebugFormat Format) {
  char Buf[48];
  switch (Format) {
    // The cast shows a negative value by its bit pattern: -1 gives 0xFFFFFFFF, and the form with
    // the original gives 0xFFFFFFFF (-1). The longest result has 24 characters, well within the
    // buffer.
    case mdoDebugFormatHex: std::snprintf(Buf, sizeof Buf, "0x%08X", static_cast<uint32_t>(Value)); break;
    case mdoDebugFormatHexOrig: std::snprintf(Buf, sizeof Buf, "0x%08X (%d)", static_cast<uint32_t>(Value), Value); break;
    default: std::snprintf(Buf, sizeof Buf, "%d", Value);
  }
  Labelled(Label, W(Buf));
}

void TMdoDebugStream::WriteLine(const std::string& Label, uint32_t Value, TeMdoDebugFormat Format) {
  char Buf[48];
  switch (Format) {
    case mdoDebugFormatHex: std::snprintf(Buf, sizeof Buf, "0x%08X", Value); break;
    case mdoDebugFormatHexOrig: std::snprintf(Buf, sizeof Buf, "0x%08X (%u)", Value, Value); break;
    // Differs from the signed overload in the decimal form: all bits set prints 4294967295 here
    // and -1 there. Quotes have no effect on numbers and end up here too.
    default: std::snprintf(Buf, sizeof Buf, "%u", Value);
  }
  Labelled(Label, W(Buf));
}

void TMdoDebugStream::WriteLine(const std::string& Label, bool Value, TeMdoDebugFormat) {
  Labelled(Label, Value ? u"True" : u"False");
}

void TMdoDebugStream::WriteDateTime(const std::string& Label, double Value, TeMdoDebugFormat) {
  // Zero is tested first because it would otherwise be formatted as a real date, the start of the
  // day count; 1.5 stands for noon on the day after that start.
  if (Value == 0) {
    Labelled(Label, u"zero");
    return;
  }
  std::string Text;
  try {
    Text = LumFormatDateTime("c", Value);
  } catch (const std::exception&) {
    // A value that cannot be formatted becomes a question mark, so that one bad date does not end
    // the whole dump.
    Text.assign(1, '?');
  }
  Labelled(Label, W(Text));
}
