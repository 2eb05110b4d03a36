#pragma once

#include <cstdint>
#include <string>

#include "Mdo/MdoStore.h"
#include "ZuS/App/AppFolder.h"

// A store of the logged-on MAPI session seen through the entry-id interface. It only refers
// to the store, which belongs to the session and must outlive this object.
class TAppMdoStore : public IAppEntryIdStore {
 public:
  explicit TAppMdoStore(const TMdoStore& Store) : FStore(Store) {}
  uint32_t StoreId() const override { return FStore.FStoreId; }
  int32_t CalcEntryIdCrc(const std::string& EntryId) const override {
    return static_cast<int32_t>(TMdoStore::CalcEntryIdCrc(EntryId));
  }
  bool CompareEntryIds(const std::string& A, const std::string& B) const override {
    return FStore.CompareEntryIds(A, B);
  }

 private:
  const TMdoStore& FStore;
};
