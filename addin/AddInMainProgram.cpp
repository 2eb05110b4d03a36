#include "addin/AddInMainProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "addin/AddInRegistry.h"

extern char** environ;

namespace {

enum TeSearchMode { smActivate, smClose };

// The two flags of one search; every search sets them afresh.
TeSearchMode GMode = smActivate;
bool GFound = false;

std::function<bool(uid_t)> GPeerCheck;
int GQueryTimeoutMs = 5000;
std::function<void(const std::string&)> GLogSink;

constexpr char C_OptionsKey40[] = "Software\\Morva Software\\KEP Vazo\\4.0\\Options";
constexpr char C_OptionsKey30[] = "Software\\Morva Software\\KEP Vazo\\3.0\\Options";

const char* const C_InstallKeys[] = {
    "Software\\Morva Software\\KEP Vazo\\4.0\\Install",
    "Software\\Wow6432Node\\Morva Software\\KEP Vazo\\4.0\\Install",
    "Software\\Morva Software\\KEP Vazo\\3.0\\Install",
    "Software\\Wow6432Node\\Morva Software\\KEP Vazo\\3.0\\Install",
    "Software\\Morva Software\\KEP Vazo\\1.0\\Install",
    "Software\\Wow6432Node\\Morva Software\\KEP Vazo\\1.0\\Install",
};

void PutI64(char* Out, int64_t Value) {
  for (int I = 0; I < 8; ++I) Out[I] = char(uint64_t(Value) >> (8 * I));
}

int64_t GetI64(const char* In) {
  uint64_t Value = 0;
  for (int I = 0; I < 8; ++I) Value |= uint64_t(uint8_t(In[I])) << (8 * I);
  return int64_t(Value);
}

// Connects to the window's socket and checks that its listener is one of ours. -1 when there
// is nobody (a dead socket, no socket) or somebody else.
int ConnectTo(const std::string& Window) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Window.empty() || Window.size() >= sizeof Address.sun_path) return -1;
  std::memcpy(Address.sun_path, Window.c_str(), Window.size() + 1);
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  timeval Timeout{GQueryTimeoutMs / 1000, (GQueryTimeoutMs % 1000) * 1000};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
  ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof Timeout);
  if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
    ::close(Fd);
    return -1;
  }
  // Anyone could have bound a socket of that name if the folder were not ours; the listener's
  // credentials say who really answers.
  ucred Cred{};
  socklen_t Length = sizeof Cred;
  const bool bOurs = ::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Length) == 0 &&
                     (GPeerCheck ? GPeerCheck(Cred.uid) : Cred.uid == ::getuid());
  if (!bOurs) {
    AddInLog("Main window " + Window + " belongs to another user (uid " + std::to_string(Cred.uid) + "): passed over");
    ::close(Fd);
    return -1;
  }
  return Fd;
}

bool WriteRequest(int Fd, uint32_t Message, int64_t WParam, int64_t LParam) {
  char Request[24];
  PutI64(Request, Message);
  PutI64(Request + 8, WParam);
  PutI64(Request + 16, LParam);
  size_t Done = 0;
  while (Done < sizeof Request) {
    const ssize_t N = ::send(Fd, Request + Done, sizeof Request - Done, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += size_t(N);
  }
  return true;
}

// The sent message: false when the window did not answer within the query's time.
bool SendMessageTo(const std::string& Window, uint32_t Message, int64_t WParam, int64_t LParam, int64_t& Result) {
  const int Fd = ConnectTo(Window);
  if (Fd < 0) return false;
  bool bOk = WriteRequest(Fd, Message, WParam, LParam);
  char Answer[8];
  size_t Got = 0;
  while (bOk && Got < sizeof Answer) {
    const ssize_t N = ::recv(Fd, Answer + Got, sizeof Answer - Got, 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) bOk = false;
    else Got += size_t(N);
  }
  ::close(Fd);
  if (bOk) Result = GetI64(Answer);
  return bOk;
}

// The posted message: nobody waits for its effect.
void PostMessageTo(const std::string& Window, uint32_t Message, int64_t WParam, int64_t LParam) {
  const int Fd = ConnectTo(Window);
  if (Fd < 0) return;
  WriteRequest(Fd, Message, WParam, LParam);
  ::close(Fd);
}

bool ReadOption(const char* Name, bool bDefault) {
  uint32_t Value = 0;
  if (TAddInRegistry::ReadInteger(arCurrentUser, C_OptionsKey40, Name, Value)) return Value != 0;
  if (TAddInRegistry::ReadInteger(arCurrentUser, C_OptionsKey30, Name, Value)) return Value != 0;
  return bDefault;
}

void StartProgram(const std::string& InstallPath) {
  const std::string File = MainProgramFile(InstallPath);
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attr;
  posix_spawn_file_actions_init(&Actions);
  posix_spawnattr_init(&Attr);
  posix_spawn_file_actions_addchdir_np(&Actions, InstallPath.c_str());
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  // The program outlives the host: a session of its own, and none of the host's signal state.
  sigset_t Empty, All;
  sigemptyset(&Empty);
  sigfillset(&All);
  sigdelset(&All, SIGKILL);
  sigdelset(&All, SIGSTOP);
  posix_spawnattr_setsigmask(&Attr, &Empty);
  posix_spawnattr_setsigdefault(&Attr, &All);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* Argv[] = {const_cast<char*>(File.c_str()), nullptr};
  pid_t Pid = -1;
  const int Error = ::posix_spawn(&Pid, File.c_str(), &Actions, &Attr, Argv, environ);
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attr);
  if (Error != 0) {
    AddInLog("Cannot start \"" + File + "\": " + std::strerror(Error));
    return;
  }
  AddInLog("Started \"" + File + "\" (process " + std::to_string(Pid) + ")");
  // Reaped when it ends, so it never lingers as a zombie of the host.
  std::thread([Pid] { ::waitpid(Pid, nullptr, 0); }).detach();
}

}  // namespace

std::string MainWindowSocket() {
  std::string Folder;
  const char* Runtime = std::getenv("XDG_RUNTIME_DIR");
  if (Runtime && Runtime[0] == '/') Folder = std::string(Runtime) + "/kepfind";
  else Folder = "/tmp/kepfind-" + std::to_string(::getuid());
  // The program makes this folder private; one that is not (a link, another owner, open to
  // others) may have been planted, and its socket is not trusted.
  struct stat St;
  if (::lstat(Folder.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != ::getuid() || (St.st_mode & 077) != 0)
    return {};
  return Folder + "/" + C_MainWindowClass;
}

bool FindMainWindowProc(const std::string& Window, intptr_t) {
  // Only a socket named after the main window's class is one.
  const size_t Slash = Window.rfind('/');
  if (Window.compare(Slash == std::string::npos ? 0 : Slash + 1, std::string::npos, C_MainWindowClass) != 0) return true;
  int64_t Result = 0;
  if (!SendMessageTo(Window, WM_USER, 5, 1, Result) || Result != 1) return true;
  int64_t Ignored = 0;
  SendMessageTo(Window, WM_USER, 5, 2, Ignored);
  if (GMode == smActivate) {
    GFound = true;
  } else {
    PostMessageTo(Window, WM_CLOSE, 5, 2);
    GFound = false;
  }
  return false;
}

namespace {
// The top-level windows of this platform: the one socket of the user's main window.
void EnumMainWindows() {
  const std::string Socket = MainWindowSocket();
  if (!Socket.empty()) FindMainWindowProc(Socket, 0);
}
}  // namespace

std::string ReadInstallPath() {
  for (const char* Key : C_InstallKeys) {
    std::string Path;
    if (TAddInRegistry::ReadString(arLocalMachine, Key, "Path", Path) && !Path.empty()) return Path;
  }
  return {};
}

std::string MainProgramFile(const std::string& InstallPath) {
  return InstallPath + (!InstallPath.empty() && InstallPath.back() == '/' ? "" : "/") + "KepFind";
}

void ActivateOrStartMainProgram() {
  GMode = smActivate;
  GFound = false;
  EnumMainWindows();
  if (GFound) return;
  const std::string Path = ReadInstallPath();
  if (Path.empty()) return;
  // A relative path would start whatever lies under the host's working folder.
  if (Path[0] != '/') {
    AddInLog("Install path \"" + Path + "\" is not absolute: the program is not started");
    return;
  }
  StartProgram(Path);
}

void CloseMainProgram() {
  GMode = smClose;
  GFound = false;
  EnumMainWindows();
}

bool ReadHotKeyEnabled() { return ReadOption("OutlookKepShortcut", true); }
bool ReadStartWithOutlook() { return ReadOption("OnOutlookStartup", false); }
bool ReadCloseWithOutlook() { return ReadOption("CloseKepOnOutlookClose", false); }

void AddInSetPeerCheck(std::function<bool(uid_t)> Check) { GPeerCheck = std::move(Check); }
void AddInSetQueryTimeout(int TimeoutMs) { GQueryTimeoutMs = TimeoutMs > 0 ? TimeoutMs : 5000; }
void AddInSetLogSink(std::function<void(const std::string&)> Sink) { GLogSink = std::move(Sink); }

void AddInLog(const std::string& Text) {
  if (GLogSink) {
    GLogSink(Text);
    return;
  }
  try {
    std::string Data;
    const char* Xdg = std::getenv("XDG_DATA_HOME");
    const char* Home = std::getenv("HOME");
    if (Xdg && Xdg[0] == '/') Data = Xdg;
    else if (Home && Home[0] == '/') Data = std::string(Home) + "/.local/share";
    else return;
    std::string Folder = Data;
    for (const char* Part : {"/Morva", "/KEP Vazo", "/4.0", "/Logs"}) {
      Folder += Part;
      ::mkdir(Folder.c_str(), 0700);
    }
    const time_t Now = ::time(nullptr);
    tm Local{};
    ::localtime_r(&Now, &Local);
    char Stamp[32];
    std::strftime(Stamp, sizeof Stamp, "%Y-%m-%d %H:%M:%S", &Local);
    std::ofstream(Folder + "/CmdAddInKF.log", std::ios::app) << Stamp << "  " << Text << "\n";
  } catch (...) {
    // A log that cannot be written must not end the host's call.
  }
}
