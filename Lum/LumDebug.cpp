/*
 * Turns code addresses into module, unit, procedure and line, formats stack traces from them, and
 * also lists the loaded modules, reads facts about the machine and logs fatal signals. An address
 * goes to libdw first and to dladdr where libdw gives nothing; the outcome, failures included, is
 * then kept by address. GDwLock guards the libdw session and GCacheLock the two caches, and they
 * are taken one after the other, never one inside the other. The crash handler uses none of the
 * lookups: it works from static buffers which LumInstallCrashHandler fills before it registers the
 * handler.
 */
#include "Lum/LumDebug.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumText.h"

namespace {

// ---- Debug information through libdw ---------------------------------------------------------
//
// elfutils' libdw reads the symbol tables and the DWARF line tables of every module mapped into
// the process. It is loaded when first needed and only if present, so the program runs (with
// bare addresses and exported names) where it is not installed. The few entry points used are
// declared here; their interface has been stable for many years.

struct Dwfl;
// Left incomplete on purpose: the code only receives pointers to these from the library and hands
// them back.
struct Dwfl_Module;
struct Dwfl_Line;
struct Dwarf_Files;
using Dwarf_Addr = uint64_t;

// libdw's debugging-information entry and attribute handles, filled in by the library.
struct TDwarfDie {
  void* Addr;
  void* Cu;
  void* Abbrev;
  // Counts towards the size: dwarf_getscopes returns an array of these that DwCallSite indexes, so
  // the struct must be exactly as long as the library's.
  long Padding;
};
// The caller provides the storage and dwarf_attr fills it, so the fields must match the library's
// own in order and size.
struct TDwarfAttribute {
  unsigned int Code;
  unsigned int Form;
  unsigned char* Valp;
  void* Cu;
};
// This tag and the two attributes below are numbers fixed by the DWARF standard, the same
// whichever compiler wrote the debug information.
constexpr int CDwTagInlinedSubroutine = 0x1d;
constexpr unsigned CDwAtCallFile = 0x58;
constexpr unsigned CDwAtCallLine = 0x59;

// Handed to dwfl_begin as it stands, so the order of the fields is the library's. SectionAddress
// stays null; it matters only for relocatable object files, which are not what a process has
// mapped.
struct TDwflCallbacks {
  void* FindElf;
  void* FindDebuginfo;
  void* SectionAddress;
  char** DebuginfoPath;
};

struct TDw {
  // Set at the first attempt whatever its outcome, so that a missing library is searched for once
  // and not at each lookup.
  bool Tried = false;
  bool Ok = false;
  void* Lib = nullptr;
  Dwfl* Session = nullptr;
  // The session keeps a pointer to this struct, so it must live as long as Session does; both sit
  // in the static GDw.
  TDwflCallbacks Callbacks{};
  // Stays null, which makes dwfl_standard_find_debuginfo use its default search path.
  char* DebuginfoPath = nullptr;
  Dwfl* (*Begin)(const TDwflCallbacks*) = nullptr;
  void (*ReportBegin)(Dwfl*) = nullptr;
  int (*ProcReport)(Dwfl*, pid_t) = nullptr;
  int (*ReportEnd)(Dwfl*, void*, void*) = nullptr;
  Dwfl_Module* (*AddrModule)(Dwfl*, Dwarf_Addr) = nullptr;
  const char* (*AddrInfo)(Dwfl_Module*, Elf64_Addr, Elf64_Off*, Elf64_Sym*, Elf64_Word*, void**,
                          Dwarf_Addr*) = nullptr;
  Dwfl_Line* (*GetSrc)(Dwfl_Module*, Dwarf_Addr) = nullptr;
  const char* (*LineInfo)(Dwfl_Line*, Dwarf_Addr*, int*, int*, uint64_t*, uint64_t*) = nullptr;
  const char* (*ModuleInfo)(Dwfl_Module*, void***, Dwarf_Addr*, Dwarf_Addr*, Dwarf_Addr*,
                            Dwarf_Addr*, const char**, const char**) = nullptr;
  // For code inlined into a function: where the function called it.
  bool HasScopes = false;
  TDwarfDie* (*AddrDie)(Dwfl_Module*, Dwarf_Addr, Dwarf_Addr*) = nullptr;
  int (*GetScopes)(TDwarfDie*, Dwarf_Addr, TDwarfDie**) = nullptr;
  int (*Tag)(TDwarfDie*) = nullptr;
  TDwarfAttribute* (*Attr)(TDwarfDie*, unsigned int, TDwarfAttribute*) = nullptr;
  int (*FormUData)(TDwarfAttribute*, uint64_t*) = nullptr;
  int (*GetSrcFiles)(TDwarfDie*, Dwarf_Files**, size_t*) = nullptr;
  const char* (*FileSrc)(Dwarf_Files*, size_t, uint64_t*, uint64_t*) = nullptr;
};

// Held for each use of GDw, the calls into the session included: a libdw session must not be used
// by two threads at once.
std::mutex GDwLock;
TDw GDw;

// F is deduced from the field passed as Fn, so the symbol is cast to exactly the signature
// declared in TDw. That declaration has to agree with the library's, since dlsym knows nothing of
// types.
template <typename F>
bool Bind(void* Lib, F& Fn, const char* Name) {
  Fn = reinterpret_cast<F>(dlsym(Lib, Name));
  return Fn != nullptr;
}

// Reads the process's modules into the session again (after a library was loaded).
void DwReport(TDw& D) {
  // The three calls must come in this order: the first opens a new report, the second adds what
  // the process has mapped now, and the third closes it and drops modules that were not reported
  // again.
  D.ReportBegin(D.Session);
  D.ProcReport(D.Session, getpid());
  D.ReportEnd(D.Session, nullptr, nullptr);
}

// Called with GDwLock held.
bool DwOpen() {
  TDw& D = GDw;
  if (D.Tried) return D.Ok;
  // Set before the first step that can fail; after a failure, later calls return Ok, which is
  // still false.
  D.Tried = true;
  // RTLD_LOCAL keeps the library's symbols from resolving references of other modules. The handle
  // is never closed, because the bound functions are used until the process ends.
  D.Lib = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!D.Lib) return false;
  void* FindElf = dlsym(D.Lib, "dwfl_linux_proc_find_elf");
  void* FindDebuginfo = dlsym(D.Lib, "dwfl_standard_find_debuginfo");
  // One missing function gives up libdw altogether, and lookups go to dladdr instead.
  bool Ok = FindElf && FindDebuginfo && Bind(D.Lib, D.Begin, "dwfl_begin") &&
            Bind(D.Lib, D.ReportBegin, "dwfl_report_begin") &&
            Bind(D.Lib, D.ProcReport, "dwfl_linux_proc_report") &&
            Bind(D.Lib, D.ReportEnd, "dwfl_report_end") &&
            Bind(D.Lib, D.AddrModule, "dwfl_addrmodule") &&
            Bind(D.Lib, D.AddrInfo, "dwfl_module_addrinfo") &&
            Bind(D.Lib, D.GetSrc, "dwfl_module_getsrc") &&
            Bind(D.Lib, D.LineInfo, "dwfl_lineinfo") &&
            Bind(D.Lib, D.ModuleInfo, "dwfl_module_info");
  if (!Ok) return false;
  // Kept apart from Ok: a library without these functions still gives symbols and lines, and only
  // the call sites of inlined code are lost.
  D.HasScopes = Bind(D.Lib, D.AddrDie, "dwfl_module_addrdie") &&
                Bind(D.Lib, D.GetScopes, "dwarf_getscopes") && Bind(D.Lib, D.Tag, "dwarf_tag") &&
                Bind(D.Lib, D.Attr, "dwarf_attr") && Bind(D.Lib, D.FormUData, "dwarf_formudata") &&
                Bind(D.Lib, D.GetSrcFiles, "dwarf_getsrcfiles") &&
                Bind(D.Lib, D.FileSrc, "dwarf_filesrc");
  D.Callbacks.FindElf = FindElf;
  D.Callbacks.FindDebuginfo = FindDebuginfo;
  D.Callbacks.DebuginfoPath = &D.DebuginfoPath;
  D.Session = D.Begin(&D.Callbacks);
  if (!D.Session) return false;
  // A new session knows no modules; without this first report AddrModule would find nothing.
  DwReport(D);
  D.Ok = true;
  return true;
}

// Gives back the name as it stands when it is not a mangled one, such as "main", and an empty
// string for null or empty input. The demangler allocates its result with malloc, hence std::free
// as the deleter.
std::string Demangle(const char* Name) {
  if (!Name || !*Name) return {};
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> D(abi::__cxa_demangle(Name, nullptr, nullptr, &Status),
                                           std::free);
  return (Status == 0 && D) ? std::string(D.get()) : std::string(Name);
}

// "int ns::Class<T>::Method<U>(int) const [clone .isra.0]" -> "ns::Class::Method": the return
// type, the parameter list, template arguments, qualifiers, clone suffixes and symbol versions
// make trace lines long and say nothing the file and line do not.
std::string CleanProcedureName(std::string Name) {
  // A symbol version is cut off: "name@@VERSION" becomes "name". A name that begins with '@' is
  // kept, as cutting would leave nothing.
  size_t At = Name.find('@');
  if (At != std::string::npos && At > 0) Name.resize(At);
  // Clone suffixes can be stacked, as in "f() [clone .isra.0] [clone .cold]", so the last one is
  // removed until none ends the name.
  for (;;) {
    size_t Clone = Name.rfind(" [clone ");
    if (Clone == std::string::npos || Name.back() != ']') break;
    Name.resize(Clone);
  }
  // Starts over after each removal, so the order of the list does not matter: "f() const &" first
  // loses " &" and, in the next round, " const". This has to come before the parameter list is
  // dropped, which expects the name to end in ')'.
  for (bool Again = true; Again;) {
    Again = false;
    for (const char* Tail : {" const", " volatile", " &&", " &", " noexcept"}) {
      size_t L = std::strlen(Tail);
      if (Name.size() > L && Name.compare(Name.size() - L, L, Tail) == 0) {
        Name.resize(Name.size() - L);
        Again = true;
      }
    }
  }
  // Drop the parameter list: the "(...)" that ends the name.
  if (!Name.empty() && Name.back() == ')') {
    // Walks back from the end counting brackets, so that inner ones do not end the search: in
    // "f(void (*)(int))" the count returns to zero only at the bracket after "f", and the name is
    // cut there.
    int Depth = 0;
    for (size_t I = Name.size(); I-- > 0;) {
      if (Name[I] == ')') {
        ++Depth;
      } else if (Name[I] == '(' && --Depth == 0) {
        if (I > 0) Name.resize(I);
        break;
      }
    }
  }
  // Copy what is outside template arguments; cut at a blank outside brackets (what came before
  // was the return type). Operator names are kept as they stand.
  std::string Out;
  // Angle counts open template brackets and Paren open round ones. Blanks and angle brackets
  // inside round brackets are not acted on, so the blank in "(anonymous namespace)::f" does not
  // cut the name.
  int Angle = 0, Paren = 0;
  for (size_t I = 0; I < Name.size(); ++I) {
    char C = Name[I];
    if (Angle == 0 && Name.compare(I, 8, "operator") == 0 &&
        (I == 0 || Name[I - 1] == ':' || Name[I - 1] == ' ')) {
      // Operators are taken whole before the bracket counting below sees them: the '<' of
      // "operator<" would otherwise open a template list that never closes and swallow the rest of
      // the name. The test of the preceding character keeps identifiers that merely end in
      // "operator" out of this branch.
      size_t J = I + 8;
      if (J < Name.size() && Name[J] == ' ') {
        // "operator new", "operator delete[]", a conversion "operator int"
        size_t K = J + 1;
        while (K < Name.size() && Name[K] != '<' && Name[K] != '(') ++K;
        // Copied together with its blank, which would otherwise be taken for the end of a return
        // type and clear Out. The copy stops at '<' or '(', so template arguments still go through
        // the code below.
        Out += Name.substr(I, K - I);
        I = K - 1;
      } else {
        while (J < Name.size() && std::strchr("<>=!+-*/%^&|~[]()", Name[J]) && J < I + 11) ++J;
        // The scan takes at most three symbol characters after "operator", enough for "<=>" or
        // "->*".
        Out += Name.substr(I, J - I);
        I = J - 1;
      }
      continue;
    }
    if (C == '(') ++Paren;
    if (C == ')' && Paren > 0) --Paren;
    if (Paren == 0 && C == '<') {
      ++Angle;
      continue;
    }
    if (Paren == 0 && C == '>' && Angle > 0) {
      --Angle;
      continue;
    }
    if (Angle > 0) continue;
    if (C == ' ' && Paren == 0) {
      // The last such blank wins, so a return type of several words goes as well: "unsigned long
      // ns::f" leaves "ns::f".
      Out.clear();  // a return type ended here
      continue;
    }
    Out += C;
  }
  return Out;
}

std::string FileStem(const std::string& Path) {
  return std::filesystem::path(Path).stem().string();
}

std::string FileName(const std::string& Path) {
  return std::filesystem::path(Path).filename().string();
}

// When Address lies in code inlined into its function, the line the function itself is at: the
// call site of the outermost inlined scope. Then the unit, procedure and line of a trace line
// all name the same function, and an exception's raise line is the throw statement, not the
// inside of its constructor. Called with GDwLock held.
bool DwCallSite(TDw& D, Dwfl_Module* M, Dwarf_Addr A, std::string& File, int& Line) {
  // File and Line are written only when true is returned; otherwise the caller keeps the line it
  // already has.
  if (!D.HasScopes) return false;
  Dwarf_Addr Bias = 0;
  TDwarfDie* Cu = D.AddrDie(M, A, &Bias);
  if (!Cu) return false;
  TDwarfDie* Scopes = nullptr;
  // Bias is the distance between addresses in the process and those in the debug information,
  // which GetScopes expects. A result of zero or less means there is no scope array to look at or
  // free.
  int N = D.GetScopes(Cu, A - Bias, &Scopes);
  if (N <= 0 || !Scopes) return false;
  // The scopes are ordered from the inside outwards, so each later match replaces an earlier one;
  // -1 means no inlined scope was met and the address needs no correction.
  int Outermost = -1;
  for (int I = 0; I < N; ++I)
    if (D.Tag(&Scopes[I]) == CDwTagInlinedSubroutine) Outermost = I;
  bool Found = false;
  if (Outermost >= 0) {
    // Both attributes must be present and readable, and the line above zero, as zero stands for an
    // unknown line in DWARF. A file without its line would send the reader to the wrong place.
    TDwarfAttribute FileAttr{}, LineAttr{};
    uint64_t FileIndex = 0, LineNo = 0;
    if (D.Attr(&Scopes[Outermost], CDwAtCallFile, &FileAttr) &&
        D.Attr(&Scopes[Outermost], CDwAtCallLine, &LineAttr) &&
        D.FormUData(&FileAttr, &FileIndex) == 0 && D.FormUData(&LineAttr, &LineNo) == 0 &&
        LineNo > 0) {
      Dwarf_Files* Files = nullptr;
      size_t Count = 0;
      // The file attribute is an index into the unit's file table, so it is checked against the
      // table's size before use.
      if (D.GetSrcFiles(Cu, &Files, &Count) == 0 && FileIndex < Count) {
        if (const char* F = D.FileSrc(Files, FileIndex, nullptr, nullptr)) {
          File = F;
          Line = static_cast<int>(LineNo);
          Found = true;
        }
      }
    }
  }
  // The library allocates the array with malloc and leaves it to the caller; all paths that
  // received one come through here.
  std::free(Scopes);
  return Found;
}

// Fills Info as far as libdw knows the address: module, then symbol, then line. It returns true
// once a module owns the address, even if symbol and line stay empty, and then dladdr is not
// asked.
bool DwLookup(void* Address, TLumLocationInfo& Info) {
  std::lock_guard<std::mutex> Guard(GDwLock);
  if (!DwOpen()) return false;
  TDw& D = GDw;
  Dwarf_Addr A = reinterpret_cast<uintptr_t>(Address);
  Dwfl_Module* M = D.AddrModule(D.Session, A);
  if (!M) {
    // The address may lie in a library loaded since the last report, so the modules are read once
    // more before giving up.
    DwReport(D);
    M = D.AddrModule(D.Session, A);
    if (!M) return false;
  }
  const char* MainFile = nullptr;
  const char* DebugFile = nullptr;
  const char* ModName = D.ModuleInfo(M, nullptr, nullptr, nullptr, nullptr, nullptr, &MainFile,
                                     &DebugFile);
  Info.ModulePath = MainFile ? MainFile : (ModName ? ModName : "");
  Elf64_Off Offset = 0;
  Elf64_Sym Sym{};
  const char* Name = D.AddrInfo(M, A, &Offset, &Sym, nullptr, nullptr, nullptr);
  if (Name) {
    // Stays mangled, because IsConstructorSymbol reads the mangled form; only ProcedureName is
    // made readable.
    Info.SymbolName = Name;
    Info.ProcedureName = CleanProcedureName(Demangle(Name));
    Info.OffsetFromProcName = static_cast<int64_t>(Offset);
  }
  if (Dwfl_Line* Line = D.GetSrc(M, A)) {
    Dwarf_Addr LineAddr = 0;
    int LineNo = 0;
    const char* Src = D.LineInfo(Line, &LineAddr, &LineNo, nullptr, nullptr, nullptr);
    if (Src && LineNo > 0) {
      Info.SourceName = Src;
      Info.UnitName = FileStem(Src);
      Info.LineNumber = LineNo;
      // Counted from the start of the line table's entry, so it tells how far into the code of
      // that line the address is.
      Info.OffsetFromLineNumber = static_cast<int64_t>(A) - static_cast<int64_t>(LineAddr);
      std::string CallFile;
      int CallLine = 0;
      if (DwCallSite(D, M, A, CallFile, CallLine)) {
        Info.SourceName = CallFile;
        Info.UnitName = FileStem(CallFile);
        Info.LineNumber = CallLine;
      }
    }
  }
  // Without line information the module stands in for the unit, with its extension kept
  // ("libfoo.so"), while a source file gives only its stem ("LumDebug").
  if (Info.UnitName.empty() && !Info.ModulePath.empty()) Info.UnitName = FileName(Info.ModulePath);
  return true;
}

// The fallback through the dynamic loader, which sees exported symbols only and has no lines. It
// succeeds if either a module path or a procedure name came out.
bool DlLookup(void* Address, TLumLocationInfo& Info) {
  Dl_info D{};
  if (dladdr(Address, &D) == 0) return false;
  if (D.dli_fname && *D.dli_fname) {
    Info.ModulePath = D.dli_fname;
    Info.UnitName = FileName(Info.ModulePath);
  }
  if (D.dli_sname) {
    Info.SymbolName = D.dli_sname;
    Info.ProcedureName = CleanProcedureName(Demangle(D.dli_sname));
    Info.OffsetFromProcName =
        static_cast<int64_t>(reinterpret_cast<uintptr_t>(Address) - reinterpret_cast<uintptr_t>(D.dli_saddr));
  }
  return !Info.ModulePath.empty() || !Info.ProcedureName.empty();
}

// Padded to 16 digits so that the addresses of a trace line up: 0x401A2F gives "0000000000401A2F".
std::string Hex16(const void* P) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(P));
  return Buf;
}

// The sign is written as a word of its own and the amount as hexadecimal: 26 gives " + $1A" and
// -16 gives " - $10".
std::string HexOffset(int64_t V) {
  char Buf[32];
  if (V >= 0)
    std::snprintf(Buf, sizeof Buf, " + $%" PRIX64, static_cast<uint64_t>(V));
  else
    std::snprintf(Buf, sizeof Buf, " - $%" PRIX64, static_cast<uint64_t>(-V));
  return Buf;
}

// With a start position of 0, rfind compares at the beginning only and does not search the rest of
// the string.
bool StartsWith(const std::string& S, const char* P) { return S.rfind(P, 0) == 0; }

// The runtime's own frames of raising and unwinding an exception: never worth a line.
bool IsRuntimeExceptionFrame(const TLumLocationInfo& Info) {
  const std::string& P = Info.ProcedureName;
  return StartsWith(P, "__cxa_") || StartsWith(P, "_Unwind_") ||
         StartsWith(P, "__gxx_personality") || StartsWith(P, "__cxxabiv1::");
}

// The memory allocator's entry points.
bool IsAllocatorFrame(const TLumLocationInfo& Info) {
  // Whole names can be compared because CleanProcedureName has removed the parameters: "operator
  // new[](unsigned long)" arrives here as "operator new[]".
  const std::string& P = Info.ProcedureName;
  return P == "malloc" || P == "free" || P == "realloc" || P == "calloc" ||
         P == "operator new" || P == "operator new[]" || P == "operator delete" ||
         P == "operator delete[]";
}

// One flag per thread, so a value set while one thread handles its exception is not seen by the
// others.
thread_local bool GIsOsException = false;

}  // namespace

namespace {

// Looked-up locations by address: the same places raise again and again, and a module's code
// does not move while it is loaded.
std::mutex GCacheLock;
// The bool is the result of the lookup: addresses that were not found are remembered too, which
// spares them a new module report each time.
std::unordered_map<void*, std::pair<bool, TLumLocationInfo>> GCache;
// Symbol names alone, for LumGetSymbolName, which does without the costlier line and scope search.
std::unordered_map<void*, std::string> GSymbolCache;
// Applies to each of the two maps. A full map is emptied as a whole rather than entry by entry, so
// its size stays bounded and later lookups fill it again.
constexpr size_t CCacheLimit = 8192;

}  // namespace

// Does not let exceptions out: one thrown on the way, for lack of memory for example, ends in
// false. For a null address Info comes back empty and nothing is cached.
bool LumGetLocationInfo(void* Address, TLumLocationInfo& Info) {
  Info = TLumLocationInfo();
  Info.Address = Address;
  if (!Address) return false;
  try {
    {
      std::lock_guard<std::mutex> Guard(GCacheLock);
      auto It = GCache.find(Address);
      if (It != GCache.end()) {
        Info = It->second.second;
        return It->second.first;
      }
    }
    // Done without GCacheLock, so that other threads are still served from the cache during a slow
    // lookup. Two threads may then look up the same address; emplace keeps the entry that came
    // first.
    bool Found = DwLookup(Address, Info);
    if (!Found) {
      Info = TLumLocationInfo();
      Info.Address = Address;
      Found = DlLookup(Address, Info);
    }
    std::lock_guard<std::mutex> Guard(GCacheLock);
    if (GCache.size() >= CCacheLimit) GCache.clear();
    GCache.emplace(Address, std::make_pair(Found, Info));
    return Found;
  } catch (...) {
    return false;
  }
}

namespace {

// Does not read the modules again for an unknown address but goes straight to dladdr. If libdw
// knows the module and finds no symbol there, the result is empty and dladdr is not asked.
std::string LookUpSymbolName(void* Address) {
  {
    std::lock_guard<std::mutex> Guard(GDwLock);
    if (DwOpen()) {
      TDw& D = GDw;
      Dwarf_Addr A = reinterpret_cast<uintptr_t>(Address);
      if (Dwfl_Module* M = D.AddrModule(D.Session, A)) {
        Elf64_Off Offset = 0;
        Elf64_Sym Sym{};
        const char* Name = D.AddrInfo(M, A, &Offset, &Sym, nullptr, nullptr, nullptr);
        return Name ? Name : "";
      }
    }
  }
  Dl_info Dl{};
  if (dladdr(Address, &Dl) != 0 && Dl.dli_sname) return Dl.dli_sname;
  return {};
}

}  // namespace

// Returns the mangled name, or an empty string when there is none. The cache of full locations is
// tried first, as a location already found holds the symbol as well.
std::string LumGetSymbolName(void* Address) {
  if (!Address) return {};
  try {
    {
      std::lock_guard<std::mutex> Guard(GCacheLock);
      auto It = GCache.find(Address);
      if (It != GCache.end()) return It->second.second.SymbolName;
      auto Sym = GSymbolCache.find(Address);
      if (Sym != GSymbolCache.end()) return Sym->second;
    }
    std::string Name = LookUpSymbolName(Address);
    std::lock_guard<std::mutex> Guard(GCacheLock);
    if (GSymbolCache.size() >= CCacheLimit) GSymbolCache.clear();
    GSymbolCache.emplace(Address, Name);
    return Name;
  } catch (...) {
    return {};
  }
}

// Gives lines like "[0000000000401A2F] Unit.Proc.42 + $1B", or the bracketed address alone when
// Info is null. An empty result means the frame is to be left out, so callers must test for it.
std::string FormatLocationInfoStr(void* Address, const TLumLocationInfo* Info,
                                  TteLumLocationInfoFlags Flags) {
  std::string Addr = "[" + Hex16(Address) + "]";
  if (!Info) return Addr;
  // Tested before the address-only flag, so these frames do not appear among bare addresses
  // either.
  if (IsRuntimeExceptionFrame(*Info)) return {};
  if (Flags.Contains(lumLocationInfoStripNoise) && IsAllocatorFrame(*Info)) return {};
  if (Flags.Contains(lumLocationInfoAddressOnly)) return Addr;
  if (Info->LineNumber > 0)
    return Addr + " " + Info->UnitName + "." + Info->ProcedureName + "." +
           std::to_string(static_cast<uint32_t>(Info->LineNumber)) +
           HexOffset(Info->OffsetFromLineNumber);
  // Without a line the offset counts from the start of the procedure; a negative one is printed as
  // zero.
  std::string Offset = HexOffset(Info->OffsetFromProcName < 0 ? 0 : Info->OffsetFromProcName);
  if (!Info->UnitName.empty())
    return Addr + " " + Info->UnitName + "." + Info->ProcedureName + Offset;
  return Addr + " " + Info->ProcedureName + Offset;
}

// Must not be inlined: its own frame is counted in Drop, and without that frame the caller's would
// be lost instead. Skip is the number of further frames to leave out, so 0 starts the result at
// the caller.
__attribute__((noinline)) std::vector<void*> LumCaptureStack(int Skip, int MaxFrames) {
  if (MaxFrames <= 0) return {};
  if (Skip < 0) Skip = 0;
  // Room for the frames that are dropped again: MaxFrames 10 and Skip 2 ask for 13, of which 3 go,
  // leaving up to 10.
  std::vector<void*> Frames(static_cast<size_t>(MaxFrames + Skip + 1));
  int N = backtrace(Frames.data(), static_cast<int>(Frames.size()));
  int Drop = Skip + 1;  // this function's own frame
  if (N <= Drop) return {};
  Frames.erase(Frames.begin(), Frames.begin() + Drop);
  // The vector was sized for the request; this trims it to the frames really received, so no null
  // entries remain at the end.
  Frames.resize(static_cast<size_t>(N - Drop));
  return Frames;
}

// Appends to Strings without clearing it. Compact shortens the trace by printing the less telling
// frames as bare addresses gathered on one line.
void TLumStackTrace::AddToStrings(std::vector<std::string>& Strings, const std::string& Indent,
                                  bool Compact) const {
  int LinesWithNumbers = 0;
  int OtherLines = 0;
  // How many bare addresses have come in a row; a fully written line sets it back to zero.
  int AddressRun = 0;
  bool AnyWritten = false;
  for (void* Frame : FFrames) {
    TLumLocationInfo Info;
    bool Found;
    // A lookup of the trace's own receives the frame's address unchanged, and its offsets are
    // taken as they come.
    if (FLookup) {
      Found = FLookup(Frame, Info);
    } else {
      // A frame holds a return address, which points after the call: look up the call itself
      // so that the line is the calling line, and count the offsets from the frame's address.
      Found = LumGetLocationInfo(static_cast<char*>(Frame) - 1, Info);
      if (Found) {
        // Makes up for the byte taken off above: for a procedure at 0x1000 and a return address of
        // 0x1005, the lookup of 0x1004 gives 4, and the trace shows 5.
        ++Info.OffsetFromProcName;
        ++Info.OffsetFromLineNumber;
      }
    }
    Info.Address = Frame;
    TteLumLocationInfoFlags Flags;
    if (!Found) {
      Flags.Include(lumLocationInfoAddressOnly);
    } else if (!AnyWritten) {
      // The first line is never stripped.
    } else {
      Flags.Include(lumLocationInfoStripNoise);
      if (Compact) {
        // Full text goes to frames with a line until six such frames are counted, and to frames
        // without one only while no numbered frame has come and fewer than two others have. The
        // first frame written counts towards these limits.
        bool HasLine = Info.LineNumber > 0;
        if ((HasLine && LinesWithNumbers >= 6) ||
            (!HasLine && (LinesWithNumbers > 0 || OtherLines >= 2)))
          Flags.Include(lumLocationInfoAddressOnly);
      }
    }
    std::string Line = FormatLocationInfoStr(Frame, Found ? &Info : nullptr, Flags);
    // Frames left out are not counted and do not interrupt a run of addresses.
    if (Line.empty()) continue;
    if (Flags.Contains(lumLocationInfoAddressOnly)) {
      // The first address of a run starts a line and the next nine join it; from the eleventh on
      // they are dropped until a full line ends the run.
      if (AddressRun == 0)
        Strings.push_back(Indent + Line);
      else if (AddressRun < 10)
        Strings.back() += " " + Line;
      ++AddressRun;
    } else {
      Strings.push_back(Indent + Line);
      AddressRun = 0;
    }
    AnyWritten = true;
    if (Found && Info.LineNumber > 0)
      ++LinesWithNumbers;
    else
      ++OtherLines;
  }
}

namespace {

// Whether a mangled symbol names a constructor ("_ZN9ELumErrorC2E...", or an inherited one
// "_ZN9ELumErrorCI29ExceptionE..."). Names with template arguments are not looked into.
bool IsConstructorSymbol(const std::string& Symbol) {
  if (Symbol.rfind("_ZN", 0) != 0) return false;
  // Past "_ZN" come optional qualifier letters, as for a const method, and then the parts of the
  // name.
  size_t I = 3;
  while (I < Symbol.size() && std::strchr("rVKRO", Symbol[I])) ++I;
  while (I < Symbol.size()) {
    char C = Symbol[I];
    // Each part is preceded by its length and skipped whole, so a 'C' within a name is not
    // mistaken for the constructor mark. In "_ZN9ELumErrorC2E" the 9 jumps over "ELumError" and
    // lands on "C2". A length that runs past the end just finishes the loop, with false.
    if (std::isdigit(static_cast<unsigned char>(C))) {
      size_t Len = 0;
      while (I < Symbol.size() && std::isdigit(static_cast<unsigned char>(Symbol[I])))
        Len = Len * 10 + static_cast<size_t>(Symbol[I++] - '0');
      I += Len;
    } else if (C == 'C') {
      return I + 1 < Symbol.size() &&
             ((Symbol[I + 1] >= '1' && Symbol[I + 1] <= '5') || Symbol[I + 1] == 'I');
    } else if (C == 'S' && I + 1 < Symbol.size() && Symbol[I + 1] == 't') {
      I += 2;  // "std::"
    } else {
      return false;  // a substitution, template arguments or the end of the name
    }
  }
  return false;
}

// A raise stack starts inside the exception's constructors; the raise site is the first frame
// beyond them. Only the first frames are looked up.
void DropConstructorFrames(std::vector<void*>& Frames) {
  size_t Drop = 0;
  while (Drop < Frames.size() && Drop < 8) {
    // The frame is a return address, so one byte less lies inside the call itself. A frame without
    // a symbol counts as no constructor and ends the search.
    if (!IsConstructorSymbol(LumGetSymbolName(static_cast<char*>(Frames[Drop]) - 1))) break;
    ++Drop;
  }
  // If only constructor frames were captured, nothing is left, and LumBuildExceptionStackTrace
  // then uses the stack of the catching code.
  Frames.erase(Frames.begin(), Frames.begin() + static_cast<std::ptrdiff_t>(Drop));
}

}  // namespace

std::unique_ptr<TLumStackTrace> LumBuildExceptionStackTrace(const std::exception_ptr& E,
                                                            void* CaughtAt, void*& ExceptionAddr) {
  std::vector<void*> Frames;
  try {
    // An exception_ptr gives no access to its object, so it is thrown again and caught here to
    // learn its type. A null pointer skips this and ends up with the stack of the catching code.
    if (E) std::rethrow_exception(E);
  } catch (const Exception& Ours) {
    Frames = Ours.RaiseStack();
    DropConstructorFrames(Frames);
  } catch (...) {
  }
  if (!Frames.empty()) {
    // Read before the frames are moved into the trace, which leaves the vector without them.
    ExceptionAddr = Frames.front();
    return std::make_unique<TLumStackTrace>(std::move(Frames));
  }
  // Not one of ours: where it was raised is unknown, so the trace and the address are those of
  // the code that caught it.
  Frames = LumCaptureStack(0);
  // Removes the frames between here and the place that caught the exception. If CaughtAt is not
  // among them, the whole stack is kept.
  for (size_t I = 0; I < Frames.size(); ++I)
    if (Frames[I] == CaughtAt) {
      Frames.erase(Frames.begin(), Frames.begin() + static_cast<std::ptrdiff_t>(I));
      break;
    }
  ExceptionAddr = CaughtAt;
  return std::make_unique<TLumStackTrace>(std::move(Frames));
}

bool LumGetIsOsException() { return GIsOsException; }
void LumSetIsOsException(bool Value) { GIsOsException = Value; }

// ---- Modules -------------------------------------------------------------------------------

std::string LumProgramPath() {
  // On Linux this link names the running program's file; if it cannot be read the result is empty,
  // not an exception.
  std::error_code Ec;
  std::filesystem::path P = std::filesystem::read_symlink("/proc/self/exe", Ec);
  return Ec ? std::string() : P.string();
}

namespace {

// The state of one walk over the modules, used in two ways: List collects them all, while a
// nonzero Find stops at the module whose code or data holds that address.
struct TModuleWalk {
  std::vector<TLumModuleInfo>* List = nullptr;
  uintptr_t Find = 0;
  bool Found = false;
  TLumModuleInfo Module;
  bool First = true;
};

int ModuleCallback(dl_phdr_info* Info, size_t, void* Data) {
  auto* W = static_cast<TModuleWalk*>(Data);
  // The loader reports the program first and with an empty name, so its path has to come from
  // LumProgramPath. Other modules without a name are passed over.
  bool IsProgram = W->First;
  W->First = false;
  // The lowest loaded segment gives the module's base. An address counts as inside only if it lies
  // in one of the segments, not in a gap between them.
  uintptr_t Low = UINTPTR_MAX;
  bool Inside = false;
  for (int I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr)& Ph = Info->dlpi_phdr[I];
    if (Ph.p_type != PT_LOAD) continue;
    uintptr_t Start = Info->dlpi_addr + Ph.p_vaddr;
    if (Start < Low) Low = Start;
    if (W->Find >= Start && W->Find < Start + Ph.p_memsz) Inside = true;
  }
  if (Low == UINTPTR_MAX) return 0;
  TLumModuleInfo M;
  M.Base = Low;
  M.Path = (Info->dlpi_name && *Info->dlpi_name) ? Info->dlpi_name
                                                  : (IsProgram ? LumProgramPath() : std::string());
  if (M.Path.empty()) return 0;
  if (W->List) W->List->push_back(M);
  if (W->Find && Inside) {
    W->Found = true;
    W->Module = M;
    // A nonzero result ends dl_iterate_phdr, and zero moves on to the next module.
    return 1;
  }
  return 0;
}

}  // namespace

// Clears the list first and returns false if no module could be named.
bool LumGetModuleList(std::vector<TLumModuleInfo>& Modules) {
  Modules.clear();
  TModuleWalk W;
  W.List = &Modules;
  dl_iterate_phdr(ModuleCallback, &W);
  return !Modules.empty();
}

bool LumGetModuleOfAddress(const void* Address, TLumModuleInfo& Module) {
  if (!Address) return false;
  TModuleWalk W;
  W.Find = reinterpret_cast<uintptr_t>(Address);
  dl_iterate_phdr(ModuleCallback, &W);
  if (W.Found) Module = W.Module;
  return W.Found;
}

// ---- System information --------------------------------------------------------------------

TLumSystemInfo LumReadSystemInfo() {
  // Each source is optional: a file that is missing or cannot be read leaves its fields as
  // TLumSystemInfo sets them.
  TLumSystemInfo S;
  utsname U{};
  if (uname(&U) == 0) {
    S.SystemName = U.sysname;
    S.Release = U.release;
    S.KernelVersion = U.version;
    std::sscanf(U.release, "%d.%d", &S.MajorVersion, &S.MinorVersion);
  }
  // The second file is read only when the first gave no name.
  for (const char* File : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream In(File);
    std::string Line;
    while (std::getline(In, Line)) {
      if (Line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string V = LumTrim(Line.substr(12));
      // The value may stand in single or double quotes; they are removed only when both ends have
      // the same one.
      if (V.size() >= 2 && (V.front() == '"' || V.front() == '\'') && V.back() == V.front())
        V = V.substr(1, V.size() - 2);
      S.Distribution = V;
      break;
    }
    if (!S.Distribution.empty()) break;
  }
  {
    std::ifstream In("/proc/cpuinfo");
    std::string Line;
    double Mhz = 0;
    while (std::getline(In, Line)) {
      if (LumTrim(Line).empty()) break;  // the first processor's block only
      size_t Colon = Line.find(':');
      if (Colon == std::string::npos) continue;
      std::string Key = LumTrim(Line.substr(0, Colon));
      std::string Value = LumTrim(Line.substr(Colon + 1));
      // The keys differ by processor family, so the ARM ones are used only where nothing was found
      // yet. The flags are searched with blanks around both the list and the word, so that
      // "mmxext" does not pass for "mmx".
      if (Key == "vendor_id" || (Key == "CPU implementer" && S.Manufacturer.empty()))
        S.Manufacturer = Value;
      else if (Key == "model name" || (Key == "Processor" && S.ProcessorName.empty()))
        S.ProcessorName = Value;
      else if (Key == "cpu MHz")
        Mhz = std::atof(Value.c_str());
      else if (Key == "flags")
        S.HasMmx = (" " + Value + " ").find(" mmx ") != std::string::npos;
      else if (Key == "fdiv_bug")
        S.HasFdivBug = Value == "yes";
    }
    // The nominal frequency where the kernel tells it; the current one otherwise.
    std::ifstream Base("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency");
    // The file holds kHz: 2400000 becomes 2400 MHz. Where it does not exist the reading fails and
    // the value from cpuinfo stays.
    long KHz = 0;
    if (Base >> KHz && KHz > 0) Mhz = KHz / 1000.0;
    S.FrequencyMHz = static_cast<int32_t>(std::lround(Mhz));
  }
  {
    std::ifstream In("/proc/meminfo");
    std::string Key;
    uint64_t Kb = 0;
    // Reads the first word of a line and skips the rest until the total is found; the kernel gives
    // it in units of 1024 bytes.
    while (In >> Key) {
      if (Key == "MemTotal:" && In >> Kb) {
        S.TotalMemory = Kb * 1024;
        break;
      }
      In.ignore(1 << 16, '\n');
    }
  }
  return S;
}

// ---- Crash signals -------------------------------------------------------------------------

namespace {

// SIGABRT is among them so that an abort(), which is also how an uncaught exception ends by
// default, leaves an entry too.
constexpr int CCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the signal handler needs is prepared here, at installation: inside the handler
// only async-signal-safe calls are made (open, write, close, time, raise) and no memory is
// allocated.
char GCrashLogPath[4096];
char GCrashProduct[256];  // " (KEP Vazo 1.0.0.1) / "
// Seconds to add to UTC, worked out at installation because localtime_r may take locks and must
// not be called from a signal handler.
long GCrashGmtOffset = 0;
uintptr_t GCrashProgramStart = 0;
uintptr_t GCrashProgramEnd = 0;
bool GCrashInstalled = false;
alignas(16) char GCrashAltStack[64 * 1024];

// A fixed-size text built without allocating.
struct TCrashText {
  // Not zero-terminated: Len alone says how much is valid. What does not fit is cut off without
  // notice, so a long entry loses its end but never runs over the buffer.
  char Buf[1024];
  size_t Len = 0;
  void Add(const char* S) {
    while (*S && Len < sizeof Buf) Buf[Len++] = *S++;
  }
  // The digits come out last first, so they are collected in T, padded with zeros to Width and
  // copied backwards: 7 with Width 2 gives "07".
  void Dec(unsigned long V, int Width = 0) {
    char T[24];
    int N = 0;
    do {
      T[N++] = static_cast<char>('0' + V % 10);
      V /= 10;
    } while (V && N < 24);
    while (N < Width && N < 24) T[N++] = '0';
    while (N > 0 && Len < sizeof Buf) Buf[Len++] = T[--N];
  }
  // Writes 16 digits from the top four bits down, leading zeros included, the same form as Hex16.
  void Hex(uintptr_t V) {
    for (int Shift = 60; Shift >= 0 && Len < sizeof Buf; Shift -= 4)
      Buf[Len++] = "0123456789ABCDEF"[(V >> Shift) & 0xF];
  }
};

const char* SignalName(int Sig) {
  switch (Sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long Z, long& Y, unsigned& M, unsigned& D) {
  // Counts days from 1 March of year 0, so that a leap day is the last day of its year. Eras are
  // the 400 years, or 146097 days, after which the calendar repeats. Day 0 becomes 719468: era 4,
  // year 369 of it, day 306, which gives month 1, day 1 and, after the correction below, 1970.
  Z += 719468;
  long Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
  unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  Y = static_cast<long>(Yoe) + Era * 400;
  unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  unsigned Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  // January and February belong to the year that began the March before, so the civil year is one
  // more.
  if (M <= 2) ++Y;
}

void CrashHandler(int Sig, siginfo_t* Si, void* Context) {
  int SavedErrno = errno;
  TCrashText T;
  long Now = static_cast<long>(time(nullptr)) + GCrashGmtOffset;
  // Rounds down for times before 1970 as well: -1 gives day -1 and second 86399, where plain
  // division would give day 0 and a negative time.
  long Days = Now >= 0 ? Now / 86400 : (Now - 86399) / 86400;
  long Secs = Now - Days * 86400;
  long Y;
  unsigned Mo, D;
  CivilFromDays(Days, Y, Mo, D);
  T.Add("\r\n");
  T.Dec(static_cast<unsigned long>(Y), 4);
  T.Add("-");
  T.Dec(Mo, 2);
  T.Add("-");
  T.Dec(D, 2);
  T.Add(" ");
  T.Dec(static_cast<unsigned long>(Secs / 3600), 2);
  T.Add(":");
  T.Dec(static_cast<unsigned long>(Secs / 60 % 60), 2);
  T.Add(":");
  T.Dec(static_cast<unsigned long>(Secs % 60), 2);
  T.Add(GCrashProduct);
  T.Add(SignalName(Sig));
  T.Add("\r\n   The program was ended by signal ");
  T.Dec(static_cast<unsigned long>(Sig));
  T.Add(" (");
  T.Add(SignalName(Sig));
  T.Add(")");
  // For an abort there is no faulting address to report.
  if (Si && Sig != SIGABRT) {
    T.Add(" at address ");
    T.Hex(reinterpret_cast<uintptr_t>(Si->si_addr));
  }
  T.Add(".\r\n");
#if defined(__x86_64__)
  if (Context) {
    auto* Uc = static_cast<ucontext_t*>(Context);
    uintptr_t Ip = static_cast<uintptr_t>(Uc->uc_mcontext.gregs[REG_RIP]);
    T.Add("   Instruction [");
    T.Hex(Ip);
    T.Add("]");
    // The distance from the program's start stays the same when the system loads it at another
    // address on each run, so it can be matched with the program file.
    if (Ip >= GCrashProgramStart && Ip < GCrashProgramEnd) {
      T.Add(" KEP + ");
      T.Hex(Ip - GCrashProgramStart);
    }
    T.Add("\r\n");
  }
#else
  (void)Context;
#endif
  // Opened only now and in append mode, so the entry goes after whatever else was written to the
  // log.
  int Fd = open(GCrashLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (Fd >= 0) {
    size_t Done = 0;
    // write may take only part of the text, so the rest is offered again; an error ends the
    // attempt, since nothing more can be done here.
    while (Done < T.Len) {
      ssize_t W = write(Fd, T.Buf + Done, T.Len - Done);
      if (W <= 0) break;
      Done += static_cast<size_t>(W);
    }
    close(Fd);
  }
  // Put back because interrupted code may be about to read it. The signal raised below is blocked
  // while its own handler runs, so it is delivered once this function returns.
  errno = SavedErrno;
  // The handler was reset to the default action on entry: the signal, raised again (or the
  // faulting instruction, run again), now ends the process as it would have without us.
  raise(Sig);
}

int ProgramRangeCallback(dl_phdr_info* Info, size_t, void*) {
  uintptr_t Low = UINTPTR_MAX, High = 0;
  for (int I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr)& Ph = Info->dlpi_phdr[I];
    if (Ph.p_type != PT_LOAD) continue;
    uintptr_t Start = Info->dlpi_addr + Ph.p_vaddr;
    Low = std::min(Low, Start);
    High = std::max(High, static_cast<uintptr_t>(Start + Ph.p_memsz));
  }
  if (Low != UINTPTR_MAX) {
    // The end is exclusive, as the test in CrashHandler expects. Without a loaded segment both
    // stay zero and the program offset is left out of the entry.
    GCrashProgramStart = Low;
    GCrashProgramEnd = High;
  }
  return 1;  // the program comes first
}

}  // namespace

// Takes copies of the log path and version, so TLumEnvironment must be set up before the call, and
// later changes to it do not reach the handler.
void LumInstallCrashHandler() {
  const TLumEnvironment& Env = TLumEnvironment::Instance();
  std::snprintf(GCrashLogPath, sizeof GCrashLogPath, "%s", Env.FErrorLog.c_str());
  std::snprintf(GCrashProduct, sizeof GCrashProduct, " (%s %s) / ", C_LumProductAbbreviation,
                Env.FFileVersion.c_str());
  time_t Now = time(nullptr);
  tm Local{};
  localtime_r(&Now, &Local);
  GCrashGmtOffset = Local.tm_gmtoff;
  dl_iterate_phdr(ProgramRangeCallback, nullptr);

  // A stack overflow leaves no stack to run the handler on.
  stack_t Alt{};
  Alt.ss_sp = GCrashAltStack;
  Alt.ss_size = sizeof GCrashAltStack;
  sigaltstack(&Alt, nullptr);

  struct sigaction Sa{};
  Sa.sa_sigaction = CrashHandler;
  // SA_SIGINFO passes the address and registers to the handler, and SA_ONSTACK runs it on the
  // buffer above. SA_RESETHAND restores the default action on entry; without it the final raise
  // would call the handler again and again.
  Sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&Sa.sa_mask);
  // Registered last, when the path, texts, offsets and stack are all ready, since a signal may
  // arrive right after.
  for (int Sig : CCrashSignals) sigaction(Sig, &Sa, nullptr);
  GCrashInstalled = true;
}

void LumRemoveCrashHandler() {
  // Does nothing unless the handler was installed, so handlers set by others are not reset by a
  // stray or second call.
  if (!GCrashInstalled) return;
  for (int Sig : CCrashSignals) signal(Sig, SIG_DFL);
  GCrashInstalled = false;
}
