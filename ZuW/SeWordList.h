#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Lum/LumMemoryManager.h"
#include "Zu/ZuGlobal.h"
#include "ZuW/LumFastHashTable.h"
#include "ZuW/SeGlobal.h"

// One occurrence of a word: its field in the top 4 bits of PositionInfo, its position (1-based,
// counted per field of one document) in the low 28 bits. Position 0 is the field's delete
// marker: the word left that field.
struct TrSeWordPosition {
  TrSeWordPosition* Next;
  uint32_t PositionInfo;
};

// A word of the list: hash-table link and key length first, then the occurrences and the
// lower-cased word (zero-terminated; allocated with room for its units).
struct TrSeWordNode {
  TrLumVariableHashNode HashNode;
  TrSeWordPosition* PositionHead;
  TrSeWordPosition* PositionTail;
  char16_t Word[1];

  // Units of the word (the key length is in bytes).
  uint32_t Length() const { return HashNode.KeyLength / 2; }
  std::u16string AsString() const { return std::u16string(Word, Length()); }
};

// What the indexer needs of one word of a list besides its occurrences, made where the list was
// made (TSeWordList::MakeIndexForms, on a reading thread): the word's key in the word tables
// (TDbDataIndexWord::BuildWordKeyFast), the dictionary's hash of that key, and the posting
// bytes of its occurrences as EncodeWord writes them behind the document item, which only the
// indexer knows.
struct TrSeWordIndexForm {
  TrSeWordKey Key;
  uint64_t KeyHash = 0;       // TSeIndexDictionary::KeyHash(Key)
  uint32_t EncodedStart = 0;  // the occurrences' bytes in the list's encoded bytes
  uint32_t EncodedLength = 0;
  uint8_t OverflowChars = 0;  // as BuildWordKeyFast gives them
  bool bEncoded = false;      // false: EncodeWord encodes the word where it is indexed
};

// What DebugCompare reports: words (or occurrences) of the other list missing here, and words
// (or occurrences) here that the other list lacks. One byte, bit n for member n.
enum TeSeWordListCompare : uint8_t {
  seCompareMissingWords = 0,
  seCompareMissingWordCounts = 1,
  seCompareExtraWords = 2,
  seCompareExtraWordCounts = 3,
};
using TteSeWordListCompare = TLumSet<TeSeWordListCompare, 4>;

// The words of the texts of one document (or of one changed field), each with its occurrences,
// as the indexer encodes them into postings. Words are cut by the character classes of
// Lum/LumUnicode (WideCharType), the table the search compiler cuts phrases with, and
// lower-cased code point by code point, so a word keeps its length.
class TSeWordList {
 public:
  // Words longer than this many units are not indexed.
  static constexpr int C_MaxWordChars = C_SeMaxWordChars;
  // A list that already holds more distinct words than this stops a field at an overlong
  // token: a text made of such tokens is no language and would only fill the index.
  static constexpr int32_t C_MaxWordsBeforeOverrun = 5000;
  // The encoding buffer the indexer hands EncodeWord.
  static constexpr uint32_t C_MaxChunkBytes = 2048;
  // The last position of a field (the 28 bits of PositionInfo); later words of the field are
  // put there too.
  static constexpr uint32_t C_MaxPosition = 0x0FFFFFFF;
  // The largest step between two positions that one item of the postings carries.
  static constexpr uint32_t C_MaxPositionStep = 0x1FFFFF;

  // SearchDebug (not owned, may be nullptr) traces the encoding of one word.
  TSeWordList(TSeSearchDebug* SearchDebug, uint32_t HashSize);
  TSeWordList(const TSeWordList&) = delete;
  TSeWordList& operator=(const TSeWordList&) = delete;

  // Frees every word and occurrence and restarts the positions of every field.
  void Clear();
  int32_t GetCount() const { return static_cast<int32_t>(FWordList.size()); }
  int64_t GetMemUsed() const { return FMemoryManager.GetMemUsed(); }

  // Cuts the zero-terminated text into words of the field; positions go on from the field's
  // last one (and stay at C_MaxPosition once they reach it). The text is changed in place
  // (ignorable units are squeezed out, the freed units at the end of the word become blanks).
  // zuIndexOverrun when a token longer than C_MaxWordChars met a list of more than
  // C_MaxWordsBeforeOverrun words; the words before it stay. nullptr: nothing to do.
  TeZuIndexStatus ParseBufferW(char16_t* Text, TeSeField Field);
  // The same for 8-bit text of a code page; text that cannot be converted gives no words.
  TeZuIndexStatus ParseBufferA(const char* Text, TeSeField Field, uint32_t CodePage);
  // Lower-cases the word and appends the occurrence to its node (created when new).
  // REQUIRES: 1 <= Count <= C_MaxWordChars (ELumException "Assertion failure" otherwise).
  void ProcessWordW(const char16_t* Word, int Count, TeSeField Field, uint32_t Position);

  TrSeWordNode* FindNode(const char16_t* Word, int Count) const;
  TrSeWordNode* FindOrCreateNode(const char16_t* Word, int Count);
  TrSeWordNode* CreateNode(const char16_t* Word, int Count);
  void AppendPosition(TrSeWordNode* Node, TeSeField Field, uint32_t Position);
  void AppendDeleteMarker(TrSeWordNode* Node, TeSeField Field);

  static uint32_t EncodePositionInfo(TeSeField Field, uint32_t Position) {
    return static_cast<uint32_t>(Field) << 28 | (Position & 0x0FFFFFFF);
  }
  static void DecodePositionInfo(uint32_t PositionInfo, TeSeField& Field, uint32_t& Position) {
    Field = static_cast<TeSeField>(PositionInfo >> 28);
    Position = PositionInfo & 0x0FFFFFFF;
  }

  // Orders the words by their UTF-16 units.
  void SortWordList();
  // Appends the other list's word with all its occurrences here.
  void CopyNode(const TrSeWordNode* Other);
  // Same word and the same occurrences in the same order.
  static bool CompareNodes(const TrSeWordNode* Old, const TrSeWordNode* New);
  // Occurrences of Old minus those of New.
  static int32_t CompareNodeLengths(const TrSeWordNode* Old, const TrSeWordNode* New);
  // Fills this list with what changed in one field between the old and the new text: new and
  // changed words with their new occurrences, vanished words with a delete marker.
  void CombineOldAndNewWordLists(const TSeWordList& Old, const TSeWordList& New);

  // Writes the word's occurrences in one document as postings into Buffer (BufferSize bytes):
  // the document item (none when DocId equals PrevDocId; a 2-byte delta when PrevDocId > 0
  // and the difference is 1 to 4095; else a 3- or 4-byte id), then field switches and position
  // deltas. Stops before the first item that does not fit whole. Returns the bytes written.
  // A step above C_MaxPositionStep (a word more than about two million words after its last
  // occurrence, or after the field's start) is written as several steps of which all but the
  // last are positions where a reader also finds the word, C_MaxPositionStep apart and before
  // the real one; they go into the buffer together or not at all. A position equal to the
  // word's previous one in the field writes nothing. A document id above 0x0FFFFFFF, or
  // positions going back within a field, is a programming error (ELumException "Assertion
  // failure").
  uint32_t EncodeWord(const TrSeWordNode* Node, int32_t MessageId, uint32_t DocId,
                      uint32_t PrevDocId, uint8_t* Buffer, uint32_t BufferSize) const;
  // The document item of EncodeWord alone (0 to 4 bytes) into Buffer; returns its length.
  static uint32_t EncodeDocItem(uint32_t DocId, uint32_t PrevDocId, uint8_t* Buffer);

  // Makes the index form of every word, in the order of FWordList (any thread; the indexing
  // thread then only looks the keys up and copies the bytes). A word whose encoding the
  // tracer follows, or whose occurrences EncodeWord refuses, is left to EncodeWord. Any later
  // change to the list (a word, an occurrence, a sort, Clear) drops the forms.
  void MakeIndexForms();
  bool HasIndexForms() const { return FIndexFormsValid; }
  // REQUIRES: HasIndexForms(). One per word of FWordList, in its order.
  const std::vector<TrSeWordIndexForm>& IndexForms() const { return FIndexForms; }
  const uint8_t* EncodedBytes(const TrSeWordIndexForm& Form) const {
    return FEncoded.data() + Form.EncodedStart;
  }
  // REQUIRES: HasIndexForms(). What the forms hold in all, for a bound of the memory their
  // words take in the indexer's dictionary before it has indexed them.
  struct TrTotals {
    uint64_t EncodedBytes = 0;    // the occurrences' bytes of every form
    uint32_t LongestEncoded = 0;  // the most bytes of one form
    uint32_t OverflowWords = 0;   // forms with overflow units
    uint32_t OverflowUnits = 0;   // their overflow units
    bool bAllEncoded = true;      // no form left to EncodeWord
  };
  const TrTotals& IndexFormTotals() const { return FIndexFormTotals; }

  // Diagnostics. Compares this list with Other: entries "[--]word " (a word of Other missing
  // here), "[-n]word " (n occurrences fewer here), "[++]word " (a word here that Other lacks)
  // and "[+n]word " (n more here), as the flags ask, words in the debug encoding. The text
  // stops at C_MaxCompareChars, marked once with "...". True when there was no difference.
  static constexpr size_t C_MaxCompareChars = 4000;
  bool DebugCompare(const TSeWordList& Other, TteSeWordListCompare Flags,
                    std::string& Differences) const;
  // The sorted words as "word(count) ", or verbose "word(p1,p2,...) " with the raw position
  // values (field * 2^28 + position); a line that passes 100 characters is ended with CR LF.
  std::string AsDebugString(bool bVerbose);
  // The number of occurrences (delete markers included) of the word.
  static int32_t PositionCount(const TrSeWordNode* Node);

  TLumVariableHashTable FWordHashTable;
  std::vector<TrSeWordNode*> FWordList;  // in order of creation until sorted
  TLumOneWayMemoryManager FMemoryManager;
  std::array<uint32_t, C_SeFieldCount> FLastPosition{};
  uint32_t FHashSize;
  TSeSearchDebug* FSearchDebug;

 private:
  // Whether EncodeWord writes the tracer's lines for the word.
  bool IsTraced(const TrSeWordNode* Node) const;

  // The index forms and the bytes they point into; kept (with their room) across Clear, as
  // the lists are reused for one document after another.
  std::vector<TrSeWordIndexForm> FIndexForms;
  std::vector<uint8_t> FEncoded;
  TrTotals FIndexFormTotals;
  bool FIndexFormsValid = false;
};

// Lower-cases Count units code point by code point with ICU's simple case mapping, keeping a
// unit count: a code point whose lower case would need another number of units is left as it
// is. Dest may be Source.
void SeLowerCaseW(const char16_t* Source, int Count, char16_t* Dest);
