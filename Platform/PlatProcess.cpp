#include "Platform/PlatProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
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
  // The child is ours until it ends; a small waiting thread collects its exit status so it
  // never stays behind as a zombie, however long it runs.
  try {
    std::thread([Pid] { WaitForExit(Pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child still runs; it stays a zombie after it ends.
  }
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

bool TPlatProcess::OpenWithDesktop(const std::string& Target, std::string* Error) {
  if (Target.empty()) {
    if (Error) *Error = "Nothing to open";
    return false;
  }
  // A target that begins with "-" would be read by the opener as one of its options; as a
  // file name it means the same with "./" before it, and no URL begins with "-".
  std::string Arg = Target[0] == '-' ? "./" + Target : Target;
  return Start({"xdg-open", Arg}, Error) > 0;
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
