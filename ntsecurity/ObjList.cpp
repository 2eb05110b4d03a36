/*
 * Keeps an array of object pointers in comparison order and finds places in it by halving. Vazo
 * does the main search: IndexOf and SortedInsert call it, and GetListByExample starts from
 * IndexOf, while FindObject halves on its own and stops at the first match it meets. The list
 * deletes its items only while FFreeObjectsOnDestroy is set.
 */
#include "ntsecurity/ObjList.h"

#include <algorithm>

TObjectList::~TObjectList() {
  if (FFreeObjectsOnDestroy)
    for (TNTObject* Item : FList) delete Item;
}

void TObjectList::Sort(TNTCompare Compare) {
  std::stable_sort(FList.begin(), FList.end(),
                   [Compare](const TNTObject* A, const TNTObject* B) { return Compare(A, B) < 0; });
}

void TObjectList::Insert(int Index, TNTObject* Item) { FList.insert(FList.begin() + Index, Item); }

bool TObjectList::Vazo(const TNTObject* Key, TNTCompare Compare, int& Index) const {
  int Low = 0;
  int High = GetCount() - 1;
  bool Found = false;
  while (Low <= High) {
    const int Middle = (Low + High) / 2;
    const int C = Compare(FList[static_cast<size_t>(Middle)], Key);
    if (C < 0) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
      if (C == 0) {
        Found = true;
        // Under dupAccept the search goes on to the left: for 3 in 1, 3, 3, 5 it hits index 1,
        // then index 0, and ends with Low at 1. Otherwise Low passes High here and the loop ends
        // at this match, which need not be the first equal item.
        if (FDuplicates != dupAccept) Low = Middle;
      }
    }
  }
  Index = Low;
  return Found;
}

int TObjectList::IndexOf(const TNTObject* Key, TNTCompare Compare) const {
  int Index = 0;
  return Vazo(Key, Compare, Index) ? Index : -1;
}

TNTObject* TObjectList::FindObject(const TNTObject* Key, TNTCompare Compare) const {
  int Low = 0;
  int High = GetCount() - 1;
  while (Low <= High) {
    const int Middle = (Low + High) / 2;
    const int C = Compare(FList[static_cast<size_t>(Middle)], Key);
    if (C == 0) return FList[static_cast<size_t>(Middle)];
    if (C < 0) Low = Middle + 1;
    else High = Middle - 1;
  }
  return nullptr;
}

int TObjectList::SortedInsert(TNTObject* Item, TNTCompare Compare) {
  int Index = 0;
  Vazo(Item, Compare, Index);
  Insert(Index, Item);
  return Index;
}

std::unique_ptr<TObjectList> TObjectList::GetListByExample(const TNTObject* Key,
                                                           TNTCompare Compare) const {
  auto Result = std::make_unique<TObjectList>(nullptr);
  // The result shares its items with this list, so it must not delete them, and it is usable only
  // while they live.
  Result->FFreeObjectsOnDestroy = false;
  const int First = IndexOf(Key, Compare);
  if (First < 0) return Result;
  Result->FList.push_back(FList[static_cast<size_t>(First)]);
  for (int I = First - 1; I >= 0 && Compare(FList[static_cast<size_t>(I)], Key) == 0; --I)
    Result->FList.push_back(FList[static_cast<size_t>(I)]);
  for (int I = First + 1; I < GetCount() && Compare(FList[static_cast<size_t>(I)], Key) == 0; ++I)
    Result->FList.push_back(FList[static_cast<size_t>(I)]);
  return Result;
}

void TObjectList::Delete(int Index) {
  // A bad index throws here, before anything is deleted; a negative one becomes a huge size_t and
  // throws too.
  TNTObject* Item = FList.at(static_cast<size_t>(Index));
  if (Item && FFreeObjectsOnDestroy) delete Item;
  FList.erase(FList.begin() + Index);
}

void TObjectList::Clear() {
  if (FFreeObjectsOnDestroy)
    for (TNTObject* Item : FList) delete Item;
  FList.clear();
}
