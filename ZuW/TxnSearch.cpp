/*
 * Finds the messages of a search, turns the hits into shortcuts of a folder, and traces the word
 * index of listed messages. The caller sets the request and result pointers before a search. Hits
 * gather in the caller's result object, and the shortcut step reads them from that same object, so
 * it has to run after a search that filled it. Each run opens a table bundle of its own from the
 * session.
 */
#include "ZuW/TxnSearch.h"

#include <vector>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Srv/SrvSession.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/SeCompiler.h"
#include "ZuW/SeSearchEngine.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"

namespace {

// The compiled program of one phrase: at most this many code units.
constexpr uint16_t C_CompileResultSize = 4095;

}  // namespace

// ---- TTxnSearch ---------------------------------------------------------------------------------

void TTxnSearch::ProcessServer(TSrvSession* Session) {
  if (!SearchRequest || !SearchResult) throw ELumException("Assertion failure");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  if (SearchRequest->FindByTopic) ExecuteFindByTopic(Tables);
  else ExecuteFindByPhrase(Tables);
}

void TTxnSearch::ExecuteFindByPhrase(TDbTables& Tables) {
  // Checked here and not in ProcessServer, because a topic search gets by without the two word
  // tables.
  if (!Tables.IndexWordA || !Tables.IndexWordB)
    throw ELumException("Assertion failure: the word index is not registered");
  TSeCompileResult CompileResult(C_CompileResultSize);
  TSeCompiler Compiler;
  // Set before Compile, which already receives the result. The result keeps only the address, so
  // the request must outlive any tracing through the result.
  SearchResult->FSearchDebug = &SearchRequest->SearchDebug();
  Compiler.Compile(SearchRequest->SearchPhrase(), CompileResult, *SearchResult);
  // A phrase that does not compile raises nothing; FHasError tells the caller that case from a
  // search without hits.
  if (SearchResult->FHasError) return;
  TSeSearchEngine Engine;
  Engine.Execute(*SearchRequest, CompileResult, *SearchResult, Tables, FProgressNotify);
}

void TTxnSearch::ExecuteFindByTopic(TDbTables& Tables) {
  if (bKepFullLogging)
    TLumLog::WriteLogFileNoMax("TTxnSearch.ProcessServer ExecuteFindByTopic ENTERED");
  TDbDataDetail Detail;
  Detail.MessageId = static_cast<int32_t>(SearchRequest->TopicMessageId);
  TAppMessage::ReadDetailPK(Tables, Detail, dbNoLock, appException);
  SearchResult->FTopic = Detail.Topic;
  const int32_t iTopicCrc = Detail.TopicCrc;

  // Rows of one checksum lie together in the topic key. With checksums 5, 7, 7, 9 and 7 wanted,
  // the first read lands on the first 7 and the loop ends at 9.
  TDbDataDetail Row;
  Row.TopicCrc = iTopicCrc;
  TSQLiteTable Cursor;
  Tables.Detail->Read2(Row, dbDetailTopicKey, dbReadGreaterOrEqual, dbNoLock, dbReadSqlFirst,
                       Cursor);
  while (!Tables.Detail->CheckResultEofNotFound() && Row.TopicCrc == iTopicCrc) {
    // A checksum match is only a hint: the topic itself decides.
    if (Row.Topic == SearchResult->FTopic) {
      TDbDataSummary Summary;
      Summary.MessageId = Row.MessageId;
      TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
      // Recycled and spam messages drop out only when RestrictFolderId is -1; with 12 there, a
      // recycled message of the same topic is added.
      const bool bLeftOut = SearchRequest->RestrictFolderId == -1 &&
                            (Summary.IsRecycled || Summary.SpamType == zuSpamFolder ||
                             Summary.SpamType == zuSpamBlockedSender);
      if (!bLeftOut && !SearchResult->FindNode(static_cast<uint32_t>(Row.MessageId), 0))
        SearchResult->AddDoc(static_cast<uint32_t>(Row.MessageId), 0,
                             Summary.MessageDateTime());
    }
    // Stands outside the topic test: a row with an equal checksum but another topic must still be
    // stepped over, or the loop would stay on it.
    Tables.Detail->Read2(Row, dbDetailTopicKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
}

// ---- TTxnSearchInstantiate ----------------------------------------------------------------------

void TTxnSearchInstantiate::ProcessServer(TSrvSession* Session) {
  if (!SearchRequest || !SearchResult) throw ELumException("Assertion failure");
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  std::vector<TrAppSearchHit> Hits;
  Hits.reserve(static_cast<size_t>(SearchResult->GetCount()));
  // The walk keeps its place inside the result object, so nothing else may walk that result during
  // the loop.
  for (TrSeResult* Node = SearchResult->FirstNode(); Node; Node = SearchResult->NextNode())
    Hits.push_back({static_cast<int32_t>(Node->MessageId), Node->AttachmentId});
  ShortcutCount = TAppShortcut::DoInstantiateSearchResult(
      *Session, Tables, SearchRequest->RestrictFolderId, std::move(Hits),
      TargetFolderCid.FolderId, FProgressNotify);
}

// ---- TTxnSearchValidateMessages -----------------------------------------------------------------

void TTxnSearchValidateMessages::ProcessServer(TSrvSession* Session) {
  if (CidList.Count() == 0) return;
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TSeSearchDebug SearchDebug;
  SearchDebug.ParseSearchPhrase(C_SeDebugMessageIntegrity);
  for (size_t I = 0; I < CidList.Count(); ++I)
    TAppIndexEngine::DebugMessageIntegrity(SearchDebug, Tables, CidList.Get(I)->MessageId);
  // Counts the listed ids, whatever the checks found; an empty list has returned before this and
  // writes no line.
  SearchDebug.Write("\r\n", Format("%d messages validated", {static_cast<int64_t>(CidList.Count())}));
}
