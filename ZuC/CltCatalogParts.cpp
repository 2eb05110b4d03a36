/*
 * Adapts the store event singleton to the interfaces that the catalog and the program's manager
 * call. Calls that start work go to the singleton directly, while those that stop or query it test
 * Exists first and otherwise do nothing or answer idle.
 */
#include "ZuC/CltCatalogParts.h"

#include "ZuC/CltCatalog.h"
#include "ZuC/CltManager.h"
#include "ZuC/CltMapiEvents.h"

namespace {

class TCatalogStoreEvents : public ICltCatalogStoreEvents {
 public:
  void Subscribe(TZuSession* Session) override { TCltMapiEvents::Instance().Subscribe(Session); }
  void Unsubscribe() override {
    if (TCltMapiEvents::Exists()) TCltMapiEvents::Instance().Unsubscribe();
  }
  void Enable() override { TCltMapiEvents::Instance().Enable(); }
  void Disable() override {
    if (TCltMapiEvents::Exists()) TCltMapiEvents::Instance().Disable();
  }
  bool IsBusy() override {
    return TCltMapiEvents::Exists() && TCltMapiEvents::Instance().GetAreEventsBusy();
  }
  double BusySince() override {
    return TCltMapiEvents::Exists() ? TCltMapiEvents::Instance().GetStartTime() : 0;
  }
  std::string LastAction() override {
    return TCltMapiEvents::Exists() ? TCltMapiEvents::Instance().GetLastAction() : std::string();
  }
};

// The catalog receives this object's address, so it has static lifetime and stays valid until it
// is unregistered.
TCatalogStoreEvents GStoreEvents;

}  // namespace

void CltRegisterCatalogParts() {
  TCltCatalog::SetStoreEvents(&GStoreEvents);
  TCltManager::SetMapiEventThreadHooks(
      [] {
        TCltMapiEvents::Instance().Initialize();
        TCltMapiEvents::Instance().StartMapiThread();
      },
      [] {
        // A shut-down that finds no singleton ends here; otherwise Terminate runs while the object
        // still exists, before it is freed.
        if (!TCltMapiEvents::Exists()) return;
        TCltMapiEvents::Instance().Terminate();
        TCltMapiEvents::FreeSingleton();
      });
}

void CltUnregisterCatalogParts() {
  TCltManager::SetMapiEventThreadHooks(nullptr, nullptr);
  TCltCatalog::SetStoreEvents(nullptr);
}
