/*
 * Prepares one exchange with a web service: the constructor builds a message and an HTTP channel
 * for the chosen interface, and GetVobService passes both to a new proxy. The connection check
 * comes before a call and the exception handling after it, with EAbort as the signal between them
 * for a cancel that needs no further dialog. The answer about the connection can come from a
 * process-wide query, guarded by a mutex because clients may live on different threads.
 */
#include "Prj/VobRoServer/VobRoClient.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>

#include "Lum/LumDialogService.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"

namespace {

std::mutex GQueryMutex;
std::function<bool()> GConnectedQuery;

}  // namespace

TVobRoClient::TVobRoClient(TeVobRoInterface Kind)
    : TVobRoClient(Kind, TZuConfiguration::Instance().WebTaskServiceUrl().AsString()) {}

TVobRoClient::TVobRoClient(TeVobRoInterface Kind, const std::string& ServiceUrl) {
  const char* ChannelName = nullptr;
  switch (Kind) {
    case vobBinInterface: ChannelName = "VobRoBinClient"; break;
    case vobSoapInterface: ChannelName = "VobRoSoapClient"; break;
  }
  // A value outside the enum matches no case and leaves the name null.
  if (!ChannelName) throw EAssertionFailed("Assertion failure");
  FMessage = std::make_unique<TVobMessage>();
  FChannel = std::make_unique<TVobHttpChannel>(ChannelName);
  // No address, no target: a call then fails before any connection is made.
  if (!ServiceUrl.empty()) {
    // Trailing slashes are dropped because InterfacePath starts with one: a base ending in "//"
    // still gives a single slash before "bin".
    std::string Base = ServiceUrl;
    while (!Base.empty() && Base.back() == '/') Base.pop_back();
    FChannel->SetTargetURL(Base + InterfacePath(Kind));
  }
}

TVobRoClient::~TVobRoClient() = default;

bool TVobRoClient::ServiceConfigured() {
  return !TZuConfiguration::Instance().WebTaskServiceUrl().AsString().empty();
}

std::string TVobRoClient::InterfacePath(TeVobRoInterface Kind) {
  return Kind == vobSoapInterface ? "/bin/VobSoap2.dll/soap" : "/bin/VobRo2.dll/bin";
}

bool TVobRoClient::SystemConnected() {
  {
    std::lock_guard Lock(GQueryMutex);
    // The query runs with the mutex held, so it must not call SetConnectedQuery or SystemConnected
    // itself.
    if (GConnectedQuery) return GConnectedQuery();
  }
  ifaddrs* List = nullptr;
  if (getifaddrs(&List) != 0) return false;
  bool Connected = false;
  for (ifaddrs* i = List; i && !Connected; i = i->ifa_next) {
    // The null test must come before sa_family is read, as getifaddrs can list an interface
    // without an address.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    int Family = i->ifa_addr->sa_family;
    Connected = Family == AF_INET || Family == AF_INET6;
  }
  freeifaddrs(List);
  return Connected;
}

void TVobRoClient::SetConnectedQuery(std::function<bool()> Query) {
  std::lock_guard Lock(GQueryMutex);
  GConnectedQuery = std::move(Query);
}

void TVobRoClient::CheckConnection() {
  if (SystemConnected()) return;
  TModalResult Answer = TLumDialogService::HtmlMessageDlg(
      FormatProductName(C_VobNotConnectedHtml), mtInformation, TMsgDlgButtons{mbOK, mbCancel});
  // OK goes on without a second check, because the detection may be wrong.
  if (Answer == mrCancel) throw EAbort("Operation aborted");
}

std::unique_ptr<IVobService> TVobRoClient::GetVobService() {
  return CoVobService::Create(*FMessage, *FChannel);
}

std::string TVobRoClient::ExceptionText(const std::exception& E) {
  if (dynamic_cast<const EAbort*>(&E)) return "";
  std::string Text = E.what();
  if (dynamic_cast<const EOSError*>(&E)) Text += std::string("\r\n\r\n") + C_VobInternetHint;
  return Text;
}

void TVobRoClient::HandleException(const std::exception& E) {
  if (dynamic_cast<const EAbort*>(&E)) return;
  TLumDialogService::MessageDlg(ExceptionText(E), mtWarning, TMsgDlgButtons{mbOK});
}
