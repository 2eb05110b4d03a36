#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "Lum/LumException.h"
#include "Prj/VobRoServer/VobHttpChannel.h"
#include "Prj/VobRoServer/VobLibrary_Intf.h"

// A programming error caught by a check of the design ("Assertion failure").
LUM_DECLARE_EXCEPTION(EAssertionFailed, Exception);

// The two interface kinds of the service. Every caller uses the binary one; both now carry the
// same XML messages over HTTPS and differ only in their path and channel name.
enum TeVobRoInterface : uint8_t {
  vobBinInterface = 0,
  vobSoapInterface = 1,
};

// The client of the maker's web service for one operation. Calling order used by every
// caller: create with vobBinInterface; CheckConnection; GetVobService; call one operation; on
// an exception HandleException; free the client. A client belongs to the thread that made it;
// its dialogs go through the dialog service.
class TVobRoClient {
 public:
  // The service address comes from WebTask "ServiceUrl"; the interface's path is appended.
  // Raises EAssertionFailed "Assertion failure" for a kind other than the two.
  explicit TVobRoClient(TeVobRoInterface Kind);
  // With the service address given (tests, and callers that read it themselves).
  TVobRoClient(TeVobRoInterface Kind, const std::string& ServiceUrl);
  ~TVobRoClient();

  // True when WebTask "ServiceUrl" holds an address: otherwise nothing is ever sent and the
  // callers say that the web service is not set up.
  static bool ServiceConfigured();
  // The path the interface's requests are posted to.
  static std::string InterfacePath(TeVobRoInterface Kind);

  // When no network interface but loopback is up with an address, asks the user (an HTML
  // information box, OK and Cancel) to connect; Cancel raises the silent abort, OK returns.
  void CheckConnection();
  // A new proxy bound to the client's message and channel (valid while the client lives).
  std::unique_ptr<IVobService> GetVobService();
  // Shows a failure of a call as a warning box: the silent abort is ignored; a failure of
  // the network (EOSError) gets the hint to check the Internet connection.
  static void HandleException(const std::exception& E);
  // The warning text HandleException shows (empty for the silent abort).
  static std::string ExceptionText(const std::exception& E);

  std::string TargetURL() const { return FChannel->TargetURL(); }
  void SetTargetURL(const std::string& Value) { FChannel->SetTargetURL(Value); }
  TVobHttpChannel& Channel() { return *FChannel; }
  TVobMessage& Message() { return *FMessage; }

  // Whether a network interface other than loopback is up with an address (getifaddrs).
  static bool SystemConnected();
  // Test hook: replaces SystemConnected's answer (an empty function restores it).
  static void SetConnectedQuery(std::function<bool()> Query);

 private:
  std::unique_ptr<TVobHttpChannel> FChannel;
  std::unique_ptr<TVobMessage> FMessage;
};

// The texts the client shows.
inline constexpr char C_VobNotConnectedHtml[] =
    "<B>You must be connected to the Internet to perform this action.</B><BR><BR>"
    "Windows was unable to detect an Internet connection. Please make sure your computer is "
    "connected, then click OK.<BR><BR>Note: Detection of a connection is not always reliable. "
    "If you believe your computer is already connected, simply click OK to proceed.";
inline constexpr char C_VobInternetHint[] =
    "Check that your computer is connected to the Internet, then retry this action.";
// The program's product number at the service.
inline constexpr int32_t C_VobProductId = 5;
