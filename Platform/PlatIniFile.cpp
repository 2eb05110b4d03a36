#include "Platform/PlatIniFile.h"

#include <pthread.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/PlatAtomicFile.h"
#include "Platform/PlatText.h"

// The file is kept as its lines, so comments, blank lines and lines this class does not
// understand survive a change made by the program; only the lines of changed values are
// written anew.
//
// Values: surrounding blanks of a value are not part of it when the file is read (a person
// may write "Name = value"), and a value between double quotes loses the quotes. A value that
// begins or ends with a blank, or begins and ends with a quote, is therefore written between
// quotes, so that every one-line value reads back exactly as written.

namespace {

struct TIniLine {
  bool IsValue = false;
  std::string Raw;  // the line as read; empty for a value line made or changed here
  std::string Name;
  std::string Value;
};

struct TIniSection {
  bool HasHeader = false;  // false only for the lines before the first section
  std::string Name;
  std::string HeaderRaw;
  std::vector<TIniLine> Lines;
};

struct TIniDoc {
  bool Bom = false;
  std::vector<TIniSection> Sections;  // [0] holds the lines before the first header
};

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string EncodeValue(const std::string& Value) {
  bool Quote =
      !Value.empty() && (IsBlank(Value.front()) || IsBlank(Value.back()) ||
                         (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"'));
  return Quote ? "\"" + Value + "\"" : Value;
}

std::string DecodeValue(std::string_view Value) {
  Value = TPlatText::Trim(Value);
  if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
    Value = Value.substr(1, Value.size() - 2);
  return std::string(Value);
}

std::unique_ptr<TIniDoc> ParseIni(const std::string& Text) {
  auto Doc = std::make_unique<TIniDoc>();
  Doc->Sections.emplace_back();
  std::string_view Rest = Text;
  if (Rest.substr(0, 3) == "\xEF\xBB\xBF") {
    Doc->Bom = true;
    Rest.remove_prefix(3);
  }
  while (!Rest.empty()) {
    size_t End = Rest.find('\n');
    std::string_view Line = Rest.substr(0, End);
    Rest.remove_prefix(End == std::string_view::npos ? Rest.size() : End + 1);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    std::string_view T = TPlatText::Trim(Line);
    size_t Close = T.find(']');
    if (!T.empty() && T.front() == '[' && Close != std::string_view::npos) {
      TIniSection S;
      S.HasHeader = true;
      S.Name = std::string(TPlatText::Trim(T.substr(1, Close - 1)));
      S.HeaderRaw = std::string(Line);
      Doc->Sections.push_back(std::move(S));
      continue;
    }
    TIniLine L;
    L.Raw = std::string(Line);
    size_t Eq = T.find('=');
    if (!T.empty() && T.front() != ';' && T.front() != '#' && Eq != std::string_view::npos &&
        Eq > 0) {
      L.IsValue = true;
      L.Name = std::string(TPlatText::Trim(T.substr(0, Eq)));
      L.Value = DecodeValue(T.substr(Eq + 1));
    }
    Doc->Sections.back().Lines.push_back(std::move(L));
  }
  return Doc;
}

std::string SerializeIni(const TIniDoc& Doc) {
  std::string Out = Doc.Bom ? "\xEF\xBB\xBF" : "";
  for (const TIniSection& S : Doc.Sections) {
    if (S.HasHeader) Out += (S.HeaderRaw.empty() ? "[" + S.Name + "]" : S.HeaderRaw) + "\n";
    for (const TIniLine& L : S.Lines)
      Out += (L.Raw.empty() && L.IsValue ? L.Name + "=" + EncodeValue(L.Value) : L.Raw) + "\n";
  }
  return Out;
}

void CheckSectionName(const std::string& FileName, const std::string& Section) {
  std::string Why;
  if (Section.empty())
    Why = "it is empty";
  else if (Section.find_first_of(std::string("]\r\n\0", 4)) != std::string::npos)
    Why = "it holds \"]\", a line break or a NUL";
  else if (IsBlank(Section.front()) || IsBlank(Section.back()))
    Why = "it begins or ends with a blank";
  if (!Why.empty())
    throw EPlatError("Invalid section name \"" + Section + "\" for the INI file \"" + FileName +
                     "\": " + Why);
}

void CheckValueName(const std::string& FileName, const std::string& Name) {
  std::string Why;
  if (Name.empty())
    Why = "it is empty";
  else if (Name.find_first_of(std::string("=\r\n\0", 4)) != std::string::npos)
    Why = "it holds \"=\", a line break or a NUL";
  else if (IsBlank(Name.front()) || IsBlank(Name.back()))
    Why = "it begins or ends with a blank";
  else if (Name.front() == '[' || Name.front() == ';' || Name.front() == '#')
    Why = "it begins with \"[\", \";\" or \"#\"";
  if (!Why.empty())
    throw EPlatError("Invalid value name \"" + Name + "\" for the INI file \"" + FileName +
                     "\": " + Why);
}

struct TIniCache {
  explicit TIniCache(const std::string& FileName) : File(FileName) {}
  TPlatAtomicFile File;
  std::unique_ptr<TIniDoc> Doc;
};

std::mutex GMutex;
std::map<std::string, std::unique_ptr<TIniCache>>* GCaches = nullptr;  // made on first use
std::once_flag GForkOnce;

TIniCache& CacheOf(const std::string& FileName) {
  std::call_once(GForkOnce, [] {
    // A fork while another thread is inside a call would leave the mutex locked in the child.
    pthread_atfork([] { GMutex.lock(); }, [] { GMutex.unlock(); }, [] { GMutex.unlock(); });
  });
  return *[&]() -> TIniCache* {
    std::lock_guard<std::mutex> Guard(GMutex);
    if (!GCaches) GCaches = new std::map<std::string, std::unique_ptr<TIniCache>>;
    auto& Slot = (*GCaches)[FileName];
    if (!Slot) Slot = std::make_unique<TIniCache>(FileName);
    return Slot.get();
  }();
}

// REQUIRES: GMutex.
TIniDoc& Current(TIniCache& C) {
  if (!C.Doc || C.File.Stale()) {
    C.Doc.reset();
    C.Doc = ParseIni(C.File.Load());
  }
  return *C.Doc;
}

template <typename F>
auto Read(const std::string& FileName, F&& Fn) {
  TIniCache& C = CacheOf(FileName);
  std::lock_guard<std::mutex> Guard(GMutex);
  return Fn(Current(C));
}

// Runs Fn(Doc, Changed) on the file as it is on disk, under the file lock, and saves when Fn
// set Changed. A failure drops the cached document, which may be half changed.
template <typename F>
auto Change(const std::string& FileName, F&& Fn) {
  TIniCache& C = CacheOf(FileName);
  std::lock_guard<std::mutex> Guard(GMutex);
  TPlatAtomicFileLock FileLock(C.File);
  try {
    TIniDoc& Doc = Current(C);
    bool Changed = false;
    auto Result = Fn(Doc, Changed);
    if (Changed) C.File.Save(SerializeIni(Doc));
    return Result;
  } catch (...) {
    C.Doc.reset();
    C.File.Forget();
    throw;
  }
}

template <typename F>
void ForSections(TIniDoc& Doc, const std::string& Section, F&& Fn) {
  for (TIniSection& S : Doc.Sections)
    if (S.HasHeader && TPlatText::SameIgnoringCase(S.Name, Section)) Fn(S);
}

}  // namespace

TPlatIniFile::TPlatIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

std::optional<std::string> TPlatIniFile::ReadString(const std::string& Section,
                                                    const std::string& Name) const {
  return Read(FFileName, [&](TIniDoc& Doc) {
    std::optional<std::string> Found;
    // The first entry of the name counts, as in the first section of the name.
    ForSections(Doc, Section, [&](TIniSection& S) {
      for (const TIniLine& L : S.Lines)
        if (!Found && L.IsValue && TPlatText::SameIgnoringCase(L.Name, Name)) Found = L.Value;
    });
    return Found;
  });
}

void TPlatIniFile::WriteString(const std::string& Section, const std::string& Name,
                               const std::string& Value) {
  CheckSectionName(FFileName, Section);
  CheckValueName(FFileName, Name);
  if (Value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw EPlatError("Cannot write \"" + Name + "\" to the INI file \"" + FFileName +
                     "\": the value holds a line break or a NUL");
  Change(FFileName, [&](TIniDoc& Doc, bool& Changed) {
    TIniLine* Existing = nullptr;
    TIniSection* First = nullptr;
    ForSections(Doc, Section, [&](TIniSection& S) {
      if (!First) First = &S;
      for (TIniLine& L : S.Lines)
        if (!Existing && L.IsValue && TPlatText::SameIgnoringCase(L.Name, Name)) Existing = &L;
    });
    if (Existing) {
      if (Existing->Value == Value) return 0;
      Existing->Value = Value;
      Existing->Raw.clear();
    } else {
      if (!First) {
        Doc.Sections.emplace_back();
        First = &Doc.Sections.back();
        First->HasHeader = true;
        First->Name = Section;
      }
      // After the section's last non-blank line, so blank lines before the next section stay
      // where they are.
      size_t At = First->Lines.size();
      while (At > 0 && TPlatText::Trim(First->Lines[At - 1].Raw).empty() &&
             !First->Lines[At - 1].IsValue)
        --At;
      TIniLine L;
      L.IsValue = true;
      L.Name = Name;
      L.Value = Value;
      First->Lines.insert(First->Lines.begin() + At, std::move(L));
    }
    Changed = true;
    return 0;
  });
}

bool TPlatIniFile::DeleteValue(const std::string& Section, const std::string& Name) {
  return Change(FFileName, [&](TIniDoc& Doc, bool& Changed) {
    ForSections(Doc, Section, [&](TIniSection& S) {
      for (auto It = S.Lines.begin(); It != S.Lines.end();) {
        if (It->IsValue && TPlatText::SameIgnoringCase(It->Name, Name)) {
          It = S.Lines.erase(It);
          Changed = true;
        } else {
          ++It;
        }
      }
    });
    return Changed;
  });
}

bool TPlatIniFile::EraseSection(const std::string& Section) {
  return Change(FFileName, [&](TIniDoc& Doc, bool& Changed) {
    for (auto It = Doc.Sections.begin(); It != Doc.Sections.end();) {
      if (It->HasHeader && TPlatText::SameIgnoringCase(It->Name, Section)) {
        It = Doc.Sections.erase(It);
        Changed = true;
      } else {
        ++It;
      }
    }
    return Changed;
  });
}

bool TPlatIniFile::SectionExists(const std::string& Section) const {
  return Read(FFileName, [&](TIniDoc& Doc) {
    bool Found = false;
    ForSections(Doc, Section, [&](TIniSection&) { Found = true; });
    return Found;
  });
}

std::vector<std::string> TPlatIniFile::SectionNames() const {
  return Read(FFileName, [&](TIniDoc& Doc) {
    std::vector<std::string> Names;
    for (const TIniSection& S : Doc.Sections) {
      if (!S.HasHeader) continue;
      bool Seen = false;
      for (const std::string& N : Names) Seen = Seen || TPlatText::SameIgnoringCase(N, S.Name);
      if (!Seen) Names.push_back(S.Name);
    }
    return Names;
  });
}

std::vector<std::string> TPlatIniFile::ValueNames(const std::string& Section) const {
  return Read(FFileName, [&](TIniDoc& Doc) {
    std::vector<std::string> Names;
    ForSections(Doc, Section, [&](TIniSection& S) {
      for (const TIniLine& L : S.Lines) {
        if (!L.IsValue) continue;
        bool Seen = false;
        for (const std::string& N : Names) Seen = Seen || TPlatText::SameIgnoringCase(N, L.Name);
        if (!Seen) Names.push_back(L.Name);
      }
    });
    return Names;
  });
}
