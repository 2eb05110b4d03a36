/*
 * Keeps named callbacks in one map behind a mutex. Register, IsRegistered, Show and Clear lock it
 * for the map access alone, and Show runs its callback on the caller's thread after the lock is
 * released.
 */
#include "ZuC/CltDialogRegistry.h"

#include <map>

namespace {

std::mutex GLock;

// Built at the first call, so a registration made during static initialisation finds it ready;
// std::less<> lets find take a string_view directly.
std::map<std::string, TCltDialogRegistry::TfEntry, std::less<>>& Entries() {
  static std::map<std::string, TCltDialogRegistry::TfEntry, std::less<>> M;
  return M;
}

}  // namespace

void TCltDialogRegistry::Register(std::string_view Name, TfEntry Entry) {
  std::lock_guard<std::mutex> G(GLock);
  if (Entry) {
    Entries()[std::string(Name)] = std::move(Entry);
  } else {
    auto It = Entries().find(Name);
    if (It != Entries().end()) Entries().erase(It);
  }
}

bool TCltDialogRegistry::IsRegistered(std::string_view Name) {
  std::lock_guard<std::mutex> G(GLock);
  return Entries().find(Name) != Entries().end();
}

bool TCltDialogRegistry::Show(std::string_view Name) {
  TfEntry Entry;
  {
    // A copy runs outside the lock: the dialog may register or ask for others while it is open.
    std::lock_guard<std::mutex> G(GLock);
    auto It = Entries().find(Name);
    if (It == Entries().end()) return false;
    Entry = It->second;
  }
  Entry();
  return true;
}

void TCltDialogRegistry::Clear() {
  std::lock_guard<std::mutex> G(GLock);
  Entries().clear();
}
