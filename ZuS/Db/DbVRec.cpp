#include "ZuS/Db/DbVRec.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"

namespace {

constexpr char C_CorruptedText[] =
    "Variable data is corrupted and cannot be decoded for the \"%0:s\" table.";

size_t BitBytes(size_t iFieldCount) { return (iFieldCount + 7) / 8; }

// The damaged rows logged so far, by a hash of their table and stored bytes: one entry per
// damaged row, however often it is read.
struct TDamageReports {
  std::mutex Lock;
  std::unordered_set<size_t> Seen;
};

TDamageReports& DamageReports() {
  static TDamageReports Reports;
  return Reports;
}

size_t HashBytes(std::span<const uint8_t> Bytes) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

}  // namespace

void TDbVRec::SetSize(size_t iFieldCount) {
  // The count is stored in one byte: a larger one would come back as a different count and
  // the reader would look for the data in the wrong place.
  if (iFieldCount > C_MaxFields)
    throw ELumException(Format("A variable record holds at most %d fields, not %d.",
                               {static_cast<int>(C_MaxFields), static_cast<int>(iFieldCount)}));
  FBits.reset();
  FSize = iFieldCount;
}

void TDbVRec::CombineFields(std::unique_ptr<uint8_t[]>& pBuffer, int32_t& iBufferLength,
                            std::span<const void* const> aFieldPointers,
                            std::span<const uint16_t> aFieldLengths) {
  const size_t N = aFieldPointers.size();
  if (aFieldLengths.size() != N)
    throw ELumException("The field pointers and field lengths of a variable record differ in "
                        "number.");
  SetSize(N);

  // The most the string can need; empty fields make the used length smaller.
  size_t Allocation = 1 + BitBytes(N);
  for (size_t I = 0; I < N; ++I) {
    if (aFieldLengths[I] != 0 && aFieldPointers[I] == nullptr)
      throw ELumException("A field of a variable record has a length but no data.");
    Allocation += static_cast<size_t>(aFieldLengths[I]) + 2;
  }

  std::unique_ptr<uint8_t[]> Buffer = std::make_unique<uint8_t[]>(Allocation);  // zero-filled
  size_t Pos = 1 + BitBytes(N);
  for (size_t I = 0; I < N; ++I) {
    const uint16_t L = aFieldLengths[I];
    if (L == 0) continue;
    FBits.set(I);
    Buffer[Pos] = static_cast<uint8_t>(L & 0xFF);
    Buffer[Pos + 1] = static_cast<uint8_t>(L >> 8);
    std::memcpy(&Buffer[Pos + 2], aFieldPointers[I], L);
    Pos += 2 + static_cast<size_t>(L);
  }

  Buffer[0] = static_cast<uint8_t>(N);
  for (size_t I = 0; I < N; ++I)
    if (FBits.test(I)) Buffer[1 + I / 8] = static_cast<uint8_t>(Buffer[1 + I / 8] | (1u << (I % 8)));

  pBuffer = std::move(Buffer);
  iBufferLength = static_cast<int32_t>(Pos);
}

void TDbVRec::SeparateFields(const std::string& sEntityName, const void* pBuffer,
                             int32_t iBufferLength, std::span<const uint8_t*> aFieldPointers,
                             std::span<uint16_t> aFieldLengths) {
  const size_t N = aFieldPointers.size();
  if (aFieldLengths.size() != N)
    throw ELumException("The field pointers and field lengths of a variable record differ in "
                        "number.");
  FBits.reset();
  FSize = std::min(N, C_MaxFields);

  const uint8_t* P = static_cast<const uint8_t*>(pBuffer);
  const size_t Length = (P == nullptr || iBufferLength < 0) ? 0 : static_cast<size_t>(iBufferLength);

  bool bDamaged = false;
  size_t Stored = 0;
  size_t Pos = 0;
  if (Length < 1) {
    bDamaged = true;
  } else {
    Stored = P[0];
    // The data follows the writer's presence bytes, whatever number of slots the reader asks
    // for: a reader with more (or fewer) slots than the writer still finds every field.
    if (Stored == 0 || 1 + BitBytes(Stored) > Length)
      bDamaged = true;
    else
      Pos = 1 + BitBytes(Stored);
  }

  for (size_t I = 0; I < N; ++I) {
    const bool bPresent = !bDamaged && I < Stored && (P[1 + I / 8] & (1u << (I % 8))) != 0;
    if (bPresent) {
      if (Length - Pos < 2) {
        bDamaged = true;
      } else {
        const size_t L = static_cast<size_t>(P[Pos]) | static_cast<size_t>(P[Pos + 1]) << 8;
        if (L > Length - Pos - 2) {
          bDamaged = true;
        } else {
          aFieldPointers[I] = P + Pos + 2;
          aFieldLengths[I] = static_cast<uint16_t>(L);
          Pos += 2 + L;
          if (I < FSize) FBits.set(I);
          continue;
        }
      }
    }
    aFieldPointers[I] = P == nullptr ? nullptr : P + Pos;
    aFieldLengths[I] = 0;
  }

  if (bDamaged) throw ELumException(Format(C_CorruptedText, {sEntityName}));
}

bool TDbVRec::FirstDamageReport(const std::string& sEntityName,
                                std::span<const uint8_t> FixedPart,
                                std::span<const uint8_t> VariablePart) {
  size_t Key = std::hash<std::string>()(sEntityName);
  for (size_t Part : {HashBytes(FixedPart), HashBytes(VariablePart), VariablePart.size()})
    Key ^= Part + 0x9E3779B97F4A7C15ull + (Key << 6) + (Key >> 2);
  TDamageReports& Reports = DamageReports();
  std::lock_guard<std::mutex> Guard(Reports.Lock);
  return Reports.Seen.insert(Key).second;
}

void TDbVRec::ForgetDamageReports() {
  TDamageReports& Reports = DamageReports();
  std::lock_guard<std::mutex> Guard(Reports.Lock);
  Reports.Seen.clear();
}
