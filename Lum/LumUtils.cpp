/*
 * Gathers small helpers for paths and temporary files, process lookup through /proc, hex and
 * number formatting, e-mail and XML text, the clock, and shortened display text. They are largely
 * independent; the state they share with callers is two atomic function pointers, one replacing
 * the system clock and one giving the form height used for scaling. Failures usually come back as
 * plain values such as an empty string, 0 or false, but creating a temporary file raises
 * ELumException.
 */
#include "Lum/LumUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUtf.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatText.h"

namespace fs = std::filesystem;

namespace {

const char HexDigits[] = "0123456789ABCDEF";

// Cuts blanks and control characters at both ends. The comparison is unsigned because bytes of
// 0x80 and above would be negative in a signed char and be cut as blanks, which would damage UTF-8
// text. Text of blanks alone gives an empty string.
std::string TrimControls(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return S.substr(B, E - B);
}

// The mount point of the file system that holds Path (or its nearest existing folder).
std::string MountPointOf(const std::string& Path) {
  std::error_code Ec;
  fs::path P = fs::absolute(Path, Ec);
  if (Ec) return {};
  while (!fs::exists(P, Ec) && P.has_relative_path()) P = P.parent_path();
  // Links must be resolved before climbing, or the parents would be those of the link and not of
  // the folder it points to.
  P = fs::canonical(P, Ec);
  if (Ec) return {};
  struct stat St;
  if (stat(P.c_str(), &St) != 0) return {};
  dev_t Device = St.st_dev;
  // Climbs while the parent is on the same device. If /home is a file system of its own, /home/a
  // climbs to /home and stops there, because / has another device number; the result is "/home/".
  while (P.has_relative_path()) {
    fs::path Parent = P.parent_path();
    if (stat(Parent.c_str(), &St) != 0 || St.st_dev != Device) break;
    P = Parent;
  }
  std::string Root = P.string();
  if (Root.empty() || Root.back() != '/') Root += '/';
  return Root;
}

// The executable name of a process: the base name of its program file, else its command name.
std::string ProcessExeName(const std::string& PidText) {
  std::error_code Ec;
  fs::path Exe = fs::read_symlink("/proc/" + PidText + "/exe", Ec);
  if (!Ec) {
    std::string Name = Exe.filename().string();
    // Linux appends this to the link target once the running program's file has been removed or
    // replaced, as an update does. Without the cut such a process would not be found by its name.
    const std::string Deleted = " (deleted)";
    if (Name.size() > Deleted.size() && Name.ends_with(Deleted))
      Name.resize(Name.size() - Deleted.size());
    return Name;
  }
  // The exe link cannot be read for kernel threads or, without the rights, for other users'
  // processes. The kernel keeps only the first 15 characters of a command name here, so a long
  // name may not match.
  std::ifstream Comm("/proc/" + PidText + "/comm");
  std::string Name;
  std::getline(Comm, Name);
  return Name;
}

bool IsPidText(const std::string& S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// The value of a hex digit in either case, or -1 for any other character, which StringToBin relies
// on to tell a bad digit from 0.
int HexValue(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

double SystemUTCNow() {
  using namespace std::chrono;
  int64_t Ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  int64_t MsPerDay = 86400000;
  // Rounds down for times before 1970 too, so that the time of day is not negative: -1 ms gives
  // day -1 and 86399999 ms within it, where plain division would give day 0 and -1 ms.
  int64_t Days = Ms >= 0 ? Ms / MsPerDay : -((-Ms + MsPerDay - 1) / MsPerDay);
  int64_t InDay = Ms - Days * MsPerDay;
  // Date part plus time of day, as the stored date-time values are encoded.
  return static_cast<double>(Days + 25569) + static_cast<double>(InDay) / MsPerDay;
}

// Null means the built-in behaviour: the system clock here, and no scaling for the height below.
// Atomic, so one thread may set a function while another reads it.
std::atomic<TLumUTCNowFunc> GUTCNowFunc{nullptr};
std::atomic<TLumZeroHeightFunc> GZeroHeightFunc{nullptr};

// The first N UTF-16 units of S, one fewer when the cut would split a surrogate pair.
std::u16string Prefix(const std::u16string& S, size_t N) {
  if (N >= S.size()) return S;
  // A high surrogate as the last unit kept would lose its partner, so it is left out as well.
  if (N > 0 && S[N - 1] >= 0xD800 && S[N - 1] <= 0xDBFF) --N;
  return S.substr(0, N);
}

}  // namespace

// ---- paths and files ----

std::string ApplicationPath() { return TPlatFolders::ProgramFolder(); }

std::string GetDrive(const std::string& Path) {
  std::string S = TrimControls(Path);
  if (S.empty()) return {};
  if (S.starts_with("\\\\")) {
    // \\server\share\...: up to, not including, the third part.
    size_t Pos = 2;
    // Each pass moves past the next backslash, first the one after the server and then the one
    // after the share: \\server\share\dir gives \\server\share\. If the text ends earlier, all of
    // it is the root.
    for (int Part = 0; Part < 2 && Pos != std::string::npos; ++Part) {
      Pos = S.find('\\', Pos);
      if (Pos != std::string::npos) ++Pos;
    }
    std::string Root = Pos == std::string::npos ? S : S.substr(0, Pos);
    if (Root.back() != '\\') Root += '\\';
    return Root;
  }
  if (S.size() >= 2 && S[1] == ':') return std::string(1, S[0]) + ":\\";
  return MountPointOf(S);
}

int64_t GetDiskFreeSpace(const std::string& Path) {
  // Returned whenever the space cannot be determined, including for drive-letter and \\server
  // paths, which statvfs cannot take. A caller cannot tell it from a real amount of the same size.
  const int64_t Unknown = 2147483647;
  std::string Root = GetDrive(Path);
  struct statvfs Vfs;
  if (Root.empty() || Root[0] != '/' || statvfs(Root.c_str(), &Vfs) != 0) return Unknown;
  // f_bavail leaves out the blocks reserved for the superuser, so this is what an ordinary user
  // can still write.
  return static_cast<int64_t>(Vfs.f_bavail) * static_cast<int64_t>(Vfs.f_frsize);
}

// A missing or unreadable file gives 0, the same as an empty one.
int64_t GetFileSize(const std::string& FileName) {
  std::error_code Ec;
  uintmax_t Size = fs::file_size(FileName, Ec);
  return Ec ? 0 : static_cast<int64_t>(Size);
}

std::string ReplaceFilenameInvalidChars(const std::string& Name, char Replacement) {
  std::string Out = Name;
  // strchr also finds the terminator of its list, so a NUL character needs the extra test to stay
  // unreplaced.
  for (char& C : Out)
    if (std::strchr("/\\:*?\"<>|", C) && C != '\0') C = Replacement;
  return Out;
}

std::u16string ReplaceFilenameInvalidChars(const std::u16string& Name, char16_t Replacement) {
  std::u16string Out = Name;
  // The range test must come before the narrowing: U+012F cut to eight bits would be 0x2F, a
  // slash, and a valid letter would be replaced.
  for (char16_t& C : Out)
    if (C < 0x80 && C != 0 && std::strchr("/\\:*?\"<>|", static_cast<char>(C))) C = Replacement;
  return Out;
}

bool DeleteFolderAndContents(const std::string& Folder) {
  std::error_code Ec;
  fs::file_status Status = fs::symlink_status(Folder, Ec);
  if (!fs::exists(Status)) return true;
  // A link in place of the folder is removed itself; what it points to is not touched.
  if (!fs::is_directory(Status)) return fs::is_symlink(Status) && fs::remove(Folder, Ec);
  // One file that cannot be deleted does not stop the others from going. Subfolders are skipped,
  // not entered, so a folder that holds one loses its files but remains, and the result is false.
  bool AllDeleted = true;
  for (fs::directory_iterator It(Folder, Ec), End; !Ec && It != End; It.increment(Ec)) {
    std::error_code EntryEc;
    if (fs::is_directory(It->symlink_status(EntryEc))) continue;
    if (!fs::remove(It->path(), EntryEc)) AllDeleted = false;
  }
  if (Ec || !AllDeleted) return false;
  return fs::remove(Folder, Ec) && !Ec;
}

std::string GetSpecificTempFileName(const std::string& FileName, bool Overwrite) {
  // Only the name counts: a folder part (either separator) must not lead out of the folder.
  std::string Name = FileName.substr(FileName.find_last_of("/\\") == std::string::npos
                                         ? 0
                                         : FileName.find_last_of("/\\") + 1);
  if (Name == "." || Name == "..") Name.clear();
  fs::path NamePath(Name);
  std::string Ext = NamePath.extension().string();
  // Base and Ext serve only the numbered names tried later: "a.b.txt" becomes "a.b_1.txt", and
  // "report" becomes "report_1.tmp".
  Ext = Ext.empty() ? "tmp" : Ext.substr(1);
  std::string Base = NamePath.stem().string();
  if (Base.empty()) Base = "Attach";
  std::string File = Name.empty() ? "Attach.tmp" : Name;
  std::string Folder;
  try {
    Folder = TPlatFolders::PrivateTempFolder() + "/";
  } catch (const EPlatError& E) {
    throw ELumException(E.what());
  }

  // Creating the file exclusively reserves the name against other threads and processes, and
  // refuses a link planted under that name.
  auto TryCreate = [](const std::string& Path) -> int {
    int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0) return errno;
    close(Fd);
    return 0;
  };
  auto Fail = [](const std::string& Path, int Error) {
    throw ELumException(Format("Cannot create the temporary file \"%s\": %s",
                               {Path, std::strerror(Error)}));
  };

  std::string Candidate = Folder + File;
  int Error = TryCreate(Candidate);
  if (Error == 0) return Candidate;
  if (Error != EEXIST) Fail(Candidate, Error);
  // An existing file is reused only if it is a regular file owned by this user. lstat does not
  // follow links, so a link under this name leads on to the numbered names. The file keeps its old
  // content until the caller writes to it.
  if (Overwrite) {
    struct stat St;
    if (lstat(Candidate.c_str(), &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == geteuid())
      return Candidate;
  }
  // Only a name already taken moves on to the next number; any other error, such as a full disk,
  // would recur for each name and is raised at once.
  for (int I = 1; I < 1000000; ++I) {
    Candidate = Folder + Format("%s_%d.%s", {Base, I, Ext});
    Error = TryCreate(Candidate);
    if (Error == 0) return Candidate;
    if (Error != EEXIST) Fail(Candidate, Error);
  }
  Fail(Candidate, EEXIST);
  return {};
}

// ---- processes ----

std::string MyProcessIdAsString() {
  return Format("%x", {static_cast<uint32_t>(getpid())});
}

// Returns the first other process whose program name matches, ignoring case, or 0 if there is
// none. This process is skipped, so a program can look for another running instance of itself.
uint32_t GetProcessId(const std::string& ExeName) {
  std::string Own = std::to_string(getpid());
  std::error_code Ec;
  for (fs::directory_iterator It("/proc", Ec), End; !Ec && It != End; It.increment(Ec)) {
    std::string Pid = It->path().filename().string();
    if (!IsPidText(Pid) || Pid == Own) continue;
    if (TPlatText::SameIgnoringCase(ProcessExeName(Pid), ExeName))
      return static_cast<uint32_t>(std::stoul(Pid));
  }
  return 0;
}

std::string GetProcessExeName(uint32_t ProcessId) {
  std::string Pid = std::to_string(ProcessId);
  std::error_code Ec;
  if (ProcessId == 0 || !fs::is_directory("/proc/" + Pid, Ec)) return {};
  return ProcessExeName(Pid);
}

// ---- text, numbers and bytes ----

std::string BufferToHex(const void* Buffer, size_t Length, int Wrap) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  std::string Out;
  // Counts the characters of the current line. Four bytes take ten columns, eight digits and two
  // blanks, and a line breaks only after such a group: with Wrap 40 a line holds 16 bytes. Wrap 0
  // keeps everything on one line.
  int Column = 0;
  for (size_t I = 0; I < Length; ++I) {
    Out += HexDigits[P[I] >> 4];
    Out += HexDigits[P[I] & 15];
    Column += 2;
    if ((I + 1) % 4 == 0) {
      Out += "  ";
      Column += 2;
      if (Wrap != 0 && Column >= Wrap) {
        Out += "\r\n";
        Column = 0;
      }
    }
  }
  return Out;
}

std::string BufferToHexUnformatted(const void* Buffer, size_t Length) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  std::string Out;
  Out.reserve(Length * 2);
  for (size_t I = 0; I < Length; ++I) {
    Out += HexDigits[P[I] >> 4];
    Out += HexDigits[P[I] & 15];
  }
  return Out;
}

std::u16string BinToString(const void* Buffer, size_t Size) {
  std::string Hex = BufferToHexUnformatted(Buffer, Size);
  return std::u16string(Hex.begin(), Hex.end());
}

// Count is in hex digits, not bytes: 16 fills eight bytes, and Buffer must have room for Count /
// 2. A pair with a bad digit, or one beyond the end of Text, writes 0, so the whole range is
// always set and bad input is not reported.
void StringToBin(std::u16string_view Text, void* Buffer, size_t Count) {
  auto* P = static_cast<uint8_t*>(Buffer);
  for (size_t K = 0; K < Count / 2; ++K) {
    int Hi = 2 * K + 1 < Text.size() ? HexValue(Text[2 * K]) : -1;
    int Lo = 2 * K + 1 < Text.size() ? HexValue(Text[2 * K + 1]) : -1;
    P[K] = (Hi < 0 || Lo < 0) ? 0 : static_cast<uint8_t>(Hi * 16 + Lo);
  }
}

// Zero is skipped on overflow: 65534, 65535, 1.
void IncrementWordWithWrap(uint16_t& Value) { Value = Value == 65535 ? 1 : Value + 1; }

std::string FormatBooleanAsYesNo(bool Value) { return Value ? "Yes" : "No"; }

std::string FormatIntegerAsFloat(std::string_view Fmt, int32_t Value) {
  return Format(Fmt, {static_cast<double>(Value)});
}

std::string FormatIntegerAsKbMb(int64_t Size) {
  // The limit is 999 * 1024 + 1, so the KB form ends at "999 KB" and the next byte already reads
  // "1.0 MB".
  if (Size < 1022977) return Format("%.0n KB", {static_cast<double>(Size) / 1024});
  return Format("%.1n MB", {static_cast<double>(Size) / 1048576});
}

std::string FormatIntegerAsKbMbB(int64_t Size) {
  if (Size < 1024) return Format("%.1d B", {Size});
  return FormatIntegerAsKbMb(Size);
}

// The sign is dropped, and minutes are the largest unit: 0.001 days is 86.4 seconds and gives "1
// minute, 26 seconds", while an hour and a half gives "90 minutes, 0 seconds".
std::string FormatDateTimeDelta(double Days) {
  // Rounded to whole seconds, halves to even.
  double Rounded = std::nearbyint(std::fabs(Days) * 86400);
  int64_t Seconds = static_cast<int64_t>(Rounded);
  auto Unit = [](int64_t N, const char* One, const char* Many) { return N == 1 ? One : Many; };
  if (Seconds >= 60) {
    int64_t Minutes = Seconds / 60;
    Seconds %= 60;
    return Format("%d %s, %d %s", {Minutes, Unit(Minutes, "minute", "minutes"), Seconds,
                                   Unit(Seconds, "second", "seconds")});
  }
  return Format("%d %s", {Seconds, Unit(Seconds, "second", "seconds")});
}

std::string EscapeHTML(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      // The carriage return alone makes the break and the line feed is dropped, so a CR LF pair
      // gives one break, not two.
      case '\r': Out += "<BR>"; break;
      case '\n': break;
      default: Out += C;
    }
  }
  return Out;
}

std::string GetShellExecuteError(int Code) {
  // By the ShellExecute convention values above 32 mean success, so there is no error text.
  if (Code > 32) return {};
  switch (Code) {
    case 2: return "The specified file was not found.";
    case 3: return "The specified path was not found.";
    case 5: return "Access was denied to the specified file.";
    case 8: return "There was not enough memory to complete the operation.";
    case 26: return "A sharing violation occurred.";
    case 27: return "The file name association is incomplete or invalid.";
    case 28: return "The DDE transaction timed out.";
    case 29: return "The DDE transaction failed.";
    case 30:
      return "The DDE transaction could not be completed because other transactions were busy.";
    case 31: return "There is no application associated with the given file name extension.";
    case 32: return "A required dynamic-link library (DLL) was not found.";
    default: return Format("ShellExecute error %d.", {Code});
  }
}

bool IsEmailAddressWellFormed(std::string_view Address) {
  enum TeState { Begin, Atom, QuotedText, QuotedChar, QuoteEnd, LocalPeriod, ExpectSubdomain,
                 Subdomain, Hyphen };
  auto IsAtom = [](unsigned char C) {
    return C == '!' || (C >= '#' && C <= '\'') || C == '*' || C == '+' || C == '-' ||
           (C >= '0' && C <= '9') || C == '=' || C == '?' || (C >= 'A' && C <= 'Z') ||
           (C >= '^' && C <= '~') || C >= 128;
  };
  auto IsLetter = [](unsigned char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); };
  auto IsLetterOrDigit = [&](unsigned char C) { return IsLetter(C) || (C >= '0' && C <= '9'); };

  TeState State = Begin;
  int Subdomains = 1;
  size_t I = 0;
  for (; I < Address.size(); ++I) {
    unsigned char C = static_cast<unsigned char>(Address[I]);
    bool Ok = true;
    switch (State) {
      case Begin:
        if (IsAtom(C)) State = Atom;
        else if (C == '"') State = QuotedText;
        else Ok = false;
        break;
      case Atom:
        if (C == '@') State = ExpectSubdomain;
        else if (C == '.') State = LocalPeriod;
        else if (!IsAtom(C)) Ok = false;
        break;
      case QuotedText:
        if (C == '\\') State = QuotedChar;
        else if (C == '"') State = QuoteEnd;
        else if (C == '\r') Ok = false;
        break;
      case QuotedChar:
        State = QuotedText;
        break;
      case QuoteEnd:
        if (C == '@') State = ExpectSubdomain;
        else if (C == '.') State = LocalPeriod;
        else Ok = false;
        break;
      case LocalPeriod:
        if (IsAtom(C)) State = Atom;
        else if (C == '"') State = QuotedText;
        else Ok = false;
        break;
      case ExpectSubdomain:
        if (IsLetter(C)) State = Subdomain;
        else Ok = false;
        break;
      case Subdomain:
        if (C == '.') {
          State = ExpectSubdomain;
          ++Subdomains;
        } else if (C == '-') {
          State = Hyphen;
        } else if (!IsLetterOrDigit(C)) {
          Ok = false;
        }
        break;
      case Hyphen:
        if (IsLetterOrDigit(C)) State = Subdomain;
        else if (C != '-') Ok = false;
        break;
    }
    if (!Ok) break;
  }
  return !Address.empty() && I == Address.size() && State == Subdomain && Subdomains >= 2;
}

namespace {
const std::string_view Utf8XmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
// The XML writer's own declaration (<?xml version="1.0"?>) that the stored form replaces.
constexpr size_t PlainXmlDeclarationLength = 21;
}  // namespace

// The first 21 units are dropped without a look at them, so XmlText must begin with exactly the
// writer's declaration. A text no longer than that gives the new declaration alone.
std::string Utf8EncodeRapwareXml(std::u16string_view XmlText) {
  std::u16string_view Body =
      XmlText.size() > PlainXmlDeclarationLength ? XmlText.substr(PlainXmlDeclarationLength) : u"";
  return std::string(Utf8XmlDeclaration) + Utf16ToUtf8(Body);
}

// The declaration stays at the head of the result, so this does not undo Utf8EncodeRapwareXml
// exactly: the stored declaration is longer than the one that function cuts off.
std::u16string Utf8DecodeRapwareXml(std::string_view XmlText) {
  // A text with the UTF-8 declaration is UTF-8; any other is in the ANSI code page, which is
  // UTF-8 on this platform too, so both read the same way.
  return Utf8ToUtf16(XmlText);
}

double UTCNow() {
  // Loaded once, so that the test and the call see the same pointer even if another thread
  // replaces it in between.
  TLumUTCNowFunc Func = GUTCNowFunc.load();
  return Func ? Func() : SystemUTCNow();
}

void SetUTCNowFunc(TLumUTCNowFunc Func) { GUTCNowFunc.store(Func); }

// ---- user interface ----

std::u16string GetDisplayStringW(const TLumTextCanvas* Canvas, const std::u16string& Text,
                                 int MinChars, int MaxWidth) {
  static const TLumCharCountCanvas CharCount;
  const TLumTextCanvas& C = Canvas ? *Canvas : CharCount;
  const std::u16string S = Prefix(Text, 8912);
  const int Full = C.TextWidth(S);
  if (Full <= MaxWidth) return S;
  auto WidthOf = [&](const std::u16string& T, size_t N) { return C.TextWidth(Prefix(T, N)); };

  // Estimate the length that fits from the average character width, then correct it.
  const int Room = std::max(0, MaxWidth - C.TextWidth(u"..."));
  size_t Len = S.size();
  // With ten characters of width 1 and MaxWidth 8, Room is 5 and the estimate is 10 * 5 / 10 + 1 =
  // 6. The loops below then correct it to 5, and with the dots the text is exactly 8 wide. The
  // shrinking loop stops at MinChars even if the text is still too wide.
  if (Full > 0) Len = static_cast<size_t>(static_cast<double>(Len) * Room / Full) + 1;
  while (Len < S.size() && WidthOf(S, Len) < Room) ++Len;
  while (static_cast<int>(Len) > MinChars && Len > 0 && Room < WidthOf(S, Len)) --Len;

  // In the same example a MinChars of 6 leaves nine characters with the dots, so the last dot is
  // cut to get back to 8.
  std::u16string Result = Prefix(S, Len) + u"...";
  Len = Result.size();
  // A forced minimum may not fit with its dots: then the dots go first.
  while (Len > 0 && WidthOf(Result, Len) > MaxWidth) --Len;
  return Prefix(Result, Len);
}

// MinChars counts UTF-16 units here too, not bytes of Text; cutting after the conversion also
// keeps a multi-byte character whole.
std::string GetDisplayString(const TLumTextCanvas* Canvas, const std::string& Text, int MinChars,
                             int MaxWidth) {
  return Utf16ToUtf8(GetDisplayStringW(Canvas, Utf8ToUtf16(Text), MinChars, MaxWidth));
}

int ScaleDimension(int Pixels) {
  TLumZeroHeightFunc Func = GZeroHeightFunc.load();
  int Height = Func ? Func() : 13;
  // 13 is the height at which sizes are used as given. At a height of 16, 100 pixels become 123. A
  // height of zero or less cannot serve as a scale, so the size stays unchanged.
  if (Height == 13 || Height <= 0) return Pixels;
  return static_cast<int>(std::lround(static_cast<double>(Pixels) * Height / 13));
}

void SetMainFormZeroHeightFunc(TLumZeroHeightFunc Func) { GZeroHeightFunc.store(Func); }
