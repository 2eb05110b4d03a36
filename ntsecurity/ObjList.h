#pragma once
#include <memory>
#include <vector>

#include "ntsecurity/DsgnList.h"

// The objects the access-control lists keep.
class TNTObject {
 public:
  virtual ~TNTObject() = default;
};

// Negative, 0 or positive, as a sorts before, with or after b.
using TNTCompare = int (*)(const TNTObject* A, const TNTObject* B);

// A list kept sorted by the caller's comparison and searched by halving. Every search expects
// the list to be sorted by the same comparison. Equal items may stand side by side
// (dupAccept): a search then finds the first of them, and a new equal item goes before them.
class TObjectList {
 public:
  explicit TObjectList(void* Parent = nullptr) : FParent(Parent) {}
  virtual ~TObjectList();
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;

  int GetCount() const { return static_cast<int>(FList.size()); }
  TNTObject* Items(int Index) const { return FList.at(static_cast<size_t>(Index)); }
  void* Parent() const { return FParent; }
  void Sort(TNTCompare Compare);
  void Insert(int Index, TNTObject* Item);
  // Binary search for Key: answers whether an equal item exists; Index is the first equal
  // item, or where Key would be inserted.
  bool Vazo(const TNTObject* Key, TNTCompare Compare, int& Index) const;
  int IndexOf(const TNTObject* Key, TNTCompare Compare) const;
  // The first equal item the halving meets, or nullptr.
  TNTObject* FindObject(const TNTObject* Key, TNTCompare Compare) const;
  // Inserts Item before any equal items; answers its position.
  int SortedInsert(TNTObject* Item, TNTCompare Compare);
  // A new list (not owning) of every item equal to Key: the one at IndexOf first, then the
  // equal ones below it walking down, then those above it walking up.
  std::unique_ptr<TObjectList> GetListByExample(const TNTObject* Key, TNTCompare Compare) const;
  virtual void Delete(int Index);
  virtual void Clear();

  TDuplicates FDuplicates = dupAccept;
  bool FFreeObjectsOnDestroy = true;
  std::vector<TNTObject*> FList;
  void* FParent;
};
