#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Free functions that many layers share: paths and files, processes, hexadecimal dumps, texts
// for the user, HTML escaping, the e-mail address check, text shortening and the stored XML
// form. They keep no state and are safe from any thread, apart from the two registration
// calls at the end (made once at start-up).

// ---- paths and files ----

// The folder of the running executable, without a trailing separator.
std::string ApplicationPath();
// The root of a path, with a trailing separator: "\\server\share\" for a network path,
// "C:\" for a drive path, and for a path of this platform the mount point of the file system
// that holds it (its nearest existing folder), such as "/" or "/home/". Blanks around the
// path are ignored; an empty path gives an empty text.
std::string GetDrive(const std::string& Path);
// Free bytes available to this user on the file system of the path; 2,147,483,647 when the
// system cannot tell, so that a minimum-space check never stops for want of an answer.
int64_t GetDiskFreeSpace(const std::string& Path);
// The file's size; 0 when it is missing or no regular file.
int64_t GetFileSize(const std::string& FileName);
// Every one of / \ : * ? " < > | replaced by Replacement.
std::string ReplaceFilenameInvalidChars(const std::string& Name, char Replacement);
std::u16string ReplaceFilenameInvalidChars(const std::u16string& Name, char16_t Replacement);
// Deletes the files directly in the folder (subfolders are not entered; a link is removed,
// never followed) and then the folder. True when the folder is gone or never existed; false
// when a file could not be deleted (the folder then stays) or the folder still holds folders.
bool DeleteFolderAndContents(const std::string& Folder);
// A path for a temporary file of the given name in the program's private temporary folder
// (TPlatFolders::PrivateTempFolder, mode 0700). The folder part of the name is dropped; a
// missing name gives "Attach.tmp". Unless Overwrite, a taken name gets "_1", "_2", ... before
// its extension ("report" then "report_1.tmp"). The file is created empty, exclusively and
// without following links (mode 0600), so the name is this caller's alone; with Overwrite an
// existing regular file of ours of that name is returned as it is. Raises ELumException when
// no file can be made.
std::string GetSpecificTempFileName(const std::string& FileName, bool Overwrite);

// ---- processes ----

// The current process id in upper-case hexadecimal without leading zeros.
std::string MyProcessIdAsString();
// The id of another running process whose executable name is ExeName (case ignored), or 0.
uint32_t GetProcessId(const std::string& ExeName);
// The executable file name (no folder) of the process, or an empty text.
std::string GetProcessExeName(uint32_t ProcessId);

// ---- text, numbers and bytes ----

// Two upper-case hex digits a byte and two blanks after every fourth byte; with Wrap above 0
// a CR LF follows such a group once the line has reached Wrap columns.
std::string BufferToHex(const void* Buffer, size_t Length, int Wrap);
std::string BufferToHexUnformatted(const void* Buffer, size_t Length);
// Two upper-case hex digits a byte.
std::u16string BinToString(const void* Buffer, size_t Size);
// Fills Count / 2 bytes of Buffer from the hex pairs of Text: an invalid pair, or one beyond
// the text, gives 0. StringToBin(BinToString(B), Buffer, length) gives B back.
void StringToBin(std::u16string_view Text, void* Buffer, size_t Count);
// 65,535 wraps to 1, never to 0.
void IncrementWordWithWrap(uint16_t& Value);
std::string FormatBooleanAsYesNo(bool Value);
// The format applied to the integer as a floating-point number ("%.0n": thousands separators).
std::string FormatIntegerAsFloat(std::string_view Fmt, int32_t Value);
// "999 KB" below 1,022,977 bytes (so "1,000 KB" never shows), else "1.0 MB" and up.
std::string FormatIntegerAsKbMb(int64_t Size);
// As FormatIntegerAsKbMb, with sizes below 1,024 in bytes ("512 B").
std::string FormatIntegerAsKbMbB(int64_t Size);
// A duration in days as "N second(s)" or "M minute(s), N second(s)"; the sign is dropped.
std::string FormatDateTimeDelta(double Days);
// "&", "<", ">", the double quote escaped; CR becomes "<BR>", LF is removed.
std::string EscapeHTML(std::string_view Text);
// The text of a shell-execution result code; empty above 32 (success).
std::string GetShellExecuteError(int Code);
// Whether the address has the form local-part@domain with a domain of two or more parts.
bool IsEmailAddressWellFormed(std::string_view Address);
// The stored form of the program's XML documents: the XML writer's plain 21-character
// declaration replaced by the UTF-8 declaration, the text in UTF-8; and back.
std::string Utf8EncodeRapwareXml(std::u16string_view XmlText);
std::u16string Utf8DecodeRapwareXml(std::string_view XmlText);

// The current UTC time as a date-time value (days since 1899-12-30).
double UTCNow();
// Tests replace the clock behind UTCNow; nullptr restores the system clock.
using TLumUTCNowFunc = double (*)();
void SetUTCNowFunc(TLumUTCNowFunc Func);

// ---- user interface ----

// What text shortening asks of the surface the text is drawn on. The user interface gives its
// widgets' font metrics; engine code without a display passes nullptr and gets
// TLumCharCountCanvas (every UTF-16 unit one "pixel" wide, so widths are character counts).
class TLumTextCanvas {
 public:
  virtual ~TLumTextCanvas() = default;
  virtual int TextWidth(std::u16string_view Text) const = 0;
};

class TLumCharCountCanvas : public TLumTextCanvas {
 public:
  int TextWidth(std::u16string_view Text) const override { return static_cast<int>(Text.size()); }
};

// The text cut to fit MaxWidth on the canvas and ended with "...", keeping at least MinChars
// characters when the dots allow it; the text itself when it fits. A character made of two
// UTF-16 units is never split.
std::string GetDisplayString(const TLumTextCanvas* Canvas, const std::string& Text, int MinChars,
                             int MaxWidth);
std::u16string GetDisplayStringW(const TLumTextCanvas* Canvas, const std::u16string& Text,
                                 int MinChars, int MaxWidth);

// Scales a dialog size designed for a font whose "0" is 13 pixels high to the main form's
// font. The user interface registers the height of "0" in that font; with none registered
// (engine code, tests) sizes stay as designed.
int ScaleDimension(int Pixels);
using TLumZeroHeightFunc = int (*)();
void SetMainFormZeroHeightFunc(TLumZeroHeightFunc Func);
