#include "ZuD/ZuDCorrespImport.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include "Lum/LumUtf.h"

namespace {

bool IsBlankOrControl(unsigned char C) { return C <= ' ' || C == 0x7F; }

// Strictly: ICU's decoder refuses overlong forms, encoded surrogates, code points past
// U+10FFFF and cut sequences, none of which may reach a correspondent's name.
bool IsValidUtf8(std::string_view S) {
  const auto* P = reinterpret_cast<const uint8_t*>(S.data());
  const auto N = static_cast<int32_t>(S.size());
  for (int32_t I = 0; I < N;) {
    UChar32 C;
    U8_NEXT(P, I, N, C);
    if (C < 0) return false;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view S) {
  UErrorCode Status = U_ZERO_ERROR;
  std::string Out(S.size() * 3 + 1, '\0');
  const int32_t N = ucnv_convert("UTF-8", "windows-1252", Out.data(), static_cast<int32_t>(Out.size()), S.data(),
                                 static_cast<int32_t>(S.size()), &Status);
  if (U_FAILURE(Status)) {
    // Latin-1 never fails.
    std::string L;
    for (unsigned char C : S) {
      if (C < 0x80) {
        L += static_cast<char>(C);
      } else {
        L += static_cast<char>(0xC0 | (C >> 6));
        L += static_cast<char>(0x80 | (C & 0x3F));
      }
    }
    return L;
  }
  Out.resize(static_cast<size_t>(N));
  return Out;
}

std::string Utf16ToUtf8Bytes(std::string_view Bytes, bool bBigEndian) {
  std::u16string U;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    const auto A = static_cast<unsigned char>(Bytes[I]), B = static_cast<unsigned char>(Bytes[I + 1]);
    U += static_cast<char16_t>(bBigEndian ? (A << 8 | B) : (B << 8 | A));
  }
  return Utf16ToUtf8(U);
}

}  // namespace

std::vector<std::string> ZuDSplitImportLine(std::string_view Line) {
  std::vector<std::string> Fields;
  size_t I = 0;
  const size_t N = Line.size();
  auto SkipBlanks = [&] {
    while (I < N && IsBlankOrControl(static_cast<unsigned char>(Line[I]))) ++I;
  };
  SkipBlanks();
  if (I == N) return Fields;
  while (true) {
    std::string Field;
    if (Line[I] == '"') {
      ++I;
      while (I < N) {
        if (Line[I] == '"') {
          if (I + 1 < N && Line[I + 1] == '"') {
            Field += '"';
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        Field += Line[I++];
      }
    } else {
      while (I < N && Line[I] != ',' && !IsBlankOrControl(static_cast<unsigned char>(Line[I]))) Field += Line[I++];
    }
    Fields.push_back(std::move(Field));
    SkipBlanks();
    if (I == N) break;
    if (Line[I] == ',') {
      ++I;
      SkipBlanks();
      if (I == N) {
        Fields.emplace_back();  // a comma at the very end: one more, empty field
        break;
      }
    }
  }
  return Fields;
}

std::vector<std::string> ZuDImportFileLines(const std::string& Bytes) {
  std::string_view B = Bytes;
  bool bWide = false;
  std::string Text;
  if (B.substr(0, 3) == "\xEF\xBB\xBF") {
    B.remove_prefix(3);
  } else if (B.substr(0, 2) == "\xFF\xFE" || B.substr(0, 2) == "\xFE\xFF") {
    // ICU writes every unpaired surrogate as U+FFFD: the text is valid UTF-8.
    Text = Utf16ToUtf8Bytes(B.substr(2), B[0] == '\xFE');
    B = Text;
    bWide = true;
  }
  // Line by line: a file put together from several sources may hold one line in another
  // encoding, and that line alone is read as Windows-1252 (a byte-order mark that says UTF-8
  // does not make its bytes valid). Line breaks are the same bytes in both.
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (size_t I = 0; I <= B.size(); ++I) {
    if (I == B.size() || B[I] == '\n' || B[I] == '\r') {
      if (I == B.size() && Start == I) break;  // no line after a final line break
      const std::string_view Line = B.substr(Start, I - Start);
      Lines.push_back(bWide || IsValidUtf8(Line) ? std::string(Line) : Windows1252ToUtf8(Line));
      if (I < B.size() && B[I] == '\r' && I + 1 < B.size() && B[I + 1] == '\n') ++I;
      Start = I + 1;
    }
  }
  return Lines;
}

TrZuDImportResult ZuDImportCorrespondents(const std::vector<std::string>& Lines,
                                          const std::function<void(const TrZuDImportRow&)>& Import) {
  TrZuDImportResult Result;
  for (size_t L = 0; L < Lines.size(); ++L) {
    const std::vector<std::string> F = ZuDSplitImportLine(Lines[L]);
    const std::string Where = "Line " + std::to_string(L + 1) + ": ";
    if (F.empty()) {
      Result.Skipped.push_back(Where + "blank, left out");
      continue;
    }
    if (F.size() < 5) {
      Result.Skipped.push_back(Where + std::to_string(F.size()) + " fields instead of 5, left out");
      continue;
    }
    Import(TrZuDImportRow{F[0], F[1], F[2], F[3], F[4]});
    ++Result.Imported;
  }
  return Result;
}
