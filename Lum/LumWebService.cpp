/*
 * Holds the one process-wide pointer to the registered web service and builds page addresses from
 * its support site.
 */
#include "Lum/LumWebService.h"

#include <atomic>

namespace {
std::atomic<ILumWebService*> GService{nullptr};
}

ILumWebService* TLumWebService::Register(ILumWebService* Service) {
  return GService.exchange(Service);
}

ILumWebService* TLumWebService::Registered() { return GService.load(); }

bool TLumWebService::Configured() {
  ILumWebService* s = GService.load();
  return s && s->Configured();
}

namespace {
std::string SitePage(const char* Page) {
  ILumWebService* s = GService.load();
  std::string Site = s ? s->SupportSite() : std::string();
  if (Site.empty()) return {};
  // A site with or without the final slash gives the same address. The empty test must come first,
  // as back() needs a character.
  if (Site.back() != '/') Site += '/';
  return Site + Page;
}
}  // namespace

std::string TLumWebService::PrivacyPage() { return SitePage("privacy.html"); }
std::string TLumWebService::DownloadPage() { return SitePage("download.html"); }
