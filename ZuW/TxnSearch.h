#pragma once
#include <cstdint>
#include <string>

#include "Zu/ZuGlobal.h"
#include "ZuS/Srv/Txn.h"

class TDbTables;
class TSeSearchRequest;
class TSeSearchResult;

// The requests of a search run. Each works on a table bundle of its own with the core tables
// of the server session; none is wrapped in a transaction by the server: the search only
// reads, and the instantiation commits in batches of its own.

// Finds the documents of a request: the phrase compiled and evaluated over the word index, or
// (FindByTopic) the messages that share the topic of one message. A phrase that does not
// compile leaves its error in the result and finds nothing.
class TTxnSearch : public TTxn {
 public:
  TTxnSearch() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSearch"; }

  TSeSearchRequest* SearchRequest = nullptr;  // not owned
  TSeSearchResult* SearchResult = nullptr;    // not owned

 private:
  void ExecuteFindByPhrase(TDbTables& Tables);
  void ExecuteFindByTopic(TDbTables& Tables);
};

// Writes the found messages as shortcuts of the target folder (the shortcut rules' search
// instantiation: message-id order, batches of "MaxTransactionSize", cancel between batches).
class TTxnSearchInstantiate : public TTxn {
 public:
  TTxnSearchInstantiate() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSearchInstantiate"; }

  TrZuCid TargetFolderCid;
  TSeSearchRequest* SearchRequest = nullptr;  // not owned
  TSeSearchResult* SearchResult = nullptr;    // not owned
  int32_t ShortcutCount = 0;                  // out
};

// Checks the word index of the listed messages against their items and writes the findings to
// "SearchDebug.log"; with the "Search" trace off it writes nothing.
class TTxnSearchValidateMessages : public TTxn {
 public:
  TTxnSearchValidateMessages() { FTxnProcessing = false; }
  void ProcessServer(TSrvSession* Session) override;
  std::string ClassName() const override { return "TTxnSearchValidateMessages"; }

  TZuCidList CidList;  // message ids; the caller owns the records
};
