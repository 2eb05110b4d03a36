#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <vector>

#include "Lum/LumException.h"

// The list's refusals: a bad index, a change of a sorted list's order, a duplicate under
// dupError. The message names the refusal only, never the index.
LUM_DECLARE_EXCEPTION(EStringListError, Exception);
// A stream or file ended before the values it announced were read.
LUM_DECLARE_EXCEPTION(EReadError, Exception);
// A file could not be opened (EFOpenError) or created (EFCreateError).
LUM_DECLARE_EXCEPTION(EFOpenError, Exception);
LUM_DECLARE_EXCEPTION(EFCreateError, Exception);

class TIntList;

// Negative when the entry at Index1 goes first, positive when it goes second, 0 when equal.
using TIntListSortCompare = std::function<int32_t(TIntList& List, int32_t Index1, int32_t Index2)>;
using TIntListNotify = std::function<void(TIntList& Sender)>;

// A list of 32-bit integers, each with an optional object reference, kept in insertion order or
// sorted ascending by the integer; a string list with integers in place of the strings. The
// message list keeps its conversation keys and conversation folder ids in sorted ones.
//
// The list never owns its objects: clearing, deleting, destroying and loading leave their
// lifetime to the caller. Every change raises OnChanging before and OnChange after it. A refused
// operation raises EStringListError and leaves the list unchanged. Not thread-safe.
class TIntList {
 public:
  // What sorted mode does with a value that is already there.
  enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

  struct TIntItem {
    int32_t FInt = 0;
    void* FObject = nullptr;
  };

  TIntList() = default;
  // Detaches both events first: destruction notifies nobody.
  virtual ~TIntList();
  TIntList(const TIntList&) = delete;
  TIntList& operator=(const TIntList&) = delete;

  // The messages of the three refusals, as the program shows them.
  static constexpr const char* SListIndexError = "List index Error";
  static constexpr const char* SSortedListError = "Cannont insert to sorted list";
  static constexpr const char* SDuplicateInt = "Cannot add integer because it already exists";

  // The default order: ascending by the integer.
  static int32_t IntListCompare(TIntList& List, int32_t Index1, int32_t Index2);

  int32_t Count() const { return FCount; }
  int32_t GetCount() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool Sorted() const { return FSorted; }
  // Turning sorted mode on sorts the list once (duplicates stay, whatever Duplicates says);
  // turning it off keeps the current order.
  void SetSorted(bool Value);
  const TIntListSortCompare& CustomListCompare() const { return FCustomListCompare; }
  void SetCustomListCompare(TIntListSortCompare Value) { FCustomListCompare = std::move(Value); }
  void SetOnChange(TIntListNotify Value) { FOnChange = std::move(Value); }
  void SetOnChanging(TIntListNotify Value) { FOnChanging = std::move(Value); }

  // Integers[Index]; Put is refused in sorted mode.
  int32_t Get(int32_t Index) const;
  void Put(int32_t Index, int32_t Value);
  int32_t Integers(int32_t Index) const { return Get(Index); }
  // Objects[Index]; allowed in both modes.
  void* GetObject(int32_t Index) const;
  void PutObject(int32_t Index, void* AObject);
  void* Objects(int32_t Index) const { return GetObject(Index); }

  // Unsorted: appends. Sorted: inserts in order, before the first equal value; a present value
  // is not added under dupIgnore (its index is returned) and refused under dupError.
  int32_t Add(int32_t Value);
  // Add, then PutObject at the returned index; under dupIgnore a present value's object is
  // replaced.
  virtual int32_t AddObject(int32_t Value, void* AObject);
  // Inserts at Index (0 to Count) with no object. Refused in sorted mode.
  void Insert(int32_t Index, int32_t Value);
  void Delete(int32_t Index);
  // Swaps the two entries, integer and object.
  void Exchange(int32_t Index1, int32_t Index2);
  // Empties the list and releases its array; an empty list raises no notification.
  void Clear();

  // Unsorted: the first entry of that value; sorted: through Vazo. -1 when absent.
  int32_t IndexOf(int32_t Value);
  // Binary search by the integer (never by CustomListCompare). True when found; Index is then
  // the found entry (the first of its equals under dupAccept), else where Value would go.
  // REQUIRES: the list is sorted; on an unsorted list the answer means nothing.
  virtual bool Vazo(int32_t Value, int32_t& Index);
  // CustomSort with CustomListCompare, or with IntListCompare when none is set.
  virtual void Sort();
  // Sorts an unsorted list of two or more entries (quicksort, not stable); otherwise nothing.
  virtual void CustomSort(const TIntListSortCompare& Compare);

  // Integers only: the count, then each integer, 32-bit little-endian.
  void SaveToStream(std::ostream& Stream) const;
  // Clears, then Adds each value read (so sorted mode applies its order and duplicates rule).
  // Raises EReadError when the stream ends before the count or before the values it announces;
  // the values read until then stay in the list.
  virtual void LoadFromStream(std::istream& Stream);
  virtual void SaveToFile(const std::filesystem::path& FileName) const;
  virtual void LoadFromFile(const std::filesystem::path& FileName);
  // Each integer followed by ObjectSize bytes copied from the memory its object refers to.
  // REQUIRES: every object refers to at least ObjectSize bytes.
  void SaveObjectsToStream(std::ostream& Stream, int32_t ObjectSize) const;
  // Each entry gets a block of ObjectSize bytes made with new uint8_t[]; the blocks belong to
  // the caller (delete[]), also those of a load that raised EReadError part way.
  void LoadObjectsFromStream(std::istream& Stream, int32_t ObjectSize);
  void SaveObjectsToFile(const std::filesystem::path& FileName, int32_t ObjectSize) const;
  void LoadObjectsFromFile(const std::filesystem::path& FileName, int32_t ObjectSize);

 protected:
  virtual void Changed();
  virtual void Changing();

  int32_t FUpDateCount = 0;  // notifications are raised only while 0; nothing changes it
  std::vector<TIntItem> FList;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  bool FSorted = false;
  TDuplicates FDuplicates = dupAccept;
  TIntListNotify FOnChange;
  TIntListNotify FOnChanging;
  TIntListSortCompare FCustomListCompare;

 private:
  void CheckIndex(int32_t Index) const;
  void Grow();
  void InsertItem(int32_t Index, int32_t Value);
  void QuickSort(int32_t L, int32_t R, const TIntListSortCompare& Compare);
};
