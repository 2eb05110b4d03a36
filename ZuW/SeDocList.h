#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/Db/DbBaseClasses.h"
#include "ZuW/LumFastHashTable.h"
#include "ZuW/SeGlobal.h"

// The positions of a word (or a combination of words) in one field of one document:
// PositionCount positions (at least 1), ascending; in a list that keeps no positions, 0 (the
// word is in the field).
struct TrSeDocField {
  uint32_t PositionCount;
  uint32_t* Positions;
};

// A document of a list; a field without positions has no record.
struct TrSeDocNode {
  TrLumFixedHashNode HashNode;
  uint32_t DocId;
  TrSeDocField* Fields[C_SeFieldCount];
};

// The search's working set of documents: per document, the positions of a word or of a
// combination of words in each indexed field. A list read from the index holds one word; the
// set operations combine lists into the answer of a phrase.
//
// An inverted list stands for every document except its nodes, so that "not" needs no list of
// all documents. The logical operations (AddDocuments for or, IntersectDocuments for and)
// combine plain and inverted operands by De Morgan's rules: not-X and not-Y is not-(X or Y);
// not-X or Y is not-(X minus Y); not-X or not-Y is not-(X and Y).
//
// Nodes, field records and position arrays come from the list's arena and are only ever freed
// together by Clear; removing a node only unlinks it. A list belongs to one thread.
class TSeDocList {
 public:
  // The most positions kept for one field of one document occurrence in a posting stream.
  static constexpr uint32_t C_MaxPositions = 4095;

  // SearchDebug: the trace switches and the trace file (not owned; may be nullptr). HashSize
  // is the first bucket count: the table grows with the list.
  TSeDocList(TSeSearchDebug* SearchDebug, uint32_t HashSize);
  ~TSeDocList();
  TSeDocList(const TSeDocList&) = delete;
  TSeDocList& operator=(const TSeDocList&) = delete;

  // Empty, clean, not inverted, no trace.
  void Clear();
  int64_t GetMemUsed() const { return FMemoryManager->GetMemUsed(); }
  // A scratch list holds an operand that nobody reads again once it has been combined (the
  // evaluator's lists of one word): a clean list that takes such a source takes its nodes
  // over instead of copying them, and the source is left cleared. Off for a new list.
  void SetScratch(bool bScratch) { FIsScratch = bScratch; }

  // Whether the list keeps the positions of its documents (on for a new list). A search whose
  // program never measures positions (no near, no quoted phrase) reads its words without them:
  // a field with positions then has a shared record of no positions (PositionCount 0), which
  // says only that the word is in that field (for ApplyFieldFilter).
  void SetPositionsKept(bool bKept) { FKeepPositions = bKept; }
  bool PositionsKept() const { return FKeepPositions; }

  // Reads the word's postings from the word row and its slots into the list and answers the
  // number of documents that became new; 0 when the word is not indexed (the list and its
  // trace are then unchanged). Table failures propagate.
  int32_t ReadWord(TDbTables& Tables, const std::u16string& Word);
  // The word's posting stream as stored: the word row's bytes, then its slots tier by tier
  // (Stream is replaced; its buffer is reused). False, Stream empty, when the word is not
  // indexed. Table failures propagate.
  static bool ReadWordStream(TDbTables& Tables, const std::u16string& Word, TSeByteBuffer& Stream);
  // Decodes one posting stream into the list; answers the documents that became new. Tables
  // serves only the decoding trace's look-up of message ids. A document id or position that
  // overflows 32 bits is damage: ELumError. With Only (ascending), the documents
  // not in it are passed over: no node, nothing counted (their items are still checked).
  int32_t DecodeWord(TDbTables* Tables, const uint8_t* Bytes, uint32_t Length,
                     const std::vector<uint32_t>* Only = nullptr);
  // The documents of one posting stream, read without making nodes (the same damage raises
  // the same ELumError as DecodeWord).
  struct TrStreamDocs {
    // The documents, ascending, each once: those DecodeWord would make nodes of, and of these,
    // with fields given, only those ApplyFieldFilter(Fields) would leave.
    std::vector<uint32_t> DocIds;
    // Every document of the stream (before the fields' cut): what DecodeWord answers for a
    // clean list.
    int32_t Count = 0;
    // Per occurrence of a document: its id, the fields it names and which of them keep
    // positions (kept between calls for its buffer).
    std::vector<uint64_t> Occurrences;
  };
  // Fields empty: no cut by fields.
  static void StreamDocIds(const uint8_t* Bytes, uint32_t Length, const TteSeFields& Fields,
                           TrStreamDocs& Out);

  TrSeDocNode* FindNode(uint32_t DocId);
  // The walk over the nodes; the node handed out may be removed before the next call.
  TrSeDocNode* FirstNode();
  TrSeDocNode* NextNode();
  // A document already in the list is a programming error (ELumException "Assertion failure").
  TrSeDocNode* CreateNode(uint32_t DocId);
  TrSeDocNode* CreateAndCopyNode(const TrSeDocNode* Other);
  // A document the list surely lacks (read above every one before): no look for it.
  TrSeDocNode* CreateNewNode(uint32_t DocId);
  // Field by field: the ascending union of the positions of both nodes.
  void MergeNode(TrSeDocNode* This, const TrSeDocNode* That);
  // A node not in the list is a programming error (ELumException "Assertion failure").
  void DeleteNode(TrSeDocNode* Node);

  // Or: the documents of either operand. A clean list takes the source as it stands.
  void AddDocuments(TSeDocList& Source);
  // And: the documents of both operands, keeping this list's positions. A clean list takes
  // the source as it stands.
  void IntersectDocuments(TSeDocList& Source);
  // Not: the list stands for the other documents from now on.
  void InvertDocuments();
  // The combination of a "not" term: a clean list becomes the complement of the source; two
  // plain lists unite; otherwise the documents of the plain operand that the inverted one
  // excludes are dropped (the and of a plain and an inverted list).
  void SubtractDocuments(TSeDocList& Source);
  // Keeps the documents where, in one field, a position of this list and one of the source
  // differ by less than Distance. A clean list takes the source.
  void NearDocuments(TSeDocList& Source, int32_t Distance);
  // Keeps the documents where, in one field, the source has a position exactly Distance after
  // one of this list's. Positions stay this list's, so later words of a phrase measure from
  // its first word. A clean list takes the source.
  void PreceedsDocuments(TSeDocList& Source, int32_t Distance);
  // Drops positions outside the fields, and the documents left without positions in them.
  void ApplyFieldFilter(const TteSeFields& Fields);

  // ---- Lists of documents only ----
  // A list that keeps no positions may hold its documents as an ascending array of their ids
  // instead of nodes: the combinations of one-word operands are then merges of sorted arrays,
  // with no node, hash look-up or arena memory per document. Any operation that needs nodes
  // makes them first (Materialize); nodes made from ids have no field records (such a list
  // says nothing of fields: the field restriction applies to the words as they are read).

  // A clean list (FIsDirty false, no documents) becomes the documents DocIds (ascending, each
  // once; the vector is taken, DocIds is left empty), inverted or not, and not clean.
  void TakeDocIds(std::vector<uint32_t>& DocIds, bool bInverted);
  bool HoldsDocIds() const { return FHoldsDocIds; }
  // The documents of a list that holds ids (HoldsDocIds).
  const std::vector<uint32_t>& DocIds() const { return FDocIds; }
  // Makes the nodes of a list that holds ids (nothing otherwise).
  void Materialize();

  // The combinations of a plain one-word operand given by its documents (StreamDocIds: ascending,
  // each once) instead of a list of its own: the same documents stay as IntersectDocuments,
  // SubtractDocuments and AddDocuments would leave with a list of those documents, without
  // nodes made for documents that are dropped at once. REQUIRES: the list is not clean
  // (FIsDirty) and no walk of it is under way.
  // And of a plain list: keeps its documents that are among DocIds.
  void KeepDocIds(const std::vector<uint32_t>& DocIds);
  // Or of an inverted list (not-X or Y is not-(X minus Y)): drops its documents that are among
  // DocIds.
  void RemoveDocIds(const std::vector<uint32_t>& DocIds);
  // And, or not, of an inverted list (not-X and Y is Y minus X): the list becomes the plain
  // list of the documents of DocIds that it does not hold. Only for a list without positions
  // (the new nodes have none).
  void ReplaceByDocIdsNotIn(const std::vector<uint32_t>& DocIds);
  // Or, or not, of a plain list that holds ids (two plain lists unite): adds the documents of
  // DocIds.
  void UniteDocIds(const std::vector<uint32_t>& DocIds);

  // The logic trace (only with seDebugSearchLogic).
  void TraceLogic(const std::string& Operator, const std::u16string& Operand);
  void TraceWord(const std::u16string& Word);

  int32_t FCount = 0;
  bool FIsInverted = false;
  std::u16string FLogic;
  bool FIsDirty = false;
  TSeSearchDebug* FSearchDebug;
  bool FIsScratch = false;
  bool FKeepPositions = true;
  // The documents as ids instead of nodes (see HoldsDocIds); FCount counts them.
  bool FHoldsDocIds = false;
  std::vector<uint32_t> FDocIds;
  TLumFixedHashTable FHashTable;
  // Held by pointer so that a clean list can take a scratch source's arena with its nodes.
  std::unique_ptr<TSeArena> FMemoryManager;

 private:
  // Takes the source's documents and inversion into a clean list.
  void TakeDocuments(TSeDocList& Source);
  // Node-level operations, the inverted flags left alone.
  void UniteNodes(TSeDocList& Source);
  void KeepNodesIn(TSeDocList& Source);
  // Whether keeping this list's nodes that the source has is cheaper by walking the source
  // (the smaller list) and relinking the kept nodes than by walking this list and unlinking
  // the others; never while a walk of this list is under way.
  bool KeepingBySource(const TSeDocList& Source) const;
  // The list becomes exactly these of its nodes (each once); the others are unlinked.
  void KeepOnly(const std::vector<TrSeDocNode*>& Kept);
  void RemoveNodesIn(TSeDocList& Source);
  // The source's documents that are not nodes of this list become its nodes.
  void ReplaceBySourceNodesNotIn(TSeDocList& Source);
  void KeepNodesWhere(TSeDocList& Source,
                      bool (*FieldMatches)(const TrSeDocField&, const TrSeDocField&, int32_t),
                      int32_t Distance);
  // A field record with room for Count positions (not filled in), and one holding a copy.
  TrSeDocField* AllocField(uint32_t Count);
  TrSeDocField* NewField(const uint32_t* Positions, uint32_t Count);
  bool LogicTraceOn() const;
  // The list's ids become Ids (its old array goes back to the thread's spare arrays).
  void SetDocIds(std::vector<uint32_t>& Ids);
  void WriteDecodingTrace(TDbTables* Tables, const TrSeDocNode* Node);
};
