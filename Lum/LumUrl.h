#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The browser choice of Navigate.
enum TeLumBrowserWindow : uint8_t {
  lumNewBrowserIfShiftDown = 0,  // a new window only while the Shift key is down
  lumExistingBrowser = 1,
  lumNewBrowser = 2,
};

// What navigation needs from the desktop and from the user interface. The defaults reach the
// desktop (TPlatProcess); the user-interface members are empty until the program registers
// its help viewer, file form and data-link handler, and tests put fakes in their place.
struct TLumUrlServices {
  // Hands a URL (or a folder to explore) to the desktop's opener, as one argument, never
  // through a shell. False with Error set (naming the target and why) when no opener could
  // be started or the opener reported that nothing could open the target.
  std::function<bool(const std::string& Target, std::string* Error)> OpenWithDesktop;
  // Starts a program by its argument vector; the pid, or -1 with Error set.
  std::function<int(const std::vector<std::string>& Argv, std::string* Error)> StartProgram;
  // The command that opens Target with the default application of FileName's type
  // (GetAssociatedCommand of LumRegAssoc by default).
  std::function<std::vector<std::string>(const std::string& FileName, const std::string& Target)>
      AssociatedCommand;
  // Whether the Shift key is down now; empty: never.
  std::function<bool()> IsShiftDown;
  // Shows the hourglass while a navigation runs (true), and the normal cursor again (false).
  std::function<void(bool Busy)> SetBusyCursor;
  // The program's help viewer: shows the topic with this context number and returns at once.
  std::function<void(int HelpContext)> ShowHelp;
  // The program's handler of its own data links ("vnd.morva.data:type/version/id").
  std::function<void(const std::string& Url)> OpenDataLink;
  // The "Opening File" form: offers a local file (one that passed the safety check) to the
  // user; false when the user cancelled.
  std::function<bool(const std::string& FileName)> OpenFile;
};

// The one entry point through which the user interface opens a link, and the identifiers of
// the program's data links. Runs on the main thread.
class TLumUrl {
 public:
  // Opens the link. The program's own schemes go to the program's own handlers; "file" links
  // go through the attachment safety check to the file form (a folder, after the user agreed
  // to a question, to the desktop's file manager); http, https and mailto go to the desktop;
  // every other scheme is refused. Every failure raises ELumMessage.
  static void Navigate(const std::u16string& Url, TeLumBrowserWindow Choice);
  // The text before the first ":" (leading colons skipped) in lower case; a URL without a
  // colon is its own scheme.
  static std::string GetScheme(const std::string& Url);
  // Shows the help topic of "vnd.morva.help:<file>?<context>". A link of another form, or
  // whose context is not a number, shows nothing and is written to the error log: a help
  // command that opens nothing must leave a trace.
  static void ExecuteMorvaHelp(const std::string& Url);
  // The program's help link of a topic: "vnd.morva.help:Kep.hlp?<context>" (the help file
  // part is the application's help file; the viewer does not use it).
  static std::string MorvaHelpUrl(int HelpContext);
  // Opens the topic through its help link, as every help command of the program does.
  static void ShowHelpTopic(int HelpContext);
  // "vnd.morva.data:<type>/<version>/<identifier>".
  static std::string VndMorvaData_BuildUri(const std::string& Type, const std::string& Version,
                                           const std::string& Identifier);
  // A new random GUID as 36 upper-case characters without braces.
  static std::string VndMorvaData_CreateId();

  // A copy of the services in use, taken under their lock (another thread may replace them
  // at any time); SetServices replaces them (a member left empty keeps its default for the
  // desktop members, or stays unavailable for the user-interface members).
  static TLumUrlServices Services();
  static void SetServices(const TLumUrlServices& Services);
  // Back to the desktop defaults, with no user-interface handlers.
  static void ResetServices();
  // True when a help viewer has been registered.
  static bool HasHelpViewer();

  // The attachment safety check of local files: a file is unsafe when it is not a plain file
  // or folder, when any of its execute bits is set, or when the name it is given or the name
  // of the file a link points at is unsafe (IsUnsafeFileName).
  // Why (when given) receives the reason. A missing file is not unsafe (there is nothing to
  // run).
  static bool IsUnsafeFile(const std::string& FileName, std::string* Why = nullptr);
  // The same check of a name alone, for a file that is still to be written (an attachment):
  // unsafe when the name's real extension (LumFileNameExtension: hidden characters removed,
  // blanks and dots at the end dropped, any case) is an alert extension or a program or script
  // extension of this platform. Why (when given) receives the reason.
  static bool IsUnsafeFileName(const std::string& FileName, std::string* Why = nullptr);
  // Replaces the alert extensions (lower case, without dots; the configuration's list).
  static void SetAlertExtensions(const std::vector<std::string>& Extensions);
  static std::vector<std::string> DefaultAlertExtensions();

  // The host of a URL as a browser reads it: the authority after any user information, without
  // port, percent escapes decoded, mapped to lower-case ASCII by IDNA (so full-width digits
  // and ideographic full stops become ASCII); IPv6 literals keep their brackets. A text without
  // a scheme is read as starting with its host. Empty when the URL has no host (mailto:, cid:).
  static std::string ExtractHost(const std::string& Url);
  // The address a host denotes when it is an IP literal in any notation the resolver and the
  // browsers accept (dotted decimal, octal with leading zeros, hexadecimal, one to four parts,
  // a trailing dot, IPv6 in brackets), normalised to its usual text form (IPv6 without
  // brackets). A host that ends in a number but is no valid address is returned unchanged (a
  // browser would refuse it or read it as an address, never as a name). Empty for a name.
  static std::string IpLiteralOfHost(const std::string& Host);
};
