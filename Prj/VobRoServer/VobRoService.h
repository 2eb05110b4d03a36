#pragma once
#include "Lum/LumWebService.h"

// The web service as the shared library's forms see it: each call makes a client on the binary
// interface for that one operation (the calling order of TVobRoClient).
class TVobLumWebService : public ILumWebService {
 public:
  bool Configured() override;
  std::string SupportSite() override;
  void CheckConnection() override;
  TeLumFixStatus ReportError(const TLumServiceReport& Report,
                             std::string& ReleaseMessage) override;
  bool CheckForSolution(const std::string& Signature, int32_t Build,
                        std::string& InfoOnline) override;
  void HandleException(const std::exception& E) override;
};

// Start-up and shut-down of the client: registers (and withdraws) the service for the forms.
void InitializeVobRoServer();
void FinalizeVobRoServer();
