#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Prj/VobRoServer/VobHttpChannel.h"

// The maker's web service, VobService of the library VobLibrary: whether a solution is known
// for an error signature, whether a newer release exists, and the delivery of error reports
// and log files. The wire format (one XML request per call, one XML answer) is described in
// docs/web-service.md.

inline constexpr char C_VobLibraryName[] = "VobLibrary";
inline constexpr char C_VobServiceName[] = "VobService";

// What the service says of a reported error.
enum TeVobFixStatus : uint8_t {
  vobNotFixed = 0,
  vobFixedInNextRelease = 1,
  vobFixedAndReleased = 2,
};
// The wire name of a status ("vobFixedAndReleased"), and back (none for an unknown name).
const char* VobFixStatusName(TeVobFixStatus Value);
std::optional<TeVobFixStatus> VobFixStatusFromName(const std::string& Name);

// One message: a request written parameter by parameter, or an answer read result by result.
class TVobMessage {
 public:
  // The parameter types as they travel.
  enum TeVobType : uint8_t { vtAnsiString, vtInteger, vtBoolean, vtBinary, vtEnum };
  struct TParam {
    std::string Name;
    TeVobType Type = vtAnsiString;
    std::string TypeName;  // the enum's registered name for vtEnum
    std::string Value;     // the text as it travels (binary already base64)
  };

  // Starts a request: drops the previous parameters and results.
  void InitializeRequest(const std::string& Library, const std::string& Interface,
                         const std::string& Operation);
  void WriteAnsiString(const std::string& Name, const std::string& Value);
  void WriteInteger(const std::string& Name, int32_t Value);
  // 8-bit text that may hold any byte (travels as base64).
  void WriteBinary(const std::string& Name, const std::string& Value);
  // The request's XML text.
  std::string RequestText() const;
  const std::vector<TParam>& Params() const { return FParams; }

  // Reads an answer; raises EVobServiceError for a fault, an answer to another operation or
  // text that is not an answer.
  void ReadAnswer(const std::string& Text);
  // The named results; EVobServiceError when absent or of another type.
  std::string ReadAnsiString(const std::string& Name) const;
  int32_t ReadInteger(const std::string& Name) const;
  bool ReadBoolean(const std::string& Name) const;
  TeVobFixStatus ReadFixStatus(const std::string& Name) const;

  // Releases what the last call left (parameters and results).
  void Clear();

 private:
  const TParam& Result(const std::string& Name, TeVobType Type) const;

  std::string FLibrary;
  std::string FInterface;
  std::string FOperation;
  std::vector<TParam> FParams;
  std::map<std::string, TParam> FResults;
};

// The service's operations. Failures of the transport or of the service arrive as exceptions.
class IVobService {
 public:
  virtual ~IVobService() = default;
  virtual bool CheckForSolution(const std::string& Signature, int32_t ProductId, int32_t Build,
                                std::string& InfoOnline) = 0;
  virtual bool CheckForUpdate(int32_t ProductId, int32_t Build, std::string& ReleaseMessage) = 0;
  virtual bool CheckForUpdate2(int32_t ProductId, int32_t Build, int32_t& ReleaseBuild,
                               std::string& ReleaseMessage) = 0;
  // Reserved is written as 0 whatever the caller passes: the service expects nothing else.
  virtual TeVobFixStatus ReportError(const std::string& ReportId, const std::string& ReportType,
                                     const std::string& Signature, int32_t Reserved,
                                     int32_t ProductId, int32_t Build, const std::string& Host,
                                     int32_t Severity, int32_t CanContactUser,
                                     const std::string& ContactName,
                                     const std::string& ContactEmail,
                                     const std::string& Description,
                                     const std::string& ReportData,
                                     const std::string& Validation,
                                     std::string& ReleaseMessage) = 0;
};

// The proxy: each call writes its request into the message, dispatches it over the transport,
// and reads the results by name; the message is cleared whether the call succeeds or fails.
class TVobService_Proxy : public IVobService {
 public:
  // Bound to a message and a transport it does not own.
  TVobService_Proxy(TVobMessage& Message, IVobTransport& Transport);
  // Owning its own message and transport.
  TVobService_Proxy(std::unique_ptr<TVobMessage> Message,
                    std::unique_ptr<IVobTransport> Transport);

  bool CheckForSolution(const std::string& Signature, int32_t ProductId, int32_t Build,
                        std::string& InfoOnline) override;
  bool CheckForUpdate(int32_t ProductId, int32_t Build, std::string& ReleaseMessage) override;
  bool CheckForUpdate2(int32_t ProductId, int32_t Build, int32_t& ReleaseBuild,
                       std::string& ReleaseMessage) override;
  TeVobFixStatus ReportError(const std::string& ReportId, const std::string& ReportType,
                             const std::string& Signature, int32_t Reserved, int32_t ProductId,
                             int32_t Build, const std::string& Host, int32_t Severity,
                             int32_t CanContactUser, const std::string& ContactName,
                             const std::string& ContactEmail, const std::string& Description,
                             const std::string& ReportData, const std::string& Validation,
                             std::string& ReleaseMessage) override;

 private:
  // Dispatches the written request and reads the answer into the message.
  void Dispatch();

  std::unique_ptr<TVobMessage> FOwnedMessage;
  std::unique_ptr<IVobTransport> FOwnedTransport;
  TVobMessage& FMessage;
  IVobTransport& FTransport;
};

// Makes proxies of IVobService.
class CoVobService {
 public:
  static std::unique_ptr<IVobService> Create(TVobMessage& Message, IVobTransport& Transport);
  // A proxy with its own message and an HTTPS channel to the URL.
  static std::unique_ptr<IVobService> CreateFromURL(const std::string& URL);
};

// Base64 (RFC 4648, with padding) of 8-bit text, and back; DecodeBase64 raises
// EVobServiceError on a character outside the alphabet.
std::string EncodeBase64(const std::string& Data);
std::string DecodeBase64(const std::string& Text);
