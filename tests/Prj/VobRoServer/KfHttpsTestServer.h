#pragma once
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTPS server on 127.0.0.1 for the web-service tests: it serves one canned answer to
// every POST and records what it received. Its key and self-signed certificate (for the host
// 127.0.0.1) are made by the openssl command in a temp folder. Every wait is bounded: accept
// polls, and a connection's reads and writes time out after a few seconds.
class KfHttpsTestServer {
 public:
  struct TRequest {
    std::string Path;
    std::string Body;
  };

  // Makes a key and a certificate named Name in Folder; returns the certificate's path (the
  // key sits beside it as Name.key).
  static std::filesystem::path MakeCertificate(const std::filesystem::path& Folder,
                                               const std::string& Name);

  explicit KfHttpsTestServer(const std::filesystem::path& Certificate);
  ~KfHttpsTestServer();

  int Port() const { return FPort; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(FPort); }
  void SetAnswer(const std::string& Body, int Status = 200);

  std::vector<TRequest> Requests();
  // Connections accepted on the socket (whether or not the handshake succeeded).
  int Connections() const { return FConnections; }
  int FailedHandshakes() const { return FFailedHandshakes; }

 private:
  void Serve();
  void ServeOne(int Socket);

  void* FContext = nullptr;  // SSL_CTX
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::atomic<int> FFailedHandshakes{0};
  std::mutex FMutex;
  std::string FAnswer;
  int FStatus = 200;
  std::vector<TRequest> FRequests;
  std::thread FThread;
};
