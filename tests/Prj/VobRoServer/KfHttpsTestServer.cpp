/*
 * Runs a small TLS server on a loopback port, with one background thread doing the network work.
 * The constructor loads the certificate and key, binds the port and starts the thread last, so
 * that the thread finds context, socket and port in place. The thread takes one connection at a
 * time, reads one request, records it and sends the answer set at that moment. Answer, status and
 * request list are shared with the test's thread under FMutex; the counters and the stop flag are
 * atomic. The destructor joins the thread before it releases the socket and the context.
 */
#include "tests/Prj/VobRoServer/KfHttpsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

std::filesystem::path KfHttpsTestServer::MakeCertificate(const std::filesystem::path& Folder,
                                                         const std::string& Name) {
  auto Cert = Folder / (Name + ".pem");
  auto Key = Folder / (Name + ".key");
  // -nodes leaves the key unencrypted, so loading it asks for no passphrase. The address is also
  // given as subjectAltName, where clients that check the host look for an IP address.
  std::string Command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      Key.string() + "' -out '" + Cert.string() + "' 2>/dev/null";
  if (std::system(Command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return Cert;
}

KfHttpsTestServer::KfHttpsTestServer(const std::filesystem::path& Certificate) {
  SSL_CTX* Ctx = SSL_CTX_new(TLS_server_method());
  auto Key = Certificate;
  // "server.pem" becomes "server.key", the name MakeCertificate gave the key.
  Key.replace_extension(".key");
  if (!Ctx || SSL_CTX_use_certificate_file(Ctx, Certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(Ctx, Key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("test server: certificate not usable");
  FContext = Ctx;
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so several servers can run at once; getsockname below
  // reads back which one it was.
  Addr.sin_port = 0;
  if (bind(FListen, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 ||
      listen(FListen, 8) != 0)
    throw std::runtime_error("test server: cannot listen");
  socklen_t Len = sizeof Addr;
  getsockname(FListen, reinterpret_cast<sockaddr*>(&Addr), &Len);
  FPort = ntohs(Addr.sin_port);
  FThread = std::thread([this] { Serve(); });
}

KfHttpsTestServer::~KfHttpsTestServer() {
  FStop = true;
  // An idle thread sees FStop after at most one 50 ms poll; one that is serving finishes its
  // connection first.
  if (FThread.joinable()) FThread.join();
  if (FListen >= 0) close(FListen);
  SSL_CTX_free(static_cast<SSL_CTX*>(FContext));
}

void KfHttpsTestServer::SetAnswer(const std::string& Body, int Status) {
  std::lock_guard Lock(FMutex);
  FAnswer = Body;
  FStatus = Status;
}

std::vector<KfHttpsTestServer::TRequest> KfHttpsTestServer::Requests() {
  std::lock_guard Lock(FMutex);
  return FRequests;
}

void KfHttpsTestServer::Serve() {
  // A client that stops reading (an answer past its cap) closes the connection under our
  // write: the write must fail, not end the test process with SIGPIPE. The signal is sent to
  // this thread, where it stays pending and is dropped when the thread ends.
  sigset_t Pipe;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
  while (!FStop) {
    pollfd p{FListen, POLLIN, 0};
    // A timeout (0) and an error (-1) both lead back to the FStop test.
    if (poll(&p, 1, 50) <= 0) continue;
    int s = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    ++FConnections;
    timeval Tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &Tv, sizeof Tv);
    ServeOne(s);
    close(s);
  }
}

void KfHttpsTestServer::ServeOne(int Socket) {
  SSL* Ssl = SSL_new(static_cast<SSL_CTX*>(FContext));
  SSL_set_fd(Ssl, Socket);
  if (SSL_accept(Ssl) != 1) {
    ++FFailedHandshakes;
    // OpenSSL keeps its error queue per thread, so errors left here would be seen by later
    // connections.
    ERR_clear_error();
    SSL_free(Ssl);
    return;
  }
  std::string In;
  char Buf[4096];
  size_t HeaderEnd = std::string::npos;
  size_t Length = 0;
  while (true) {
    if (HeaderEnd == std::string::npos) {
      HeaderEnd = In.find("\r\n\r\n");
      if (HeaderEnd != std::string::npos) {
        std::string Head = In.substr(0, HeaderEnd);
        for (auto& c : Head) c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t At = Head.find("content-length:");
        // Header names are compared in lower case; 15 is the length of "content-length:", and
        // stoul skips the blank after it. Without the header Length stays 0 and the body is empty.
        if (At != std::string::npos) Length = std::stoul(Head.substr(At + 15));
      }
    }
    // With the blank line found at 100 and a Length of 20, the request is complete at 124 bytes.
    if (HeaderEnd != std::string::npos && In.size() >= HeaderEnd + 4 + Length) break;
    int n = SSL_read(Ssl, Buf, sizeof Buf);
    if (n <= 0) break;
    In.append(Buf, size_t(n));
  }
  // The loop also ends when the client closes or a read times out; such a partial request is
  // neither recorded nor answered.
  if (HeaderEnd != std::string::npos && In.size() >= HeaderEnd + 4 + Length) {
    TRequest r;
    size_t Sp1 = In.find(' ');
    size_t Sp2 = In.find(' ', Sp1 + 1);
    r.Path = In.substr(Sp1 + 1, Sp2 - Sp1 - 1);
    r.Body = In.substr(HeaderEnd + 4, Length);
    std::string Answer;
    int Status;
    {
      // The request is recorded before the answer is sent, so a client that has its answer finds
      // the request in Requests(). The write itself runs without the lock.
      std::lock_guard Lock(FMutex);
      FRequests.push_back(r);
      Answer = FAnswer;
      Status = FStatus;
    }
    std::string Out = "HTTP/1.1 " + std::to_string(Status) +
                      " X\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                      std::to_string(Answer.size()) + "\r\nConnection: close\r\n\r\n" + Answer;
    SSL_write(Ssl, Out.data(), int(Out.size()));
  }
  SSL_shutdown(Ssl);
  SSL_free(Ssl);
}
