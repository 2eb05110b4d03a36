/*
 * Lets other programs, by default those of the same user, send short numeric messages to the
 * running one over a local socket. A request is three 64-bit values and the reply is one. Listen
 * opens the socket, OnConnection checks each peer and sets a deadline, and OnReadable decodes the
 * full request, calls the handler and answers, all in the Qt event loop. Send is the blocking
 * client side; it uses plain sockets and needs no event loop.
 */
#include "ZuA/KepMessageServer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "Platform/PlatFolders.h"

namespace {

std::mutex GCheckLock;
std::function<bool(uid_t)> GPeerCheck;

void PutI64(char* Out, int64_t Value) {
  // Lowest byte first, whatever the machine's byte order: 0x0C02 becomes 02 0C and six zero bytes,
  // and -1 becomes eight FF.
  for (int I = 0; I < 8; ++I) Out[I] = char(uint64_t(Value) >> (8 * I));
}

int64_t GetI64(const char* In) {
  uint64_t Value = 0;
  for (int I = 0; I < 8; ++I) Value |= uint64_t(uint8_t(In[I])) << (8 * I);
  return int64_t(Value);
}

// Asks the kernel who is at the other end; if that fails, the peer is refused. A check set by
// SetPeerCheck replaces the comparison of user ids.
bool PeerAllowed(int Fd) {
  ucred Cred{};
  socklen_t Length = sizeof Cred;
  if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Length) != 0) return false;
  std::function<bool(uid_t)> Check;
  {
    // Copied under the lock and called outside it, so a check may itself call SetPeerCheck without
    // a deadlock.
    std::lock_guard<std::mutex> Guard(GCheckLock);
    Check = GPeerCheck;
  }
  return Check ? Check(Cred.uid) : Cred.uid == ::getuid();
}

}  // namespace

TKepMessageServer::TKepMessageServer(TfHandler Handler, QObject* Parent)
    : QObject(Parent), FHandler(std::move(Handler)) {}

TKepMessageServer::~TKepMessageServer() {
  if (FServer) FServer->close();
}

std::string TKepMessageServer::SocketPath() { return TPlatFolders::RuntimeFolder() + "/" + C_WindowClass; }

void TKepMessageServer::SetPeerCheck(std::function<bool(uid_t)> Check) {
  std::lock_guard<std::mutex> Guard(GCheckLock);
  GPeerCheck = std::move(Check);
}

bool TKepMessageServer::Listen(std::string& Error) {
  std::string Path;
  try {
    Path = SocketPath();
  } catch (const std::exception& E) {
    Error = E.what();
    return false;
  }
  // One program runs per user (its start-up guard sees to that): a socket file left here
  // belongs to an ended run.
  QLocalServer::removeServer(QString::fromStdString(Path));
  FServer = new QLocalServer(this);
  // Has to be set before listen(), which creates the socket file with these access rights.
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(QString::fromStdString(Path))) {
    Error = "Cannot listen on " + Path + ": " + FServer->errorString().toStdString();
    delete FServer.data();
    return false;
  }
  connect(FServer, &QLocalServer::newConnection, this, &TKepMessageServer::OnConnection);
  return true;
}

void TKepMessageServer::OnConnection() {
  while (QLocalSocket* Socket = FServer->nextPendingConnection()) {
    connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
    if (!PeerAllowed(int(Socket->socketDescriptor()))) {
      Socket->abort();
      Socket->deleteLater();
      continue;
    }
    // The timer belongs to the socket, so it ends with it; a request read in time stops it.
    auto* Deadline = new QTimer(Socket);
    Deadline->setObjectName(QStringLiteral("RequestDeadline"));
    Deadline->setSingleShot(true);
    connect(Deadline, &QTimer::timeout, Socket, [Socket] {
      Socket->abort();
      Socket->deleteLater();
    });
    Deadline->start(FRequestTimeoutMs);
    connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] { OnReadable(Socket); });
    // Bytes may have arrived before readyRead was connected, and no further signal need announce
    // them.
    if (Socket->bytesAvailable() > 0) OnReadable(Socket);
  }
}

void TKepMessageServer::OnReadable(QLocalSocket* Socket) {
  // A stream may deliver the request in pieces; return and wait for the next readyRead, with the
  // deadline still running.
  if (Socket->bytesAvailable() < C_RequestSize) return;
  if (auto* Deadline = Socket->findChild<QTimer*>(QStringLiteral("RequestDeadline"),
                                                  Qt::FindDirectChildrenOnly))
    Deadline->stop();
  const QByteArray Request = Socket->read(C_RequestSize);
  if (Request.size() != C_RequestSize || Socket->bytesAvailable() > 0) {
    Socket->abort();
    return;
  }
  const uint32_t Message = uint32_t(GetI64(Request.constData()));
  const int64_t WParam = GetI64(Request.constData() + 8);
  const int64_t LParam = GetI64(Request.constData() + 16);
  if (Message == C_WM_CLOSE) {
    // A posted close: the sender does not wait, and the window closes as if its user closed
    // it, so its close query still decides (a later turn of the event loop, as a post would).
    Socket->disconnectFromServer();
    // The window is also the context of the queued call, so the call is dropped if the window is
    // destroyed first.
    if (auto* Window = qobject_cast<QWidget*>(parent()))
      QMetaObject::invokeMethod(Window, [Window] { Window->close(); }, Qt::QueuedConnection);
    return;
  }
  int64_t Result = 0;
  try {
    Result = FHandler ? FHandler(Message, WParam, LParam) : 0;
  } catch (...) {
    Result = 0;
  }
  char Answer[8];
  PutI64(Answer, Result);
  Socket->write(Answer, sizeof Answer);
  Socket->flush();
  Socket->disconnectFromServer();
}

// Returns true only when the whole answer has arrived; otherwise Result is left as it was. Do not
// call it on the thread that serves the socket, since the answer comes from that thread's event
// loop.
bool TKepMessageServer::Send(uint32_t Message, int64_t WParam, int64_t LParam, int64_t& Result, int TimeoutMs) {
  const std::string Path = SocketPath();
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Path.size() >= sizeof Address.sun_path) {
    ::close(Fd);
    return false;
  }
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  // 1500 becomes 1 second and 500000 microseconds. The limit applies to each socket call, not to
  // the whole exchange, and 0 means waiting without limit.
  timeval Timeout{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
  ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof Timeout);
  bool bOk = ::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
  char Request[C_RequestSize];
  PutI64(Request, Message);
  PutI64(Request + 8, WParam);
  PutI64(Request + 16, LParam);
  bOk = bOk && ::send(Fd, Request, sizeof Request, MSG_NOSIGNAL) == ssize_t(sizeof Request);
  char Answer[8];
  size_t Got = 0;
  while (bOk && Got < sizeof Answer) {
    const ssize_t N = ::recv(Fd, Answer + Got, sizeof Answer - Got, 0);
    if (N <= 0) {
      // A signal interrupted the wait and nothing is lost, so read again; a result of 0 means the
      // other side closed early.
      if (N < 0 && errno == EINTR) continue;
      bOk = false;
      break;
    }
    Got += size_t(N);
  }
  ::close(Fd);
  if (bOk) Result = GetI64(Answer);
  return bOk;
}
