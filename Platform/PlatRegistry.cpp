#include "Platform/PlatRegistry.h"

#include <pthread.h>

#include <memory>
#include <mutex>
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

struct TRegKey {
  std::string Name;
  std::vector<std::unique_ptr<TRegKey>> Keys;
  std::vector<std::pair<std::string, TPlatRegValue>> Values;

  TRegKey* FindKey(const std::string& N) const {
    for (const auto& K : Keys)
      if (TPlatText::SameIgnoringCase(K->Name, N)) return K.get();
    return nullptr;
  }
  TRegKey* AddKey(const std::string& N) {
    if (TRegKey* K = FindKey(N)) return K;
    Keys.push_back(std::make_unique<TRegKey>());
    Keys.back()->Name = N;
    return Keys.back().get();
  }
  TPlatRegValue* FindValue(const std::string& N) {
    for (auto& V : Values)
      if (TPlatText::SameIgnoringCase(V.first, N)) return &V.second;
    return nullptr;
  }
  std::unique_ptr<TRegKey> Clone() const {
    auto Copy = std::make_unique<TRegKey>();
    Copy->Name = Name;
    Copy->Values = Values;
    for (const auto& K : Keys) Copy->Keys.push_back(K->Clone());
    return Copy;
  }
};

// Splits a key path into its components: one leading and one trailing separator are ignored,
// and an empty component (two separators in a row) is refused.
std::vector<std::string> SplitKey(const std::string& Key) {
  std::string_view Path = Key;
  if (!Path.empty() && Path.front() == '\\') Path.remove_prefix(1);
  if (!Path.empty() && Path.back() == '\\') Path.remove_suffix(1);
  std::vector<std::string> Parts;
  if (Path.empty()) return Parts;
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

void WriteKey(std::string& Out, const TRegKey& Key, std::vector<std::string>& Path) {
  if (!Path.empty() || !Key.Values.empty()) {
    Out += '[';
    for (size_t I = 0; I < Path.size(); ++I) {
      if (I) Out += '\\';
      Out += TPlatText::PercentEncode(Path[I], "%");
    }
    Out += "]\n";
  }
  for (const auto& [Name, Value] : Key.Values) WriteValueLine(Out, Name, Value);
  for (const auto& Sub : Key.Keys) {
    Path.push_back(Sub->Name);
    WriteKey(Out, *Sub, Path);
    Path.pop_back();
  }
}

std::string Serialize(const TRegKey& Root) {
  std::string Out = std::string(CSignature) + " " + std::to_string(CFormatVersion) + "\n";
  std::vector<std::string> Path;
  WriteKey(Out, Root, Path);
  return Out;
}

// Reading ------------------------------------------------------------------------------------

class TParser {
 public:
  TParser(const std::string& Text, const std::string& FileName)
      : FText(Text), FFileName(FileName) {}

  std::unique_ptr<TRegKey> Parse() {
    auto Root = std::make_unique<TRegKey>();
    TRegKey* Current = nullptr;
    bool SawSignature = false;
    size_t Pos = 0;
    while (Pos < FText.size()) {
      size_t End = FText.find('\n', Pos);
      if (End == std::string::npos) End = FText.size();
      ++FLineNo;
      std::string_view Line = TPlatText::Trim(std::string_view(FText).substr(Pos, End - Pos));
      Pos = End + 1;
      if (Line.empty() || Line.front() == ';') continue;
      if (!SawSignature) {
        CheckSignature(Line);
        SawSignature = true;
      } else if (Line.front() == '[') {
        Current = ParseKeyLine(*Root, Line);
      } else if (Line.front() == '"') {
        if (!Current) Fail("a value before the first key");
        ParseValueLine(*Current, Line);
      } else {
        Fail("neither a key nor a value");
      }
    }
    return Root;
  }

 private:
  [[noreturn]] void Fail(const std::string& Why) const {
    throw EPlatError("Registry file \"" + FFileName + "\" is damaged: line " +
                     std::to_string(FLineNo) + ": " + Why);
  }

  void CheckSignature(std::string_view Line) {
    std::string_view Sig = CSignature;
    if (Line.substr(0, Sig.size()) != Sig || Line.size() < Sig.size() + 2 ||
        Line[Sig.size()] != ' ')
      Fail("not a KepFind registry file");
    std::string_view Version = Line.substr(Sig.size() + 1);
    uint64_t V = 0;
    if (!TPlatText::ParseDecimal(Version, V)) Fail("not a KepFind registry file");
    if (V != uint64_t(CFormatVersion))
      Fail("format " + std::string(Version) + " is not known to this version of the program");
  }

  TRegKey* ParseKeyLine(TRegKey& Root, std::string_view Line) {
    if (Line.back() != ']') Fail("a key line must end with \"]\"");
    std::string_view Path = Line.substr(1, Line.size() - 2);
    TRegKey* K = &Root;
    if (Path.empty()) return K;
    for (;;) {
      size_t Sep = Path.find('\\');
      std::string Name;
      if (!TPlatText::PercentDecode(Path.substr(0, Sep), Name))
        Fail("a bad %-escape in a key name");
      if (Name.empty() || Name.find('\\') != std::string::npos) Fail("an invalid key name");
      K = K->AddKey(Name);
      if (Sep == std::string_view::npos) break;
      Path.remove_prefix(Sep + 1);
    }
    return K;
  }

  void ParseValueLine(TRegKey& Key, std::string_view Line) {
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
      Fail("unknown value kind \"" + std::string(Kind) + "\"");
    }
    if (TPlatRegValue* Old = Key.FindValue(Name))
      *Old = std::move(V);
    else
      Key.Values.emplace_back(std::move(Name), std::move(V));
  }

  std::string OneQuoted(std::string_view Data) {
    size_t P = 0;
    std::string Text;
    if (!TPlatText::Unquote(Data, P, Text) || P != Data.size()) Fail("a bad quoted text");
    return Text;
  }

  const std::string& FText;
  const std::string& FFileName;
  int FLineNo = 0;
};

// The cache ----------------------------------------------------------------------------------

struct TRootCache {
  std::unique_ptr<TPlatAtomicFile> File;
  std::unique_ptr<TRegKey> Tree;  // null until read, and after a failed change
};

std::mutex GMutex;
TRootCache GRoots[2];
std::once_flag GForkOnce;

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
    C.File = std::make_unique<TPlatAtomicFile>(FileName);
    C.Tree.reset();
  }
  return C;
}

// The parsed root as the file holds it now. REQUIRES: GMutex.
TRegKey& Current(TePlatRegRoot R) {
  TRootCache& C = RootFile(R);
  if (!C.Tree || C.File->Stale()) {
    C.Tree.reset();
    std::string Text = C.File->Load();
    C.Tree = TParser(Text, C.File->FileName()).Parse();
  }
  return *C.Tree;
}

template <typename F>
auto Read(TePlatRegRoot R, F&& Fn) {
  PrepareForFork();
  std::lock_guard<std::mutex> Guard(GMutex);
  return Fn(Current(R));
}

// Runs Fn(Tree, Changed) on the root as it is on disk, under the file lock, and saves the
// root when Fn set Changed. A failure drops the cached root, which may be half changed.
template <typename F>
auto Change(TePlatRegRoot R, F&& Fn) {
  PrepareForFork();
  std::lock_guard<std::mutex> Guard(GMutex);
  TRootCache& C = RootFile(R);
  TPlatAtomicFileLock FileLock(*C.File);
  try {
    TRegKey& Tree = Current(R);
    bool Changed = false;
    auto Result = Fn(Tree, Changed);
    if (Changed) C.File->Save(Serialize(Tree));
    return Result;
  } catch (...) {
    C.Tree.reset();
    C.File->Forget();
    throw;
  }
}

// Merges Source's values and subkeys into Target, value by value.
void MergeInto(const TRegKey& Source, TRegKey& Target) {
  for (const auto& [Name, Value] : Source.Values) {
    if (TPlatRegValue* Old = Target.FindValue(Name))
      *Old = Value;
    else
      Target.Values.emplace_back(Name, Value);
  }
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
  }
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
    if (!Parent) return false;
    for (auto It = Parent->Keys.begin(); It != Parent->Keys.end(); ++It) {
      if (TPlatText::SameIgnoringCase((*It)->Name, Parts.back())) {
        Parent->Keys.erase(It);
        Changed = true;
        return true;
      }
    }
    return false;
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
    if (TPlatRegValue* Existing = K->FindValue(Name))
      *Existing = *New;
    else
      K->Values.emplace_back(Name, *New);
    Changed = true;
    return New;
  });
}

bool TPlatRegistry::DeleteValue(TePlatRegRoot R, const std::string& Key, const std::string& Name) {
  auto Parts = SplitKey(Key);
  return Change(R, [&](TRegKey& Tree, bool& Changed) {
    TRegKey* K = FindPath(Tree, Parts);
    if (!K) return false;
    for (auto It = K->Values.begin(); It != K->Values.end(); ++It) {
      if (TPlatText::SameIgnoringCase(It->first, Name)) {
        K->Values.erase(It);
        Changed = true;
        return true;
      }
    }
    return false;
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
  return Change(ToRoot, [&](TRegKey& Target, bool& Changed) {
    // The source is read as it is now; only the destination root needs the writer's lock, a
    // reader of the source root sees a whole file in any case.
    TRegKey& SourceTree = FromRoot == ToRoot ? Target : Current(FromRoot);
    TRegKey* Source = FindPath(SourceTree, FromParts);
    if (!Source) return false;
    std::unique_ptr<TRegKey> Snapshot = Source->Clone();
    TRegKey* Dest = MakePath(Target, ToParts, Changed);
    MergeInto(*Snapshot, *Dest);
    Changed = true;
    return true;
  });
}
