/*
 * Adapts the library's web service interface to TVobRoClient and manages its registration. A call
 * builds its own client, so no connection state passes from one call to the next.
 * InitializeVobRoServer keeps the service that Register returns, and FinalizeVobRoServer registers
 * that one again.
 */
#include "Prj/VobRoServer/VobRoService.h"

#include <memory>

#include "Prj/VobRoServer/VobRoClient.h"
#include "Prj/VobRoServer/VobRoUtils.h"
#include "Zu/ZuConfiguration.h"

namespace {
std::unique_ptr<TVobLumWebService> GService;
ILumWebService* GPrevious = nullptr;
}  // namespace

bool TVobLumWebService::Configured() { return TVobRoClient::ServiceConfigured(); }

std::string TVobLumWebService::SupportSite() {
  return TZuConfiguration::Instance().WebTaskSupportSite().AsString();
}

void TVobLumWebService::CheckConnection() {
  TVobRoClient Client(vobBinInterface);
  Client.CheckConnection();
}

TeLumFixStatus TVobLumWebService::ReportError(const TLumServiceReport& Report,
                                              std::string& ReleaseMessage) {
  TVobRoClient Client(vobBinInterface);
  // Declared after Client, so it is destroyed first, while the message and channel it is bound to
  // still exist.
  auto Service = Client.GetVobService();
  TeVobFixStatus Status = Service->ReportError(
      Report.ReportId, Report.ReportType, Report.Signature, 0, C_VobProductId, Report.Build,
      Report.Host, Report.Severity, Report.CanContactUser ? 1 : 0, Report.ContactName,
      Report.ContactEmail, Report.Description, Report.ReportData,
      ReportError_Validation(Report.ReportId, Report.Signature), ReleaseMessage);
  // Converted by number, so the two status enums must keep matching values.
  return TeLumFixStatus(Status);
}

bool TVobLumWebService::CheckForSolution(const std::string& Signature, int32_t Build,
                                         std::string& InfoOnline) {
  TVobRoClient Client(vobBinInterface);
  return Client.GetVobService()->CheckForSolution(Signature, C_VobProductId, Build, InfoOnline);
}

void TVobLumWebService::HandleException(const std::exception& E) {
  TVobRoClient::HandleException(E);
}

void InitializeVobRoServer() {
  // A repeated call must not overwrite GPrevious.
  if (GService) return;
  GService = std::make_unique<TVobLumWebService>();
  GPrevious = TLumWebService::Register(GService.get());
}

void FinalizeVobRoServer() {
  if (!GService) return;
  // The pointer is withdrawn before reset destroys the object behind it.
  TLumWebService::Register(GPrevious);
  GPrevious = nullptr;
  GService.reset();
}
