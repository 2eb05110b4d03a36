/*
 * Finds the MIME type of a file name and, from that, a description, an opening command and icon
 * names, using the desktop's shared MIME and desktop entry files. The name is matched against the
 * globs2 patterns; the type found then leads to its XML comment, its icon lines or, through the
 * mimeapps lists, a desktop entry whose Exec line is split into arguments. Nothing is cached here,
 * so each query reads the files again. The GetAssociated functions turn an exception into an empty
 * result, which also stands for "nothing found".
 */
#include "Lum/LumRegAssoc.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Lum/LumText.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatProcess.h"

namespace {

// Leaves Out untouched and returns false when the file cannot be opened. An empty file counts as
// read and gives empty text.
bool ReadFile(const std::string& Path, std::string& Out) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::ostringstream Ss;
  Ss << In.rdbuf();
  Out = Ss.str();
  return true;
}

// A file that cannot be opened gives no lines, so callers can go through optional files without
// testing for them. The carriage return of a CRLF line end is removed, as it would spoil
// comparisons of the last field.
std::vector<std::string> ReadLines(const std::string& Path) {
  std::vector<std::string> Lines;
  std::ifstream In(Path);
  std::string L;
  while (std::getline(In, L)) {
    if (!L.empty() && L.back() == '\r') L.pop_back();
    Lines.push_back(L);
  }
  return Lines;
}

// The absolute entries of a colon-separated XDG list, or its default.
std::vector<std::string> XdgDirs(const char* Var, const char* Default) {
  // A variable that is set but empty counts as unset and gives the default.
  const char* V = std::getenv(Var);
  std::string Value = (V && *V) ? V : Default;
  std::vector<std::string> Out;
  for (std::string& D : LumSplitWords(Value, ":", true)) {
    while (D.size() > 1 && D.back() == '/') D.pop_back();
    // Relative entries are dropped: "/opt/share/:data" yields only "/opt/share". The loop above
    // stops at one character so that "/" itself survives.
    if (!D.empty() && D[0] == '/') Out.push_back(D);
  }
  return Out;
}

// Data folders in precedence order: the user's own first.
std::vector<std::string> DataDirs() {
  std::vector<std::string> Dirs;
  try {
    // If the user's folder cannot be determined, the system folders still serve.
    Dirs.push_back(TPlatFolders::LocalAppData(false));
  } catch (...) {
  }
  for (const std::string& D : XdgDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    Dirs.push_back(D);
  return Dirs;
}

// The user's configuration folder comes first, so that a choice made there is found before a
// system-wide one.
std::vector<std::string> ConfigDirs() {
  std::vector<std::string> Dirs;
  try {
    Dirs.push_back(TPlatFolders::ConfigHome());
  } catch (...) {
  }
  for (const std::string& D : XdgDirs("XDG_CONFIG_DIRS", "/etc/xdg")) Dirs.push_back(D);
  return Dirs;
}

struct TGlob {
  int Weight = 50;
  std::string Type;
  std::string Pattern;
  bool CaseSensitive = false;
};

// Every glob of every MIME folder. A folder that lists "__NOGLOBS__" for a type hides the
// globs of that type in the folders below it.
std::vector<TGlob> LoadGlobs() {
  std::vector<TGlob> Globs;
  std::set<std::string> Hidden;
  for (const std::string& Dir : DataDirs()) {
    // Collected apart from Hidden and merged after the folder is done, so a folder's own globs for
    // a type survive its "__NOGLOBS__" line, whichever comes first.
    std::set<std::string> HiddenHere;
    std::vector<TGlob> Here;
    for (const std::string& Line : ReadLines(Dir + "/mime/globs2")) {
      if (Line.empty() || Line[0] == '#') continue;
      std::vector<std::string> F = LumSplitWords(Line, ":", true);
      // A line reads weight:type:pattern with optional flags: "50:text/plain:*.txt" gives weight
      // 50, type text/plain and pattern *.txt. Shorter lines are skipped.
      if (F.size() < 3) continue;
      TGlob G;
      G.Weight = std::atoi(F[0].c_str());
      G.Type = F[1];
      G.Pattern = F[2];
      if (F.size() > 3)
        for (const std::string& Flag : LumSplitWords(F[3], ",", true))
          if (Flag == "cs") G.CaseSensitive = true;
      if (G.Pattern == "__NOGLOBS__") {
        HiddenHere.insert(G.Type);
        continue;
      }
      if (!Hidden.count(G.Type)) Here.push_back(G);
    }
    // Appending folder by folder keeps precedence order, which GetAssociatedMimeType relies on to
    // settle ties.
    Globs.insert(Globs.end(), Here.begin(), Here.end());
    Hidden.insert(HiddenHere.begin(), HiddenHere.end());
  }
  return Globs;
}

// The first line "Key:Value" of a MIME folder's two-column file whose key is Type.
std::string LookUpColumnFile(const std::string& File, const std::string& Type) {
  for (const std::string& Dir : DataDirs())
    for (const std::string& Line : ReadLines(Dir + "/mime/" + File)) {
      size_t Colon = Line.find(':');
      if (Colon != std::string::npos && Line.compare(0, Colon, Type) == 0 && Colon == Type.size())
        return Line.substr(Colon + 1);
    }
  return {};
}

// Decodes in a single pass, so text produced by one entity is not decoded again: "&amp;lt;"
// becomes "&lt;", not "<". Entities outside the table, such as numeric ones, are copied as they
// stand.
std::string DecodeXmlText(const std::string& S) {
  static const std::pair<const char*, const char*> Entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  std::string Out;
  for (size_t I = 0; I < S.size();) {
    bool Done = false;
    if (S[I] == '&')
      for (const auto& [Entity, Char] : Entities) {
        size_t Len = std::char_traits<char>::length(Entity);
        if (S.compare(I, Len, Entity) == 0) {
          Out += Char;
          I += Len;
          Done = true;
          break;
        }
      }
    if (!Done) Out += S[I++];
  }
  return Out;
}

// The unlocalised comment of a type: the per-type file written by update-mime-database
// carries it as the one <comment> element without a language attribute.
std::string TypeComment(const std::string& Type) {
  // The type becomes part of a path, and ".." could lead out of the mime folder.
  if (Type.find("..") != std::string::npos) return {};
  for (const std::string& Dir : DataDirs()) {
    std::string Xml;
    if (!ReadFile(Dir + "/mime/" + Type + ".xml", Xml)) continue;
    // The closing bracket in the search text passes over translated comments, which carry a
    // language attribute before it.
    size_t B = Xml.find("<comment>");
    if (B == std::string::npos) continue;
    // 9 is the length of "<comment>".
    B += 9;
    size_t E = Xml.find("</comment>", B);
    if (E == std::string::npos) continue;
    return LumTrim(DecodeXmlText(Xml.substr(B, E - B)));
  }
  return {};
}

// Values of a key file's group: "Key=Value" lines below "[Group]".
std::vector<std::pair<std::string, std::string>> ReadKeyFileGroup(const std::string& Path,
                                                                  const std::string& Group) {
  std::vector<std::pair<std::string, std::string>> Out;
  // Lines before the first group header belong to no group and are ignored. Should the group
  // appear twice, the entries of both are returned in file order.
  bool In = false;
  for (const std::string& Raw : ReadLines(Path)) {
    std::string Line = LumTrim(Raw);
    if (Line.empty() || Line[0] == '#') continue;
    if (Line[0] == '[') {
      In = Line == "[" + Group + "]";
      continue;
    }
    if (!In) continue;
    size_t Eq = Line.find('=');
    if (Eq == std::string::npos) continue;
    // Cut at the first "=", so a value may contain further ones.
    Out.emplace_back(LumTrim(Line.substr(0, Eq)), LumTrim(Line.substr(Eq + 1)));
  }
  return Out;
}

// The desktop entry file of an id: applications/<id>, or the id's "-" read as sub-folders.
std::string FindDesktopFile(const std::string& Id) {
  if (Id.empty() || Id.find('/') != std::string::npos) return {};
  // The direct path is tried in all folders before any tree is walked. This is the cheap case, and
  // it means that a direct match in a later folder wins over a nested one in an earlier folder.
  for (const std::string& Dir : DataDirs()) {
    std::string Apps = Dir + "/applications";
    std::error_code Ec;
    if (std::filesystem::is_regular_file(Apps + "/" + Id, Ec)) return Apps + "/" + Id;
  }
  for (const std::string& Dir : DataDirs()) {
    std::string Apps = Dir + "/applications";
    std::error_code Ec;
    std::filesystem::recursive_directory_iterator It(Apps, Ec), End;
    // A missing applications folder sets Ec, and the loop body is not entered.
    for (; !Ec && It != End; It.increment(Ec)) {
      // Files more than three sub-folders down are passed over.
      if (It.depth() > 3) continue;
      if (!It->is_regular_file(Ec)) continue;
      std::string Rel = std::filesystem::relative(It->path(), Apps, Ec).string();
      // "kde/viewer.desktop" turns into "kde-viewer.desktop" for the comparison. Going from file
      // to id avoids guessing which "-" of the id stands for a folder.
      std::replace(Rel.begin(), Rel.end(), '/', '-');
      if (Rel == Id) return It->path().string();
    }
  }
  return {};
}

// Lists the files that may name default applications, most important first: configuration folders
// before data folders, and within a folder the desktop's own files before the general one. With
// XDG_CURRENT_DESKTOP set to "ubuntu:GNOME" each folder gives ubuntu-mimeapps.list,
// gnome-mimeapps.list and mimeapps.list.
std::vector<std::string> MimeAppsFiles() {
  std::vector<std::string> Desktops;
  if (const char* D = std::getenv("XDG_CURRENT_DESKTOP"))
    for (const std::string& Name : LumSplitWords(D, ":", true))
      if (!Name.empty()) Desktops.push_back(LumLowerAscii(Name));
  std::vector<std::string> Files;
  auto AddDir = [&](const std::string& Dir) {
    for (const std::string& Desk : Desktops) Files.push_back(Dir + "/" + Desk + "-mimeapps.list");
    Files.push_back(Dir + "/mimeapps.list");
  };
  for (const std::string& Dir : ConfigDirs()) AddDir(Dir);
  for (const std::string& Dir : DataDirs()) AddDir(Dir + "/applications");
  return Files;
}

// The desktop entry of the default application of a MIME type, or empty.
std::string DefaultDesktopFile(const std::string& Type) {
  auto FirstInstalled = [](const std::string& List) -> std::string {
    // Entries whose desktop file is not found are passed over: "a.desktop;b.desktop" gives b when
    // a is not installed.
    for (const std::string& Id : LumSplitWords(List, ";", true)) {
      std::string Path = FindDesktopFile(LumTrim(Id));
      if (!Path.empty()) return Path;
    }
    return {};
  };
  for (const std::string& File : MimeAppsFiles())
    for (const auto& [Key, Value] : ReadKeyFileGroup(File, "Default Applications"))
      if (Key == Type) {
        std::string Path = FirstInstalled(Value);
        // With no listed application installed, the search goes on to the next entry or file
        // instead of ending here.
        if (!Path.empty()) return Path;
      }
  for (const std::string& Dir : DataDirs())
    for (const auto& [Key, Value] :
         ReadKeyFileGroup(Dir + "/applications/defaults.list", "Default Applications"))
      if (Key == Type) {
        std::string Path = FirstInstalled(Value);
        if (!Path.empty()) return Path;
      }
  // The desktop's own tool knows desktop-specific rules that the lists above do not show.
  std::string Output;
  // The tool prints a desktop file id, which is looked up like the others. A result other than 0
  // moves on to the cache.
  if (TPlatProcess::Run({"xdg-mime", "query", "default", Type}, &Output) == 0) {
    std::string Path = FindDesktopFile(LumTrim(Output));
    if (!Path.empty()) return Path;
  }
  // The cache comes last because it lists the applications that declare the type, not a choice
  // among them.
  for (const std::string& Dir : DataDirs())
    for (const auto& [Key, Value] :
         ReadKeyFileGroup(Dir + "/applications/mimeinfo.cache", "MIME Cache"))
      if (Key == Type) {
        std::string Path = FirstInstalled(Value);
        if (!Path.empty()) return Path;
      }
  return {};
}

// The string-level escapes of a desktop entry value.
std::string UnescapeKeyValue(const std::string& S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    // A backslash at the very end has nothing to escape and is kept.
    if (S[I] != '\\' || I + 1 == S.size()) {
      Out += S[I];
      continue;
    }
    // Consumes both characters of the pair, so two backslashes followed by "s" give a backslash
    // and an "s", not a backslash and a blank.
    char N = S[++I];
    switch (N) {
      case 's':
        Out += ' ';
        break;
      case 'n':
        Out += '\n';
        break;
      case 't':
        Out += '\t';
        break;
      case 'r':
        Out += '\r';
        break;
      case '\\':
        Out += '\\';
        break;
      default:
        // An unknown pair keeps its backslash, because SplitDesktopExec still needs sequences such
        // as a backslash before a quote.
        Out += '\\';
        Out += N;
        break;
    }
  }
  return Out;
}

std::string DesktopEntryExec(const std::string& DesktopFile) {
  if (DesktopFile.empty()) return {};
  // Only the main group is read; the groups for additional actions may have Exec lines of their
  // own.
  for (const auto& [Key, Value] : ReadKeyFileGroup(DesktopFile, "Desktop Entry"))
    if (Key == "Exec") return UnescapeKeyValue(Value);
  return {};
}

}  // namespace

// Splits an Exec value, already unescaped by UnescapeKeyValue, into arguments at blanks outside
// double quotes. Quoted and plain stretches that touch form one argument: a"b c"d gives "ab cd".
// Field codes such as %f stay as they are for GetAssociatedCommand.
std::vector<std::string> SplitDesktopExec(const std::string& Exec) {
  std::vector<std::string> Args;
  std::string Cur;
  bool HaveArg = false;
  for (size_t I = 0; I < Exec.size(); ++I) {
    char C = Exec[I];
    if (C == '"') {
      // Set at the opening quote, so that a pair of quotes with nothing inside still yields an
      // empty argument.
      HaveArg = true;
      for (++I;; ++I) {
        if (I >= Exec.size()) return {};  // unterminated quote
        char Q = Exec[I];
        if (Q == '"') break;
        // Inside quotes a backslash escapes only the quote, the backquote, the dollar sign and
        // itself; before other characters it is kept as text.
        if (Q == '\\' && I + 1 < Exec.size() &&
            std::string_view("\"`$\\").find(Exec[I + 1]) != std::string_view::npos)
          Q = Exec[++I];
        Cur += Q;
      }
    } else if (C == ' ' || C == '\t' || C == '\n') {
      if (HaveArg) Args.push_back(Cur);
      Cur.clear();
      HaveArg = false;
    } else {
      Cur += C;
      HaveArg = true;
    }
  }
  if (HaveArg) Args.push_back(Cur);
  return Args;
}

std::string GetAssociatedMimeType(const std::string& FileName) {
  try {
    // Only the last path component is matched. The file need not exist, and its contents are not
    // looked at.
    std::string Name = std::filesystem::path(FileName).filename().string();
    if (Name.empty()) return {};
    std::string Lower = LumLowerAscii(Name);
    const TGlob* Best = nullptr;
    std::vector<TGlob> Globs = LoadGlobs();
    for (const TGlob& G : Globs) {
      bool Match =
          G.CaseSensitive ? fnmatch(G.Pattern.c_str(), Name.c_str(), 0) == 0
                          : fnmatch(LumLowerAscii(G.Pattern).c_str(), Lower.c_str(), 0) == 0;
      if (!Match) continue;
      // The higher weight wins, then the longer pattern: for "a.tar.gz" at equal weights,
      // "*.tar.gz" with 8 characters beats "*.gz" with 4. On a full tie the earlier glob stays,
      // which is the one from the folder of higher precedence.
      if (!Best || G.Weight > Best->Weight ||
          (G.Weight == Best->Weight && G.Pattern.size() > Best->Pattern.size()))
        Best = &G;
    }
    return Best ? Best->Type : std::string();
  } catch (...) {
    return {};
  }
}

std::string GetAssociatedDescription(const std::string& Ext) {
  try {
    // The patterns match whole file names, so the extension, given without its dot, is attached to
    // a made-up stem.
    std::string Type = GetAssociatedMimeType("Name." + Ext);
    return Type.empty() ? std::string() : TypeComment(Type);
  } catch (...) {
    return {};
  }
}

std::vector<std::string> GetAssociatedCommand(const std::string& FileName,
                                              const std::string& Target) {
  try {
    std::string Type = GetAssociatedMimeType(FileName);
    if (Type.empty()) return {};
    // Each step passes emptiness on: no desktop file gives no Exec text, and that gives no
    // arguments.
    std::vector<std::string> Exec = SplitDesktopExec(DesktopEntryExec(DefaultDesktopFile(Type)));
    if (Exec.empty()) return {};
    std::vector<std::string> Argv;
    bool TargetPlaced = false;
    for (const std::string& A : Exec) {
      // A field code alone fills in the target (or nothing); inside a word only "%%" counts.
      if (A.size() == 2 && A[0] == '%') {
        char Code = A[1];
        if (Code == 'f' || Code == 'F' || Code == 'u' || Code == 'U') {
          // Only the first target code is filled, so "viewer %f %u" gives the program and one copy
          // of the target.
          if (!TargetPlaced) Argv.push_back(Target);
          TargetPlaced = true;
        } else if (Code == '%') {
          Argv.push_back("%");
        }
        continue;  // %i %c %k and the deprecated codes give nothing
      }
      std::string Out;
      for (size_t I = 0; I < A.size(); ++I) {
        // Inside a longer word a code other than "%%" vanishes: "--name=%c" becomes "--name=",
        // while "100%%" becomes "100%". A lone "%" at the end is kept.
        if (A[I] == '%' && I + 1 < A.size()) {
          if (A[I + 1] == '%') Out += '%';
          ++I;
          continue;
        }
        Out += A[I];
      }
      Argv.push_back(Out);
    }
    // Tested before the target is appended; otherwise an Exec line of nothing but dropped codes
    // would return the target as the program.
    if (Argv.empty()) return {};
    // An Exec line that names no place for the target gets it as the last argument.
    if (!TargetPlaced) Argv.push_back(Target);
    return Argv;
  } catch (...) {
    return {};
  }
}

std::string GetAssociatedApplication(const std::string& FileName) {
  try {
    std::string Ext = std::filesystem::path(FileName).extension().string();
    // Such a file is its own application, so no association is looked up. The comparison is exact:
    // ".EXE" takes the normal way.
    if (Ext == ".exe") return FileName;
    std::vector<std::string> Argv = GetAssociatedCommand(FileName, "");
    // The program is given as the Exec line spells it, which may be a bare name and not a path.
    return Argv.empty() ? std::string() : Argv[0];
  } catch (...) {
    return {};
  }
}

std::vector<std::string> GetAssociatedIconNames(const std::string& FileName) {
  try {
    std::string Type = GetAssociatedMimeType(FileName);
    if (Type.empty()) return {};
    std::vector<std::string> Names;
    std::string Own = LookUpColumnFile("icons", Type);
    // Without an entry in the icons file the name derives from the type: "image/png" becomes
    // "image-png".
    if (Own.empty()) {
      Own = Type;
      std::replace(Own.begin(), Own.end(), '/', '-');
    }
    Names.push_back(Own);
    std::string Generic = LookUpColumnFile("generic-icons", Type);
    // The fallback keeps only the part before the slash: "image/png" gives "image-x-generic".
    if (Generic.empty()) Generic = Type.substr(0, Type.find('/')) + "-x-generic";
    // The specific name stands first, and a generic name equal to it is not listed twice.
    if (Generic != Own) Names.push_back(Generic);
    return Names;
  } catch (...) {
    return {};
  }
}
