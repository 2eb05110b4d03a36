#pragma once
#include <cstdint>
#include <exception>
#include <string>

// What the support forms need of the maker's web service. The client (which links the network
// library) registers its implementation at start-up; the shared library and its forms link no
// network code. With nothing registered, or no service address set, the service counts as not
// set up and the forms say so instead of sending.

// What the service says of a reported error (the client's TeVobFixStatus, same values).
enum TeLumFixStatus : uint8_t {
  lumNotFixed = 0,
  lumFixedInNextRelease = 1,
  lumFixedAndReleased = 2,
};

// One error report or log file as it is sent.
struct TLumServiceReport {
  std::string ReportId;
  std::string ReportType;  // "Error Report" or "Log File"
  std::string Signature;
  int32_t Build = 0;
  std::string Host;
  int32_t Severity = 0;
  bool CanContactUser = false;
  std::string ContactName;
  std::string ContactEmail;
  std::string Description;
  std::string ReportData;
};

class ILumWebService {
 public:
  virtual ~ILumWebService() = default;
  // Whether a service address is set: otherwise nothing is sent.
  virtual bool Configured() = 0;
  // The maker's support site (ending in "/"), under which the privacy-policy and download
  // pages lie; empty when none is known (their links are then not shown).
  virtual std::string SupportSite() = 0;
  // The Internet check; raises the silent abort when the user cancels it.
  virtual void CheckConnection() = 0;
  // Sends a report (with its validation value); the release message comes back with the
  // status. Failures arrive as exceptions.
  virtual TeLumFixStatus ReportError(const TLumServiceReport& Report,
                                     std::string& ReleaseMessage) = 0;
  // Asks for a known solution for the signature; the information text comes back.
  virtual bool CheckForSolution(const std::string& Signature, int32_t Build,
                                std::string& InfoOnline) = 0;
  // Shows a failure of one of the calls above (a warning box; the silent abort is ignored).
  virtual void HandleException(const std::exception& E) = 0;
};

class TLumWebService {
 public:
  // Registers the implementation (not owned) and returns the one it replaces.
  static ILumWebService* Register(ILumWebService* Service);
  static ILumWebService* Registered();
  // A registered service with an address.
  static bool Configured();
  // The privacy-policy and download pages under the support site; empty without a site.
  static std::string PrivacyPage();
  static std::string DownloadPage();
};

// Shown instead of sending when the service is not set up.
inline constexpr char C_LumWebServiceNotSetUp[] =
    "The web service is not set up, so nothing can be sent or checked online.<BR><BR>"
    "No service address is configured for this installation.";
