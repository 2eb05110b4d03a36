#include "Platform/PlatRegistry.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "Platform/PlatAtomicFile.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatText.h"

// The root files are text, one line per key and per value (see docs/platform.md):
//
//   KepFind registry 1
//   []
//   "Root value"=string:"x"
//   [Software]
//   [Software\Morva Software\KEP Vazo\4.0\Options]
//   "Name"=string:"text with \"quotes\", \\ and \n"
//   "Path"=expand:"$HOME/x"
//   "Count"=integer:42
//   "Data"=binary:0001ff
//   "List"=multi:"a","b"
//   "Nothing"=none:
//
// Every key is written, in creation order, depth first, so empty keys and the order of
// subkeys and values survive a round trip. Key lines percent-encode "%", control bytes and
// bytes that are not UTF-8; quoted texts escape "\", the quote, control bytes and bytes that
// are not UTF-8. Any other UTF-8 text stays as it is, so the file reads well.

namespace {

const char* const CSignature = "KepFind registry";
const int CFormatVersion = 1;

// A name as the index keeps it: names compare as on the original platform, ASCII letters
// without case and every other byte as it is, so the index holds them with ASCII letters in
// lower case and compares bytes.
std::string Folded(std::string_view Name) {
  std::string F(Name);
  for (char& C : F)
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  return F;
}

// One key: its subkeys and values in creation order (enumeration order), each also found by
// name through an index, so a key with hundreds of thousands of values still reads in n log n.
// Keys nest at most MaxKeyDepth deep (the file reader, the key paths and CopyTree see to it),
// so the recursive copy and destruction of a subtree stay shallow.
struct TRegKey {
  std::string Name;
  std::vector<std::unique_ptr<TRegKey>> Keys;
  std::vector<std::pair<std::string, TPlatRegValue>> Values;
  std::map<std::string, TRegKey*> KeyIndex;  // by folded name
  std::map<std::string, size_t> ValueIndex;  // by folded name: the position in Values

  TRegKey* FindKey(std::string_view N) const {
    auto It = KeyIndex.find(Folded(N));
    return It == KeyIndex.end() ? nullptr : It->second;
  }
  TRegKey* AddKey(const std::string& N) {
    auto [It, Added] = KeyIndex.emplace(Folded(N), nullptr);
    if (!Added) return It->second;
    Keys.push_back(std::make_unique<TRegKey>());
    TRegKey* K = Keys.back().get();
    K->Name = N;
    It->second = K;
    return K;
  }
  bool RemoveKey(std::string_view N) {
    auto It = KeyIndex.find(Folded(N));
    if (It == KeyIndex.end()) return false;
    const TRegKey* K = It->second;
    KeyIndex.erase(It);
    Keys.erase(std::find_if(Keys.begin(), Keys.end(),
                            [K](const std::unique_ptr<TRegKey>& P) { return P.get() == K; }));
    return true;
  }
  TPlatRegValue* FindValue(std::string_view N) {
    auto It = ValueIndex.find(Folded(N));
    return It == ValueIndex.end() ? nullptr : &Values[It->second].second;
  }
  // Replaces the value of that name, keeping its place and spelling, or adds it at the end.
  void SetValue(const std::string& N, TPlatRegValue V) {
    auto [It, Added] = ValueIndex.emplace(Folded(N), Values.size());
    if (!Added) {
      Values[It->second].second = std::move(V);
      return;
    }
    Values.emplace_back(N, std::move(V));
  }
  bool RemoveValue(std::string_view N) {
    auto It = ValueIndex.find(Folded(N));
    if (It == ValueIndex.end()) return false;
    const size_t Pos = It->second;
    ValueIndex.erase(It);
    Values.erase(Values.begin() + std::ptrdiff_t(Pos));
    for (auto& Entry : ValueIndex)
      if (Entry.second > Pos) --Entry.second;
    return true;
  }
  std::unique_ptr<TRegKey> Clone() const {
    auto Copy = std::make_unique<TRegKey>();
    Copy->Name = Name;
    Copy->Values = Values;
    Copy->ValueIndex = ValueIndex;
    for (const auto& K : Keys) {
      Copy->Keys.push_back(K->Clone());
      Copy->KeyIndex.emplace(Folded(K->Name), Copy->Keys.back().get());
    }
    return Copy;
  }
  // Levels of subkeys below this key (0 when it has none).
  size_t Height() const {
    size_t H = 0;
    for (const auto& K : Keys) H = std::max(H, K->Height() + 1);
    return H;
  }
};

std::string TooDeep() {
  return "nested deeper than " + std::to_string(TPlatRegistry::MaxKeyDepth) + " levels";
}

// Splits a key path into its components: one leading and one trailing separator are ignored,
// and an empty component (two separators in a row) is refused, as is a path deeper than keys
// may nest.
std::vector<std::string> SplitKey(const std::string& Key) {
  std::string_view Path = Key;
  if (!Path.empty() && Path.front() == '\\') Path.remove_prefix(1);
  if (!Path.empty() && Path.back() == '\\') Path.remove_suffix(1);
  std::vector<std::string> Parts;
  if (Path.empty()) return Parts;
  if (size_t(std::count(Path.begin(), Path.end(), '\\')) >= TPlatRegistry::MaxKeyDepth)
    throw EPlatError("Invalid registry key name \"" + Key.substr(0, 200) + "...\" (" + TooDeep() +
                     ")");
  for (;;) {
    size_t Sep = Path.find('\\');
    std::string_view Part = Path.substr(0, Sep);
    if (Part.empty())
      throw EPlatError("Invalid registry key name \"" + Key + "\" (empty key name)");
    Parts.emplace_back(Part);
    if (Sep == std::string_view::npos) break;
    Path.remove_prefix(Sep + 1);
  }
  return Parts;
}

std::string JoinKey(const std::vector<std::string>& Parts) {
  std::string Key;
  for (const std::string& P : Parts) {
    if (!Key.empty()) Key += '\\';
    Key += P;
  }
  return Key;
}

TRegKey* FindPath(TRegKey& Root, const std::vector<std::string>& Parts) {
  TRegKey* K = &Root;
  for (const std::string& P : Parts)
    if (!(K = K->FindKey(P))) return nullptr;
  return K;
}

TRegKey* MakePath(TRegKey& Root, const std::vector<std::string>& Parts, bool& Changed) {
  TRegKey* K = &Root;
  for (const std::string& P : Parts) {
    TRegKey* Sub = K->FindKey(P);
    if (!Sub) {
      Sub = K->AddKey(P);
      Changed = true;
    }
    K = Sub;
  }
  return K;
}

bool KnownKind(TePlatRegKind Kind) {
  switch (Kind) {
    case prkNone:
    case prkString:
    case prkExpandString:
    case prkBinary:
    case prkInteger:
    case prkMultiString:
      return true;
  }
  return false;
}

// Writing ------------------------------------------------------------------------------------

void WriteValueLine(std::string& Out, const std::string& Name, const TPlatRegValue& V) {
  Out += TPlatText::Quote(Name);
  Out += '=';
  switch (V.Kind) {
    case prkNone:
      Out += "none:";
      break;
    case prkString:
      Out += "string:" + TPlatText::Quote(V.Text);
      break;
    case prkExpandString:
      Out += "expand:" + TPlatText::Quote(V.Text);
      break;
    case prkInteger:
      Out += "integer:" + std::to_string(V.Int);
      break;
    case prkBinary: {
      static const char Hex[] = "0123456789abcdef";
      Out += "binary:";
      for (uint8_t B : V.Data) {
        Out += Hex[B >> 4];
        Out += Hex[B & 15];
      }
      break;
    }
    case prkMultiString:
      Out += "multi:";
      for (size_t I = 0; I < V.Strings.size(); ++I) {
        if (I) Out += ',';
        Out += TPlatText::Quote(V.Strings[I]);
      }
      break;
  }
  Out += '\n';
}

// Every key, depth first in creation order, each key line before its subkeys' lines. An
// explicit stack rather than recursion: the depth of the tree is not the depth of the stack.
std::string Serialize(const TRegKey& Root) {
  std::string Out = std::string(CSignature) + " " + std::to_string(CFormatVersion) + "\n";
  if (!Root.Values.empty()) Out += "[]\n";
  for (const auto& [Name, Value] : Root.Values) WriteValueLine(Out, Name, Value);
  struct TFrame {
    const TRegKey* Key;
    size_t Next;        // the subkey to write next
    size_t PathLength;  // length of Path up to and including this key's name
  };
  std::string Path;  // the key line's path, encoded
  std::vector<TFrame> Stack{{&Root, 0, 0}};
  while (!Stack.empty()) {
    TFrame& Top = Stack.back();
    if (Top.Next == Top.Key->Keys.size()) {
      Stack.pop_back();
      continue;
    }
    const TRegKey& Sub = *Top.Key->Keys[Top.Next++];
    Path.resize(Top.PathLength);
    if (!Path.empty()) Path += '\\';
    Path += TPlatText::PercentEncode(Sub.Name, "%");
    Out += '[';
    Out += Path;
    Out += "]\n";
    for (const auto& [Name, Value] : Sub.Values) WriteValueLine(Out, Name, Value);
    Stack.push_back({&Sub, 0, Path.size()});
  }
  return Out;
}

// Reading ------------------------------------------------------------------------------------

// What a root file held: everything that could be read, and what was wrong with the rest.
struct TParsed {
  std::unique_ptr<TRegKey> Root = std::make_unique<TRegKey>();
  std::string Fault;  // the first damaged line; empty when the whole file was read
  size_t DamagedLines = 0;
};

// Reads a root file line by line and keeps every line that parses: a damaged line costs that
// line (a damaged key line also the value lines under it, which belong to no key that could be
// read), never the rest of the file.
class TParser {
 public:
  explicit TParser(std::string_view Text) : FText(Text) {}

  TParsed Parse() {
    TParsed Result;
    TRegKey* Current = nullptr;
    bool CurrentDamaged = false;
    bool SawFirst = false;
    size_t Pos = 0;
    while (Pos < FText.size()) {
      size_t End = FText.find('\n', Pos);
      const bool Cut = End == std::string_view::npos;
      if (Cut) End = FText.size();
      ++FLineNo;
      std::string_view Line = TPlatText::Trim(FText.substr(Pos, End - Pos));
      Pos = End + 1;
      if (Line.empty() || Line.front() == ';') continue;
      try {
        // Every line the program writes ends with its line break: one that does not was cut
        // short, and what is left of it ("integer:4" of "integer:42") cannot be trusted.
        if (Cut) Fail("the last line is cut short");
        if (!SawFirst) {
          SawFirst = true;
          if (Line.substr(0, std::strlen(CSignature)) == CSignature) {
            CheckSignature(Line);
            continue;
          }
          // Without its first line the file may still hold sound lines: they are read below.
          Damaged(Result, "not a KepFind registry file");
        }
        if (Line.front() == '[') {
          Current = nullptr;
          CurrentDamaged = true;
          Current = ParseKeyLine(*Result.Root, Line);
          CurrentDamaged = false;
        } else if (Line.front() == '"') {
          if (!Current)
            Fail(CurrentDamaged ? "a value of a damaged key line" : "a value before the first key");
          ParseValueLine(*Current, Line);
        } else {
          Fail("neither a key nor a value");
        }
      } catch (const TBadLine& Bad) {
        Damaged(Result, Bad.Why);
      }
    }
    if (Result.DamagedLines > 1)
      Result.Fault += " (and " + std::to_string(Result.DamagedLines - 1) + " more damaged lines)";
    return Result;
  }

 private:
  struct TBadLine {
    std::string Why;
  };

  [[noreturn]] static void Fail(const std::string& Why) { throw TBadLine{Why}; }

  void Damaged(TParsed& Result, const std::string& Why) const {
    if (Result.Fault.empty()) Result.Fault = "line " + std::to_string(FLineNo) + ": " + Why;
    ++Result.DamagedLines;
  }

  void CheckSignature(std::string_view Line) {
    std::string_view Sig = CSignature;
    if (Line.size() < Sig.size() + 2 || Line[Sig.size()] != ' ')
      Fail("not a KepFind registry file");
    std::string_view Version = Line.substr(Sig.size() + 1);
    uint64_t V = 0;
    if (!TPlatText::ParseDecimal(Version, V)) Fail("not a KepFind registry file");
    if (V != uint64_t(CFormatVersion))
      Fail("format " + std::string(Version) + " is not known to this version of the program");
  }

  // The key named by the line, made with its missing parents. The whole path is checked
  // first, so a bad line makes no key at all.
  static TRegKey* ParseKeyLine(TRegKey& Root, std::string_view Line) {
    if (Line.back() != ']') Fail("a key line must end with \"]\"");
    std::string_view Path = Line.substr(1, Line.size() - 2);
    if (Path.empty()) return &Root;
    if (size_t(std::count(Path.begin(), Path.end(), '\\')) >= TPlatRegistry::MaxKeyDepth)
      Fail("a key " + TooDeep());
    std::vector<std::string> Names;
    for (;;) {
      size_t Sep = Path.find('\\');
      std::string Name;
      if (!TPlatText::PercentDecode(Path.substr(0, Sep), Name))
        Fail("a bad %-escape in a key name");
      if (Name.empty() || Name.find('\\') != std::string::npos) Fail("an invalid key name");
      Names.push_back(std::move(Name));
      if (Sep == std::string_view::npos) break;
      Path.remove_prefix(Sep + 1);
    }
    TRegKey* K = &Root;
    for (const std::string& Name : Names) K = K->AddKey(Name);
    return K;
  }

  static void ParseValueLine(TRegKey& Key, std::string_view Line) {
    size_t Pos = 0;
    std::string Name;
    if (!TPlatText::Unquote(Line, Pos, Name)) Fail("a bad quoted value name");
    if (Pos >= Line.size() || Line[Pos] != '=') Fail("\"=\" expected after the value name");
    ++Pos;
    size_t Colon = Line.find(':', Pos);
    if (Colon == std::string_view::npos) Fail("\"kind:\" expected after \"=\"");
    std::string_view Kind = Line.substr(Pos, Colon - Pos);
    std::string_view Data = Line.substr(Colon + 1);
    TPlatRegValue V;
    if (Kind == "none") {
      if (!Data.empty()) Fail("a value of kind none holds no data");
    } else if (Kind == "string" || Kind == "expand") {
      V = TPlatRegValue::String(OneQuoted(Data), Kind == "expand");
    } else if (Kind == "integer") {
      uint64_t N = 0;
      if (!TPlatText::ParseDecimal(Data, N) || N > UINT32_MAX) Fail("a bad integer");
      V = TPlatRegValue::Integer(uint32_t(N));
    } else if (Kind == "binary") {
      std::vector<uint8_t> Bytes;
      if (!TPlatText::ParseHex(Data, Bytes)) Fail("bad hexadecimal data");
      V = TPlatRegValue::Binary(std::move(Bytes));
    } else if (Kind == "multi") {
      std::vector<std::string> List;
      size_t P = 0;
      while (P < Data.size()) {
        if (!List.empty()) {
          if (Data[P] != ',') Fail("\",\" expected between texts");
          ++P;
        }
        std::string Item;
        if (!TPlatText::Unquote(Data, P, Item)) Fail("a bad quoted text");
        List.push_back(std::move(Item));
      }
      V = TPlatRegValue::MultiString(std::move(List));
    } else {
      // Quoted: the kind comes from the file and may hold any byte.
      Fail("unknown value kind " + TPlatText::Quote(Kind.substr(0, 40)));
    }
    Key.SetValue(Name, std::move(V));
  }

  static std::string OneQuoted(std::string_view Data) {
    size_t P = 0;
    std::string Text;
    if (!TPlatText::Unquote(Data, P, Text) || P != Data.size()) Fail("a bad quoted text");
    return Text;
  }

  std::string_view FText;
  int FLineNo = 0;
};

// The cache ----------------------------------------------------------------------------------

struct TRootCache {
  std::unique_ptr<TPlatAtomicFile> File;
  std::unique_ptr<TRegKey> Tree;  // null until read, and after a failed change
  // Tree is what could be read of a damaged file that could not be put aside: reads use it as
  // it is, a change tries the recovery again.
  bool Unkept = false;
  // Tree holds changes its file could not take (see TPlatRegistry::SetUnsavedHandler).
  bool Unsaved = false;
};

std::mutex GMutex;
TRootCache GRoots[2];
std::once_flag GForkOnce;
std::vector<TPlatRegDamage> GReports;
std::set<std::string> GUnkeptReported;  // damaged files that could not be put aside, told once
TPlatRegistry::TUnsavedHandler GUnsavedHandler;  // set: changes that cannot be saved are kept
bool GUnsavedTold = false;                       // the handler heard of one: once per process

// A fork while another thread is inside a call would leave the mutex locked for ever in the
// child: hold it across fork.
void PrepareForFork() {
  std::call_once(GForkOnce, [] {
    pthread_atfork([] { GMutex.lock(); }, [] { GMutex.unlock(); }, [] { GMutex.unlock(); });
  });
}

TRootCache& Root(TePlatRegRoot R) {
  if (R != prrCurrentUser && R != prrLocalMachine) throw EPlatError("Unknown registry root");
  return GRoots[R];
}

// The root's cache, for the file the root is in now (tests move XDG_CONFIG_HOME between
// cases). REQUIRES: GMutex.
TRootCache& RootFile(TePlatRegRoot R) {
  TRootCache& C = Root(R);
  std::string FileName = TPlatRegistry::RootFileName(R);
  if (!C.File || C.File->FileName() != FileName) {
    C.File = std::make_unique<TPlatAtomicFile>(FileName, true);
    C.Tree.reset();
    C.Unkept = false;
    C.Unsaved = false;
  }
  return C;
}

// A root file as it is now, parsed as far as it goes.
struct TLoaded {
  std::unique_ptr<TRegKey> Tree;
  std::string Fault;        // empty when the file is sound (or missing)
  bool Unreadable = false;  // not even its bytes could be read (a folder in its place, say)
};

TLoaded LoadRoot(TPlatAtomicFile& File) {
  TLoaded L;
  std::string Text;
  try {
    Text = File.Load();
  } catch (const EPlatError& E) {
    L.Tree = std::make_unique<TRegKey>();
    L.Fault = E.what();
    L.Unreadable = true;
    return L;
  }
  TParsed P = TParser(Text).Parse();
  L.Tree = std::move(P.Root);
  L.Fault = std::move(P.Fault);
  return L;
}

// How the root is to be recovered should it be damaged.
enum TeRecovery : uint8_t {
  recTakeLock,  // a read: take the writer's lock for the recovery
  recHaveLock,  // a change: the caller holds the writer's lock; a failed recovery raises
  recNone,      // read what can be read, leave the file for the next call to recover
};

// Keeps the damaged root file under a dated name and writes what could be read of it in its
// place, under the writer's lock. Answers the root to use. REQUIRES: GMutex; with HaveLock the
// root's file lock. First: the damaged file as the caller found it.
TRegKey& Recover(TePlatRegRoot R, TRootCache& C, TLoaded First, bool HaveLock) {
  TPlatRegDamage Damage{R, C.File->FileName(), {}, First.Fault};
  std::string Problem;
  {
    std::optional<TPlatAtomicFileLock> Lock;
    try {
      if (!HaveLock) Lock.emplace(*C.File);
      // Again under the lock: another process may have recovered the file meanwhile.
      TLoaded Now = LoadRoot(*C.File);
      if (Now.Fault.empty()) {
        C.Tree = std::move(Now.Tree);
        return *C.Tree;
      }
      Damage.Fault = Now.Fault;
      First = std::move(Now);
      bool Moved = false;
      Damage.KeptAs = C.File->KeepDamaged(First.Unreadable, &Moved);
      try {
        C.File->Save(Serialize(*First.Tree));
      } catch (...) {
        // Nothing may be left half done: the damaged file goes back under its own name, so the
        // next try starts from the same state and makes no second copy.
        if (Moved)
          rename(Damage.KeptAs.c_str(), Damage.FileName.c_str());
        else
          unlink(Damage.KeptAs.c_str());
        Damage.KeptAs.clear();
        throw;
      }
      C.Tree = std::move(First.Tree);
      GUnkeptReported.erase(Damage.FileName);
      GReports.push_back(std::move(Damage));
      return *C.Tree;
    } catch (const EPlatError& E) {
      Problem = E.what();
    }
  }
  C.File->Forget();
  Damage.Fault += "; it could not be put aside and replaced: " + Problem;
  if (GUnkeptReported.insert(Damage.FileName).second) GReports.push_back(Damage);
  // A change keeps what could be read, with itself, in memory when that is wanted.
  if (HaveLock && !GUnsavedHandler)
    throw EPlatError("The registry file \"" + Damage.FileName + "\" is damaged (" + Damage.Fault +
                     ")");
  C.Tree = std::move(First.Tree);
  C.Unkept = true;
  return *C.Tree;
}

// The parsed root as the file holds it now; a damaged file is recovered first (see Mode).
// REQUIRES: GMutex, and for recHaveLock the root's file lock.
TRegKey& Current(TePlatRegRoot R, TeRecovery Mode) {
  TRootCache& C = RootFile(R);
  if (C.Tree && (C.Unkept ? Mode != recHaveLock : !C.File->Stale())) return *C.Tree;
  C.Tree.reset();
  C.Unkept = false;
  C.Unsaved = false;
  TLoaded L = LoadRoot(*C.File);
  if (L.Fault.empty()) {
    C.Tree = std::move(L.Tree);
    return *C.Tree;
  }
  if (Mode == recNone) {
    C.File->Forget();
    C.Tree = std::move(L.Tree);
    return *C.Tree;
  }
  return Recover(R, C, std::move(L), Mode == recHaveLock);
}

template <typename F>
auto Read(TePlatRegRoot R, F&& Fn) {
  PrepareForFork();
  std::lock_guard<std::mutex> Guard(GMutex);
  return Fn(Current(R, recTakeLock));
}

// Forgets the cached root of a failed change, which may be half changed. REQUIRES: GMutex.
void Drop(TRootCache& C) {
  C.Tree.reset();
  C.Unkept = false;
  C.Unsaved = false;
  C.File->Forget();
}

// Runs Fn(Tree, Changed) on the root as it is on disk, under the file lock, and saves the
// root when Fn set Changed. A failure drops the cached root, which may be half changed; with
// an unsaved-change handler, a root that cannot be written keeps the change in memory instead
// (Fn itself has run whole then) and the handler hears of the first such change of the process.
template <typename F>
auto Change(TePlatRegRoot R, F&& Fn) {
  PrepareForFork();
  std::optional<TPlatRegUnsaved> Tell;
  TPlatRegistry::TUnsavedHandler Handler;
  auto Result = [&] {
    std::lock_guard<std::mutex> Guard(GMutex);
    TRootCache& C = RootFile(R);
    std::string Unwritable;  // why the file cannot be written; empty while it may be
    std::optional<TPlatAtomicFileLock> FileLock;
    try {
      FileLock.emplace(*C.File);
    } catch (const EPlatError& E) {
      if (!GUnsavedHandler) throw;
      Unwritable = E.what();
    }
    try {
      // Without the writer's lock nothing is recovered or written: the root is read as it is.
      TRegKey& Tree = Current(R, Unwritable.empty() ? recHaveLock : recTakeLock);
      bool Changed = false;
      auto Result = Fn(Tree, Changed);
      if (Changed && Unwritable.empty()) {
        if (C.Unkept) {
          // Nothing is written over a damaged file that could not be put aside.
          Unwritable = "the file is damaged and could not be put aside";
        } else {
          try {
            C.File->Save(Serialize(Tree));
            C.Unsaved = false;
          } catch (const EPlatError& E) {
            if (!GUnsavedHandler) throw;
            Unwritable = E.what();
          }
        }
      }
      if (Changed && !Unwritable.empty()) C.Unsaved = true;
      if (Changed && !Unwritable.empty() && !GUnsavedTold) {
        GUnsavedTold = true;
        Tell = TPlatRegUnsaved{R, C.File->FileName(), Unwritable};
        Handler = GUnsavedHandler;
      }
      return Result;
    } catch (const EPlatError&) {
      // A refusal comes before Fn changes anything: the changes kept so far stay.
      if (!C.Unsaved) Drop(C);
      throw;
    } catch (...) {
      Drop(C);
      throw;
    }
  }();
  if (Tell && Handler) Handler(*Tell);
  return Result;
}

// Merges Source's values and subkeys into Target, value by value.
void MergeInto(const TRegKey& Source, TRegKey& Target) {
  for (const auto& [Name, Value] : Source.Values) Target.SetValue(Name, Value);
  for (const auto& Sub : Source.Keys) MergeInto(*Sub, *Target.AddKey(Sub->Name));
}

}  // namespace

// TPlatRegValue ------------------------------------------------------------------------------

TPlatRegValue TPlatRegValue::String(std::string S, bool Expand) {
  TPlatRegValue V;
  V.Kind = Expand ? prkExpandString : prkString;
  V.Text = std::move(S);
  return V;
}

TPlatRegValue TPlatRegValue::Integer(uint32_t I) {
  TPlatRegValue V;
  V.Kind = prkInteger;
  V.Int = I;
  return V;
}

TPlatRegValue TPlatRegValue::Binary(std::vector<uint8_t> D) {
  TPlatRegValue V;
  V.Kind = prkBinary;
  V.Data = std::move(D);
  return V;
}

TPlatRegValue TPlatRegValue::MultiString(std::vector<std::string> L) {
  TPlatRegValue V;
  V.Kind = prkMultiString;
  V.Strings = std::move(L);
  return V;
}

uint32_t TPlatRegValue::DataSize() const {
  switch (Kind) {
    case prkString:
    case prkExpandString:
      return uint32_t((TPlatText::Utf16Length(Text) + 1) * 2);
    case prkMultiString: {
      size_t Units = 1;
      for (const std::string& S : Strings) Units += TPlatText::Utf16Length(S) + 1;
      return uint32_t(Units * 2);
    }
    case prkInteger:
      return 4;
    case prkBinary:
      return uint32_t(Data.size());
    case prkNone:
      return 0;
  }
  return 0;
}

// TPlatRegistry ------------------------------------------------------------------------------

void TPlatRegistry::CheckKeyPath(const std::string& Key) { SplitKey(Key); }

void TPlatRegistry::CheckKeyName(const std::string& Name) {
  if (Name.empty())
    throw EPlatError("Invalid registry key name \"\" (a key name may not be empty)");
  if (Name.find('\\') != std::string::npos)
    throw EPlatError("Invalid registry key name \"" + Name +
                     "\" (a key name may not contain \"\\\")");
}

std::string TPlatRegistry::RootFileName(TePlatRegRoot R) {
  return TPlatFolders::ConfigHome() + "/kepfind/" +
         (R == prrLocalMachine ? "HKLM.reg" : "HKCU.reg");
}

void TPlatRegistry::ResetCache() {
  PrepareForFork();
  std::lock_guard<std::mutex> Guard(GMutex);
  for (TRootCache& C : GRoots) {
    C.Tree.reset();
    C.File.reset();
    C.Unkept = false;
    C.Unsaved = false;
  }
  GReports.clear();
  GUnkeptReported.clear();
  GUnsavedTold = false;
}

void TPlatRegistry::SetUnsavedHandler(TUnsavedHandler Handler) {
  PrepareForFork();
  std::lock_guard<std::mutex> Guard(GMutex);
  GUnsavedHandler = std::move(Handler);
}

std::vector<TPlatRegDamage> TPlatRegistry::TakeDamageReports() {
  PrepareForFork();
  std::lock_guard<std::mutex> Guard(GMutex);
  std::vector<TPlatRegDamage> Reports;
  Reports.swap(GReports);
  return Reports;
}

bool TPlatRegistry::KeyExists(TePlatRegRoot R, const std::string& Key) {
  auto Parts = SplitKey(Key);
  return Read(R, [&](TRegKey& Tree) { return FindPath(Tree, Parts) != nullptr; });
}

void TPlatRegistry::CreateKey(TePlatRegRoot R, const std::string& Key) {
  auto Parts = SplitKey(Key);
  Change(R, [&](TRegKey& Tree, bool& Changed) {
    MakePath(Tree, Parts, Changed);
    return true;
  });
}

bool TPlatRegistry::DeleteKey(TePlatRegRoot R, const std::string& Key) {
  auto Parts = SplitKey(Key);
  if (Parts.empty()) throw EPlatError("The registry root itself cannot be deleted");
  return Change(R, [&](TRegKey& Tree, bool& Changed) {
    TRegKey* Parent = FindPath(Tree, std::vector<std::string>(Parts.begin(), Parts.end() - 1));
    if (!Parent || !Parent->RemoveKey(Parts.back())) return false;
    Changed = true;
    return true;
  });
}

std::vector<std::string> TPlatRegistry::SubKeyNames(TePlatRegRoot R, const std::string& Key) {
  auto Parts = SplitKey(Key);
  return Read(R, [&](TRegKey& Tree) {
    std::vector<std::string> Names;
    if (TRegKey* K = FindPath(Tree, Parts))
      for (const auto& Sub : K->Keys) Names.push_back(Sub->Name);
    return Names;
  });
}

std::vector<std::string> TPlatRegistry::ValueNames(TePlatRegRoot R, const std::string& Key) {
  auto Parts = SplitKey(Key);
  return Read(R, [&](TRegKey& Tree) {
    std::vector<std::string> Names;
    if (TRegKey* K = FindPath(Tree, Parts))
      for (const auto& V : K->Values) Names.push_back(V.first);
    return Names;
  });
}

std::optional<TPlatRegValue> TPlatRegistry::ReadValue(TePlatRegRoot R, const std::string& Key,
                                                      const std::string& Name) {
  auto Parts = SplitKey(Key);
  return Read(R, [&](TRegKey& Tree) -> std::optional<TPlatRegValue> {
    TRegKey* K = FindPath(Tree, Parts);
    if (!K) return std::nullopt;
    if (TPlatRegValue* V = K->FindValue(Name)) return *V;
    return std::nullopt;
  });
}

void TPlatRegistry::WriteValue(TePlatRegRoot R, const std::string& Key, const std::string& Name,
                               const TPlatRegValue& Value) {
  UpdateValue(R, Key, Name, [&](const std::optional<TPlatRegValue>&) { return Value; });
}

std::optional<TPlatRegValue> TPlatRegistry::UpdateValue(TePlatRegRoot R, const std::string& Key,
                                                        const std::string& Name,
                                                        const TUpdateFn& Fn) {
  auto Parts = SplitKey(Key);
  return Change(R, [&](TRegKey& Tree, bool& Changed) -> std::optional<TPlatRegValue> {
    TRegKey* K = FindPath(Tree, Parts);
    TPlatRegValue* Old = K ? K->FindValue(Name) : nullptr;
    std::optional<TPlatRegValue> New = Fn(Old ? std::optional<TPlatRegValue>(*Old) : std::nullopt);
    if (!New) return Old ? std::optional<TPlatRegValue>(*Old) : std::nullopt;
    if (!KnownKind(New->Kind))
      throw EPlatError("Unknown registry value kind " + std::to_string(uint32_t(New->Kind)) +
                       " for \"" + Name + "\"");
    if (Old && *Old == *New) return New;
    if (!K) K = MakePath(Tree, Parts, Changed);
    K->SetValue(Name, *New);
    Changed = true;
    return New;
  });
}

bool TPlatRegistry::DeleteValue(TePlatRegRoot R, const std::string& Key, const std::string& Name) {
  auto Parts = SplitKey(Key);
  return Change(R, [&](TRegKey& Tree, bool& Changed) {
    TRegKey* K = FindPath(Tree, Parts);
    if (!K || !K->RemoveValue(Name)) return false;
    Changed = true;
    return true;
  });
}

bool TPlatRegistry::CopyTree(TePlatRegRoot FromRoot, const std::string& From, TePlatRegRoot ToRoot,
                             const std::string& To) {
  auto FromParts = SplitKey(From);
  auto ToParts = SplitKey(To);
  if (FromRoot == ToRoot && ToParts.size() >= FromParts.size()) {
    bool Inside = true;
    for (size_t I = 0; I < FromParts.size() && Inside; ++I)
      Inside = TPlatText::SameIgnoringCase(FromParts[I], ToParts[I]);
    if (Inside)
      throw EPlatError("Cannot copy the registry key \"" + JoinKey(FromParts) +
                       "\" into itself (\"" + JoinKey(ToParts) + "\")");
  }
  // A damaged source root is recovered first, before the destination's lock is held: a
  // recovery takes the source's lock, and two locks taken in either order could deadlock.
  if (FromRoot != ToRoot) Read(FromRoot, [](TRegKey&) { return true; });
  return Change(ToRoot, [&](TRegKey& Target, bool& Changed) {
    // The source is read as it is now; only the destination root needs the writer's lock, a
    // reader of the source root sees a whole file in any case.
    TRegKey& SourceTree = FromRoot == ToRoot ? Target : Current(FromRoot, recNone);
    TRegKey* Source = FindPath(SourceTree, FromParts);
    if (!Source) return false;
    if (ToParts.size() + Source->Height() > MaxKeyDepth)
      throw EPlatError("Cannot copy the registry key \"" + JoinKey(FromParts) + "\" to \"" +
                       JoinKey(ToParts) + "\": its keys would be " + TooDeep());
    std::unique_ptr<TRegKey> Snapshot = Source->Clone();
    TRegKey* Dest = MakePath(Target, ToParts, Changed);
    MergeInto(*Snapshot, *Dest);
    Changed = true;
    return true;
  });
}
