#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumSet.h"

// Stack traces and what the error report says about the process and the machine: code
// locations from the debug information, the loaded modules, the system, and a last note in the
// error log when the process dies of a signal.

// Where a code address lies, as far as the symbol tables and the debug information tell.
struct TLumLocationInfo {
  void* Address = nullptr;
  std::string ModulePath;  // the file of the executable or shared object
  // The source file's name without folder and extension ("LumLog"); without debug
  // information, the module's file name ("libc.so.6"); empty when nothing is known.
  std::string UnitName;
  std::string ProcedureName;  // demangled, without its parameter list; may be empty
  std::string SymbolName;  // the symbol as the linker knows it (mangled)
  std::string SourceName;  // the source file as the debug information names it
  int32_t LineNumber = 0;  // 0: unknown
  int64_t OffsetFromProcName = 0;  // address less the procedure's start
  int64_t OffsetFromLineNumber = 0;  // address less the start of the line's code
};

// How one stack-trace line is written.
enum TeLumLocationInfoFlags : uint8_t {
  lumLocationInfoStripNoise = 0,  // drop frames of the memory allocator
  lumLocationInfoAddressOnly = 1,  // print the address only
};
using TteLumLocationInfoFlags = TLumSet<TeLumLocationInfoFlags, 2>;

// Looks up a code address; false when nothing at all is known of it. Answers are kept, so a
// place looked up again costs little. Safe from any thread.
bool LumGetLocationInfo(void* Address, TLumLocationInfo& Info);

// The symbol (as the linker knows it, mangled) of the function holding Address; empty when
// unknown. Cheaper than LumGetLocationInfo: no line tables are read.
std::string LumGetSymbolName(void* Address);

// One stack-trace line for Address: "[<16 hex digits>]" followed by what is known of its
// location; an empty text for a frame that is dropped (the exception machinery of the
// runtime; with StripNoise, the memory allocator).
std::string FormatLocationInfoStr(void* Address, const TLumLocationInfo* Info,
                                  TteLumLocationInfoFlags Flags);

// The return addresses of the calling thread's stack, innermost first, without the frames of
// this function and the Skip frames above it. Cheap: nothing is looked up.
std::vector<void*> LumCaptureStack(int Skip = 0, int MaxFrames = 64);

// A stack trace: the caller addresses of its frames, innermost first.
class TLumStackTrace {
 public:
  using TLookup = std::function<bool(void* Address, TLumLocationInfo& Info)>;

  TLumStackTrace() = default;
  explicit TLumStackTrace(std::vector<void*> Frames) : FFrames(std::move(Frames)) {}

  // Appends the trace's lines to Strings, each after Indent. Compact mode (the error log's
  // short report) keeps the first lines with their locations and writes later frames as bare
  // addresses, up to ten to a line.
  void AddToStrings(std::vector<std::string>& Strings, const std::string& Indent,
                    bool Compact) const;

  std::vector<void*> FFrames;
  // How addresses are looked up; empty: LumGetLocationInfo. Tests put fixed answers here.
  TLookup FLookup;
};

// The stack trace of an exception. For one of the program's exceptions: the stack it was made
// on, less the frames of its constructors, and ExceptionAddr := the raise site. For any other
// (where it was raised is unknown): the calling thread's stack from the frame CaughtAt on (the
// code that caught it), and ExceptionAddr := CaughtAt. The caller owns the trace.
std::unique_ptr<TLumStackTrace> LumBuildExceptionStackTrace(const std::exception_ptr& E,
                                                            void* CaughtAt, void*& ExceptionAddr);

// Whether the exception being handled on the calling thread came from the operating system.
// On this platform a fault is a signal, never an exception, so this is false unless a test
// sets it.
bool LumGetIsOsException();
void LumSetIsOsException(bool Value);

// ---- Modules -------------------------------------------------------------------------------

struct TLumModuleInfo {
  std::string Path;  // full path; the program's own file for the executable
  uintptr_t Base = 0;  // the address its first loadable segment is mapped at
};

// The modules loaded into this process in load order; false when the list cannot be read.
bool LumGetModuleList(std::vector<TLumModuleInfo>& Modules);
// The module holding Address: its path and base; false when Address lies in none.
bool LumGetModuleOfAddress(const void* Address, TLumModuleInfo& Module);
// The path of the running executable.
std::string LumProgramPath();

// ---- System information --------------------------------------------------------------------

struct TLumSystemInfo {
  std::string SystemName;  // the kernel's name ("Linux")
  std::string Distribution;  // the distribution's name ("Debian GNU/Linux 12 (bookworm)")
  int32_t MajorVersion = 0;  // of the kernel release
  int32_t MinorVersion = 0;
  std::string Release;  // the kernel release ("6.1.0-18-amd64")
  std::string KernelVersion;  // the kernel's build text ("#1 SMP PREEMPT_DYNAMIC ...")
  std::string Manufacturer;  // processor vendor ("GenuineIntel")
  std::string ProcessorName;
  int32_t FrequencyMHz = 0;
  bool HasMmx = false;
  bool HasFdivBug = false;
  uint64_t TotalMemory = 0;  // bytes
};

// Reads the kernel's identification (uname), the distribution (os-release), the first
// processor of /proc/cpuinfo and the memory of /proc/meminfo. Fields that cannot be read stay
// empty or 0.
TLumSystemInfo LumReadSystemInfo();

// ---- Crash signals -------------------------------------------------------------------------

// Installs handlers for the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) that write
// a short entry to the error log with async-signal-safe calls only: the time, the product and
// version, the signal, the fault address and the raw return addresses of the stack. Then the
// signal takes its default course (the process dies). The error log's path and the header
// texts are taken now: call after the environment is set up. Call again to take new paths.
void LumInstallCrashHandler();
// Restores the default actions.
void LumRemoveCrashHandler();
