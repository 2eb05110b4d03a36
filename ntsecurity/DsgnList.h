#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class TDesignList;

// An item of a design list: knows its list and the position it was given when it was added.
// Creating an item does not add it to its list.
class TDesignItem {
 public:
  explicit TDesignItem(TDesignList* Owner) : FOwner(Owner) {}
  virtual ~TDesignItem() = default;
  TDesignList* GetOwner() const { return FOwner; }

  TDesignList* FOwner;
  int32_t FIndex = 0;
};

// The duplicates policy of the lists (kept for the design; these lists never consult it).
enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// A list of items that it owns (FFreeObjectsOnDestroy) and frees when they are deleted,
// cleared or when the list goes. The owner is the object the list belongs to.
class TDesignList {
 public:
  explicit TDesignList(void* Owner) : FOwner(Owner) {}
  virtual ~TDesignList();
  TDesignList(const TDesignList&) = delete;
  TDesignList& operator=(const TDesignList&) = delete;

  int GetCount() const { return static_cast<int>(FList.size()); }
  // Appends the item; answers its index.
  int AddItem(TDesignItem* Item);
  TDesignItem* GetItem(int Index) const { return FList.at(static_cast<size_t>(Index)); }
  void* GetOwner() const { return FOwner; }

  virtual void Clear();
  virtual void Refresh() = 0;
  virtual void Delete(int Index);

  std::vector<TDesignItem*> FList;
  TDuplicates FDuplicates = dupAccept;
  bool FFreeObjectsOnDestroy = true;
  void* FOwner;
};
