/*
 * Feeds RTF bytes from a stream to the readers through one fixed buffer and splits control words
 * into name and parameter. Start must come first; after it GetChar, Peek and FirstChunk draw on
 * the same buffer, and Fill shifts the unread rest forward and reads more when too little is left.
 * A failed read, a failed seek and a null stream all look like the end of the input, so callers
 * test for one condition only.
 */
#include "Mdo/MdoRtfInput.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// One character kept before the read position for put-back, room for a look-ahead, and one
// chunk behind them.
constexpr size_t KeepBehind = 1;
constexpr size_t MaxPeek = 64;
// That is 1 + 64 + 4094 = 4159 bytes. When Fill reads, at most 1 kept and 63 unread bytes remain,
// so a whole chunk fits behind them.
constexpr size_t BufferSize = KeepBehind + MaxPeek + TMdoRtfInput::ReadChunk;

}  // namespace

void TMdoRtfInput::Start(IStream* Stream) {
  FStream = Stream;
  FBuffer.assign(BufferSize, 0);
  FPtr = FEnd = 0;
  FBytesRead = 0;
  FStopped = false;
  FEof = FStream == nullptr;
  if (FStream) {
    uint64_t Position = 0;
    if (FStream->Seek(0, 0, Position) != S_OK) FEof = true;
  }
}

void TMdoRtfInput::Fill(size_t Count) {
  // One read may bring fewer bytes than asked for, hence the loop.
  while (FEnd - FPtr < Count && !FEof) {
    // Keep the character before the read position so that it can be put back.
    const size_t Keep = std::min(FPtr, KeepBehind);
    const size_t From = FPtr - Keep;
    if (From > 0) {
      // The shift moves the characters under any view that Peek or FirstChunk returned, so such a
      // view must not be used after a further read.
      std::memmove(FBuffer.data(), FBuffer.data() + From, FEnd - From);
      FPtr -= From;
      FEnd -= From;
    }
    const size_t Room = std::min(ReadChunk, FBuffer.size() - FEnd);
    ULONG Done = 0;
    const HRESULT Result = FStream->Read(FBuffer.data() + FEnd, static_cast<ULONG>(Room), Done);
    // A failed read counts as the end of the input, like an empty one.
    if (Result != S_OK || Done == 0) {
      FEof = true;
      break;
    }
    // The count is capped at the room offered, so FEnd stays inside the buffer whatever the stream
    // reports.
    FEnd += std::min<size_t>(Done, Room);
    FBytesRead += std::min<size_t>(Done, Room);
  }
}

bool TMdoRtfInput::GetChar(char& C) {
  if (FStopped) return false;
  if (FPtr == FEnd) {
    Fill(1);
    if (FPtr == FEnd) return false;
  }
  C = FBuffer[FPtr++];
  return true;
}

void TMdoRtfInput::PutBack() {
  // Only one step back is certain, because Fill keeps a single character; at the buffer's start
  // the call does nothing.
  if (FPtr > 0) --FPtr;
}

std::string_view TMdoRtfInput::Peek(size_t Count) {
  if (FStopped) return {};
  Count = std::min(Count, MaxPeek);
  Fill(Count);
  return std::string_view(FBuffer.data() + FPtr, std::min(Count, FEnd - FPtr));
}

std::string_view TMdoRtfInput::FirstChunk() {
  // Buffered bytes are not read again, so after SkipRtfLead this still shows the rest of the first
  // chunk.
  Fill(1);
  return std::string_view(FBuffer.data() + FPtr, FEnd - FPtr);
}

size_t TMdoRtfInput::RtfStart(std::string_view Head) {
  // A byte-order mark followed by CR, LF and "{\rtf1" gives 5.
  size_t I = Head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (I < Head.size() && (Head[I] == ' ' || Head[I] == '\t' || Head[I] == '\r' || Head[I] == '\n')) ++I;
  return Head.substr(I).starts_with("{\\rtf") ? I : std::string_view::npos;
}

bool TMdoRtfInput::SkipRtfLead() {
  const size_t Start = RtfStart(FirstChunk());
  if (Start == std::string_view::npos) return false;
  FPtr += Start;
  return true;
}

int TMdoRtfInput::HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool TMdoRtfInput::ReadControlWord(TrRtfControlWord& Word) {
  Word.Length = 0;
  Word.HasParam = false;
  Word.Param = 0;
  char C;
  if (!GetChar(C)) return false;
  if (!IsLetter(C)) {
    Word.Name[0] = C;
    Word.Length = 1;
    return true;
  }
  // After 30 letters the loop stops with the next character in C; if that is another letter, it is
  // put back below and read as text.
  do {
    Word.Name[Word.Length++] = C;
    if (!GetChar(C)) return false;
  } while (IsLetter(C) && Word.Length < MaxKeywordLetters);

  bool Negative = false;
  if (C == '-') {
    Negative = true;
    if (!GetChar(C)) return false;
  }
  // Twelve digits already exceed every 32-bit value: further digits only keep the clamp.
  uint64_t Value = 0;
  size_t Digits = 0;
  while (IsDigit(C) && Digits < MaxParamDigits) {
    if (Value < 1000000000000ULL) Value = Value * 10 + static_cast<uint64_t>(C - '0');
    ++Digits;
    if (!GetChar(C)) return false;
  }
  if (Digits > 0) {
    Word.HasParam = true;
    constexpr uint64_t MaxPositive = std::numeric_limits<int32_t>::max();
    // The limit is one higher on the negative side: 2147483648 still fits as -2147483648. Negating
    // in 64 bits keeps that case from overflowing.
    if (Negative)
      Word.Param = Value > MaxPositive + 1 ? std::numeric_limits<int32_t>::min()
                                          : static_cast<int32_t>(-static_cast<int64_t>(Value));
    else
      Word.Param = Value > MaxPositive ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(Value);
  }
  if (C != ' ') PutBack();
  return true;
}

uint32_t RtfCharsetCodePage(int32_t Charset) {
  switch (Charset) {
    case 0: return 1252;     // ANSI
    case 2: return 42;       // symbol
    case 77: return 10000;   // Mac Roman
    case 128: return 932;    // Shift-JIS
    case 129: return 949;    // Hangeul
    case 130: return 1361;   // Johab
    case 134: return 936;    // GB 2312
    case 136: return 950;    // Big5
    case 161: return 1253;   // Greek
    case 162: return 1254;   // Turkish
    case 163: return 1258;   // Vietnamese
    case 177: return 1255;   // Hebrew
    case 178: return 1256;   // Arabic
    case 186: return 1257;   // Baltic
    case 204: return 1251;   // Cyrillic
    case 222: return 874;    // Thai
    case 238: return 1250;   // Central European
    // The HTML converter's CharsetToCodePage replaces this 0 with the document's own ANSI code
    // page.
    default: return 0;
  }
}
