#include "Platform/PlatProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

std::string ErrnoText(int Code) { return std::error_code(Code, std::generic_category()).message(); }

// Owns what posix_spawn needs and frees it on every path.
class TSpawnSetup {
 public:
  TSpawnSetup() {
    posix_spawn_file_actions_init(&FActions);
    posix_spawnattr_init(&FAttr);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&FActions);
    posix_spawnattr_destroy(&FAttr);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  // The child starts with default signal handling and an empty mask whatever this process
  // set up for itself (a GUI program ignores SIGPIPE, for one), reads nothing from our input,
  // and, when NewSession is set, leaves our session so a terminal's signals do not reach it.
  void Prepare(bool NewSession) {
    sigset_t All, None;
    sigfillset(&All);
    sigemptyset(&None);
    posix_spawnattr_setsigdefault(&FAttr, &All);
    posix_spawnattr_setsigmask(&FAttr, &None);
    short Flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (NewSession) Flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&FAttr, Flags);
    posix_spawn_file_actions_addopen(&FActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_t* Actions() { return &FActions; }
  posix_spawnattr_t* Attr() { return &FAttr; }

 private:
  posix_spawn_file_actions_t FActions;
  posix_spawnattr_t FAttr;
};

// Starts Argv; answers the pid, or -1 with Error set.
pid_t Spawn(const std::vector<std::string>& Argv, TSpawnSetup& Setup, std::string* Error) {
  if (Argv.empty() || Argv[0].empty()) {
    if (Error) *Error = "No program to start";
    return -1;
  }
  std::vector<char*> Args;
  Args.reserve(Argv.size() + 1);
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Pid = -1;
  // posix_spawnp reports a failed exec (missing program, no permission) as its result.
  int Code = posix_spawnp(&Pid, Args[0], Setup.Actions(), Setup.Attr(), Args.data(), environ);
  if (Code != 0) {
    if (Error) *Error = "Cannot start \"" + Argv[0] + "\": " + ErrnoText(Code);
    errno = Code;
    return -1;
  }
  return Pid;
}

int WaitForExit(pid_t Pid) {
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(Status)) return WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
  return -1;
}

// A child's exit status, once the thread that reaps it has collected it.
struct TExitWatch {
  std::mutex Lock;
  std::condition_variable Ended;
  bool Done = false;
  int Status = -1;
};

// The child is ours until it ends: a small thread waits for it, so it never stays behind as a
// zombie however long it runs, and tells its status to whoever still holds the watch. nullptr
// when no thread could be had: the child still runs, and stays a zombie after it ends.
std::shared_ptr<TExitWatch> WatchExit(pid_t Pid) {
  auto Watch = std::make_shared<TExitWatch>();
  try {
    std::thread([Pid, Watch] {
      int Status = WaitForExit(Pid);
      std::lock_guard<std::mutex> Guard(Watch->Lock);
      Watch->Status = Status;
      Watch->Done = true;
      Watch->Ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return Watch;
}

// The desktop's opener writes why it failed to its standard error. That goes into a memory
// file of one page whose size is sealed, not into a pipe: the program the opener starts
// inherits the same standard error and may live for hours, and a pipe would then have to be
// read all that time, or would kill that program with SIGPIPE once we closed it. Writes past
// the page fail instead of growing the file. -1 when no such file can be made (the messages
// then go to our own standard error).
constexpr size_t COpenerMessageBytes = 4096;

int MakeMessageFile() {
  int Fd = memfd_create("kepfind-opener", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (Fd < 0) return -1;
  if (ftruncate(Fd, off_t(COpenerMessageBytes)) != 0 ||
      fcntl(Fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

// What was written into the message file: the page is zeros where nothing was written.
std::string ReadMessageFile(int Fd) {
  char Buf[COpenerMessageBytes];
  ssize_t N;
  do {
    N = pread(Fd, Buf, sizeof Buf, 0);
  } while (N < 0 && errno == EINTR);
  if (N <= 0) return {};
  return std::string(Buf, strnlen(Buf, size_t(N)));
}

// The last line of what the opener wrote that holds more than blanks and control characters:
// xdg-open tries one program after another and says what became of them all on its last line
// ("no method available for opening ..."); the lines before it are its attempts.
std::string LastLine(const std::string& Text) {
  size_t End = Text.size();
  while (End > 0) {
    const size_t Start = Text.find_last_of("\r\n", End - 1);
    const size_t From = Start == std::string::npos ? 0 : Start + 1;
    for (size_t i = From; i < End; ++i)
      if (static_cast<unsigned char>(Text[i]) > 0x20 && Text[i] != 0x7F) return Text.substr(From, End - From);
    if (Start == std::string::npos) break;
    End = Start;
  }
  return {};
}

// Text as one line for a message box: control characters become blanks, runs of blanks one,
// and a text longer than MaxBytes is cut at a character boundary and ends in "...".
std::string OneLine(const std::string& Text, size_t MaxBytes) {
  std::string Out;
  for (char C : Text) {
    unsigned char U = static_cast<unsigned char>(C);
    bool Blank = U < 0x20 || U == 0x7F || C == ' ';
    if (Blank) {
      if (!Out.empty() && Out.back() != ' ') Out += ' ';
    } else {
      Out += C;
    }
  }
  while (!Out.empty() && Out.back() == ' ') Out.pop_back();
  if (Out.size() <= MaxBytes) return Out;
  size_t Cut = MaxBytes;
  // Never end inside a UTF-8 sequence: back up to the byte that starts one.
  while (Cut > 0 && (static_cast<unsigned char>(Out[Cut]) & 0xC0) == 0x80) --Cut;
  return Out.substr(0, Cut) + "...";
}

std::string BaseName(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

bool SameIgnoringCase(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    unsigned char X = static_cast<unsigned char>(A[I]), Y = static_cast<unsigned char>(B[I]);
    if (X >= 'A' && X <= 'Z') X = X - 'A' + 'a';
    if (Y >= 'A' && Y <= 'Z') Y = Y - 'A' + 'a';
    if (X != Y) return false;
  }
  return true;
}

}  // namespace

int TPlatProcess::Start(const std::vector<std::string>& Argv, std::string* Error) {
  TSpawnSetup Setup;
  Setup.Prepare(true);
  pid_t Pid = Spawn(Argv, Setup, Error);
  if (Pid < 0) return -1;
  WatchExit(Pid);
  return int(Pid);
}

int TPlatProcess::Run(const std::vector<std::string>& Argv, std::string* Output) {
  TSpawnSetup Setup;
  Setup.Prepare(false);
  int Pipe[2] = {-1, -1};
  if (Output) {
    Output->clear();
    // Close-on-exec, so that a child started by another thread meanwhile does not hold the
    // write end open and keep our read from ever ending.
    if (pipe2(Pipe, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(Setup.Actions(), Pipe[1], STDOUT_FILENO);
  }
  pid_t Pid = Spawn(Argv, Setup, nullptr);
  if (Output) close(Pipe[1]);
  if (Pid < 0) {
    if (Output) close(Pipe[0]);
    return -1;
  }
  if (Output) {
    char Buf[65536];
    for (;;) {
      ssize_t N = read(Pipe[0], Buf, sizeof Buf);
      if (N > 0)
        Output->append(Buf, size_t(N));
      else if (N == 0 || errno != EINTR)
        break;
    }
    close(Pipe[0]);
  }
  return WaitForExit(Pid);
}

bool TPlatProcess::OpenWithDesktop(const std::string& Target, std::string* Error, int WaitMs, std::string* Reason) {
  auto Failed = [&](const std::string& Full, const std::string& Why) {
    if (Error) *Error = Full;
    if (Reason) *Reason = Why;
    return false;
  };
  if (Target.empty()) return Failed("Nothing to open", "Nothing to open");
  // A target that begins with "-" would be read by the opener as one of its options; as a
  // file name it means the same with "./" before it, and no URL begins with "-".
  std::string Arg = Target[0] == '-' ? "./" + Target : Target;
  TSpawnSetup Setup;
  Setup.Prepare(true);
  const int Messages = MakeMessageFile();
  if (Messages >= 0) posix_spawn_file_actions_adddup2(Setup.Actions(), Messages, STDERR_FILENO);
  std::string SpawnError;
  pid_t Pid = Spawn({"xdg-open", Arg}, Setup, &SpawnError);
  std::shared_ptr<TExitWatch> Watch = Pid > 0 ? WatchExit(Pid) : nullptr;
  // Still running when the wait ends, or never seen to end: the opener runs the program
  // itself, which is a success as far as we can tell.
  int Status = 0;
  if (Watch) {
    std::unique_lock<std::mutex> Lock(Watch->Lock);
    if (Watch->Ended.wait_for(Lock, std::chrono::milliseconds(WaitMs), [&] { return Watch->Done; }))
      Status = Watch->Status;
  }
  std::string Said = Messages >= 0 && Pid > 0 ? ReadMessageFile(Messages) : "";
  if (Messages >= 0) close(Messages);
  if (Pid <= 0) return Failed(SpawnError, SpawnError);
  // -1: the status could not be collected (another part of the process reaped the child).
  if (Status == 0 || Status == -1) return true;
  Said = OneLine(LastLine(Said), 500);
  const std::string Quoted = "No program could open \"" + OneLine(Target, 200) + "\"";
  if (Said.empty()) {
    const std::string Why = "the desktop's opener ended with status " + std::to_string(Status);
    return Failed(Quoted + " (" + Why + ").", Why + ".");
  }
  return Failed(Quoted + ": " + Said, Said);
}

std::vector<std::string> TPlatProcess::RunningProcessNames() {
  std::vector<std::string> Names;
  DIR* Proc = opendir("/proc");
  if (!Proc) return Names;
  while (struct dirent* Entry = readdir(Proc)) {
    const char* P = Entry->d_name;
    if (!*P || std::strspn(P, "0123456789") != std::strlen(P)) continue;
    std::string Dir = std::string("/proc/") + P;
    std::string Name;
    char Buf[4096];
    ssize_t N = readlink((Dir + "/exe").c_str(), Buf, sizeof Buf - 1);
    if (N > 0) {
      std::string Exe(Buf, size_t(N));
      const std::string Deleted = " (deleted)";
      if (Exe.size() > Deleted.size() &&
          Exe.compare(Exe.size() - Deleted.size(), Deleted.size(), Deleted) == 0)
        Exe.resize(Exe.size() - Deleted.size());
      Name = BaseName(Exe);
    } else {
      // Another user's process, or a kernel thread: only its short name can be read.
      std::ifstream Comm(Dir + "/comm");
      if (!std::getline(Comm, Name)) continue;
    }
    if (!Name.empty()) Names.push_back(Name);
  }
  closedir(Proc);
  return Names;
}

bool TPlatProcess::IsProcessRunning(const std::string& ExeName) {
  for (const std::string& Name : RunningProcessNames())
    if (SameIgnoringCase(Name, ExeName)) return true;
  return false;
}
