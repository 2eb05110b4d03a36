#pragma once
#include <string>
#include <string_view>

// Conversions between the program's two text forms: UTF-8 (8-bit text, this platform's ANSI
// code page) and UTF-16 (stored and wide text). Invalid sequences become U+FFFD; neither
// function throws on bad input.
std::u16string Utf8ToUtf16(std::string_view S);
std::string Utf16ToUtf8(std::u16string_view S);
