#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Lum/LumException.h"

// A failure of the operating system's network functions (the connection, name lookup, the
// TLS handshake, a time-out): shown with the hint to check the Internet connection.
LUM_DECLARE_EXCEPTION(EOSError, Exception);
// The service answered, but not with a usable answer (an HTTP error status, a fault, an answer
// that lacks a result).
LUM_DECLARE_EXCEPTION(EVobServiceError, Exception);

// What carries one request message to the service and brings its answer back.
class IVobTransport {
 public:
  virtual ~IVobTransport() = default;
  // Sends the request body and returns the answer body; failures arrive as exceptions.
  virtual std::string Dispatch(const std::string& RequestBody) = 0;
};

// The HTTP client channel: one HTTPS POST per request to the target URL, with the server's
// certificate and host name verified against the system's trusted authorities. Reports and
// logs carry names, addresses and paths, so nothing travels in the clear: other schemes than
// https are refused by the transport itself.
class TVobHttpChannel : public IVobTransport {
 public:
  explicit TVobHttpChannel(std::string Name);

  const std::string& Name() const { return FName; }
  const std::string& TargetURL() const { return FTargetURL; }
  void SetTargetURL(const std::string& Value) { FTargetURL = Value; }
  // Milliseconds allowed to set up the connection (TCP and TLS) and for the whole exchange.
  int32_t ConnectTimeoutMs() const { return FConnectTimeoutMs; }
  int32_t TotalTimeoutMs() const { return FTotalTimeoutMs; }
  void SetTimeouts(int32_t ConnectMs, int32_t TotalMs);

  // Raises ELumError "The web service is not set up." without any connection when the target
  // URL is empty; EOSError for a failure of the connection; EVobServiceError for an HTTP
  // status other than 200, and for an answer longer than C_VobMaxAnswerBytes (the transfer is
  // stopped there and nothing of it is returned).
  std::string Dispatch(const std::string& RequestBody) override;

  // Test hook: a PEM file of authorities trusted instead of the system's (empty: the system's).
  static void SetTrustedCaFile(const std::string& Path);
  static std::string TrustedCaFile();

 private:
  std::string FName;
  std::string FTargetURL;
  int32_t FConnectTimeoutMs = 15000;
  int32_t FTotalTimeoutMs = 60000;
};

// The longest answer the channel reads. The service answers with a few kilobytes of XML.
inline constexpr size_t C_VobMaxAnswerBytes = 4 * 1024 * 1024;

// The text of the error raised when the service's address is not set.
inline constexpr char C_VobServiceNotSetUp[] =
    "The web service is not set up: no service address is configured.";
