#pragma once
#include <QObject>
#include <QPointer>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;

// Window messages from outside the process (the mail-client add-in): a per-user local socket in
// the private runtime folder, named after the main window's class ("TKepFormMain"). A client
// sends one request of three 64-bit little-endian integers (message, wParam, lParam) and reads
// one 64-bit little-endian result. WM_CLOSE is posted, not sent: it is not answered, and the
// server's parent window closes in its ordinary way (its close query runs). Only a peer of this
// process's own user is answered; any other connection, a request that is not 24 bytes, and a
// client that has not sent its request within RequestTimeoutMs of connecting, is closed without
// an answer.
// Main thread only (the socket is served by the main window's event loop).
class TKepMessageServer : public QObject {
  Q_OBJECT

 public:
  static constexpr char C_WindowClass[] = "TKepFormMain";
  static constexpr int64_t C_RequestSize = 24;
  static constexpr uint32_t C_WM_CLOSE = 0x0010;
  // A client sends its request at once; one that keeps its connection open without it would
  // hold a socket of the window for ever.
  static constexpr int C_RequestTimeoutMs = 5000;

  using TfHandler = std::function<int64_t(uint32_t Message, int64_t WParam, int64_t LParam)>;
  explicit TKepMessageServer(TfHandler Handler, QObject* Parent = nullptr);
  ~TKepMessageServer() override;

  // Milliseconds a client has from connecting to the end of its request. Applies to
  // connections accepted after the change.
  int RequestTimeoutMs() const { return FRequestTimeoutMs; }
  void SetRequestTimeoutMs(int Value) { FRequestTimeoutMs = Value; }

  // Listens on the socket (an old socket file of an ended run is replaced). False, with the
  // reason in Error, when the runtime folder or the socket cannot be made.
  bool Listen(std::string& Error);
  // The socket's path: <runtime folder>/TKepFormMain.
  static std::string SocketPath();

  // Whether a peer of this uid is answered; none: only the process's own user (tests inject a
  // check that refuses).
  static void SetPeerCheck(std::function<bool(uid_t PeerUid)> Check);

  // A client's side, for tests and other programs of this user: sends the request and waits
  // up to TimeoutMs for the answer. False when nobody answered.
  static bool Send(uint32_t Message, int64_t WParam, int64_t LParam, int64_t& Result, int TimeoutMs = 5000);

 private:
  void OnConnection();
  void OnReadable(QLocalSocket* Socket);

  TfHandler FHandler;
  QPointer<QLocalServer> FServer;
  int FRequestTimeoutMs = C_RequestTimeoutMs;
};
