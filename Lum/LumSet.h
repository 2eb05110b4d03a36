#pragma once
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// A set over an enumeration whose members are 0 .. N-1: bit n stands for the member of value n.
// Its byte form (ToBytes / FromBytes) is the packed one the stored records use: byte n / 8,
// bit n % 8, so a set over up to eight members is one byte and a set over 141 members is 18.
//
// Contains answers false for a value outside 0 .. N-1 (a kind read from stored data may be
// anything), while Include and Exclude of such a value are programming errors and throw
// std::out_of_range.
template <typename E, size_t N>
class TLumSet {
 public:
  static constexpr size_t C_Size = N;
  static constexpr size_t C_ByteCount = (N + 7) / 8;
  using TBytes = std::array<uint8_t, C_ByteCount>;

  TLumSet() = default;
  TLumSet(std::initializer_list<E> Members) {
    for (E M : Members) Include(M);
  }

  // The members First .. Last, both included (empty when Last < First).
  static TLumSet Range(E First, E Last) {
    TLumSet S;
    for (size_t I = Index(First); I <= Index(Last) && I < N; ++I) S.FBits.set(I);
    return S;
  }

  TLumSet& Include(E M) {
    FBits.set(Index(M));
    return *this;
  }
  TLumSet& Exclude(E M) {
    FBits.reset(Index(M));
    return *this;
  }
  bool Contains(E M) const {
    size_t I = Index(M);
    return I < N && FBits.test(I);
  }
  void Clear() { FBits.reset(); }
  bool Empty() const { return FBits.none(); }
  size_t Count() const { return FBits.count(); }

  // Union, difference and intersection, as the set operators + - * of the original language.
  friend TLumSet operator+(TLumSet A, const TLumSet& B) { return A += B; }
  friend TLumSet operator-(TLumSet A, const TLumSet& B) { return A -= B; }
  friend TLumSet operator*(TLumSet A, const TLumSet& B) { return A *= B; }
  TLumSet& operator+=(const TLumSet& B) {
    FBits |= B.FBits;
    return *this;
  }
  TLumSet& operator-=(const TLumSet& B) {
    FBits &= ~B.FBits;
    return *this;
  }
  TLumSet& operator*=(const TLumSet& B) {
    FBits &= B.FBits;
    return *this;
  }
  friend bool operator==(const TLumSet& A, const TLumSet& B) { return A.FBits == B.FBits; }
  // Every member of A is a member of B.
  friend bool operator<=(const TLumSet& A, const TLumSet& B) { return (A.FBits & ~B.FBits).none(); }

  // The members in ascending order.
  std::vector<E> Members() const {
    std::vector<E> Result;
    for (size_t I = 0; I < N; ++I)
      if (FBits.test(I)) Result.push_back(static_cast<E>(I));
    return Result;
  }

  TBytes ToBytes() const {
    TBytes B{};
    for (size_t I = 0; I < N; ++I)
      if (FBits.test(I)) B[I / 8] = static_cast<uint8_t>(B[I / 8] | (1u << (I % 8)));
    return B;
  }
  // Reads C_ByteCount bytes; bits beyond N - 1 in the last byte are ignored.
  static TLumSet FromBytes(const uint8_t* Bytes) {
    TLumSet S;
    for (size_t I = 0; I < N; ++I)
      if (Bytes[I / 8] & (1u << (I % 8))) S.FBits.set(I);
    return S;
  }

  const std::bitset<N>& Bits() const { return FBits; }

 private:
  static size_t Index(E M) { return static_cast<size_t>(M); }

  std::bitset<N> FBits;
};
