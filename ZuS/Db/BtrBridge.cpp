/*
 * Carries record calls to a helper process through a shared memory block and a local socket.
 * LoadMemMap must come first: it makes the identity, from which the names of the mutex, the
 * mapping and the socket are formed, then connects to the helper or starts it. Call writes the
 * whole block, sends a short message, waits for the answer and reads the block back. The
 * connection, the mapping and the identity live in one TBridgeState, whose recursive lock lets one
 * exchange run at a time. ShutDown and Abandon clear that state, so a later LoadMemMap begins with
 * a new identity.
 */
#include "ZuS/Db/BtrBridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Lum/LumDialogService.h"
#include "Lum/LumLog.h"
#include "Platform/PlatFolders.h"
#include "Platform/PlatProcess.h"
#include "ZuS/Db/BtrBridgeBlock.h"

namespace {

constexpr char rsLoadFailed[] = "Load RORarido failed: ";
constexpr char C_BridgeProgram[] = "RORarido";
constexpr int C_StartLooks = 5;
constexpr uint32_t C_StartLookPauseMs = 500;
constexpr int32_t C_TimeoutMs = 250;

// The mapping and its mutex: the stand-in of the original's mapping object.
struct TEMemMap {
  int FMapFd = -1;
  uint8_t* FMap = nullptr;
  int FMutexFd = -1;
  pthread_mutex_t* FhMutex = nullptr;
  // Tells whether this object holds the mutex. Enter and Leave do not nest: a second Enter does
  // nothing and the first Leave releases.
  bool FInMutex = false;
  int FMapError = 0;
  std::string FMapName;
  std::string FMutexName;

  // The mutex is released while it is still mapped. Unlinking removes only the names; a process
  // that still has the objects mapped keeps its view until it unmaps them.
  ~TEMemMap() {
    LeaveCriticalSection();
    if (FMap) munmap(FMap, ValueMemMapSize);
    if (FMapFd >= 0) close(FMapFd);
    if (FhMutex) munmap(FhMutex, sizeof(pthread_mutex_t));
    if (FMutexFd >= 0) close(FMutexFd);
    if (!FMapName.empty()) shm_unlink(FMapName.c_str());
    if (!FMutexName.empty()) shm_unlink(FMutexName.c_str());
  }

  // Must run directly after the failed call, before any close, which could overwrite errno.
  void SetMapError() {
    FMapError = errno;
    TLumLog::WriteLogFileNoMax("Memory mapping: " + std::string(strerror(FMapError)));
  }

  // The named mutex: a process-shared, robust mutex in its own shared memory object, so that
  // a bridge that dies holding it does not stop the program.
  bool CreateMutex(const std::string& Name) {
    if (FhMutex) return true;
    bool bNew = true;
    // O_EXCL settles which side is the creator. Only the creator sizes and initialises the mutex,
    // because initialising one that is already in use is undefined behaviour.
    int Fd = shm_open(Name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (Fd < 0 && errno == EEXIST) {
      bNew = false;
      Fd = shm_open(Name.c_str(), O_RDWR, 0600);
    }
    if (Fd < 0) return SetMapError(), false;
    // A new shared memory object has length 0, and touching a mapped page beyond its end would
    // raise SIGBUS.
    if (bNew && ftruncate(Fd, sizeof(pthread_mutex_t)) != 0) {
      SetMapError();
      close(Fd);
      return false;
    }
    void* P = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (P == MAP_FAILED) {
      SetMapError();
      close(Fd);
      return false;
    }
    // The members are set only after each step has succeeded, so the destructor never sees a
    // half-made mutex.
    FMutexFd = Fd;
    FhMutex = static_cast<pthread_mutex_t*>(P);
    FMutexName = Name;
    if (bNew) {
      pthread_mutexattr_t Attr;
      pthread_mutexattr_init(&Attr);
      pthread_mutexattr_setpshared(&Attr, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&Attr, PTHREAD_MUTEX_ROBUST);
      pthread_mutex_init(FhMutex, &Attr);
      pthread_mutexattr_destroy(&Attr);
    }
    return true;
  }

  void EnterCriticalSection() {
    if (!FhMutex || FInMutex) return;
    // EOWNERDEAD still means that the lock was obtained. Without marking the mutex consistent, the
    // next unlock would make it permanently unusable.
    if (pthread_mutex_lock(FhMutex) == EOWNERDEAD) pthread_mutex_consistent(FhMutex);
    FInMutex = true;
  }
  void LeaveCriticalSection() {
    if (!FhMutex || !FInMutex) return;
    pthread_mutex_unlock(FhMutex);
    FInMutex = false;
  }

  bool CreateMemMap(const std::string& Name) {
    if (FMap) return true;
    int Fd = shm_open(Name.c_str(), O_CREAT | O_RDWR, 0600);
    if (Fd < 0) return SetMapError(), false;
    // The mode given to shm_open counts only for a new object; this sets it on an existing one
    // too.
    fchmod(Fd, 0600);
    if (ftruncate(Fd, off_t(ValueMemMapSize)) != 0) {
      SetMapError();
      close(Fd);
      return false;
    }
    void* P = mmap(nullptr, ValueMemMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (P == MAP_FAILED) {
      SetMapError();
      close(Fd);
      return false;
    }
    FMapFd = Fd;
    FMap = static_cast<uint8_t*>(P);
    FMapName = Name;
    return true;
  }

  // Size may be at most ValueMemMapSize, the length of the mapping; Call passes exactly that.
  bool UpdateMemMap(const uint8_t* Data, size_t Size) {
    if (!FMap) return false;
    EnterCriticalSection();
    std::memcpy(FMap, Data, Size);
    LeaveCriticalSection();
    return true;
  }

  // The stored error is taken and reset before the throw, so errno 13 is reported as "Memory
  // Mapping Error #13" once and not carried into a later failure.
  [[noreturn]] void RaiseMappingException() {
    LeaveCriticalSection();
    int Error = FMapError;
    FMapError = 0;
    throw EMappingException("Memory Mapping Error #" + std::to_string(Error));
  }
};

struct TBridgeState {
  // Recursive because LoadMemMap calls ProgramFile, which takes the same lock again.
  std::recursive_mutex pCriticalSection;  // one exchange at a time, from every thread
  std::string sIdentifier;
  std::unique_ptr<TEMemMap> EMemMap;
  int hSocket = -1;  // the bridge's socket: the stand-in of its window
  // Atomic, since StopBridge and the getter read it without the lock.
  std::atomic<uint32_t> MemMapProcessId{0};
  std::atomic<int32_t> iBtrieveClosingDelay{200};
  std::string ProgramFile;
  std::function<void(uint32_t)> Pause;
  std::function<void()> KillTool;
};

TBridgeState& State() {
  static TBridgeState S;
  return S;
}

void PauseMs(uint32_t Ms) {
  if (auto& P = State().Pause) return P(Ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

std::string FormatFloat(double V) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.15g", V);
  return Text;
}

std::string MakeIdentity() {
  using namespace std::chrono;
  // Milliseconds since 1970 become days, and 25569 is the number of days from 1899-12-30 to
  // 1970-01-01. Noon on 1970-01-02 is 129,600,000 ms, or 1.5 days, which gives 25570.5.
  const double Now =
      double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) /
          86400000.0 +
      25569.0;
  std::mt19937_64 Random(uint64_t(steady_clock::now().time_since_epoch().count()) ^
                         uint64_t(getpid()));
  const double R = std::uniform_real_distribution<double>(0.0, 1.0)(Random);
  std::string Rand = FormatFloat(R);
  if (Rand.find('.') == std::string::npos) Rand = "0.5";  // never a bare "0"
  return FormatFloat(Now) + "_" + Rand;
}

// The kernel fills in the peer's credentials, so the other process cannot choose them. Pid is
// written only when the user matches.
bool SameUserPeer(int Fd, pid_t* Pid) {
  ucred Cred{};
  socklen_t Len = sizeof Cred;
  if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0) return false;
  if (Cred.uid != getuid()) return false;
  if (Pid) *Pid = Cred.pid;
  return true;
}

// Connects to a bridge socket; -1 when nobody listens there or the peer is another user.
int ConnectSocket(const std::string& Path, pid_t* Pid) {
  sockaddr_un Addr{};
  // The path must fit together with its closing zero, which the copy below includes: with the 108
  // bytes of Linux, 107 characters are the longest accepted.
  if (Path.size() >= sizeof Addr.sun_path) return -1;
  Addr.sun_family = AF_UNIX;
  std::memcpy(Addr.sun_path, Path.c_str(), Path.size() + 1);
  // Close-on-exec keeps the socket from being inherited by programs started later.
  int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return -1;
  if (connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 ||
      !SameUserPeer(Fd, Pid)) {
    close(Fd);
    return -1;
  }
  return Fd;
}

bool WriteAll(int Fd, const uint8_t* P, size_t N) {
  while (N > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // program. A partial send continues with the rest.
    ssize_t W = send(Fd, P, N, MSG_NOSIGNAL);
    if (W < 0 && errno == EINTR) continue;
    if (W <= 0) return false;
    P += W;
    N -= size_t(W);
  }
  return true;
}

bool ReadAll(int Fd, uint8_t* P, size_t N) {
  while (N > 0) {
    ssize_t R = recv(Fd, P, N, 0);
    if (R < 0 && errno == EINTR) continue;
    // 0 means that the peer closed the connection. A stream may deliver four bytes as one and then
    // three, hence the loop.
    if (R <= 0) return false;
    P += R;
    N -= size_t(R);
  }
  return true;
}

// Sends (bWait: and waits for the answer of) one message. A socket that fails is closed and
// forgotten: the bridge is gone. Answers 0 when it got no answer.
int32_t Message(int& Fd, uint32_t Msg, bool bWait) {
  if (Fd < 0) return 0;
  // A request is always 12 bytes: the message number in the first four, zeros in the rest.
  uint8_t Request[12] = {};
  BtrPutI32(Request, int32_t(Msg));
  uint8_t Answer[4] = {};
  if (!WriteAll(Fd, Request, sizeof Request) || (bWait && !ReadAll(Fd, Answer, sizeof Answer))) {
    close(Fd);
    Fd = -1;
    return 0;
  }
  return bWait ? BtrGetI32(Answer) : 0;
}

// Signal 0 only tests for existence, and EPERM still proves that the process is there. Ids of 0 or
// below are refused because kill would address process groups with them.
bool ProcessRuns(pid_t Pid) { return Pid > 0 && (kill(Pid, 0) == 0 || errno == EPERM); }

// Bridges of earlier runs: every socket "RORarido-*" in the runtime folder but this run's.
// A live one is told to quit; a socket nobody listens on any more is removed.
void ClearEarlierBridges(const std::string& Folder, const std::string& Own) {
  DIR* D = opendir(Folder.c_str());
  if (!D) return;
  // Names are collected first, so that no socket file is removed while the folder is still being
  // read.
  std::vector<std::string> Names;
  while (dirent* E = readdir(D)) {
    std::string Name = E->d_name;
    if (Name.rfind(C_BtrBridgeSocketPrefix, 0) == 0 && Name != Own) Names.push_back(Name);
  }
  closedir(D);
  for (const std::string& Name : Names) {
    const std::string Path = Folder + "/" + Name;
    int Fd = ConnectSocket(Path, nullptr);
    if (Fd < 0) {
      struct stat St{};
      // ConnectSocket also fails when the peer is another user, so the file is removed only if it
      // is a socket of our own. lstat looks at the entry itself and not at a link's target.
      if (lstat(Path.c_str(), &St) == 0 && S_ISSOCK(St.st_mode) && St.st_uid == getuid())
        unlink(Path.c_str());
      continue;
    }
    TLumLog::WriteLogFileNoMax("RORarido of an earlier run told to quit: " + Name);
    Message(Fd, WM_TO_32BIT_UnLoadDLL, false);
    // Message has already closed the socket and set Fd to -1 if the send failed.
    if (Fd >= 0) close(Fd);
  }
}

std::string SocketPath(const std::string& Identity) {
  return TPlatFolders::RuntimeFolder() + "/" + BtrBridgeSocketName(Identity);
}

}  // namespace

void TBtrBridge::SetProgramFile(const std::string& ProgramFile) {
  std::lock_guard<std::recursive_mutex> Guard(State().pCriticalSection);
  State().ProgramFile = ProgramFile;
}

std::string TBtrBridge::ProgramFile() {
  std::lock_guard<std::recursive_mutex> Guard(State().pCriticalSection);
  if (!State().ProgramFile.empty()) return State().ProgramFile;
  return TPlatFolders::ProgramFolder() + "/" + C_BridgeProgram;
}

void TBtrBridge::SetPause(std::function<void(uint32_t)> Pause) { State().Pause = std::move(Pause); }
void TBtrBridge::SetKillTool(std::function<void()> KillTool) {
  State().KillTool = std::move(KillTool);
}
void TBtrBridge::SetClosingDelay(int32_t DelayMs) { State().iBtrieveClosingDelay = DelayMs; }
int32_t TBtrBridge::ClosingDelay() { return State().iBtrieveClosingDelay; }
uint32_t TBtrBridge::MemMapProcessId() { return State().MemMapProcessId; }

// The reference stays valid but its text changes: it is empty before LoadMemMap and again after
// ShutDown or Abandon.
const std::string& TBtrBridge::Identity() { return State().sIdentifier; }

// A bridge that has died still counts as running until the next message to it fails.
bool TBtrBridge::IsRunning() {
  std::lock_guard<std::recursive_mutex> Guard(State().pCriticalSection);
  return State().hSocket >= 0;
}

void TBtrBridge::LoadMemMap() {
  TBridgeState& S = State();
  std::lock_guard<std::recursive_mutex> Guard(S.pCriticalSection);
  // A repeated call keeps the identity, the mutex and the mapping, and only restores a lost
  // connection.
  if (S.sIdentifier.empty()) S.sIdentifier = MakeIdentity();
  if (!S.EMemMap) {
    S.EMemMap = std::make_unique<TEMemMap>();
    if (!S.EMemMap->CreateMutex(BtrBridgeMutexName(S.sIdentifier)))
      S.EMemMap->RaiseMappingException();
  }
  if (!S.EMemMap->CreateMemMap(BtrBridgeMapName(S.sIdentifier)))
    S.EMemMap->RaiseMappingException();

  const std::string Folder = TPlatFolders::RuntimeFolder();
  ClearEarlierBridges(Folder, BtrBridgeSocketName(S.sIdentifier));

  if (S.hSocket >= 0) return;
  const std::string Path = SocketPath(S.sIdentifier);
  pid_t Pid = 0;
  // A bridge of this identity may still be listening after the connection was lost; it is used
  // before a new one is started.
  S.hSocket = ConnectSocket(Path, &Pid);
  if (S.hSocket < 0) {
    std::string Error;
    // Started with an argument vector: the identity is the only argument.
    if (TPlatProcess::Start({ProgramFile(), S.sIdentifier}, &Error) < 0)
      TLumLog::WriteLogFileNoMax("RORarido: " + Error);
    // One look comes straight after the start, then up to five more, each after 500 ms, so giving
    // up takes about 2.5 s. The looks go on even when the start reported an error.
    S.hSocket = ConnectSocket(Path, &Pid);
    for (int Look = 0; S.hSocket < 0 && Look < C_StartLooks; ++Look) {
      PauseMs(C_StartLookPauseMs);
      S.hSocket = ConnectSocket(Path, &Pid);
    }
  }
  if (S.hSocket >= 0) {
    S.MemMapProcessId = uint32_t(Pid);
  } else {
    TLumDialogService::MessageDlg(rsLoadFailed + ProgramFile(), mtError, TMsgDlgButtons{mbOK});
  }
}

int32_t TBtrBridge::SendLoadDLL() {
  TBridgeState& S = State();
  std::lock_guard<std::recursive_mutex> Guard(S.pCriticalSection);
  return Message(S.hSocket, WM_TO_32BIT_LoadDLL, true);
}

int32_t TBtrBridge::Call(TrBtrCall& C) {
  TBridgeState& S = State();
  std::lock_guard<std::recursive_mutex> Guard(S.pCriticalSection);
  std::vector<uint8_t> Block(ValueMemMapSize, 0);
  uint8_t* B = Block.data();
  BtrPutU16(B + C_BtrBlockOpCode, C.OpCode);
  if (C.PositionBlock)
    std::memcpy(B + C_BtrBlockPositionBlock, C.PositionBlock, C_BtrPositionBlockSize);
  const int32_t Length = std::min(C.DataLength, C_BtrMaxDataLength);
  if (Length > 0 && C.Data) std::memcpy(B + C_BtrBlockData, C.Data, size_t(Length));
  BtrPutI32(B + C_BtrBlockDataLength, C.DataLength);
  if (C.KeyBuffer) std::memcpy(B + C_BtrBlockKeyBuffer, C.KeyBuffer, C_BtrKeyBufferSize);
  B[C_BtrBlockKeyLength] = 255;
  B[C_BtrBlockKeyNumber] = C.KeyNumber;
  std::memcpy(B + C_BtrBlockClientId, C.ClientId.data(), C_BtrClientIdSize);
  // The status is set to "not answering" beforehand. Unless the bridge writes its own result over
  // it, the block read back reports the failure, without a separate error path.
  BtrPutI32(B + C_BtrBlockReturned, C_BtrBridgeNotAnswering);

  if (!S.EMemMap || !S.EMemMap->UpdateMemMap(B, ValueMemMapSize)) {
    TLumLog::WriteLogFileNoMax("UpdateMemMap error");
    TLumLog::WriteLogFileNoMax("MemMap Placing Error , i: 3\r\n; Opcode: " +
                               std::to_string(C.OpCode));
  } else {
    // The bridge takes the mutex itself while it carries the request out.
    Message(S.hSocket, WM_TO_32BIT, true);
    // The mutex is free while Message waits; holding it there would deadlock with the bridge,
    // which needs it to do the work.
    S.EMemMap->EnterCriticalSection();
    std::memcpy(B, S.EMemMap->FMap, C_BtrBlockSize);
    S.EMemMap->LeaveCriticalSection();
  }

  C.DataLength = BtrGetI32(B + C_BtrBlockDataLength);
  if (C.DataLength > 0 && C.Data) {
    // The smallest limit wins, and a negative capacity sets none. With 500 bytes returned, a
    // capacity of 200 and a higher block maximum, 200 are copied while C.DataLength still says
    // 500.
    const int32_t Back = std::min({C.DataLength, C_BtrMaxDataLength,
                                   C.DataCapacity >= 0 ? C.DataCapacity : C.DataLength});
    std::memcpy(C.Data, B + C_BtrBlockData, size_t(Back));
  }
  if (C.PositionBlock)
    std::memcpy(C.PositionBlock, B + C_BtrBlockPositionBlock, C_BtrPositionBlockReturned);
  if (C.KeyBuffer) std::memcpy(C.KeyBuffer, B + C_BtrBlockKeyBuffer, C_BtrKeyBufferReturned);
  std::memcpy(C.ClientId.data(), B + C_BtrBlockClientId, C_BtrClientIdSize);
  return BtrGetI32(B + C_BtrBlockReturned);
}

// The lock is not taken for the signal or the wait, because a Call stuck on an unanswered message
// holds it. The end of the bridge closes the socket, which lets that Call return, and only then is
// the state cleared here.
bool TBtrBridge::StopBridge(int32_t WaitMs) {
  TBridgeState& S = State();
  const pid_t Pid = pid_t(S.MemMapProcessId.load());
  if (Pid > 0 && ProcessRuns(Pid)) kill(Pid, SIGTERM);
  // WaitMs 600 gives looks at steps 0, 250 and 500, so up to 750 ms pass. With no process id
  // known, the first look already gives true.
  for (int32_t Step = 0; Step < WaitMs; Step += C_TimeoutMs) {
    PauseMs(uint32_t(C_TimeoutMs));
    if (!ProcessRuns(Pid)) {
      std::lock_guard<std::recursive_mutex> Guard(S.pCriticalSection);
      if (S.hSocket >= 0) close(S.hSocket);
      S.hSocket = -1;
      S.MemMapProcessId = 0;
      return true;
    }
  }
  return false;
}

void TBtrBridge::ShutDown() {
  TBridgeState& S = State();
  std::lock_guard<std::recursive_mutex> Guard(S.pCriticalSection);
  // If this send fails, Message sets the socket to -1, and the next send and the close do nothing.
  Message(S.hSocket, WM_TO_32BIT_UnLoadDLL, false);
  Message(S.hSocket, WM_CLOSE, false);
  if (S.hSocket >= 0) close(S.hSocket);
  S.hSocket = -1;
  S.EMemMap.reset();
  const int32_t Delay = S.iBtrieveClosingDelay;
  // A negative delay skips both the pause and the kill tool. The lock is held during the pause, so
  // calls of other threads wait until the state is cleared.
  if (Delay >= 0) {
    PauseMs(uint32_t(Delay));
    if (S.KillTool) S.KillTool();
  }
  S.sIdentifier.clear();
  S.MemMapProcessId = 0;
}

// Clears this side as ShutDown does, but sends nothing and does not pause. If the bridge's socket
// remains, the next LoadMemMap, under its new identity, treats it as one of an earlier run.
void TBtrBridge::Abandon() {
  TBridgeState& S = State();
  std::lock_guard<std::recursive_mutex> Guard(S.pCriticalSection);
  if (S.hSocket >= 0) close(S.hSocket);
  S.hSocket = -1;
  S.EMemMap.reset();
  S.sIdentifier.clear();
  S.MemMapProcessId = 0;
}
