/*
 * Stores raw item pointers, and the one flag FFreeObjectsOnDestroy decides whether removing them
 * also deletes the items.
 */
#include "ntsecurity/DsgnList.h"

TDesignList::~TDesignList() {
  if (FFreeObjectsOnDestroy)
    for (TDesignItem* Item : FList) delete Item;
}

int TDesignList::AddItem(TDesignItem* Item) {
  FList.push_back(Item);
  return GetCount() - 1;
}

void TDesignList::Delete(int Index) {
  // A bad index throws from at() before anything changes.
  TDesignItem* Item = FList.at(static_cast<size_t>(Index));
  if (Item && FFreeObjectsOnDestroy) delete Item;
  FList.erase(FList.begin() + Index);
}

void TDesignList::Clear() {
  if (FFreeObjectsOnDestroy)
    for (TDesignItem*& Item : FList) {
      delete Item;
      Item = nullptr;
    }
  FList.clear();
}
