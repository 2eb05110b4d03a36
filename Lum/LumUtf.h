#pragma once
#include <string>
#include <string_view>

// Conversions between the program's two text forms: UTF-8 (8-bit text, this platform's ANSI
// code page) and UTF-16 (stored and wide text). Invalid sequences become U+FFFD; neither
// function throws on bad input.
std::u16string Utf8ToUtf16(std::string_view S);
std::string Utf16ToUtf8(std::u16string_view S);

// Text that an XML 1.0 document can hold, in UTF-8. Every byte that does not start a whole,
// shortest-form sequence of a Unicode scalar value becomes one U+FFFD (so F5..FF, overlong
// forms, cut sequences and surrogates written as UTF-8 never reach a file), and so do the
// characters XML 1.0 forbids even as references: controls other than TAB, LF and CR, U+FFFE
// and U+FFFF. Valid text passes unchanged.
std::string XmlSafeUtf8(std::string_view S);
