#pragma once
#include <cstdint>
#include <string>

#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Tables/BtrShortcutReader.h"
#include "ZuW/LumFastHashTable.h"
#include "ZuW/SeGlobal.h"

class TSeDocList;
class TSeSearchRequest;

// One item found: a message's own document (attachment 0) or one of its attachments.
struct TrSeResult {
  TrLumFixedHashNode HashNode;
  uint32_t MessageId;     // the key: MessageId and AttachmentId, 6 bytes
  uint16_t AttachmentId;
  bool IsRestricted;      // marked by the folder restriction
  double DocDateTime;
};

// What a search found: the items with the dates of their documents, filled from the final
// document list of the evaluator (without deleted documents and those outside the date range)
// and cut to the request's folder; also the compile error of the phrase and the topic of a
// topic search. Filled on the search thread, read by others only after the search is over.
class TSeSearchResult : public IBtrSearchRestriction {
 public:
  explicit TSeSearchResult(uint32_t uHashSize);
  ~TSeSearchResult() override;
  TSeSearchResult(const TSeSearchResult&) = delete;
  TSeSearchResult& operator=(const TSeSearchResult&) = delete;

  // Removes every item; the topic, the error and the not-found count stay.
  void Clear();
  int32_t GetCount() const { return FHashTable.Count(); }
  // Iteration in hash order; the current item may be deleted.
  TrSeResult* FirstNode();
  TrSeResult* NextNode();
  // A key already present is a programming error (ELumException "Assertion failure"), as is
  // deleting an item that is not in the result.
  TrSeResult* CreateNode(uint32_t iMessageId, uint16_t wAttachmentId);
  TrSeResult* FindNode(uint32_t iMessageId, uint16_t wAttachmentId) const;
  void DeleteNode(TrSeResult* Node);
  void AddDoc(uint32_t iMessageId, uint16_t iAttachmentId, double DocDateTime);
  // The documents of the list, through the cross reference, without deleted documents and
  // those outside the inclusive range (a bound of 0 is open). An inverted list adds every
  // other document of the cross reference. A document without a cross-reference row is
  // counted in FNotFoundErrorCount.
  void AddDocList(TDbTables& Tables, TSeDocList& DocList, double LowDateTime,
                  double HighDateTime);
  // Keeps only the messages with a shortcut in the request's folder (when one is given), read
  // from the shortcut table itself.
  void RestrictToFolder(TDbTables& Tables, const TSeSearchRequest& SearchRequest);
  // Marks the message's own item; the attachment number takes no part in the look-up.
  void RestrictItem(int32_t iMessageId, int32_t wAttachmentId) override;

  // The word-integrity trace (seDebugWordIntegrity) of one document: it reads the document's
  // message again, so it belongs to the word index's engine, which registers it in
  // InitializeZuW. A program that only searches (InitializeZuWTables) links no message reader
  // and has none; a search asked for the trace without one throws ELumException rather than
  // leave the trace out. nullptr unregisters.
  using TSeWordIntegrityCheck = void (*)(TSeSearchDebug& Tracer, TDbTables& Tables, uint32_t DocId);
  static void SetWordIntegrityCheck(TSeWordIntegrityCheck Check);

  TLumFixedHashTable FHashTable;
  TSeArena FMemoryManager;
  TSeSearchDebug* FSearchDebug = nullptr;
  std::u16string FTopic;
  bool FHasError = false;
  std::string FErrorMessage;
  int32_t FErrorPosition = 0;
  int32_t FNotFoundErrorCount = 0;

 private:
  bool InRange(const TDbDataIndexXref& Row, double LowDateTime, double HighDateTime) const;
  static bool InRange(double DocDateTime, double LowDateTime, double HighDateTime);
  void AddPlainDocList(TDbTables& Tables, TSeDocList& DocList, double LowDateTime,
                       double HighDateTime);
  void AddInvertedDocList(TDbTables& Tables, TSeDocList& DocList, double LowDateTime,
                          double HighDateTime);
};
