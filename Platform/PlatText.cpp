/*
 * Converts byte strings to and from escaped, decimal and hexadecimal text. Quote and PercentEncode
 * walk their input with Utf8SequenceLength, which decides what is copied as it is and what is
 * escaped byte by byte; Unquote and PercentDecode undo them without checking the UTF-8 again. The
 * readers answer false on malformed text, and all but ParseDecimal may then leave part of the
 * result in Out.
 */
#include "Platform/PlatText.h"

namespace {

const char CHex[] = "0123456789ABCDEF";

// The -1 lets callers test both digits of a pair before they combine them.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Independent of the locale, and bytes from 0x80 up pass unchanged, so UTF-8 sequences are not
// altered.
unsigned char Lower(unsigned char C) { return C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C; }

bool IsControl(unsigned char C) { return C < 0x20 || C == 0x7f; }

}  // namespace

bool TPlatText::SameIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (Lower(static_cast<unsigned char>(A[I])) != Lower(static_cast<unsigned char>(B[I])))
      return false;
  return true;
}

std::string_view TPlatText::Trim(std::string_view S) {
  auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r'; };
  while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
  return S;
}

size_t TPlatText::Utf8SequenceLength(std::string_view S, size_t I) {
  auto Byte = [&](size_t K) { return static_cast<unsigned char>(S[K]); };
  unsigned char C = Byte(I);
  if (C < 0x80) return 1;
  size_t Len;
  uint32_t Code;
  if (C >= 0xC2 && C <= 0xDF) {
    Len = 2;
    Code = C & 0x1F;
  } else if (C >= 0xE0 && C <= 0xEF) {
    Len = 3;
    Code = C & 0x0F;
  } else if (C >= 0xF0 && C <= 0xF4) {
    Len = 4;
    Code = C & 0x07;
  } else {
    return 0;  // continuation byte, overlong lead (C0, C1) or beyond U+10FFFF
  }
  if (I + Len > S.size()) return 0;
  for (size_t K = 1; K < Len; ++K) {
    unsigned char Next = Byte(I + K);
    if ((Next & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (Next & 0x3F);
  }
  // Two-byte forms need no test here, because the leads C0 and C1 were refused above.
  if ((Len == 3 && Code < 0x800) || (Len == 4 && Code < 0x10000)) return 0;  // overlong
  if (Code >= 0xD800 && Code <= 0xDFFF) return 0;                            // surrogate
  if (Code > 0x10FFFF) return 0;
  return Len;
}

size_t TPlatText::Utf16Length(std::string_view S) {
  size_t Units = 0;
  for (size_t I = 0; I < S.size();) {
    size_t Len = Utf8SequenceLength(S, I);
    // A four-byte sequence lies beyond U+FFFF and takes a surrogate pair. A length of 0 still
    // steps one byte on, which keeps the loop moving.
    Units += Len == 4 ? 2 : 1;
    I += Len ? Len : 1;
  }
  return Units;
}

std::string TPlatText::Quote(std::string_view S) {
  std::string Out;
  Out.reserve(S.size() + 2);
  Out += '"';
  for (size_t I = 0; I < S.size();) {
    unsigned char C = static_cast<unsigned char>(S[I]);
    size_t Len = Utf8SequenceLength(S, I);
    if (Len > 1) {
      Out.append(S.substr(I, Len));
      I += Len;
      continue;
    }
    ++I;
    switch (C) {
      case '\\':
        Out += "\\\\";
        break;
      case '"':
        Out += "\\\"";
        break;
      case '\n':
        Out += "\\n";
        break;
      case '\r':
        Out += "\\r";
        break;
      case '\t':
        Out += "\\t";
        break;
      default:
        // Length 0 marks a byte outside well-formed UTF-8: 0xFF is written as \xFF. Fixed
        // two-digit escapes let Unquote know where the escape ends.
        if (Len == 0 || IsControl(C)) {
          Out += "\\x";
          Out += CHex[C >> 4];
          Out += CHex[C & 15];
        } else {
          Out += char(C);
        }
    }
  }
  Out += '"';
  return Out;
}

// Pos moves on success alone, so after a failure the caller still knows where the text began.
bool TPlatText::Unquote(std::string_view S, size_t& Pos, std::string& Out) {
  Out.clear();
  if (Pos >= S.size() || S[Pos] != '"') return false;
  for (size_t I = Pos + 1; I < S.size(); ++I) {
    char C = S[I];
    if (C == '"') {
      Pos = I + 1;
      return true;
    }
    if (C != '\\') {
      Out += C;
      continue;
    }
    if (++I >= S.size()) return false;
    switch (S[I]) {
      case '\\':
        Out += '\\';
        break;
      case '"':
        Out += '"';
        break;
      case 'n':
        Out += '\n';
        break;
      case 'r':
        Out += '\r';
        break;
      case 't':
        Out += '\t';
        break;
      case 'x': {
        if (I + 2 >= S.size()) return false;
        int Hi = HexDigit(S[I + 1]), Lo = HexDigit(S[I + 2]);
        if (Hi < 0 || Lo < 0) return false;
        Out += char(Hi * 16 + Lo);
        I += 2;
        break;
      }
      default:
        return false;
    }
  }
  return false;  // no closing quote
}

std::string TPlatText::PercentEncode(std::string_view S, std::string_view Extra) {
  std::string Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size();) {
    size_t Len = Utf8SequenceLength(S, I);
    unsigned char C = static_cast<unsigned char>(S[I]);
    // A multi-byte sequence is copied whole before Extra is looked at, so Extra can name
    // single-byte characters only.
    if (Len > 1) {
      Out.append(S.substr(I, Len));
      I += Len;
      continue;
    }
    ++I;
    if (Len == 0 || IsControl(C) || C == '%' || Extra.find(char(C)) != std::string_view::npos) {
      Out += '%';
      Out += CHex[C >> 4];
      Out += CHex[C & 15];
    } else {
      Out += char(C);
    }
  }
  return Out;
}

bool TPlatText::PercentDecode(std::string_view S, std::string& Out) {
  Out.clear();
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] != '%') {
      Out += S[I];
      continue;
    }
    if (I + 2 >= S.size()) return false;
    int Hi = HexDigit(S[I + 1]), Lo = HexDigit(S[I + 2]);
    if (Hi < 0 || Lo < 0) return false;
    Out += char(Hi * 16 + Lo);
    I += 2;
  }
  return true;
}

bool TPlatText::ParseDecimal(std::string_view S, uint64_t& Out) {
  // Length alone decides here, so leading zeros count towards the 19 digits.
  if (S.empty() || S.size() > 19) return false;  // 19 digits always fit
  uint64_t N = 0;
  for (char C : S) {
    if (C < '0' || C > '9') return false;
    N = N * 10 + uint64_t(C - '0');
  }
  // Set after the last digit has passed, so a refused text leaves Out as it was.
  Out = N;
  return true;
}

bool TPlatText::ParseHex(std::string_view S, std::vector<uint8_t>& Out) {
  Out.clear();
  // An empty text passes and gives an empty list.
  if (S.size() % 2) return false;
  Out.reserve(S.size() / 2);
  for (size_t I = 0; I < S.size(); I += 2) {
    int Hi = HexDigit(S[I]), Lo = HexDigit(S[I + 1]);
    if (Hi < 0 || Lo < 0) return false;
    Out.push_back(uint8_t(Hi * 16 + Lo));
  }
  return true;
}
