#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Packs the variable part of a catalog record, a list of fields (mostly texts) any of which
// may be empty, into one byte string, and splits such a string again. The packed string is
// what the SQL form stores in the VField column and the Btrieve form behind the fixed part.
//
// Packed form (N = number of field slots):
//   byte 0               N
//   1 .. (N + 7) / 8     presence bits: field i is bit i % 8 of byte i / 8, set when the
//                        field is not empty; unused high bits of the last byte are 0
//   then                 for each non-empty field, in order: its length (16-bit,
//                        little-endian) and its bytes
// Empty fields take nothing but their cleared bit; a field holds at most 65,535 bytes. The
// string carries no total length: the caller knows it.
//
// The object is the presence map of one call; a table class makes one per call.
class TDbVRec {
 public:
  // The most field slots a packed string can describe (the count is one byte).
  static constexpr size_t C_MaxFields = 255;

  TDbVRec() = default;
  explicit TDbVRec(size_t iFieldCount) { SetSize(iFieldCount); }

  // Builds the packed string of the fields (N = aFieldPointers.size(); aFieldLengths gives a
  // length for each) in a new buffer that pBuffer receives and the caller owns;
  // iBufferLength is the number of bytes used, which may be less than the allocation.
  // More than C_MaxFields slots, arrays of different lengths or a null pointer with a length
  // are programming errors: ELumException, and pBuffer is left alone.
  void CombineFields(std::unique_ptr<uint8_t[]>& pBuffer, int32_t& iBufferLength,
                     std::span<const void* const> aFieldPointers,
                     std::span<const uint16_t> aFieldLengths);

  // Fills the caller's arrays (N = aFieldPointers.size(), aFieldLengths as long) from a
  // packed string of iBufferLength bytes. The pointers point into pBuffer, which must live as
  // long as the fields are used; nothing is copied or allocated. Field slots the writer did
  // not write read as empty; slots the writer wrote beyond N are skipped.
  //
  // Every byte read (count, presence bits, length words, field bytes) is checked against
  // iBufferLength, so a damaged string is never read past its end. A damaged string raises
  // ELumException "Variable data is corrupted and cannot be decoded for the "<sEntityName>"
  // table." after every field has been set: the fields before the damage keep their values,
  // the damaged field and all later ones are empty (length 0). A string without any field
  // slots is damaged too: no writer makes one.
  void SeparateFields(const std::string& sEntityName, const void* pBuffer, int32_t iBufferLength,
                      std::span<const uint8_t*> aFieldPointers,
                      std::span<uint16_t> aFieldLengths);

  // Whether a row whose variable part could not be decoded is met for the first time in this
  // process: scans read the same damaged row again and again (every load of the folder tree,
  // every rebuild), and the logs are to name it once. A row is known by its table and its
  // stored bytes (fixed and variable part). Safe to use from any thread.
  static bool FirstDamageReport(const std::string& sEntityName,
                                std::span<const uint8_t> FixedPart,
                                std::span<const uint8_t> VariablePart);
  // Forgets every row reported so far (tests start afresh with it).
  static void ForgetDamageReports();

  // The presence map of the last call: the number of slots and whether slot i holds data.
  size_t Size() const { return FSize; }
  bool BitSet(size_t i) const { return i < FSize && FBits.test(i); }

 private:
  void SetSize(size_t iFieldCount);

  std::bitset<C_MaxFields> FBits;
  size_t FSize = 0;
};
