/*
 * Keeps queued folder work in an INI file that is opened anew for each queue call, so nothing is
 * cached in memory between calls. A queue call takes FCriticalSection, turns the folder id into a
 * decimal key, and passes the value through EscapeValue on the way out and UnescapeValue on the
 * way in. The single instance is published through GInstance by the constructor and withdrawn by
 * the destructor.
 */
#include "ZuS/Srv/SrvCatalogState.h"

#include <atomic>
#include <charconv>

#include "Lum/LumException.h"
#include "Lum/LumRegIni.h"
#include "Lum/LumStRegIni.h"
#include "Lum/LumText.h"
#include "Lum/LumUtils.h"

namespace {

constexpr char rsDuplicateConstruction[] = "Duplicate construction not permitted.";

// Atomic because Instance() reads it without GInstanceLock; the mutex makes the constructor's test
// and set one step.
std::atomic<TSrvCatalogState*> GInstance{nullptr};
std::mutex GInstanceLock;

// The whole key must be a decimal 32-bit number: "-1" passes, while "12a", "+5" and an overflowing
// number fail. Id may already hold 12 after "12a", so use it only on true.
bool ParseFolderId(const std::string& Key, int32_t& Id) {
  if (Key.empty()) return false;
  const char* First = Key.data();
  const char* Last = Key.data() + Key.size();
  auto [Ptr, Ec] = std::from_chars(First, Last, Id);
  return Ec == std::errc() && Ptr == Last;
}

}  // namespace

TSrvCatalogState::TSrvCatalogState(const std::string& sCatalogPath) {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  if (GInstance) throw ELumException(rsDuplicateConstruction);
  FCatalogPath = LumTrim(sCatalogPath);
  FIniFileName = FCatalogPath + "/CatalogState.ini";
  FStartupDateTime = UTCNow();
  GInstance = this;
}

TSrvCatalogState::~TSrvCatalogState() {
  std::lock_guard<std::mutex> Guard(GInstanceLock);
  if (GInstance == this) GInstance = nullptr;
}

TSrvCatalogState* TSrvCatalogState::Instance() { return GInstance; }

// Runs without GInstanceLock, because the destructor takes that non-recursive mutex itself.
void TSrvCatalogState::FreeSingleton() { delete GInstance.load(); }

std::string TSrvCatalogState::EscapeValue(const std::string& sValue) {
  std::string Result;
  Result.reserve(sValue.size());
  for (char C : sValue) {
    switch (C) {
      case '%': Result += "%25"; break;
      case '\r': Result += "%0D"; break;
      case '\n': Result += "%0A"; break;
      case '\0': Result += "%00"; break;
      default: Result += C;
    }
  }
  return Result;
}

std::string TSrvCatalogState::UnescapeValue(const std::string& sValue) {
  std::string Result;
  Result.reserve(sValue.size());
  for (size_t I = 0; I < sValue.size(); ++I) {
    // Needs two characters after the '%', so a cut-off "%2" at the end is copied as it stands, as
    // is an unknown code such as "%41".
    if (sValue[I] == '%' && I + 2 < sValue.size()) {
      const std::string Code = sValue.substr(I + 1, 2);
      char C = 0;
      bool bKnown = true;
      if (Code == "25") C = '%';
      else if (Code == "0D" || Code == "0d") C = '\r';
      else if (Code == "0A" || Code == "0a") C = '\n';
      else if (Code == "00") C = '\0';
      else bKnown = false;
      if (bKnown) {
        Result += C;
        // Steps past the code so that a decoded '%' is not examined again: "%250D" gives the text
        // "%0D", not a CR.
        I += 2;
        continue;
      }
    }
    Result += sValue[I];
  }
  return Result;
}

void TSrvCatalogState::WriteAddressQueue(const std::string& sQueueName, int32_t iFolderId,
                                         const std::string& sCommaText, bool bAppend) {
  std::lock_guard<std::recursive_mutex> Guard(FCriticalSection);
  TStRegIni Ini(FIniFileName, true);
  const std::string Key = std::to_string(iFolderId);
  std::string Value = sCommaText;
  if (bAppend) {
    std::string Current = UnescapeValue(Ini.ReadString(sQueueName, Key, std::string()));
    // Takes off the "*" before joining: stored "*a,b" and new "c" give "*a,b,c". A bare "*" counts
    // as empty, so no leading comma appears.
    if (!Current.empty()) Current.erase(0, 1);
    if (!Current.empty()) Value = Current + "," + sCommaText;
  }
  Ini.WriteString(sQueueName, Key, EscapeValue("*" + Value));
}

void TSrvCatalogState::DeleteAddressQueue(const std::string& sQueueName, int32_t iFolderId) {
  std::lock_guard<std::recursive_mutex> Guard(FCriticalSection);
  TStRegIni Ini(FIniFileName, true);
  Ini.DeleteValue(sQueueName, std::to_string(iFolderId));
}

// Counts keys that are not numbers too, until AddressQueueReadByIndex meets and deletes them.
int32_t TSrvCatalogState::AddressQueueLength(const std::string& sQueueName) {
  std::lock_guard<std::recursive_mutex> Guard(FCriticalSection);
  TStRegIni Ini(FIniFileName, true);
  return static_cast<int32_t>(Ini.GetValues(sQueueName).size());
}

bool TSrvCatalogState::AddressQueueReadByIndex(const std::string& sQueueName, int32_t Index,
                                               int32_t& iFolderId, std::string& sCommaText) {
  std::lock_guard<std::recursive_mutex> Guard(FCriticalSection);
  TStRegIni Ini(FIniFileName, true);
  while (true) {
    // Read again on each pass because a deletion shifts the keys: with "x" and "7" at index 0, "x"
    // is dropped and the second pass returns folder 7.
    const std::vector<std::string> Keys = Ini.GetValues(sQueueName);
    if (Index < 0 || size_t(Index) >= Keys.size()) {
      sCommaText.clear();
      return false;
    }
    const std::string& Key = Keys[size_t(Index)];
    int32_t Id = 0;
    if (!ParseFolderId(Key, Id)) {
      // Not written by the queue: drop it, and the next key takes its index.
      Ini.DeleteValue(sQueueName, Key);
      continue;
    }
    std::string Value = UnescapeValue(Ini.ReadString(sQueueName, Key, std::string()));
    if (!Value.empty()) Value.erase(0, 1);
    iFolderId = Id;
    sCommaText = Value;
    return true;
  }
}
