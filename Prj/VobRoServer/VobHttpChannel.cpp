#include "Prj/VobRoServer/VobHttpChannel.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

std::mutex GCaMutex;
std::string GTrustedCaFile;

// The answer as it arrives. The service's answers are a few kilobytes of XML; a server that
// sends without end (a fault, or not the service at all) must not fill the memory, so the
// transfer stops at the cap.
struct TAnswerSink {
  std::string Body;
  bool bTooLarge = false;
};

size_t AppendBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* Sink = static_cast<TAnswerSink*>(User);
  const size_t Bytes = Size * Count;
  if (Bytes > C_VobMaxAnswerBytes - Sink->Body.size()) {
    Sink->bTooLarge = true;
    return CURL_WRITEFUNC_ERROR;  // any count but Bytes makes libcurl abort the transfer
  }
  Sink->Body.append(Data, Bytes);
  return Bytes;
}

void GlobalInit() {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

TVobHttpChannel::TVobHttpChannel(std::string Name) : FName(std::move(Name)) {}

void TVobHttpChannel::SetTimeouts(int32_t ConnectMs, int32_t TotalMs) {
  FConnectTimeoutMs = ConnectMs;
  FTotalTimeoutMs = TotalMs;
}

void TVobHttpChannel::SetTrustedCaFile(const std::string& Path) {
  std::lock_guard Lock(GCaMutex);
  GTrustedCaFile = Path;
}

std::string TVobHttpChannel::TrustedCaFile() {
  std::lock_guard Lock(GCaMutex);
  return GTrustedCaFile;
}

std::string TVobHttpChannel::Dispatch(const std::string& RequestBody) {
  if (FTargetURL.empty()) throw ELumError(C_VobServiceNotSetUp);
  GlobalInit();
  std::unique_ptr<CURL, TCurlFree> Curl(curl_easy_init());
  if (!Curl) throw EOSError("The network library could not be started.");
  std::unique_ptr<curl_slist, TCurlFree> Headers(
      curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8"));
  TAnswerSink Answer;
  char ErrorText[CURL_ERROR_SIZE] = {};
  std::string CaFile = TrustedCaFile();
  CURL* c = Curl.get();
  curl_easy_setopt(c, CURLOPT_URL, FTargetURL.c_str());
  // Only HTTPS, also after a redirect (which is not followed anyway).
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, CaFile.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(FConnectTimeoutMs));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(FTotalTimeoutMs));
  // Worker threads use the channel: no signals for name-lookup time-outs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, RequestBody.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(RequestBody.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, Headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, FName.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &Answer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, ErrorText);
  CURLcode Code = curl_easy_perform(c);
  if (Answer.bTooLarge)
    throw EVobServiceError("The web service's answer is larger than " +
                           std::to_string(C_VobMaxAnswerBytes / (1024 * 1024)) +
                           " MB; it was not used.");
  if (Code != CURLE_OK) {
    std::string Text = ErrorText[0] ? ErrorText : curl_easy_strerror(Code);
    throw EOSError("The web service could not be reached: " + Text);
  }
  long Status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &Status);
  if (Status != 200)
    throw EVobServiceError("The web service answered with HTTP status " + std::to_string(Status) +
                           ".");
  return std::move(Answer.Body);
}
