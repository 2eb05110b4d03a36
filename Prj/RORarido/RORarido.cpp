// RORarido: the bridge program that serves the record engine to KepFind.
//
//   RORarido <identity>
//
// It opens the shared memory that the program made for this identity (the request block and
// the mutex), listens on the socket "RORarido-<identity>" in the user's private runtime folder
// and serves the program's requests: a record call (carried out holding the mutex, answered
// once the block holds the answer), the engine load (answered 0), and quit (the unload request
// or the close request; SIGTERM too). Connections from other users are refused.
//
// Its test build (RORaridoTest, built from this file with RORARIDO_TERM_DELAY_MS defined, which
// only the record engine's tests start) lingers that many milliseconds after SIGTERM, so that a
// stop can be seen waiting for a bridge that ends late. The program a user runs reads no test
// hook.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/PlatFolders.h"
#include "Prj/RORarido/RorEngine.h"
#include "ZuS/Db/BtrBridgeBlock.h"

namespace {

volatile sig_atomic_t GTerminate = 0;

void OnTerminate(int) { GTerminate = 1; }

template <typename T>
T* MapShared(const std::string& Name, size_t Size) {
  int Fd = shm_open(Name.c_str(), O_RDWR, 0600);
  if (Fd < 0) return nullptr;
  void* P = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  close(Fd);
  return P == MAP_FAILED ? nullptr : static_cast<T*>(P);
}

bool SameUser(int Fd) {
  ucred Cred{};
  socklen_t Len = sizeof Cred;
  return getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) == 0 && Cred.uid == getuid();
}

bool ReadAll(int Fd, uint8_t* P, size_t N) {
  while (N > 0) {
    ssize_t R = recv(Fd, P, N, 0);
    if (R < 0 && errno == EINTR) {
      if (GTerminate) return false;
      continue;
    }
    if (R <= 0) return false;
    P += R;
    N -= size_t(R);
  }
  return true;
}

bool Answer(int Fd, int32_t Result) {
  uint8_t B[4];
  BtrPutI32(B, Result);
  return send(Fd, B, sizeof B, MSG_NOSIGNAL) == ssize_t(sizeof B);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !*argv[1] || std::strchr(argv[1], '/')) {
    std::fprintf(stderr, "usage: RORarido <identity>\n");
    return 2;
  }
  const std::string Identity = argv[1];
  struct sigaction Action {};
  Action.sa_handler = OnTerminate;
  sigaction(SIGTERM, &Action, nullptr);
  sigaction(SIGINT, &Action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto* Map = MapShared<uint8_t>(BtrBridgeMapName(Identity), ValueMemMapSize);
  auto* Mutex = MapShared<pthread_mutex_t>(BtrBridgeMutexName(Identity), sizeof(pthread_mutex_t));
  if (!Map || !Mutex) {
    std::fprintf(stderr, "RORarido: no shared memory for %s\n", Identity.c_str());
    return 1;
  }

  std::string Path;
  try {
    Path = TPlatFolders::RuntimeFolder() + "/" + BtrBridgeSocketName(Identity);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "RORarido: %s\n", E.what());
    return 1;
  }
  sockaddr_un Addr{};
  if (Path.size() >= sizeof Addr.sun_path) return 1;
  Addr.sun_family = AF_UNIX;
  std::memcpy(Addr.sun_path, Path.c_str(), Path.size() + 1);
  int Listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(Path.c_str());
  const mode_t Old = umask(0077);
  const bool bBound = bind(Listen, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0;
  umask(Old);
  if (!bBound || listen(Listen, 8) != 0) {
    std::fprintf(stderr, "RORarido: cannot listen on %s\n", Path.c_str());
    return 1;
  }

  TRorEngine Engine;
  std::vector<int> Clients;
  bool bQuit = false;
  while (!bQuit && !GTerminate) {
    std::vector<pollfd> Fds{{Listen, POLLIN, 0}};
    for (int C : Clients) Fds.push_back({C, POLLIN, 0});
    if (poll(Fds.data(), Fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (Fds[0].revents & POLLIN) {
      int C = accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (C >= 0 && SameUser(C))
        Clients.push_back(C);
      else if (C >= 0)
        close(C);
    }
    for (size_t I = 1; I < Fds.size() && !bQuit; ++I) {
      if (!(Fds[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int C = Fds[I].fd;
      uint8_t Request[12];
      if (!ReadAll(C, Request, sizeof Request)) {
        close(C);
        std::erase(Clients, C);
        continue;
      }
      switch (uint32_t(BtrGetI32(Request))) {
        case WM_TO_32BIT:
          if (pthread_mutex_lock(Mutex) == EOWNERDEAD) pthread_mutex_consistent(Mutex);
          Engine.Execute(Map);
          pthread_mutex_unlock(Mutex);
          Answer(C, 0);
          break;
        case WM_TO_32BIT_LoadDLL:
          Answer(C, 0);  // the engine is this program: loaded
          break;
        case WM_TO_32BIT_UnLoadDLL:
        case WM_CLOSE:
          bQuit = true;
          break;
        default:
          Answer(C, 0);
          break;
      }
    }
  }
  unlink(Path.c_str());
#ifdef RORARIDO_TERM_DELAY_MS
  if (GTerminate) std::this_thread::sleep_for(std::chrono::milliseconds(RORARIDO_TERM_DELAY_MS));
#endif
  for (int C : Clients) close(C);
  close(Listen);
  return 0;
}
