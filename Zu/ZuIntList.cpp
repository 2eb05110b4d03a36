/*
 * Implements a growable array of integer and object pairs, with optional sorted mode, change
 * notifications and a binary form for streams and files. The vector is kept resized to FCapacity,
 * so its size says nothing about how many entries are live; FCount does. Add asks Vazo for the
 * position when the list is sorted, and it shares InsertItem with Insert, which makes room and
 * raises the notifications. Loading goes through Add or AddObject, so stored data meets the same
 * ordering and duplicate rules as direct calls. The file methods open a stream and hand the work
 * to their stream counterparts.
 */
#include "Zu/ZuIntList.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <utility>

namespace {

// The stored form is little-endian whatever the machine; written byte by byte.
void WriteInt32(std::ostream& Stream, int32_t Value) {
  // Shifting the unsigned form keeps negatives well defined: 258 is stored as 02 01 00 00 and -2
  // as FE FF FF FF.
  const auto U = static_cast<uint32_t>(Value);
  const char Bytes[4] = {char(U & 0xFF), char((U >> 8) & 0xFF), char((U >> 16) & 0xFF),
                         char((U >> 24) & 0xFF)};
  Stream.write(Bytes, 4);
}

void ReadBuffer(std::istream& Stream, char* Buffer, std::streamsize Size) {
  if (Size == 0) return;
  Stream.read(Buffer, Size);
  // A short read is detected by the byte count, so a partly filled buffer never reaches the caller
  // as a value.
  if (Stream.gcount() != Size) throw EReadError("Stream read error");
}

int32_t ReadInt32(std::istream& Stream) {
  // Unsigned bytes avoid sign extension, which would otherwise smear ones over the higher bytes
  // when they are combined.
  unsigned char Bytes[4];
  ReadBuffer(Stream, reinterpret_cast<char*>(Bytes), 4);
  return static_cast<int32_t>(uint32_t(Bytes[0]) | (uint32_t(Bytes[1]) << 8) |
                              (uint32_t(Bytes[2]) << 16) | (uint32_t(Bytes[3]) << 24));
}

std::ofstream CreateFile(const std::filesystem::path& FileName) {
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw EFCreateError("Cannot create file \"" + FileName.string() + "\"");
  return Out;
}

std::ifstream OpenFile(const std::filesystem::path& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EFOpenError("Cannot open file \"" + FileName.string() + "\"");
  return In;
}

// Stream errors are sticky, so one check after the final flush covers the earlier writes too.
void CheckWritten(const std::ofstream& Out, const std::filesystem::path& FileName) {
  if (!Out) throw EFCreateError("Cannot write file \"" + FileName.string() + "\"");
}

}  // namespace

TIntList::~TIntList() {
  FOnChange = nullptr;
  FOnChanging = nullptr;
  Clear();
}

int32_t TIntList::IntListCompare(TIntList& List, int32_t Index1, int32_t Index2) {
  // The values are compared, not subtracted, because a difference such as -2147483648 - 1 would
  // overflow. The indexes are not checked here.
  const int32_t A = List.FList[Index1].FInt;
  const int32_t B = List.FList[Index2].FInt;
  return A > B ? 1 : (A < B ? -1 : 0);
}

void TIntList::Changed() {
  if (FUpDateCount == 0 && FOnChange) FOnChange(*this);
}

void TIntList::Changing() {
  if (FUpDateCount == 0 && FOnChanging) FOnChanging(*this);
}

void TIntList::CheckIndex(int32_t Index) const {
  // The bound is FCount, since the slots from there up to FCapacity exist in the vector but hold
  // no entry.
  if (Index < 0 || Index >= FCount) throw EStringListError(SListIndexError);
}

void TIntList::Grow() {
  // Small lists grow by fixed steps, larger ones by a quarter: 0, 4, 8, 12, 28, 44, 60, 76, 95.
  const int32_t Delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
  FCapacity += Delta;
  FList.resize(static_cast<size_t>(FCapacity));
}

// Expects Index in 0 to FCount and leaves the sorted-mode rules to its callers. Growing must come
// before the move, which writes to slot FCount.
void TIntList::InsertItem(int32_t Index, int32_t Value) {
  Changing();
  if (FCount == FCapacity) Grow();
  // Entries are plain pairs: one block move up by one.
  std::move_backward(FList.begin() + Index, FList.begin() + FCount, FList.begin() + FCount + 1);
  FList[Index] = TIntItem{Value, nullptr};
  ++FCount;
  Changed();
}

int32_t TIntList::Get(int32_t Index) const {
  CheckIndex(Index);
  return FList[Index].FInt;
}

void TIntList::Put(int32_t Index, int32_t Value) {
  // Tested before the index, so a sorted list reports the sorted refusal even for a bad index.
  if (FSorted) throw EStringListError(SSortedListError);
  CheckIndex(Index);
  Changing();
  FList[Index].FInt = Value;
  Changed();
}

void* TIntList::GetObject(int32_t Index) const {
  CheckIndex(Index);
  return FList[Index].FObject;
}

void TIntList::PutObject(int32_t Index, void* AObject) {
  CheckIndex(Index);
  Changing();
  FList[Index].FObject = AObject;
  Changed();
}

int32_t TIntList::Add(int32_t Value) {
  int32_t Index = FCount;
  // Vazo sets Index even when the value is absent, and that is then the insertion point. An
  // unsorted list skips the call and keeps FCount, which appends.
  if (FSorted && Vazo(Value, Index)) {
    switch (FDuplicates) {
      case dupIgnore:
        return Index;
      case dupError:
        throw EStringListError(SDuplicateInt);
      case dupAccept:
        break;
    }
  }
  InsertItem(Index, Value);
  return Index;
}

int32_t TIntList::AddObject(int32_t Value, void* AObject) {
  // A new entry raises two pairs of notifications, and during the first its object is still null.
  const int32_t Index = Add(Value);
  PutObject(Index, AObject);
  return Index;
}

void TIntList::Insert(int32_t Index, int32_t Value) {
  if (FSorted) throw EStringListError(SSortedListError);
  if (Index < 0 || Index > FCount) throw EStringListError(SListIndexError);
  InsertItem(Index, Value);
}

void TIntList::Delete(int32_t Index) {
  CheckIndex(Index);
  Changing();
  std::move(FList.begin() + Index + 1, FList.begin() + FCount, FList.begin() + Index);
  --FCount;
  // Resets the vacated last slot, so no stale object pointer stays beyond FCount. The capacity is
  // unchanged.
  FList[FCount] = TIntItem{};
  Changed();
}

void TIntList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  std::swap(FList[Index1], FList[Index2]);
  Changed();
}

void TIntList::Clear() {
  if (FCount == 0) return;
  Changing();
  FList.clear();
  FList.shrink_to_fit();
  FCount = 0;
  // Must fall to zero together with the vector's size, or the next InsertItem would skip Grow and
  // write outside it.
  FCapacity = 0;
  Changed();
}

int32_t TIntList::IndexOf(int32_t Value) {
  if (FSorted) {
    int32_t Index = -1;
    return Vazo(Value, Index) ? Index : -1;
  }
  for (int32_t I = 0; I < FCount; ++I)
    if (FList[I].FInt == Value) return I;
  return -1;
}

bool TIntList::Vazo(int32_t Value, int32_t& Index) {
  bool Result = false;
  int32_t L = 0;
  int32_t H = FCount - 1;
  while (L <= H) {
    // This form of the midpoint cannot overflow, unlike halving L + H.
    const int32_t I = L + (H - L) / 2;
    if (FList[I].FInt < Value) {
      L = I + 1;
    } else {
      H = I - 1;
      if (FList[I].FInt == Value) {
        Result = true;
        if (FDuplicates != dupAccept) L = I;
      }
    }
  }
  if (Result && FDuplicates == dupAccept)
    while (L > 0 && FList[L - 1].FInt == Value) --L;
  Index = L;
  return Result;
}

void TIntList::Sort() {
  if (FCustomListCompare)
    CustomSort(FCustomListCompare);
  else
    CustomSort(&TIntList::IntListCompare);
}

void TIntList::CustomSort(const TIntListSortCompare& Compare) {
  if (FSorted || FCount <= 1) return;
  Changing();
  QuickSort(0, FCount - 1, Compare);
  Changed();
}

void TIntList::QuickSort(int32_t L, int32_t R, const TIntListSortCompare& Compare) {
  int32_t I;
  do {
    I = L;
    int32_t J = R;
    // P is the pivot's index, not its value, because Compare takes positions.
    int32_t P = L + (R - L) / 2;
    do {
      while (Compare(*this, I, P) < 0) ++I;
      while (Compare(*this, J, P) > 0) --J;
      if (I <= J) {
        // Swapped without notifications: the sort raises one pair for the whole run.
        std::swap(FList[I], FList[J]);
        // The pivot may itself have been swapped, so P follows it. With 3 1 2 the pivot 1 is at
        // index 1; swapping indexes 0 and 1 gives 1 3 2, and P becomes 0.
        if (P == I)
          P = J;
        else if (P == J)
          P = I;
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) QuickSort(L, J, Compare);
    // The left part was sorted by recursion; the right part is handled by another turn of this
    // loop.
    L = I;
  } while (I < R);
}

void TIntList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  if (Value) Sort();  // still unsorted here, so the sort runs
  FSorted = Value;
}

void TIntList::SaveToStream(std::ostream& Stream) const {
  WriteInt32(Stream, FCount);
  for (int32_t I = 0; I < FCount; ++I) WriteInt32(Stream, FList[I].FInt);
}

void TIntList::LoadFromStream(std::istream& Stream) {
  Clear();
  // The list is already empty here, so a missing count leaves it empty. A zero or negative count
  // adds nothing.
  const int32_t Count = ReadInt32(Stream);
  for (int32_t I = 0; I < Count; ++I) Add(ReadInt32(Stream));
}

void TIntList::SaveToFile(const std::filesystem::path& FileName) const {
  std::ofstream Out = CreateFile(FileName);
  SaveToStream(Out);
  // Buffered data may fail only when it is pushed out, so the flush has to precede the check.
  Out.flush();
  CheckWritten(Out, FileName);
}

void TIntList::LoadFromFile(const std::filesystem::path& FileName) {
  std::ifstream In = OpenFile(FileName);
  LoadFromStream(In);
}

void TIntList::SaveObjectsToStream(std::ostream& Stream, int32_t ObjectSize) const {
  WriteInt32(Stream, FCount);
  for (int32_t I = 0; I < FCount; ++I) {
    WriteInt32(Stream, FList[I].FInt);
    // ObjectSize is not stored, so loading needs the same value. Two entries with 8-byte objects
    // take 4 + 2 * (4 + 8) = 28 bytes; with a size of zero or less the layout equals that of
    // SaveToStream.
    if (ObjectSize > 0) Stream.write(static_cast<const char*>(FList[I].FObject), ObjectSize);
  }
}

void TIntList::LoadObjectsFromStream(std::istream& Stream, int32_t ObjectSize) {
  Clear();
  const int32_t Count = ReadInt32(Stream);
  const size_t Size = ObjectSize > 0 ? static_cast<size_t>(ObjectSize) : 0;
  for (int32_t I = 0; I < Count; ++I) {
    // The block of a cut entry is freed here; those already added are the caller's.
    std::unique_ptr<uint8_t[]> Block(new uint8_t[Size > 0 ? Size : 1]);
    const int32_t Value = ReadInt32(Stream);
    ReadBuffer(Stream, reinterpret_cast<char*>(Block.get()), static_cast<std::streamsize>(Size));
    AddObject(Value, Block.get());
    // Ownership is given up only after AddObject returns, so a duplicate refused under dupError
    // still has its block freed.
    Block.release();
  }
}

void TIntList::SaveObjectsToFile(const std::filesystem::path& FileName, int32_t ObjectSize) const {
  std::ofstream Out = CreateFile(FileName);
  SaveObjectsToStream(Out, ObjectSize);
  Out.flush();
  CheckWritten(Out, FileName);
}

void TIntList::LoadObjectsFromFile(const std::filesystem::path& FileName, int32_t ObjectSize) {
  std::ifstream In = OpenFile(FileName);
  LoadObjectsFromStream(In, ObjectSize);
}
