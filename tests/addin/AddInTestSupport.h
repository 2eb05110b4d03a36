#pragma once
// What the add-in's tests share: a stand-in main window on the window socket that records what
// it is told, a stand-in KepFind in a fixture install folder that records how it was started,
// and the shared options written as the program writes them.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/PlatFolders.h"
#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"

namespace AddInTest {

namespace fs = std::filesystem;

// The window messages the add-in sends the main window.
constexpr uint32_t C_WM_USER = 0x0400, C_WM_CLOSE = 0x0010;

inline constexpr char OptionsKey40[] = "Software\\Morva Software\\KEP Vazo\\4.0\\Options";
inline constexpr char OptionsKey30[] = "Software\\Morva Software\\KEP Vazo\\3.0\\Options";
inline constexpr char InstallKey40[] = "Software\\Morva Software\\KEP Vazo\\4.0\\Install";

inline void SetOption(const char* Key, const char* Name, uint32_t Value) {
  TPlatRegistry::WriteValue(prrCurrentUser, Key, Name, TPlatRegValue::Integer(Value));
}

struct TMessage {
  uint32_t Message;
  int64_t WParam, LParam;
  bool operator==(const TMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const TMessage& M) {
  return Out << "(" << M.Message << ", " << M.WParam << ", " << M.LParam << ")";
}

// Listens on the main window's socket and answers as the main window does: 1 to WM_USER with
// wParam 5 (or Answer), nothing to WM_CLOSE, 0 to anything else. An Answer below 0 never
// answers at all (a window that hangs), though it keeps the connection open.
class TFakeMainWindow {
 public:
  explicit TFakeMainWindow(int64_t Answer = 1) : FAnswer(Answer) {
    const std::string Path = TPlatFolders::RuntimeFolder() + "/TKepFormMain";
    ::unlink(Path.c_str());
    FListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || ::listen(FListen, 8) != 0)
      throw std::runtime_error("cannot listen on " + Path);
    FThread = std::thread([this] { Serve(); });
  }
  ~TFakeMainWindow() {
    ::shutdown(FListen, SHUT_RDWR);
    FThread.join();
    ::close(FListen);
  }
  std::vector<TMessage> Messages() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FMessages;
  }
  // Waits until Count messages came (a posted one arrives after its sender went on).
  std::vector<TMessage> WaitFor(size_t Count) {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Messages().size() < Count && std::chrono::steady_clock::now() < Limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Messages();
  }

 private:
  void Serve() {
    for (;;) {
      const int Fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (Fd < 0) return;
      char Request[24];
      size_t Got = 0;
      while (Got < sizeof Request) {
        const ssize_t N = ::recv(Fd, Request + Got, sizeof Request - Got, 0);
        if (N <= 0) break;
        Got += size_t(N);
      }
      if (Got == sizeof Request) {
        int64_t Fields[3];
        for (int F = 0; F < 3; ++F) {
          uint64_t V = 0;
          for (int I = 0; I < 8; ++I) V |= uint64_t(uint8_t(Request[F * 8 + I])) << (8 * I);
          Fields[F] = int64_t(V);
        }
        const TMessage M{uint32_t(Fields[0]), Fields[1], Fields[2]};
        {
          std::lock_guard<std::mutex> Guard(FLock);
          FMessages.push_back(M);
        }
        if (FAnswer < 0) {
          char Byte;
          ::recv(Fd, &Byte, 1, 0);  // until the sender gives up
        } else if (M.Message != 0x0010) {
          const int64_t Result = M.Message == 0x0400 && M.WParam == 5 ? FAnswer : 0;
          char Answer[8];
          for (int I = 0; I < 8; ++I) Answer[I] = char(uint64_t(Result) >> (8 * I));
          ::send(Fd, Answer, sizeof Answer, MSG_NOSIGNAL);
        }
      }
      ::close(Fd);
    }
  }

  int64_t FAnswer;
  int FListen = -1;
  std::thread FThread;
  std::mutex FLock;
  std::vector<TMessage> FMessages;
};

// A socket file whose listener has gone: a main window that ended without cleaning up.
inline void LeaveDeadSocket() {
  const std::string Path = TPlatFolders::RuntimeFolder() + "/TKepFormMain";
  ::unlink(Path.c_str());
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  ::close(Fd);
}

// A fixture install folder whose KepFind records its argument vector and working folder in
// Record() (a blank in the folder's name shows that no shell splits the path).
class TFakeInstall {
 public:
  TFakeInstall() : FFolder(KfTestEnv::MakeTempDir("install") / "KEP Vazo"), FRecord(FFolder.parent_path() / "started") {
    fs::create_directories(FFolder);
    std::ofstream(FFolder / "KepFind") << "#!/bin/sh\n"
                                          "{ printf '%s\\n' \"$0\" \"$#\"; for A in \"$@\"; do printf '%s\\n' \"$A\"; "
                                          "done; pwd; } > \"$KF_STUB_RECORD.part\"\n"
                                          "mv \"$KF_STUB_RECORD.part\" \"$KF_STUB_RECORD\"\n";
    fs::permissions(FFolder / "KepFind", fs::perms::owner_all);
    ::setenv("KF_STUB_RECORD", FRecord.c_str(), 1);
  }
  const fs::path& Folder() const { return FFolder; }
  // The program's record: its argv[0], the argument count, the arguments, its working folder;
  // empty when it did not start within 20 seconds.
  std::vector<std::string> WaitForStart() const {
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(FRecord) && std::chrono::steady_clock::now() < Limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> Lines;
    std::ifstream In(FRecord);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    return Lines;
  }
  bool Started() const { return fs::exists(FRecord) || fs::exists(FRecord.string() + ".part"); }

 private:
  fs::path FFolder, FRecord;
};

}  // namespace AddInTest
