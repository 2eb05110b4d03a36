#include "Lum/LumUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumRegAssoc.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"
#include "Platform/PlatProcess.h"

namespace {

const char* const CVndMorvaHelp = "vnd.morva.help";
const char* const CVndMorvaData = "vnd.morva.data";
// The application's help file, named in the program's help links.
const char* const CHelpFile = "Kep.hlp";

// The configuration's built-in list of unsafe attachment extensions.
const char* const CDefaultAlertExtensions[] = {
    "ade", "adp", "app", "bas", "bat", "chm", "cmd", "com", "cpl", "crt", "csh", "exe", "fxp",
    "hlp", "hta", "inf", "ins", "isp", "js",  "jse", "ksh", "lnk", "mda", "mdb", "mde", "mdt",
    "mdw", "mdz", "msc", "msi", "msp", "mst", "ops", "pcd", "pif", "prf", "prg", "reg", "scf",
    "scr", "sct", "shb", "shs", "url", "vb",  "vbe", "vbs", "wsc", "wsf", "wsh", "xsl"};

// Programs, scripts and installers of this platform, which the desktop's opener might run or
// install rather than show. They are refused whatever the configuration lists.
const char* const CPlatformRunnableExtensions[] = {
    "sh",  "bash",    "zsh",      "fish",    "dash",        "command",     "run",  "bin",
    "out", "desktop", "appimage", "flatpak", "flatpakref",  "flatpakrepo", "snap", "deb",
    "rpm", "jar",     "jnlp",     "py",      "pyc",         "pyo",         "pyw",  "pyz",
    "pl",  "pm",      "rb",       "php",     "lua",         "tcl",         "awk",  "so",
    "ko",  "elf",     "ps1",      "psm1",    "applescript", "scpt",        "csh",  "ksh",
    "exe", "msi",     "bat",      "cmd",     "com",         "vbs",         "js",   "jse",
    "wsf", "lnk",     "reg",      "scr",     "pif"};

std::mutex GServicesLock;
TLumUrlServices GServices;
bool GServicesReady = false;
std::vector<std::string> GAlertExtensions;
bool GAlertExtensionsSet = false;

TLumUrlServices DesktopDefaults() {
  TLumUrlServices S;
  S.OpenWithDesktop = [](const std::string& Target, std::string* Error) {
    return TPlatProcess::OpenWithDesktop(Target, Error);
  };
  S.StartProgram = [](const std::vector<std::string>& Argv, std::string* Error) {
    return TPlatProcess::Start(Argv, Error);
  };
  S.AssociatedCommand = [](const std::string& FileName, const std::string& Target) {
    return GetAssociatedCommand(FileName, Target);
  };
  return S;
}

TLumUrlServices& ServicesLocked() {
  if (!GServicesReady) {
    GServices = DesktopDefaults();
    GServicesReady = true;
  }
  return GServices;
}

TLumUrlServices CurrentServices() {
  std::lock_guard<std::mutex> Guard(GServicesLock);
  return ServicesLocked();
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string PercentDecode(const std::string& S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '%' && I + 2 < S.size() && HexValue(S[I + 1]) >= 0 && HexValue(S[I + 2]) >= 0) {
      Out += char(HexValue(S[I + 1]) * 16 + HexValue(S[I + 2]));
      I += 2;
    } else {
      Out += S[I];
    }
  }
  return Out;
}

bool IsSchemeText(const std::string& S) {
  if (S.empty() || !std::isalpha(static_cast<unsigned char>(S[0]))) return false;
  return std::all_of(S.begin(), S.end(), [](char C) {
    return std::isalnum(static_cast<unsigned char>(C)) || C == '+' || C == '-' || C == '.';
  });
}

bool IsSpecialScheme(const std::string& Scheme) {
  return Scheme == "http" || Scheme == "https" || Scheme == "ftp" || Scheme == "ws" ||
         Scheme == "wss" || Scheme == "file";
}

// Maps a host to lower-case ASCII as browsers do (UTS #46, non-transitional). The host is
// kept lower-cased as it stands when the mapping fails.
std::string IdnaToAscii(const std::string& Host) {
  bool Ascii = std::all_of(Host.begin(), Host.end(),
                           [](char C) { return static_cast<unsigned char>(C) < 0x80; });
  if (Ascii) return LumLowerAscii(Host);
  UErrorCode Status = U_ZERO_ERROR;
  UIDNA* Idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &Status);
  if (U_FAILURE(Status)) return LumLowerAscii(Host);
  std::string Out(Host.size() * 4 + 64, '\0');
  UIDNAInfo Info = UIDNA_INFO_INITIALIZER;
  int32_t Len = uidna_nameToASCII_UTF8(Idna, Host.data(), int32_t(Host.size()), Out.data(),
                                       int32_t(Out.size()), &Info, &Status);
  uidna_close(Idna);
  if (U_FAILURE(Status)) return LumLowerAscii(Host);
  Out.resize(size_t(Len));
  return Out;
}

// A label the URL standard reads as a number: decimal digits, or "0x" and hex digits.
bool IsNumericLabel(const std::string& L) {
  if (L.empty()) return false;
  if (L.size() >= 2 && L[0] == '0' && (L[1] == 'x' || L[1] == 'X'))
    return std::all_of(L.begin() + 2, L.end(),
                       [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); });
  return std::all_of(L.begin(), L.end(),
                     [](char C) { return std::isdigit(static_cast<unsigned char>(C)); });
}

// The local path of a "file" URL: the text after "file:", an authority that must be empty or
// "localhost", percent escapes decoded. Empty when the URL names no local absolute path.
std::string FileUrlPath(const std::string& Url) {
  std::string Rest = Url.substr(std::min(Url.size(), Url.find(':') + 1));
  if (Rest.compare(0, 2, "//") == 0) {
    size_t Slash = Rest.find('/', 2);
    std::string Authority =
        Rest.substr(2, Slash == std::string::npos ? std::string::npos : Slash - 2);
    if (!Authority.empty() && LumLowerAscii(Authority) != "localhost") return {};
    Rest = Slash == std::string::npos ? std::string() : Rest.substr(Slash);
  }
  size_t End = Rest.find_first_of("?#");
  if (End != std::string::npos) Rest.resize(End);
  std::string Path = PercentDecode(Rest);
  if (Path.empty() || Path[0] != '/' || Path.find('\0') != std::string::npos) return {};
  return Path;
}

class TBusyCursor {
 public:
  explicit TBusyCursor(const std::function<void(bool)>& Set) : FSet(Set) {
    if (FSet) FSet(true);
  }
  ~TBusyCursor() {
    try {
      if (FSet) FSet(false);
    } catch (...) {
    }
  }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  std::function<void(bool)> FSet;
};

[[noreturn]] void CannotFindFile(const std::string& Path) {
  throw ELumMessage(
      Format("Cannot find file '%s'. Make sure the path or Internet address is correct.", {Path}));
}

void NavigateFile(const std::string& Url, const TLumUrlServices& S) {
  std::string Path = FileUrlPath(Url);
  if (Path.empty()) CannotFindFile(Url);
  std::error_code Ec;
  std::filesystem::file_status St = std::filesystem::status(Path, Ec);
  if (Ec || !std::filesystem::exists(St)) CannotFindFile(Path);
  std::string Why;
  if (TLumUrl::IsUnsafeFile(Path, &Why))
    throw ELumMessage(Format("The file '%s' was not opened: %s.", {Path, Why}));
  if (std::filesystem::is_directory(St)) {
    // A folder is shown in the desktop's file manager, as the original "explore" did, but only
    // when the user says so: a file a link names is offered by the "Opening File" form first,
    // and a folder must not open unasked either (no answer, as without a user, opens nothing).
    if (TLumDialogService::MessageDlg(Format("Open the folder '%s' in the file manager?", {Path}), mtConfirmation,
                                      TMsgDlgButtons{mbYes, mbNo}) != mrYes)
      return;
    std::string Error;
    if (!S.OpenWithDesktop || !S.OpenWithDesktop(Path, &Error)) CannotFindFile(Path);
    return;
  }
  if (!S.OpenFile)
    throw ELumMessage(
        Format("The file '%s' cannot be opened: no file viewer is available.", {Path}));
  S.OpenFile(Path);
}

// The character references an HTML viewer may have left in a link (&amp; &#38; &#x26;, any
// case), decoded; other text stays.
std::string DecodeCharacterReferences(const std::string& S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    size_t End = S[I] == '&' ? S.find(';', I) : std::string::npos;
    if (End == std::string::npos || End - I > 12) {
      Out += S[I];
      continue;
    }
    std::string Name = LumLowerAscii(S.substr(I + 1, End - I - 1));
    unsigned long Code = 0x110000;
    if (Name == "amp") {
      Code = '&';
    } else if (Name.size() > 1 && Name[0] == '#') {
      const bool Hex = Name[1] == 'x';
      const std::string Digits = Name.substr(Hex ? 2 : 1);
      const bool Valid = !Digits.empty() && std::all_of(Digits.begin(), Digits.end(), [&](char C) {
        return Hex ? std::isxdigit(static_cast<unsigned char>(C)) != 0
                   : std::isdigit(static_cast<unsigned char>(C)) != 0;
      });
      if (Valid) Code = std::stoul(Digits, nullptr, Hex ? 16 : 10);
    }
    if (Code < 0x80) {
      Out += static_cast<char>(Code);
      I = End;
    } else {
      Out += S[I];  // anything else cannot spell a field name
    }
  }
  return Out;
}

// Mail programs that honour an "attach" field of a mailto link attach any file the link
// names, so that a link in a message could send the user's files away. The field names are
// read as a mail program might read them after any decoding: percent escapes and character
// references are decoded again and again until nothing changes ("%2561ttach", "&amp;attach=",
// "attach%3D"), blanks and control bytes are dropped, and a name that contains "attach" in any
// case is refused. A value that decodes to such a field is refused too: a false alarm costs a
// mail link, a miss the user's files.
bool MailtoAttachesFiles(const std::string& Url) {
  std::string Text = Url;
  for (int Round = 0; Round < 16; ++Round) {
    std::string Decoded = DecodeCharacterReferences(PercentDecode(Text));
    if (Decoded == Text) break;
    Text = std::move(Decoded);
  }
  size_t Query = Text.find('?');
  if (Query == std::string::npos) return false;
  for (const std::string& Field : LumSplitWords(Text.substr(Query + 1), "&?;")) {
    std::string Name;
    for (char C : Field.substr(0, Field.find('=')))
      if (static_cast<unsigned char>(C) > 0x20 && C != 0x7F) Name += C;
    if (LumLowerAscii(Name).find("attach") != std::string::npos) return true;
  }
  return false;
}

void NavigateWeb(const std::string& Url, const std::string& Scheme, TeLumBrowserWindow Choice,
                 const TLumUrlServices& S) {
  if (Scheme == "mailto" && MailtoAttachesFiles(Url))
    throw ELumMessage(Format("The link '%s' was not opened: it asks to attach files.", {Url}));
  bool NewWindow = Choice == lumNewBrowser ||
                   (Choice == lumNewBrowserIfShiftDown && S.IsShiftDown && S.IsShiftDown());
  std::string Error;
  if (NewWindow && Scheme != "mailto" && S.AssociatedCommand && S.StartProgram) {
    // The browser itself, started with the URL as its argument, opens a new window.
    std::vector<std::string> Argv = S.AssociatedCommand("dummy.html", Url);
    if (!Argv.empty() && S.StartProgram(Argv, &Error) > 0) return;
  }
  // The opener's own error already names the URL and says why.
  if (!S.OpenWithDesktop || !S.OpenWithDesktop(Url, &Error))
    throw ELumMessage(Error.empty() ? Format("Cannot open '%s': no opener is available", {Url})
                                    : Error);
}

}  // namespace

TLumUrlServices TLumUrl::Services() { return CurrentServices(); }

void TLumUrl::SetServices(const TLumUrlServices& Services) {
  std::lock_guard<std::mutex> Guard(GServicesLock);
  TLumUrlServices Defaults = DesktopDefaults();
  GServices = Services;
  if (!GServices.OpenWithDesktop) GServices.OpenWithDesktop = Defaults.OpenWithDesktop;
  if (!GServices.StartProgram) GServices.StartProgram = Defaults.StartProgram;
  if (!GServices.AssociatedCommand) GServices.AssociatedCommand = Defaults.AssociatedCommand;
  GServicesReady = true;
}

void TLumUrl::ResetServices() {
  std::lock_guard<std::mutex> Guard(GServicesLock);
  GServices = DesktopDefaults();
  GServicesReady = true;
}

bool TLumUrl::HasHelpViewer() { return bool(CurrentServices().ShowHelp); }

std::string TLumUrl::GetScheme(const std::string& Url) {
  size_t Start = Url.find_first_not_of(':');
  if (Start == std::string::npos) return {};
  size_t Colon = Url.find(':', Start);
  return LumLowerAscii(
      Url.substr(Start, Colon == std::string::npos ? std::string::npos : Colon - Start));
}

void TLumUrl::ExecuteMorvaHelp(const std::string& Url) {
  std::vector<std::string> Parts(1);
  for (char C : Url) {
    if (C == ':' || C == '?')
      Parts.emplace_back();
    else
      Parts.back() += C;
  }
  const std::string Text = Parts.size() < 3 ? std::string() : Parts[2];
  size_t Digits = (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) ? 1 : 0;
  if (Digits == Text.size() || Text.size() - Digits > 9 ||
      !std::all_of(Text.begin() + Digits, Text.end(), [](char C) { return C >= '0' && C <= '9'; })) {
    TLumExceptionHandler::Instance().LogText(
        Format("The help link '%s' was not opened: it names no help topic (expected "
               "vnd.morva.help:<help file>?<context number>).",
               {Url}));
    return;
  }
  int Context = std::stoi(Text);
  TLumUrlServices S = CurrentServices();
  if (!S.ShowHelp)
    throw ELumMessage(
        Format("Help topic %d cannot be shown: no help viewer is available.", {Context}));
  S.ShowHelp(Context);
}

std::string TLumUrl::MorvaHelpUrl(int HelpContext) {
  return Format("%s:%s?%d", {CVndMorvaHelp, CHelpFile, HelpContext});
}

void TLumUrl::ShowHelpTopic(int HelpContext) {
  const std::string Url = MorvaHelpUrl(HelpContext);
  Navigate(std::u16string(Url.begin(), Url.end()), lumNewBrowserIfShiftDown);
}

std::string TLumUrl::VndMorvaData_BuildUri(const std::string& Type, const std::string& Version,
                                           const std::string& Identifier) {
  return Format("%s:%s/%s/%s", {CVndMorvaData, Type, Version, Identifier});
}

std::string TLumUrl::VndMorvaData_CreateId() {
  static std::mutex Lock;
  static std::random_device Device;
  uint8_t B[16];
  {
    std::lock_guard<std::mutex> Guard(Lock);
    for (int I = 0; I < 16; I += 4) {
      uint32_t R = Device();
      for (int J = 0; J < 4; ++J) B[I + J] = uint8_t(R >> (8 * J));
    }
  }
  B[6] = uint8_t((B[6] & 0x0F) | 0x40);  // version 4: random
  B[8] = uint8_t((B[8] & 0x3F) | 0x80);  // the standard variant
  char Buf[40];
  std::snprintf(Buf, sizeof Buf,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", B[0], B[1],
                B[2], B[3], B[4], B[5], B[6], B[7], B[8], B[9], B[10], B[11], B[12], B[13], B[14],
                B[15]);
  return Buf;
}

void TLumUrl::Navigate(const std::u16string& Url, TeLumBrowserWindow Choice) {
  std::string U = Utf16ToUtf8(Url);
  std::string Scheme = GetScheme(U);
  if (Scheme == CVndMorvaHelp) {
    ExecuteMorvaHelp(U);
    return;
  }
  TLumUrlServices S = CurrentServices();
  if (Scheme == CVndMorvaData) {
    if (!S.OpenDataLink)
      throw ELumMessage(Format(
          "The link '%s' cannot be opened: no handler of the program's data links is available.",
          {U}));
    S.OpenDataLink(U);
    return;
  }
  // A line break or other control character never belongs in a link, and a desktop handler
  // might read it as the start of something else.
  // The scheme must open the link: GetScheme skips leading colons, but the desktop's opener
  // reads ":http://..." as a relative file name.
  const size_t Colon = U.find(':');
  bool Allowed = !LumHasControlByte(U) && Colon != std::string::npos && Colon > 0 &&
                 IsSchemeText(U.substr(0, Colon)) &&
                 (Scheme == "file" || Scheme == "http" || Scheme == "https" || Scheme == "mailto");
  if (!Allowed)
    throw ELumMessage(
        Format("The link '%s' was not opened: only web pages (http, https), e-mail addresses "
               "(mailto) and local files can be opened.",
               {U}));
  TBusyCursor Busy(S.SetBusyCursor);
  if (Scheme == "file")
    NavigateFile(U, S);
  else
    NavigateWeb(U, Scheme, Choice, S);
}

std::vector<std::string> TLumUrl::DefaultAlertExtensions() {
  return {std::begin(CDefaultAlertExtensions), std::end(CDefaultAlertExtensions)};
}

void TLumUrl::SetAlertExtensions(const std::vector<std::string>& Extensions) {
  std::lock_guard<std::mutex> Guard(GServicesLock);
  GAlertExtensions.clear();
  for (const std::string& E : Extensions) {
    std::string L = LumLowerAscii(E);
    if (!L.empty() && L[0] == '.') L.erase(0, 1);
    if (!L.empty()) GAlertExtensions.push_back(L);
  }
  GAlertExtensionsSet = true;
}

bool TLumUrl::IsUnsafeFile(const std::string& FileName, std::string* Why) {
  auto Unsafe = [&](const std::string& Reason) {
    if (Why) *Why = Reason;
    return true;
  };
  struct stat St {};
  if (stat(FileName.c_str(), &St) != 0) return false;
  if (S_ISDIR(St.st_mode)) return false;
  if (!S_ISREG(St.st_mode)) return Unsafe("it is not a plain file");
  if (St.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return Unsafe("it is marked as a program");
  // Both the name as given and the file a link points at count: the opener may look at either.
  if (IsUnsafeFileName(FileName, Why)) return true;
  std::error_code Ec;
  const std::filesystem::path Target = std::filesystem::canonical(FileName, Ec);
  return !Ec && IsUnsafeFileName(Target.string(), Why);
}

bool TLumUrl::IsUnsafeFileName(const std::string& FileName, std::string* Why) {
  const std::string Ext = LumFileNameExtension(FileName);
  if (Ext.empty()) return false;
  std::vector<std::string> Alert;
  {
    std::lock_guard<std::mutex> Guard(GServicesLock);
    Alert = GAlertExtensionsSet ? GAlertExtensions : DefaultAlertExtensions();
  }
  const bool Listed =
      std::find(Alert.begin(), Alert.end(), Ext) != Alert.end() ||
      std::find(std::begin(CPlatformRunnableExtensions), std::end(CPlatformRunnableExtensions), Ext) !=
          std::end(CPlatformRunnableExtensions);
  if (!Listed) return false;
  if (Why) *Why = "files of type \"." + Ext + "\" can run programs";
  return true;
}

std::string TLumUrl::ExtractHost(const std::string& Url) {
  // Browsers drop blanks and control bytes (up to 0x20) at both ends and tabs and line breaks
  // anywhere before they parse a URL ("\x01http://1.2.3.4/" reaches 1.2.3.4).
  std::string U;
  for (char C : LumTrim(Url))
    if (C != '\t' && C != '\n' && C != '\r') U += C;
  if (U.empty()) return {};

  std::string Rest = U;
  bool Special = true;  // a text without a scheme is read as an address bar reads it
  size_t Colon = U.find(':');
  if (Colon != std::string::npos && IsSchemeText(U.substr(0, Colon))) {
    std::string Scheme = LumLowerAscii(U.substr(0, Colon));
    Rest = U.substr(Colon + 1);
    Special = IsSpecialScheme(Scheme);
    if (!Special && Rest.compare(0, 2, "//") != 0) return {};
  }
  size_t Start = 0;
  if (Special) {
    while (Start < Rest.size() && (Rest[Start] == '/' || Rest[Start] == '\\')) ++Start;
  } else {
    Start = 2;
  }
  size_t End = Rest.find_first_of(Special ? "/\\?#" : "/?#", Start);
  std::string Authority =
      Rest.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
  size_t At = Authority.rfind('@');
  if (At != std::string::npos) Authority.erase(0, At + 1);
  std::string Host;
  if (!Authority.empty() && Authority[0] == '[') {
    size_t Close = Authority.find(']');
    Host = Close == std::string::npos ? Authority : Authority.substr(0, Close + 1);
  } else {
    Host = Authority.substr(0, Authority.find(':'));
  }
  if (Host.empty()) return {};
  if (Host[0] == '[') return LumLowerAscii(PercentDecode(Host));
  return IdnaToAscii(PercentDecode(Host));
}

std::string TLumUrl::IpLiteralOfHost(const std::string& Host) {
  if (Host.empty()) return {};
  if (Host[0] == '[') {
    std::string Inner = Host.substr(
        1, Host.size() >= 2 && Host.back() == ']' ? Host.size() - 2 : std::string::npos);
    Inner = Inner.substr(0, Inner.find('%'));  // a zone id
    in6_addr A6{};
    char Buf[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, Inner.c_str(), &A6) == 1 && inet_ntop(AF_INET6, &A6, Buf, sizeof Buf))
      return Buf;
    return Inner.empty() ? Host : Inner;  // malformed, but written as an address all the same
  }
  std::string H = Host;
  if (H.size() > 1 && H.back() == '.') H.pop_back();
  if (H.find(':') != std::string::npos) {
    in6_addr A6{};
    char Buf[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, H.c_str(), &A6) == 1 && inet_ntop(AF_INET6, &A6, Buf, sizeof Buf))
      return Buf;
    return {};
  }
  if (H.find_first_of(" \t") != std::string::npos) return {};
  // inet_aton reads every notation of the BSD resolver: one to four parts, each decimal,
  // octal (leading zero) or hexadecimal ("0x").
  in_addr A4{};
  if (inet_aton(H.c_str(), &A4) != 0) {
    char Buf[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &A4, Buf, sizeof Buf)) return Buf;
  }
  size_t Dot = H.rfind('.');
  std::string Last = Dot == std::string::npos ? H : H.substr(Dot + 1);
  if (IsNumericLabel(Last)) return Host;
  return {};
}
