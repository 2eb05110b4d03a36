#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZuS/Db/DbBaseClasses.h"
#include "ZuW/SeGlobal.h"
#include "tests/ZuW/ZuWTestSupport.h"

class TSeSearchRequest;

// A small word index written straight into the word, slot and cross-reference tables, the way
// the indexer lays it out: each document's fields cut into words by the tokeniser, each word's
// chunks encoded in document order, the stream split over the word row (6 bytes) and slots of
// tier 1, then 2, then 3.
struct TSeTestDoc {
  uint32_t DocId = 0;
  int32_t MessageId = 0;
  std::map<TeSeField, std::u16string> Fields;
  double DocDateTime = 0;
  bool IsDeleted = false;
  uint16_t AttachmentId = 0;
};

// Per field, the positions of one word in one document.
using TSeTestPositions = std::map<TeSeField, std::vector<uint32_t>>;

class TSeTestIndex {
 public:
  // Tokenises and writes the documents (ascending document ids) and their cross-reference rows.
  void Write(TDbTables& Tables, const std::vector<TSeTestDoc>& Docs);
  // Writes one word with the given posting stream, its slots starting in FirstTier.
  static void WriteWordStream(TDbTables& Tables, const std::u16string& Word, int32_t WordId,
                              const TBytes& Stream, TeSeSlotType FirstTier = seSlot1);
  static void WriteXref(TDbTables& Tables, const TSeTestDoc& Doc);

  // What the brute-force checks read: per document id, per word, its positions.
  std::map<uint32_t, std::map<std::u16string, TSeTestPositions>> FWords;
  std::map<uint32_t, TSeTestDoc> FDocs;
  int32_t FNextWordId = 1;
};

struct TSeTestSearch {
  bool HasError = false;
  std::string ErrorMessage;
  std::set<int32_t> MessageIds;
  int32_t Count = 0;  // result entries (a message with attachments may count more than once)
};

// Compiles and runs the phrase as the search run does: request (adjusted by Setup), compile,
// evaluate, result.
TSeTestSearch RunSearch(TDbTables& Tables, const std::u16string& Phrase,
                        const std::function<void(TSeSearchRequest&)>& Setup = nullptr);
