#pragma once
#include <string>
#include <string_view>
#include <vector>

// The small text operations that every layer needs, in one place. Texts are UTF-8 (or 8-bit)
// and these functions look at bytes: case is ASCII case only, so the bytes of a multi-byte
// character are never changed or split, and the results do not depend on the user's locale
// (which is what stored names, keys, schemes and file extensions need). LumSameTextNoCase is
// the one Unicode comparison here, and the two name functions at the end read characters;
// orderings that follow the user's language use the Unicode functions (LumUnicode). No state;
// safe from any thread.

// ASCII letters in lower / upper case; every other byte kept.
std::string LumLowerAscii(std::string_view S);
std::string LumUpperAscii(std::string_view S);

// Blanks and control characters (bytes up to 0x20) off both ends, the start or the end.
std::string LumTrim(std::string_view S);
std::string LumTrimLeft(std::string_view S);
std::string LumTrimRight(std::string_view S);
std::u16string LumTrim(std::u16string_view S);

// Equal with ASCII case ignored.
bool LumSameTextAscii(std::string_view A, std::string_view B);
bool LumSameTextAscii(std::u16string_view A, std::u16string_view B);
// <0, 0 or >0 as A sorts before, with or after B, ASCII case ignored (byte order otherwise).
int LumCompareTextAscii(std::string_view A, std::string_view B);
// Whether S begins with Prefix, ASCII case ignored.
bool LumStartsWithNoCase(std::string_view S, std::string_view Prefix);

// Equal under Unicode's case folding (so "STRASSE" and "straße" are equal), for names a user
// types; the same for every locale. UTF-8 that is not well-formed compares as it converts.
bool LumSameTextNoCase(std::string_view A, std::string_view B);

// The lines of a text, cut at CR LF, CR or LF. A text without a line break is one line; a
// final line break is followed by an empty last line; an empty text is one empty line. With
// AsStringList the text is read as a string list reads its text: a final line break only ends
// the last line, and an empty text has no lines.
std::vector<std::string> LumSplitLines(std::string_view Text, bool AsStringList = false);
// The words of a text between the bytes in Delimiters. Without KeepEmpty, runs of delimiters
// separate two words and make no empty words, at the ends neither; with KeepEmpty every
// delimiter ends a word, so n delimiters always give n + 1 words.
std::vector<std::string> LumSplitWords(std::string_view Text, std::string_view Delimiters,
                                       bool KeepEmpty = false);
std::vector<std::u16string> LumSplitWords(std::u16string_view Text,
                                          std::u16string_view Delimiters);

// The text with every control byte (below 0x20, and 0x7F) written as "\x" and two upper-case
// hex digits ("\x00", "\x1B"), so that a NUL no longer ends it and an escape sequence cannot
// steer a terminal. With KeepLayout, TAB, LF and CR stay as they are (a message box or a log
// needs its line breaks).
std::string LumEscapeControlBytes(std::string_view Text, bool KeepLayout = true);
// Whether the text holds a control byte (below 0x20, or 0x7F).
bool LumHasControlByte(std::string_view Text);

// A name from outside the program (an attachment's file name as its sender wrote it) made
// harmless to show and to name a file by: every control character (C0, DEL, C1), line or
// paragraph separator, invisible format character (general category Cf: the bidi embeddings,
// overrides, isolates and marks, zero-width characters, the soft hyphen) and other default
// ignorable character (fillers, variation selectors) becomes U+FFFD, and so does every
// ill-formed piece of UTF-8. A right-to-left override turns
// "A01-rtl\u202Egpj.desktop" into what reads as "A01-rtlpotksed.jpg"; the visible marker
// shows that something stood there. Other text passes unchanged; the result is unchanged by a
// second pass.
std::string LumHarmlessName(std::string_view Name);
// The extension by which a desktop takes a file name's type, case-folded ("X.DESKTOP" gives
// "desktop"): the text after the last dot once every character LumHarmlessName replaces (and
// U+FFFD itself) is removed and blanks and dots at the end are dropped, so that neither a
// hidden character nor a trailing dot or blank disguises the type. Empty when the name has no
// dot after its last / or \.
std::string LumFileNameExtension(std::string_view Name);
