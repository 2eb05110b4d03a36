#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Lum/LumSet.h"

// Small program-wide functions: the key-less scrambling of catalog texts, names by a
// name-format string, product names in message texts, address display strings, the start-up
// and shut-down traces, and the shell and user-interface helpers. None keeps state between
// calls; the user-interface helpers reach the display through hooks the program registers.

// ---- scrambling of catalog texts (the same call scrambles and unscrambles) ----

// Every byte replaced by its complement (255 - b).
std::string aEnDeCrypt(const std::string& Value);
// Every UTF-16 code unit replaced by its complement (65535 - u).
std::u16string wEnDeCrypt(const std::u16string& Value);

// ---- names and product texts ----

// A name by a name-format string: its first character is the strategy ('*' nothing, 'F' the
// fixed "F0 1 2 3 4" over prefix, first, middle, last, suffix; '+' the template over first,
// middle, last, organisation; '-' as '+' without the organisation when first name, last name
// and organisation are all set). Raises ELumError "Invalid name format string "<format>"." for
// an empty format or another strategy.
std::u16string FormatName(const std::string& sNameFormat, const std::u16string& swFirstName,
                          const std::u16string& swMiddleName, const std::u16string& swLastName,
                          const std::u16string& swNamePrefix, const std::u16string& swNameSuffix,
                          const std::u16string& swOrganizationName);
// The elements picked by the digits of sFormat (after its strategy character), joined by the
// runs of other characters between them; a separator stands only between non-empty elements
// (and after the last one, when that is non-empty). A digit past the elements picks nothing.
std::u16string FormatStringsW(const std::string& sFormat,
                              const std::vector<std::u16string>& aswElement);
// s formatted with %0:s the product abbreviation, %1:s the product name, %2:s and %3:s
// "KEP Vazo"; s unchanged when it does not format.
std::string FormatProductName(const std::string& s);
// sInputString and "; " (when it is not empty), then "name [address]" for display when name
// and address differ ignoring case, else the address. sAddressDomain is not used.
std::string BuildOutlookAddressString(const std::string& sInputString,
                                      const std::string& sAddressName,
                                      const std::string& sAddressDomain,
                                      const std::string& sAddress, bool bFormatForDisplay);

// ---- traces ----

// One line (local date and time, two blanks, the text) in the Logs folder's "Startup.log" /
// "Shutdown.log"; with full logging also in the full debug log. The first trace of each file
// in a run (a process) deletes the file first, and so does every trace with bDeleteLog: the
// files hold the last run only. Never raise.
void TraceStartup(const std::string& sText, bool bDeleteLog = false);
void TraceShutdown(const std::string& sText, bool bDeleteLog = false);
// The next trace of each file starts it afresh, as at the start of a process (for tests that
// play several runs in one process).
void TraceBeginNewRun();

// ---- shell and user interface ----

// Whether help topics can be shown inside the program from its own help file, rather than
// on the maker's web site. The original platform asked whether the system still had the
// viewer of the program's help format; here the viewer is the program's own help window,
// which the user interface registers with TLumUrl (a ShowHelp service). True once it is
// registered; false in command mode, in engine tests and before the window layer starts, and
// then callers send the user to the online help. It says nothing about whether a particular
// topic exists.
bool IsInternalHelp();
// Whether the process runs under a debugger (it is being traced).
bool IsDebuggerPresent();

// False when the URL's host is an IP address written in any notation a browser or the
// resolver accepts (see TLumUrl::IpLiteralOfHost), and when the URL holds a control byte once
// blanks and control bytes are taken off its ends (as a browser does before it reads it);
// true for host names and URLs without a host. The viewers load remote images only from URLs
// that pass, and ask before following a link that fails.
bool IsSafeURL(const std::string& url);
// The IP address the URL's host denotes, normalised (dotted decimal; IPv6 in its short form);
// empty when the host is a name or there is none.
std::string ExtractIP(const std::string& ToExtract);

// The program takes over the clipboard's data after the reading pane copied a selection. The
// user interface registers the function that does it (it decides, from bAlways and the mail
// client's version, whether it is needed); without one nothing happens. Never raises.
void ResetClipBoard(bool bAlways);
void SetClipboardReowner(std::function<void(bool bAlways)> Reowner);

// Every \ / | : * " ? < > replaced by "_".
std::string FileNameFix(const std::string& cFile);

// The switches of the folder picker, by bit.
enum TSelectDirExtOpt : uint8_t {
  sdNewFolder = 0,    // a new-folder button
  sdShowEdit = 1,     // an edit box
  sdShowShares = 2,   // network shares
  sdNewUI = 3,        // the new dialog style
  sdShowFiles = 4,    // files, too
  sdValidateDir = 5,  // validate a typed path
};
using TSelectDirExtOpts = TLumSet<TSelectDirExtOpt, 6>;
using TZuDirectoryPicker = std::function<bool(const std::string& Caption, const std::string& Root,
                                              std::string& Directory, TSelectDirExtOpts Options)>;
// Shows the folder picker; true with Directory set to the chosen folder, false when the user
// cancelled. A Directory that does not exist is emptied first. The user interface registers
// the picker; without one the answer is false (as if cancelled).
bool DirectorySelect(const std::string& Caption, const std::string& Root, std::string& Directory,
                     TSelectDirExtOpts Options);
void SetDirectoryPicker(TZuDirectoryPicker Picker);

// The side of a square button glyph for the pane font size: the glyph width scaled by
// PaneFontSize / 8 (rounded), at most 32 pixels, or 64 when bDouble. The user interface scales
// the image to it.
int ButtonGlyphSize(int GlyphWidth, int PaneFontSize, bool bDouble);

// ---- diagnostics texts ----

// Builds a diagnostics text of "name: value" lines (CR LF after each); users read FString when
// done.
class TZuDiagnostics {
 public:
  void WriteString(const std::string& Name, const std::string& Value);
  void WriteWideString(const std::string& Name, const std::u16string& Value);
  void WriteInteger(const std::string& Name, int32_t Value);
  // Upper-case hex digits without leading zeros.
  void WriteHexInteger(const std::string& Name, int32_t Value);
  // The bytes in hex, unwrapped.
  void WriteHexString(const std::string& Name, const std::string& Bytes);
  // The bytes read as 32-bit little-endian integers (a remainder ignored), "1,2,3".
  void WriteIntegerArray(const std::string& Name, const std::string& Bytes);
  void WriteText(const std::string& Text);
  // CR LF, 70 "=", CR LF, the title, CR LF, 70 "=", CR LF.
  void WriteHeader(const std::string& Title);

  std::string FString;
};
