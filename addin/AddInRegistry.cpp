/*
 * Stores trees of named keys and values in one text file per root and looks values up in them. A
 * value stays in its file form, a kind, a colon and the data, from parsing to writing; it is
 * checked when a file is parsed and decoded when a caller reads it. Each read loads and parses the
 * whole file again, so it sees the latest saved state. Writing goes the other way: the tree is
 * formatted to text, and Save puts that text in place of the old file in one step. Save takes no
 * lock itself, so a caller that loads, changes and saves must hold a TLock across all three.
 */
#include "addin/AddInRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Format writes this as the first line, and Parse marks a file damaged when its first meaningful
// line differs.
constexpr char C_Signature[] = "KepFind registry 1";

// Folds only A to Z, independent of the locale. Bytes from 0x80 up must match exactly, so two
// names that differ in the case of an accented letter are two names.
bool SameName(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = char(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = char(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at I of a byte >= 0x80, or 0 when it is not one.
size_t Utf8Length(const std::string& S, size_t I) {
  const auto B = [&](size_t K) { return uint8_t(S[K]); };
  const uint8_t C = B(I);
  size_t N = 0;
  uint32_t Min = 0, Code = 0;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. Min is the smallest
  // code point that needs N bytes.
  if (C >= 0xC2 && C <= 0xDF) N = 2, Min = 0x80, Code = C & 0x1F;
  else if (C >= 0xE0 && C <= 0xEF) N = 3, Min = 0x800, Code = C & 0x0F;
  else if (C >= 0xF0 && C <= 0xF4) N = 4, Min = 0x10000, Code = C & 0x07;
  else return 0;
  if (I + N > S.size()) return 0;
  for (size_t K = 1; K < N; ++K) {
    if ((B(I + K) & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (B(I + K) & 0x3F);
  }
  // Rejects overlong forms, surrogates and codes past the Unicode range. E0 80 80 decodes to 0,
  // below 0x800; ED A0 80 decodes to 0xD800, a surrogate.
  if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return N;
}

const char C_Hex[] = "0123456789abcdef";

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Escapes the bytes that would break a header line or make it invalid UTF-8, and the percent sign
// itself so that decoding is unambiguous: a line feed becomes %0A and "50%" becomes "50%25".
std::string EncodeKeyName(const std::string& Name) {
  std::string Out;
  for (size_t I = 0; I < Name.size();) {
    const uint8_t C = uint8_t(Name[I]);
    size_t N = C >= 0x80 ? Utf8Length(Name, I) : 1;
    if (C == '%' || C < 0x20 || C == 0x7F || N == 0) {
      Out += '%';
      Out += char(std::toupper(C_Hex[C >> 4]));
      Out += char(std::toupper(C_Hex[C & 15]));
      // Only the one bad byte is consumed; the next may start a valid sequence and is examined
      // afresh.
      ++I;
      continue;
    }
    Out.append(Name, I, N);
    I += N;
  }
  return Out;
}

// On false, Name may hold the part decoded so far and must not be used.
bool DecodeKeyName(const std::string& Text, std::string& Name) {
  Name.clear();
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '%') {
      Name += Text[I];
      continue;
    }
    // Both digits must lie inside the text: "%41" has its last digit at index 2 of 3 and gives
    // "A", while "%4" is refused.
    if (I + 2 >= Text.size()) return false;
    const int Hi = HexDigit(Text[I + 1]), Lo = HexDigit(Text[I + 2]);
    if (Hi < 0 || Lo < 0) return false;
    Name += char(Hi * 16 + Lo);
    I += 2;
  }
  return true;
}

// The result holds no raw control byte, so a value always fits on one line of the file. A stray
// byte such as 0xFF becomes \xff, which Unquote turns back into the same byte.
std::string Quote(const std::string& Text) {
  std::string Out = "\"";
  for (size_t I = 0; I < Text.size();) {
    const uint8_t C = uint8_t(Text[I]);
    if (C == '\\') Out += "\\\\";
    else if (C == '"') Out += "\\\"";
    else if (C == '\n') Out += "\\n";
    else if (C == '\r') Out += "\\r";
    else if (C == '\t') Out += "\\t";
    else if (C < 0x20 || C == 0x7F || (C >= 0x80 && Utf8Length(Text, I) == 0)) {
      Out += "\\x";
      Out += C_Hex[C >> 4];
      Out += C_Hex[C & 15];
    } else if (C >= 0x80) {
      // N is not 0 here, since the branch above took the malformed sequences; the loop therefore
      // moves on.
      const size_t N = Utf8Length(Text, I);
      Out.append(Text, I, N);
      I += N;
      continue;
    } else {
      Out += char(C);
    }
    ++I;
  }
  return Out + "\"";
}

// Reads a quoted text at Pos; Pos ends after the closing quote.
bool Unquote(const std::string& Line, size_t& Pos, std::string& Text) {
  Text.clear();
  if (Pos >= Line.size() || Line[Pos] != '"') return false;
  for (++Pos; Pos < Line.size(); ++Pos) {
    const char C = Line[Pos];
    if (C == '"') {
      ++Pos;
      return true;
    }
    if (C != '\\') {
      Text += C;
      continue;
    }
    if (++Pos >= Line.size()) return false;
    switch (Line[Pos]) {
      case '\\': Text += '\\'; break;
      case '"': Text += '"'; break;
      case 'n': Text += '\n'; break;
      case 'r': Text += '\r'; break;
      case 't': Text += '\t'; break;
      case 'x': {
        // Pos stands on the x. After both digits are read it moves to the second one, and the
        // loop's own increment steps past it.
        if (Pos + 2 >= Line.size()) return false;
        const int Hi = HexDigit(Line[Pos + 1]), Lo = HexDigit(Line[Pos + 2]);
        if (Hi < 0 || Lo < 0) return false;
        Text += char(Hi * 16 + Lo);
        Pos += 2;
        break;
      }
      default: return false;
    }
  }
  // The line ended before a closing quote.
  return false;
}

// Drops one leading and one trailing backslash, so "\A\B\" gives A and B. An empty path or a lone
// backslash gives no names, which callers take as the root. An empty name in between, as in
// "A\\B", throws.
std::vector<std::string> SplitPath(const std::string& Path) {
  std::string P = Path;
  if (!P.empty() && P.front() == '\\') P.erase(0, 1);
  if (!P.empty() && P.back() == '\\') P.pop_back();
  std::vector<std::string> Names;
  if (P.empty()) return Names;
  size_t Start = 0;
  for (;;) {
    const size_t End = P.find('\\', Start);
    Names.push_back(P.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (Names.back().empty()) throw EAddInRegError("Invalid registry key name \"" + Path + "\"");
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return Names;
}

// Writes a key before its subkeys, each under its full path. A key without values still gets its
// header, or it would be lost on the next load; the root gets "[]" only when it has values of its
// own.
void FormatKey(const TAddInRegTree::TKey& Key, const std::string& Path, bool bRoot, std::string& Out) {
  if (!bRoot || !Key.Values.empty()) Out += "[" + Path + "]\n";
  for (const auto& Value : Key.Values) Out += Quote(Value.Name) + "=" + Value.Data + "\n";
  for (const auto& Sub : Key.SubKeys)
    FormatKey(*Sub, (bRoot ? "" : Path + "\\") + EncodeKeyName(Sub->Name), false, Out);
}

// Accepts just the forms the readers can decode, which lets them work on stored data without
// repeating these checks.
bool ValidData(const std::string& Data) {
  const size_t Colon = Data.find(':');
  if (Colon == std::string::npos) return false;
  const std::string Kind = Data.substr(0, Colon), Rest = Data.substr(Colon + 1);
  if (Kind == "string" || Kind == "expand") {
    size_t Pos = 0;
    std::string Text;
    // The closing quote must end the data: string:"a"x is refused.
    return Unquote(Rest, Pos, Text) && Pos == Rest.size();
  }
  if (Kind == "integer") {
    // The limit of ten digits keeps stoull from overflowing. 4294967295 passes the next test and
    // 4294967296 does not.
    if (Rest.empty() || Rest.size() > 10 || Rest.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoull(Rest) <= 0xFFFFFFFFull;
  }
  if (Kind == "binary") return Rest.size() % 2 == 0 && Rest.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (Kind == "none") return Rest.empty();
  // Quoted texts separated by commas. An empty list is valid, a trailing comma is not.
  if (Kind == "multi") {
    size_t Pos = 0;
    std::string Text;
    while (Pos < Rest.size()) {
      if (!Unquote(Rest, Pos, Text)) return false;
      if (Pos == Rest.size()) break;
      if (Rest[Pos++] != ',' || Pos == Rest.size()) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// ---- TAddInRegTree ------------------------------------------------------------------------

void TAddInRegTree::Parse(const std::string& Text) {
  // Replaces whatever the tree held. Damage is recorded in FDamaged but does not stop the parse,
  // so the readable rest of a file stays available.
  FRoot = TKey{};
  FDamaged = false;
  if (Text.empty()) return;
  if (Text.back() != '\n') FDamaged = true;  // cut short
  std::istringstream In(Text);
  std::string Line;
  bool bFirst = true;
  TKey* Current = nullptr;
  while (std::getline(In, Line)) {
    // Trimming also removes the carriage return of a CRLF line ending.
    const size_t B = Line.find_first_not_of(" \t\r");
    const size_t E = Line.find_last_not_of(" \t\r");
    Line = B == std::string::npos ? std::string() : Line.substr(B, E - B + 1);
    if (Line.empty() || Line[0] == ';') continue;
    if (bFirst) {
      bFirst = false;
      if (Line != C_Signature) FDamaged = true;
      // A signature with another ending is skipped as a header, though already marked as damage. A
      // first line of another kind goes on to be parsed as an ordinary line.
      if (Line.rfind("KepFind registry ", 0) == 0) continue;
    }
    if (Line[0] == '[' && Line.back() == ']') {
      // Cleared first, so that values after a bad header are not added to the key before it.
      Current = nullptr;
      const std::string Path = Line.substr(1, Line.size() - 2);
      TKey* Key = &FRoot;
      bool bOk = true;
      size_t Depth = 0;
      if (!Path.empty()) {
        size_t Start = 0;
        for (;;) {
          const size_t End = Path.find('\\', Start);
          std::string Name;
          // The depth limit bounds the recursion in FormatKey, which makes one nested call per
          // level.
          if (!DecodeKeyName(Path.substr(Start, End == std::string::npos ? std::string::npos : End - Start), Name) ||
              Name.empty() || ++Depth > 512) {
            bOk = false;
            break;
          }
          TKey* Found = nullptr;
          for (auto& Sub : Key->SubKeys)
            if (SameName(Sub->Name, Name)) Found = Sub.get();
          // Missing parents are created on the way, so "[A\B]" alone yields both A and B. A
          // repeated header finds its existing key, and the values of both sections merge.
          if (!Found) {
            Key->SubKeys.push_back(std::make_unique<TKey>());
            Key->SubKeys.back()->Name = Name;
            Found = Key->SubKeys.back().get();
          }
          Key = Found;
          if (End == std::string::npos) break;
          Start = End + 1;
        }
      }
      if (!bOk) {
        FDamaged = true;
        continue;
      }
      Current = Key;
      continue;
    }
    size_t Pos = 0;
    std::string Name;
    if (Line[0] == '"' && Unquote(Line, Pos, Name) && Pos < Line.size() && Line[Pos] == '=' &&
        ValidData(Line.substr(Pos + 1))) {
      // SetValue makes the last of several lines with the same name win. A value with no valid
      // header above it belongs to no key and counts as damage.
      if (Current) SetValue(*Current, Name, Line.substr(Pos + 1));
      else FDamaged = true;
      continue;
    }
    FDamaged = true;
  }
}

std::string TAddInRegTree::Format() const {
  std::string Out = std::string(C_Signature) + "\n";
  FormatKey(FRoot, "", true, Out);
  return Out;
}

// Null when a name on the path is missing. The result points into this tree and must not outlive
// it.
const TAddInRegTree::TKey* TAddInRegTree::FindKey(const std::string& Path) const {
  const TKey* Key = &FRoot;
  for (const std::string& Name : SplitPath(Path)) {
    const TKey* Found = nullptr;
    for (const auto& Sub : Key->SubKeys)
      if (SameName(Sub->Name, Name)) Found = Sub.get();
    if (!Found) return nullptr;
    Key = Found;
  }
  return Key;
}

// Existing keys are reused with the spelling they were created with; only missing ones are added.
TAddInRegTree::TKey& TAddInRegTree::CreateKey(const std::string& Path) {
  TKey* Key = &FRoot;
  for (const std::string& Name : SplitPath(Path)) {
    TKey* Found = nullptr;
    for (auto& Sub : Key->SubKeys)
      if (SameName(Sub->Name, Name)) Found = Sub.get();
    if (!Found) {
      Key->SubKeys.push_back(std::make_unique<TKey>());
      Key->SubKeys.back()->Name = Name;
      Found = Key->SubKeys.back().get();
    }
    Key = Found;
  }
  return *Key;
}

// The key goes with everything below it. A missing parent answers false and is not created.
bool TAddInRegTree::DeleteKey(const std::string& Path) {
  std::vector<std::string> Names = SplitPath(Path);
  if (Names.empty()) return false;  // the root cannot be deleted
  const std::string Last = Names.back();
  Names.pop_back();
  TKey* Key = &FRoot;
  for (const std::string& Name : Names) {
    TKey* Found = nullptr;
    for (auto& Sub : Key->SubKeys)
      if (SameName(Sub->Name, Name)) Found = Sub.get();
    if (!Found) return false;
    Key = Found;
  }
  for (auto It = Key->SubKeys.begin(); It != Key->SubKeys.end(); ++It)
    if (SameName((*It)->Name, Last)) {
      // Erasing invalidates the iterator, hence the immediate return.
      Key->SubKeys.erase(It);
      return true;
    }
  return false;
}

// Data must already be in file form, as StringData and IntegerData build it; it is not checked
// here. Replacing a value keeps its position and the spelling of its name.
void TAddInRegTree::SetValue(TKey& Key, const std::string& Name, const std::string& Data) {
  for (auto& Value : Key.Values)
    if (SameName(Value.Name, Name)) {
      Value.Data = Data;
      return;
    }
  Key.Values.push_back({Name, Data});
}

const TAddInRegTree::TValue* TAddInRegTree::FindValue(const TKey& Key, const std::string& Name) {
  for (const auto& Value : Key.Values)
    if (SameName(Value.Name, Name)) return &Value;
  return nullptr;
}

// These build the file form that ValidData accepts: the number 5 becomes integer:5.
std::string TAddInRegTree::StringData(const std::string& Text) { return "string:" + Quote(Text); }
std::string TAddInRegTree::IntegerData(uint32_t Value) { return "integer:" + std::to_string(Value); }

// ---- TAddInRegistry -----------------------------------------------------------------------

std::string TAddInRegistry::RootFile(TeAddInRoot Root) {
  std::string Config;
  const char* Xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative folder is ignored, as it would make the file depend on the working folder.
  if (Xdg && Xdg[0] == '/') {
    Config = Xdg;
  } else {
    const char* Home = std::getenv("HOME");
    if (!Home || Home[0] != '/') throw EAddInRegError("No home folder for the registry files");
    Config = std::string(Home) + "/.config";
  }
  while (Config.size() > 1 && Config.back() == '/') Config.pop_back();
  return Config + "/kepfind/" + (Root == arCurrentUser ? "HKCU.reg" : "HKLM.reg");
}

TAddInRegTree TAddInRegistry::Load(TeAddInRoot Root) {
  TAddInRegTree Tree;
  const std::string File = RootFile(Root);
  std::ifstream In(File, std::ios::binary);
  // A missing file is a normal, empty registry and not damage.
  if (!In) {
    struct stat St;
    // This text lacks the signature, so parsing it sets the damage mark and lets a caller tell an
    // unreadable file from a missing one.
    if (::stat(File.c_str(), &St) == 0) Tree.Parse("not a registry file\n");  // there but unreadable
    return Tree;
  }
  std::ostringstream Text;
  Text << In.rdbuf();
  if (In.bad()) Tree.Parse("not a registry file\n");
  else Tree.Parse(Text.str());
  return Tree;
}

// False means the key or value is missing and leaves Value untouched, so a caller can try another
// key. A value of another kind throws instead of passing for missing.
bool TAddInRegistry::ReadInteger(TeAddInRoot Root, const std::string& Key, const std::string& Name, uint32_t& Value) {
  const TAddInRegTree Tree = Load(Root);
  const TAddInRegTree::TKey* K = Tree.FindKey(Key);
  const TAddInRegTree::TValue* V = K ? TAddInRegTree::FindValue(*K, Name) : nullptr;
  if (!V) return false;
  if (V->Data.rfind("integer:", 0) != 0)
    throw EAddInRegError("Invalid data type for \"" + Name + "\" in " + Key);
  // Parse has checked digits and range, so the conversion cannot fail; 8 is the length of
  // "integer:".
  Value = uint32_t(std::stoull(V->Data.substr(8)));
  return true;
}

bool TAddInRegistry::ReadString(TeAddInRoot Root, const std::string& Key, const std::string& Name, std::string& Value) {
  const TAddInRegTree Tree = Load(Root);
  const TAddInRegTree::TKey* K = Tree.FindKey(Key);
  const TAddInRegTree::TValue* V = K ? TAddInRegTree::FindValue(*K, Name) : nullptr;
  if (!V) return false;
  size_t Colon = V->Data.find(':');
  const std::string Kind = V->Data.substr(0, Colon);
  // An expandable text is returned as stored, with no variables replaced.
  if (Kind != "string" && Kind != "expand") throw EAddInRegError("Invalid data type for \"" + Name + "\" in " + Key);
  size_t Pos = Colon + 1;
  return Unquote(V->Data, Pos, Value);
}

// An empty path names the root, which exists even without a file.
bool TAddInRegistry::KeyExists(TeAddInRoot Root, const std::string& Key) { return Load(Root).FindKey(Key) != nullptr; }

// Waits until no one else holds the lock. The lock is on a file of its own because Save replaces
// the registry file by renaming: a lock on that file would stay with the old one, and the next
// process would lock the new one at once.
TAddInRegistry::TLock::TLock(const std::string& File) {
  const std::string Folder = File.substr(0, File.rfind('/'));
  // The folder, with any missing parent, private to the user whatever the umask.
  for (size_t Pos = 1; Pos != std::string::npos;) {
    // For "/home/u/.config/kepfind" the parts are "/home", "/home/u", "/home/u/.config" and, when
    // no slash is left, the whole path.
    Pos = Folder.find('/', Pos + 1);
    const std::string Part = Folder.substr(0, Pos);
    // The mode is set only on a folder created here. An existing one fails mkdir and keeps its
    // mode; a real failure shows up when the lock file is opened.
    if (::mkdir(Part.c_str(), 0700) == 0) ::chmod(Part.c_str(), 0700);
  }
  const std::string LockFile = File + ".lock";
  FFd = ::open(LockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (FFd < 0) throw EAddInRegError("Cannot open " + LockFile + ": " + std::strerror(errno));
  while (::flock(FFd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved before close, which may change errno.
    const int Error = errno;
    ::close(FFd);
    throw EAddInRegError("Cannot lock " + LockFile + ": " + std::strerror(Error));
  }
}

TAddInRegistry::TLock::~TLock() {
  // Closing the descriptor releases the lock. The lock file stays: if it were removed, two
  // processes could each lock a different file of that name.
  if (FFd >= 0) ::close(FFd);
}

// The folder must exist already; TLock creates it. Until the rename, a failure leaves the old file
// as it was.
void TAddInRegistry::Save(TeAddInRoot Root, const std::string& Text) {
  const std::string File = RootFile(Root);
  const size_t Slash = File.rfind('/');
  const std::string Folder = File.substr(0, Slash);
  // In the same folder as the target, since a rename is atomic only within one file system.
  std::string Temp = Folder + "/." + File.substr(Slash + 1) + ".tmp-XXXXXX";
  const int Fd = ::mkstemp(Temp.data());
  if (Fd < 0) throw EAddInRegError("Cannot write " + File + ": " + std::strerror(errno));
  const auto Fail = [&](const std::string& What) {
    // Taken first, because close and unlink may change errno. Fail always throws, so the code
    // after a call to it does not run.
    const std::string Reason = std::strerror(errno);
    ::close(Fd);
    ::unlink(Temp.c_str());
    throw EAddInRegError("Cannot " + What + " " + File + ": " + Reason);
  };
  // A replaced file keeps its mode and access-control list; a new one is the user's alone.
  struct stat Old;
  if (::stat(File.c_str(), &Old) == 0) {
    if (::fchmod(Fd, Old.st_mode & 07777) != 0) Fail("write");
    char Acl[4096];
    const ssize_t N = ::getxattr(File.c_str(), "system.posix_acl_access", Acl, sizeof Acl);
    if (N > 0 && ::fsetxattr(Fd, "system.posix_acl_access", Acl, size_t(N), 0) != 0) Fail("write");
  } else if (::fchmod(Fd, 0600) != 0) {
    Fail("write");
  }
  // A write may take only part of the text; the loop goes on from where it stopped.
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) Fail("write");
    Done += size_t(N);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(Fd) != 0) Fail("write");
  ::close(Fd);
  // Readers open either the whole old file or the whole new one, which is why Load works without
  // the lock.
  if (::rename(Temp.c_str(), File.c_str()) != 0) {
    const std::string Reason = std::strerror(errno);
    ::unlink(Temp.c_str());
    throw EAddInRegError("Cannot replace " + File + ": " + Reason);
  }
  // Syncing the folder makes the rename itself survive a crash. A failure here is not reported, as
  // the new file is already in place.
  const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    ::fsync(Dir);
    ::close(Dir);
  }
}
