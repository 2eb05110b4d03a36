/*
 * Tests the error report: its title and line formats, stack traces, module list, system
 * information and the note written on a fatal signal. The format tests feed made-up addresses and
 * locations through TraceOf, so their expected text is exact. The others work on the running
 * process, raising a real exception, listing the loaded modules and ending a forked child with a
 * signal, and match patterns where values differ between machines. Settings changed for a test,
 * such as the display query and the data folder, are put back at its end.
 */
#include "Lum/LumDebug.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "tests/Support/KfTestEnv.h"

namespace {

void* Addr(uintptr_t A) { return reinterpret_cast<void*>(A); }

// The default ProcOffset of 0x10 is where the "+ $10" in the expected malloc lines comes from. A
// Line of 0 stands for a location without a line number.
TLumLocationInfo Located(const char* Unit, const char* Proc, int Line, int64_t LineOffset = 0,
                         int64_t ProcOffset = 0x10) {
  TLumLocationInfo I;
  I.UnitName = Unit;
  I.ProcedureName = Proc;
  I.LineNumber = Line;
  I.OffsetFromLineNumber = LineOffset;
  I.OffsetFromProcName = ProcOffset;
  return I;
}

// A trace whose frames are looked up in a table; addresses missing from it have no location.
TLumStackTrace TraceOf(const std::vector<uintptr_t>& Frames,
                       const std::map<uintptr_t, TLumLocationInfo>& Known) {
  std::vector<void*> F;
  for (uintptr_t A : Frames) F.push_back(Addr(A));
  TLumStackTrace T(F);
  // Known is captured by copy, since the returned trace outlives the map when a caller passes a
  // temporary such as {}.
  T.FLookup = [Known](void* A, TLumLocationInfo& Info) {
    auto It = Known.find(reinterpret_cast<uintptr_t>(A));
    if (It == Known.end()) return false;
    Info = It->second;
    return true;
  };
  return T;
}

int GRaiseLine = 0;
// clang-format off
__attribute__((noinline)) void RaiseFromHere() {
  // The assignment and the throw must share one line: __LINE__ then equals the line the trace has
  // to report. Splitting them would make the expected number wrong.
  GRaiseLine = __LINE__; throw ELumException("traced");
}
// clang-format on

bool DebugInfoReaderPresent() {
  // Loads the library only to learn whether it is there; the handle is closed again at once.
  // Without it the trace test skips its check of unit and line number.
  void* Lib = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
  if (Lib) dlclose(Lib);
  return Lib != nullptr;
}

}  // namespace

// A title is trimmed, given a colon and padded to 14 columns. "Twelve chars" fills 13 with its
// colon and gets one blank; "Thirteen char" fills all 14 and still gets one blank, so it ends at
// 15. An empty title gives 14 blanks and no colon.
TEST(LumErrorReport, FormatReportTitle) {
  struct Case {
    const char* Title;
    const char* Want;
  };
  const Case Cases[] = {
      {"Signature", "Signature:    "},
      {"  Host  ", "Host:         "},
      {"", "              "},
      {"   ", "              "},
      {"Twelve chars", "Twelve chars: "},
      {"Thirteen char", "Thirteen char: "},
      {"A much longer title", "A much longer title: "},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TLumExceptionHandler::FormatReportTitle(C.Title), C.Want) << "'" << C.Title << "'";
  EXPECT_EQ(TLumExceptionHandler::GetReportSeparator(), std::string(70, '-'));
}

TEST(LumStackTrace, LineFormats) {
  struct Case {
    TLumLocationInfo Info;
    bool HasInfo;
    TteLumLocationInfoFlags Flags;
    const char* Want;
    const char* Why;
  };
  TLumLocationInfo NoUnit = Located("", "main", 0, 0, 0x21);
  // With a line number the offset counts from that line, so 120 with offset 5 gives ".120 + $5"
  // and the procedure offset is left out. Without one the offset into the procedure is shown.
  // Offsets are hexadecimal with the sign in front, so -0x1F becomes "- $1F". An empty result
  // means that the frame is dropped.
  const Case Cases[] = {
      {{}, false, {}, "[00000000000ABCDE]", "no location"},
      {Located("LumLog", "TLumLog::WriteLine", 120, 5), true, {},
       "[00000000000ABCDE] LumLog.TLumLog::WriteLine.120 + $5", "with a line"},
      {Located("LumLog", "TLumLog::WriteLine", 120, -0x1F), true, {},
       "[00000000000ABCDE] LumLog.TLumLog::WriteLine.120 - $1F", "before the line's start"},
      {Located("libc.so.6", "write", 0, 0, 0x2A), true, {},
       "[00000000000ABCDE] libc.so.6.write + $2A", "no line: offset into the procedure"},
      {NoUnit, true, {}, "[00000000000ABCDE] main + $21", "no unit"},
      {Located("LumLog", "TLumLog::WriteLine", 120), true, {lumLocationInfoAddressOnly},
       "[00000000000ABCDE]", "address only"},
      {Located("libc.so.6", "malloc", 0), true, {lumLocationInfoStripNoise}, "",
       "the allocator is noise"},
      {Located("libc.so.6", "malloc", 0), true, {}, "[00000000000ABCDE] libc.so.6.malloc + $10",
       "kept without strip noise"},
      {Located("libstdc++.so.6", "__cxa_throw", 0), true, {}, "",
       "the runtime's exception frames never show"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(FormatLocationInfoStr(Addr(0xABCDE), C.HasInfo ? &C.Info : nullptr, C.Flags), C.Want)
        << C.Why;
}

TEST(LumStackTrace, CompactTraceOfUnknownFramesPacksTenAddressesToALine) {
  std::vector<uintptr_t> Frames;
  // Twelve frames are two more than one line holds, so the test also shows that compact mode does
  // not start a second line of bare addresses.
  for (uintptr_t A = 1; A <= 12; ++A) Frames.push_back(A);
  std::vector<std::string> Lines;
  TraceOf(Frames, {}).AddToStrings(Lines, "", true);
  ASSERT_EQ(Lines.size(), 1u);
  std::string Want = "[0000000000000001]";
  // Builds the 16 digits by hand: 14 zeros, then "02" to "09", and "0A" for the tenth address.
  for (int A = 2; A <= 10; ++A) Want += " [00000000000000" + std::string(A < 10 ? "0" : "") +
                                       (A < 10 ? std::to_string(A) : "0A") + "]";
  EXPECT_EQ(Lines[0], Want) << "the first address and nine appended; the last two dropped";
}

TEST(LumStackTrace, CompactModeKeepsSixNumberedLinesAndTwoOthers) {
  std::map<uintptr_t, TLumLocationInfo> Known;
  std::vector<uintptr_t> Frames;
  for (uintptr_t A = 1; A <= 8; ++A) {
    // The line number equals the address, so each expected line shows which frame it came from.
    Known[A] = Located("Unit", "Proc", int(A));
    Frames.push_back(A);
  }
  std::vector<std::string> Full, Compact;
  TraceOf(Frames, Known).AddToStrings(Full, "  ", false);
  TraceOf(Frames, Known).AddToStrings(Compact, "", true);
  EXPECT_EQ(Full.size(), 8u) << "full mode: every frame with its location";
  EXPECT_EQ(Full[7], "  [0000000000000008] Unit.Proc.8 + $0");
  // Six numbered lines plus one line that holds the two remaining addresses make seven.
  ASSERT_EQ(Compact.size(), 7u);
  EXPECT_EQ(Compact[5], "[0000000000000006] Unit.Proc.6 + $0");
  EXPECT_EQ(Compact[6], "[0000000000000007] [0000000000000008]")
      << "after six numbered lines only addresses";

  // Frames without line numbers: two keep their names, then addresses.
  std::map<uintptr_t, TLumLocationInfo> Plain;
  for (uintptr_t A = 1; A <= 4; ++A) Plain[A] = Located("lib.so", "f", 0, 0, 1);
  std::vector<std::string> P;
  TraceOf({1, 2, 3, 4}, Plain).AddToStrings(P, "", true);
  EXPECT_EQ(P, (std::vector<std::string>{"[0000000000000001] lib.so.f + $1",
                                         "[0000000000000002] lib.so.f + $1",
                                         "[0000000000000003] [0000000000000004]"}));

  // A named line ends a run of addresses; the next address starts a new line.
  std::map<uintptr_t, TLumLocationInfo> Mixed = {{3, Located("Unit", "Proc", 9)}};
  std::vector<std::string> M;
  TraceOf({1, 2, 3, 4}, Mixed).AddToStrings(M, "", true);
  EXPECT_EQ(M, (std::vector<std::string>{"[0000000000000001] [0000000000000002]",
                                         "[0000000000000003] Unit.Proc.9 + $0",
                                         "[0000000000000004]"}));
}

TEST(LumStackTrace, AllocatorFramesAreDroppedExceptAsTheFirstLine) {
  // Frames 1 and 3 carry the same location, so only their position can explain why the first is
  // kept and the third dropped.
  std::map<uintptr_t, TLumLocationInfo> Known = {{1, Located("libc.so.6", "malloc", 0)},
                                                 {2, Located("Unit", "Caller", 5)},
                                                 {3, Located("libc.so.6", "malloc", 0)}};
  std::vector<std::string> Lines;
  TraceOf({1, 2, 3}, Known).AddToStrings(Lines, "", false);
  EXPECT_EQ(Lines, (std::vector<std::string>{"[0000000000000001] libc.so.6.malloc + $10",
                                             "[0000000000000002] Unit.Caller.5 + $0"}));
}

TEST(LumStackTrace, RealTracesNameTheRaisingFunctionWithFileAndLine) {
  std::vector<std::string> Lines;
  try {
    RaiseFromHere();
  } catch (const Exception& E) {
    ASSERT_FALSE(E.RaiseStack().empty());
    // The handler's way: the exception's own constructor frames are dropped (they are only
    // there when the constructors are not inlined, as in a debug build).
    void* Address = nullptr;
    // The trace has to be built inside the handler, because std::current_exception() returns the
    // exception only while it is being handled.
    LumBuildExceptionStackTrace(std::current_exception(), nullptr, Address)
        ->AddToStrings(Lines, "  ", false);
  }
  std::string All;
  // The joined text serves the search below and is printed when a check fails, so the whole trace
  // can be read.
  for (const std::string& L : Lines) All += L + "\n";
  // The first line is the throw statement: its file, function and line.
  if (DebugInfoReaderPresent()) {
    ASSERT_FALSE(Lines.empty());
    // The sign is left open because the address may lie on either side of the line's start. The
    // unit is the file name without its extension.
    EXPECT_TRUE(std::regex_match(
        Lines[0], std::regex("  \\[[0-9A-F]{16}\\] LumDebugTest\\.\\(anonymous namespace\\)::"
                             "RaiseFromHere\\." + std::to_string(GRaiseLine) + " [+-] \\$[0-9A-F]+")))
        << All;
  }
  // The TEST macro turns suite and test name into a class whose TestBody holds the code, so this
  // is the name of the calling frame. It is expected even without the debug information reader.
  EXPECT_NE(All.find("LumStackTrace_RealTracesNameTheRaisingFunctionWithFileAndLine_Test::TestBody"),
            std::string::npos)
      << All;
}

TEST(LumModules, ListAndLookup) {
  std::vector<TLumModuleInfo> Modules;
  ASSERT_TRUE(LumGetModuleList(Modules));
  ASSERT_FALSE(Modules.empty());
  EXPECT_EQ(Modules[0].Path, LumProgramPath()) << "the program comes first";
  TLumModuleInfo M;
  // RaiseFromHere is compiled into the test program, so its module must be the program itself,
  // with the same base as the first list entry.
  ASSERT_TRUE(LumGetModuleOfAddress(reinterpret_cast<void*>(&RaiseFromHere), M));
  EXPECT_EQ(M.Path, LumProgramPath());
  EXPECT_EQ(M.Base, Modules[0].Base);
  // A C library function that sanitizers do not intercept, so it lies in libc itself.
  ASSERT_TRUE(LumGetModuleOfAddress(reinterpret_cast<void*>(&gnu_get_libc_version), M));
  EXPECT_NE(M.Path.find("libc.so"), std::string::npos) << M.Path;
  int OnTheHeap = 0;
  std::unique_ptr<int> Heap(new int(0));
  EXPECT_FALSE(LumGetModuleOfAddress(Heap.get(), M)) << "a heap address lies in no module";
  EXPECT_FALSE(LumGetModuleOfAddress(&OnTheHeap, M)) << "nor does the stack";

  // The report's module section: two lines per module, by file name.
  std::vector<std::string> Lines;
  TLumExceptionHandler Handler;
  Handler.AppendModuleList(Lines);
  // A heading, two lines for at least one module and the closing separator make four.
  ASSERT_GE(Lines.size(), 4u);
  EXPECT_EQ(Lines.front(), "Loaded modules:");
  EXPECT_EQ(Lines.back(), std::string(70, '-'));
  EXPECT_EQ((Lines.size() - 2) % 2, 0u);
  // Index 2 is the second line of the first module: 16 blanks, the base as eight hexadecimal
  // digits in brackets, then more text.
  EXPECT_TRUE(std::regex_match(Lines[2], std::regex(" {16}\\[[0-9A-F]{8}\\] .+"))) << Lines[2];
  bool Program = false;
  for (size_t I = 1; I + 1 < Lines.size(); I += 2)
    if (Lines[I + 1].find(LumProgramPath()) != std::string::npos) {
      Program = true;
      EXPECT_EQ(Lines[I].substr(0, 2 + 8), "  LumTests");
      EXPECT_NE(Lines[I].find("4.04 Bld 4261"), std::string::npos)
          << "the program's own version: " << Lines[I];
    } else {
      EXPECT_NE(Lines[I].find("(no version info)"), std::string::npos) << Lines[I];
    }
  EXPECT_TRUE(Program);
}

TEST(LumSystemInfo, ReadsTheKernelAndProc) {
  TLumSystemInfo S = LumReadSystemInfo();
  EXPECT_EQ(S.SystemName, "Linux");
  EXPECT_FALSE(S.Release.empty());
  EXPECT_GT(S.MajorVersion, 0);
  EXPECT_GT(S.TotalMemory, 0u);

  std::vector<std::string> Lines;
  TLumExceptionHandler Handler;
  TLumExceptionHandler::SetDisplayInfoQuery([](int& W, int& H, int& B) {
    W = 1920;
    H = 1080;
    B = 24;
    return true;
  });
  Handler.AppendSystemInfo(Lines);
  // The query is static and would otherwise stay in place for the tests that follow in this
  // process.
  TLumExceptionHandler::SetDisplayInfoQuery(nullptr);
  ASSERT_GE(Lines.size(), 6u);
  // The title takes 14 columns and "Linux " six more, hence the 20 characters compared; the rest
  // depends on the machine.
  EXPECT_EQ(Lines[0].substr(0, 20), "System:       Linux ");
  EXPECT_EQ(Lines[1].substr(0, 14), "Processor:    ");
  EXPECT_NE(Lines[1].find(" MB of RAM"), std::string::npos);
  EXPECT_EQ(Lines[2], "Display:      1920x1080 pixels, 24 bpp");
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "Product:      KEP Vazo 4.04 Bld 4261"),
            Lines.end());
  EXPECT_EQ(Lines.back(), std::string(70, '-'));
}

TEST(LumCrashHandler, AFatalSignalLeavesANoteInTheErrorLog) {
  std::string Saved = std::getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", KfTestEnv::MakeTempDir("crash").c_str(), 1);
  // Drops the instance made with the old folder, so that the next Instance() reads the changed
  // variable.
  TLumEnvironment::FreeSingleton();
  // Read before the fork, so that parent and child agree on the path of the log.
  std::string ErrorLog = TLumEnvironment::Instance().FErrorLog;
  // The signal has to end a process, so a child takes it and the test program lives on to look at
  // the result.
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    LumInstallCrashHandler();
    raise(SIGSEGV);
    _exit(0);  // not reached: the signal ends the child
  }
  int Status = 0;
  // Waits for the child to end, so that the log is complete before it is read.
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  // Fails if the handler swallowed the signal: the child would then reach _exit(0) and count as a
  // normal exit.
  EXPECT_TRUE(WIFSIGNALED(Status)) << "the signal still ends the process";
  if (WIFSIGNALED(Status)) {
    EXPECT_EQ(WTERMSIG(Status), SIGSEGV);
  }
  std::string Log = KfReadFile(ErrorLog);
  EXPECT_TRUE(std::regex_search(
      Log, std::regex("^\r\n[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\(KEP Vazo 4\\.04 "
                      "Bld 4261\\) / SIGSEGV\r\n   The program was ended by signal 11 \\(SIGSEGV\\)")))
      << Log;
  TLumEnvironment::FreeSingleton();
  setenv("XDG_DATA_HOME", Saved.c_str(), 1);
}
