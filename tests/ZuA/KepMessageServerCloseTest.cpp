#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

#include "ZuA/KepMessageServer.h"

namespace {

// A window whose close query answers as told, counting the queries.
class TQueryWindow : public QWidget {
 public:
  bool bAllowClose = true;
  int Queries = 0;

 protected:
  void closeEvent(QCloseEvent* Event) override {
    ++Queries;
    if (bAllowClose) Event->accept();
    else Event->ignore();
  }
};

// Posts a message as the add-in does: the request, then reads whatever comes back until the
// window ends the connection. Answers the number of bytes received, or -1 when not connected.
int PostAndCountAnswer(uint32_t Message, int64_t WParam, int64_t LParam) {
  const std::string Path = TKepMessageServer::SocketPath();
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  timeval Timeout{10, 0};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
  if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
    ::close(Fd);
    return -1;
  }
  char Request[24];
  const int64_t Fields[3] = {int64_t(Message), WParam, LParam};
  for (int F = 0; F < 3; ++F)
    for (int I = 0; I < 8; ++I) Request[F * 8 + I] = char(uint64_t(Fields[F]) >> (8 * I));
  ::send(Fd, Request, sizeof Request, MSG_NOSIGNAL);
  int Received = 0;
  char Buffer[16];
  for (ssize_t N; (N = ::recv(Fd, Buffer, sizeof Buffer, 0)) > 0;) Received += int(N);
  ::close(Fd);
  return Received;
}

// What a client saw of the window: the bytes it read, and whether the window ended the
// connection (as opposed to the client's own read time-out running out).
struct TClientView {
  int Received = 0;
  bool bClosedByWindow = false;
  std::chrono::steady_clock::time_point ClosedAt;
};

// Connects, sends the pieces with PauseMs between them, then reads until the window ends the
// connection or ReadTimeoutMs passes.
TClientView Talk(const std::vector<std::string>& Pieces, int PauseMs, int ReadTimeoutMs) {
  TClientView View;
  const std::string Path = TKepMessageServer::SocketPath();
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  timeval Timeout{ReadTimeoutMs / 1000, (ReadTimeoutMs % 1000) * 1000};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
  if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
    ::close(Fd);
    View.Received = -1;
    return View;
  }
  for (size_t I = 0; I < Pieces.size(); ++I) {
    if (I > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    ::send(Fd, Pieces[I].data(), Pieces[I].size(), MSG_NOSIGNAL);
  }
  char Buffer[16];
  for (;;) {
    const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
    if (N > 0) {
      View.Received += int(N);
      continue;
    }
    // 0: the window ended the connection; an error (the time-out, a reset) is not that.
    View.bClosedByWindow = N == 0;
    View.ClosedAt = std::chrono::steady_clock::now();
    break;
  }
  ::close(Fd);
  return View;
}

std::string Request(uint32_t Message, int64_t WParam, int64_t LParam) {
  std::string Out(24, '\0');
  const int64_t Fields[3] = {int64_t(Message), WParam, LParam};
  for (int F = 0; F < 3; ++F)
    for (int I = 0; I < 8; ++I) Out[size_t(F * 8 + I)] = char(uint64_t(Fields[F]) >> (8 * I));
  return Out;
}

bool ProcessEventsUntil(const std::function<bool()>& Done) {
  const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Limit) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace

TEST(KepMessageServer, PostedCloseIsNotAnsweredAndClosesTheWindowThroughItsCloseQuery) {
  struct Case {
    bool bAllowClose;
    bool bVisibleAfter;
    const char* Why;
  };
  const Case Cases[] = {
      {true, false, "the query lets the window close"},
      {false, true, "the query keeps it open (a task still running, say)"},
  };
  for (const Case& C : Cases) {
    TQueryWindow Window;
    Window.bAllowClose = C.bAllowClose;
    int HandlerCalls = 0;
    auto* Server = new TKepMessageServer(
        [&](uint32_t, int64_t, int64_t) {
          ++HandlerCalls;
          return int64_t(1);
        },
        &Window);
    std::string Error;
    ASSERT_TRUE(Server->Listen(Error)) << Error;
    Window.show();
    QApplication::processEvents();

    std::atomic<int> Received{-2};
    std::thread Sender([&] { Received = PostAndCountAnswer(TKepMessageServer::C_WM_CLOSE, 5, 2); });
    EXPECT_TRUE(ProcessEventsUntil([&] { return Received.load() != -2 && Window.Queries > 0; })) << C.Why;
    Sender.join();
    EXPECT_EQ(Received.load(), 0) << "no answer to a posted close: " << C.Why;
    EXPECT_EQ(Window.Queries, 1) << C.Why;
    EXPECT_EQ(Window.isVisible(), C.bVisibleAfter) << C.Why;
    EXPECT_EQ(HandlerCalls, 0) << "the close is the window's own, not a handled message: " << C.Why;

    // A sent message after it is still answered (the window kept open serves on).
    if (C.bVisibleAfter) {
      std::atomic<int> Answer{-2};
      std::thread Again([&] { Answer = PostAndCountAnswer(0x0400, 5, 1); });
      EXPECT_TRUE(ProcessEventsUntil([&] { return Answer.load() != -2; }));
      Again.join();
      EXPECT_EQ(Answer.load(), 8);
    }
  }
}

// A client of this user that connects and does not send its whole request is dropped once its
// time is up, without an answer and without holding up the window; one that sends its request
// in pieces within the time is answered.
TEST(KepMessageServer, AClientThatDoesNotSendItsRequestInTimeIsClosed) {
  // Long beside the pauses below (100 ms), so that a loaded machine cannot turn them into a
  // timeout; short beside the client's patience.
  const int TimeoutMs = 1500;
  const int ClientPatienceMs = 4000;  // far longer than the window's time: only the window ends it
  TKepMessageServer Server([](uint32_t, int64_t, int64_t) { return int64_t(1); });
  EXPECT_EQ(Server.RequestTimeoutMs(), TKepMessageServer::C_RequestTimeoutMs);
  Server.SetRequestTimeoutMs(TimeoutMs);
  std::string Error;
  ASSERT_TRUE(Server.Listen(Error)) << Error;
  const std::string Full = Request(0x0400, 5, 1);

  struct Case {
    std::vector<std::string> Pieces;
    int Received;
    const char* Why;
  };
  const Case Cases[] = {
      {{}, 0, "connects and sends nothing"},
      {{Full.substr(0, 10)}, 0, "sends a part and waits"},
      {{Full.substr(0, 23)}, 0, "one byte short"},
      {{Full.substr(0, 10), Full.substr(10)}, 8, "sends its request in two pieces, in time"},
  };
  for (const Case& C : Cases) {
    std::atomic<bool> Done{false};
    TClientView View;
    std::thread Client([&] {
      View = Talk(C.Pieces, 100, ClientPatienceMs);
      Done = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return Done.load(); })) << C.Why;
    Client.join();
    EXPECT_TRUE(View.bClosedByWindow) << C.Why;
    EXPECT_EQ(View.Received, C.Received) << C.Why;
  }

  // While a silent client waits for its time to run out, another is served at once.
  std::atomic<bool> SilentDone{false}, SenderDone{false};
  TClientView Silent;
  std::chrono::steady_clock::time_point AnsweredAt;
  bool bAnswered = false;
  int64_t Result = 0;
  std::thread SilentClient([&] {
    Silent = Talk({}, 0, ClientPatienceMs);
    SilentDone = true;
  });
  std::thread Sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bAnswered = TKepMessageServer::Send(0x0400, 5, 1, Result, ClientPatienceMs);
    AnsweredAt = std::chrono::steady_clock::now();
    SenderDone = true;
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return SilentDone.load() && SenderDone.load(); }));
  SilentClient.join();
  Sender.join();
  EXPECT_TRUE(bAnswered);
  EXPECT_EQ(Result, 1);
  EXPECT_TRUE(Silent.bClosedByWindow);
  EXPECT_LT(AnsweredAt, Silent.ClosedAt) << "the waiting client held up the window";
}
