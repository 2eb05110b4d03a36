#include "Lum/LumLog.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"
#include "Platform/PlatNamedLock.h"

namespace {

std::mutex GHooksLock;
std::function<std::chrono::system_clock::time_point()> GClock;
std::function<bool()> GFullLoggingQuery;

std::string ErrnoText(int Code) { return std::strerror(Code); }

// The system's error, as the original raised it for a failed open or write.
[[noreturn]] void RaiseSystemError(int Code) {
  throw ELumException(Format("System Error.  Code: %d.\r\n%s", {Code, ErrnoText(Code)}));
}

// How long an open waits for another writer that holds the file without a named lock (a
// second process writing the start-up trace, say) before it reports the file as busy.
constexpr int COpenBusyTries = 500;
constexpr std::chrono::milliseconds COpenBusyPause{10};

struct tm LocalTime(std::chrono::system_clock::time_point When) {
  time_t T = std::chrono::system_clock::to_time_t(When);
  struct tm Tm {};
  localtime_r(&T, &Tm);
  return Tm;
}

// The user's time locale, read once. Null when it cannot be made.
locale_t UserTimeLocale() {
  static locale_t Loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  return Loc;
}

bool ReadWholeFile(const std::string& Path, std::string& Out) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::ostringstream Ss;
  Ss << In.rdbuf();
  Out = Ss.str();
  return true;
}

// Writes one time-stamped line to a debug log of the Logs folder; swallows every failure.
void WriteDebugLog(const char* Name, int32_t Limit, const std::string& Text) {
  try {
    std::string Path = TLumEnvironment::Instance().FLogDataPath + "/" + Name;
    TLumLog Log(Path, Path + "_Old.txt", Limit, "TestLogging");
    Log.WriteLine(TLumLog::DateTimeText(TLumLog::Now()) + "  " + Text);
    Log.Close();
  } catch (...) {
  }
}

}  // namespace

TLumLog::TLumLog(const std::string& FileName, const std::string& FileNameOld, int32_t MaxLogSize,
                 const std::string& MutexName)
    : FFileName(FileName), FFileNameOld(FileNameOld), FMaxLogSize(MaxLogSize) {
  if (!MutexName.empty()) {
    try {
      hMutex = std::make_unique<TPlatNamedLock>(MutexName);
      hMutex->Acquire(-1);
    } catch (const EPlatError& E) {
      throw ELumException(E.what());
    }
  }
  // The named lock keeps cooperating writers apart; the lock on the file itself keeps out a
  // writer that took no named lock, as the original opened the file denying writes to others.
  // A writer that opened the file just before another moved it to its old name finds a
  // different file under the name once it holds the lock, and opens again.
  for (int Try = 0;; ++Try) {
    int Fd = open(FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (Fd < 0) {
      int Code = errno;
      throw ELumException(Format("Cannot create file \"%s\". %s", {FileName, ErrnoText(Code)}));
    }
    if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
      int Code = errno;
      close(Fd);
      if (Code == EWOULDBLOCK && Try < COpenBusyTries) {
        std::this_thread::sleep_for(COpenBusyPause);
        continue;
      }
      throw ELumException(Format("Cannot open file \"%s\". %s", {FileName, ErrnoText(Code)}));
    }
    struct stat Open {
    }, Named{};
    if (fstat(Fd, &Open) == 0 && stat(FileName.c_str(), &Named) == 0 &&
        Open.st_dev == Named.st_dev && Open.st_ino == Named.st_ino) {
      FFd = Fd;
      break;
    }
    close(Fd);
    if (Try >= COpenBusyTries)
      throw ELumException(Format("Cannot open file \"%s\". The file keeps changing.", {FileName}));
  }
}

TLumLog::TLumLog(std::ostream& Stream) : FStream(&Stream) {}

TLumLog::~TLumLog() {
  try {
    CloseFile(false);
  } catch (...) {
  }
}

void TLumLog::Close() { CloseFile(true); }

void TLumLog::CloseFile(bool Raise) {
  std::string Error;
  if (FFd >= 0) {
    struct stat St {};
    off_t Size = fstat(FFd, &St) == 0 ? St.st_size : 0;
    // Rotate while the file is still open and locked, so that no writer without a named lock
    // appends between the size test and the rename.
    if (FMaxLogSize > 0 && Size > FMaxLogSize) {
      if (!FFileNameOld.empty()) unlink(FFileNameOld.c_str());
      if (rename(FFileName.c_str(), FFileNameOld.c_str()) != 0)
        Error = Format("Cannot rename file from \"%0:s\" to \"%1:s\".", {FFileName, FFileNameOld});
    }
    close(FFd);
    FFd = -1;
  }
  FStream = nullptr;
  if (hMutex) {
    try {
      if (hMutex->Held()) hMutex->Release();
    } catch (...) {
    }
    hMutex.reset();
  }
  if (Error.empty()) return;
  if (Raise) throw ELumError(Error);
  std::fprintf(stderr, "%s\n", Error.c_str());
}

void TLumLog::WriteBytes(const std::string& Bytes) {
  if (FStream) {
    FStream->write(Bytes.data(), std::streamsize(Bytes.size()));
    if (!*FStream) throw ELumException("Stream write error");
    return;
  }
  if (FFd < 0)
    throw ELumException(Format("Cannot write to file \"%s\": the log is closed.", {FFileName}));
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t N = write(FFd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      int Code = errno;
      throw ELumException(Format("Cannot write to file \"%s\". %s", {FFileName, ErrnoText(Code)}));
    }
    Done += size_t(N);
  }
}

void TLumLog::WriteLine(const std::string& Text) { WriteBytes(Text + "\r\n"); }

void TLumLog::WriteStrings(const std::vector<std::string>& Lines) {
  for (const std::string& L : Lines) WriteLine(L);
}

void TLumLog::WriteTextWithPrefix(const std::string& Text, const std::string& FirstPrefix,
                                  const std::string& OtherPrefix) {
  bool First = true;
  for (const std::string& Piece : LumSplitLines(Text, true)) {
    if (Piece.empty()) continue;
    WriteLine((First ? FirstPrefix : OtherPrefix) + Piece);
    First = false;
  }
}

void TLumLog::WriteStringsWithPrefix(const std::vector<std::string>& Lines,
                                     const std::string& FirstPrefix,
                                     const std::string& OtherPrefix) {
  for (size_t I = 0; I < Lines.size(); ++I)
    WriteLine((I == 0 ? FirstPrefix : OtherPrefix) + DateTimeText(Now()) + "  " + Lines[I]);
}

std::string TLumLog::OldLogFilename(const std::string& FileName) {
  return FileName.substr(0, FileName.size() >= 4 ? FileName.size() - 4 : 0) + ".OLD";
}

void TLumLog::ReadAsStrings(const std::string& FileName, const std::string& FileNameOld,
                            std::vector<std::string>& List) {
  std::string Text;
  if (!FileNameOld.empty() && ReadWholeFile(FileNameOld, Text)) List = LumSplitLines(Text, true);
  if (ReadWholeFile(FileName, Text))
    for (std::string& L : LumSplitLines(Text, true)) List.push_back(std::move(L));
}

void TLumLog::WriteLogFile(const std::u16string& Text) { WriteLogFile(Utf16ToUtf8(Text)); }

void TLumLog::WriteLogFile(const std::string& Text) {
  WriteDebugLog("KEPFindTempLogFile.txt", 50000, Text);
}

void TLumLog::WriteLogFileNoMax(const std::string& Text) {
  WriteDebugLog("KEPFindFullLogging.txt", 420000000, Text);
}

std::string TLumLog::DateTimeText(std::chrono::system_clock::time_point When) {
  struct tm Tm = LocalTime(When);
  char Buf[128];
  locale_t Loc = UserTimeLocale();
  // The C locale writes two-digit years; the ISO form says the same without ambiguity.
  if (!Loc || std::strcmp(nl_langinfo_l(D_FMT, Loc), "%m/%d/%y") == 0) return IsoDateTimeText(When);
  if (strftime_l(Buf, sizeof Buf, "%x %X", &Tm, Loc) == 0) return IsoDateTimeText(When);
  return Buf;
}

std::string TLumLog::IsoDateTimeText(std::chrono::system_clock::time_point When) {
  struct tm Tm = LocalTime(When);
  char Buf[64];
  std::strftime(Buf, sizeof Buf, "%Y-%m-%d %H:%M:%S", &Tm);
  return Buf;
}

void TLumLog::SetClock(std::function<std::chrono::system_clock::time_point()> Clock) {
  std::lock_guard<std::mutex> Guard(GHooksLock);
  GClock = std::move(Clock);
}

std::chrono::system_clock::time_point TLumLog::Now() {
  std::function<std::chrono::system_clock::time_point()> Clock;
  {
    std::lock_guard<std::mutex> Guard(GHooksLock);
    Clock = GClock;
  }
  return Clock ? Clock() : std::chrono::system_clock::now();
}

void TLumLog::SetFullLoggingQuery(std::function<bool()> Query) {
  std::lock_guard<std::mutex> Guard(GHooksLock);
  GFullLoggingQuery = std::move(Query);
}

bool TLumLog::FullLoggingOn() {
  std::function<bool()> Query;
  {
    std::lock_guard<std::mutex> Guard(GHooksLock);
    Query = GFullLoggingQuery;
  }
  try {
    return Query && Query();
  } catch (...) {
    return false;
  }
}

TLumWriteThroughLog::TLumWriteThroughLog(const std::string& FileName) {
  FFileHandle = open(FileName.c_str(), O_WRONLY | O_CREAT | O_DSYNC | O_CLOEXEC, 0600);
  if (FFileHandle < 0) RaiseSystemError(errno);
}

TLumWriteThroughLog::~TLumWriteThroughLog() {
  if (FFileHandle >= 0) close(FFileHandle);
}

void TLumWriteThroughLog::Write(const std::string& Text) {
  size_t Done = 0;
  while (Done < Text.size()) {
    ssize_t N = write(FFileHandle, Text.data() + Done, Text.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      RaiseSystemError(errno);
    }
    Done += size_t(N);
  }
}
