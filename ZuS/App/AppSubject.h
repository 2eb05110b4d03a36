#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/App/AppFolder.h"
#include "ZuS/Db/DbBaseClasses.h"
#include "ZuS/Db/DbData.h"

class TSQLiteTable;

// The subject rules: a target folder and a text that must occur in a message's subject, either
// general or bound to one correspondent folder. The matchers read the rules in SubjectId order
// and stop at the first that applies, so the lowest SubjectId wins. Class-level operations
// inside the caller's transaction.
class TAppSubject : public TApp {
 public:
  // The target folder of the first active general rule whose text occurs in the subject and
  // whose scope takes the message's direction; 0 when none.
  static int32_t MatchPattern(TDbTables& Tables, const TDbDataSummary& Summary);
  // The target of the first active rule that applies to the message as a message of the
  // correspondent folder: a rule bound to that folder applies to every received message of it
  // (text and scope not consulted), a general rule as in MatchPattern; 0 when none.
  // While an item of a batch is filed (BeginBatchLookups ... EndBatchLookups, inside the
  // batch's transaction), a read that found no rule at all is kept for the thread: both matches
  // above read the whole rule table for every message, and a catalog without rules would be
  // read to no end again. It holds while no write of a rule has begun
  // (TBtrTableSubject::WriteCount) and is forgotten by ForgetBatchLookups (the batch's ends,
  // its next begin, an item's rollback).
  static void BeginBatchLookups();
  static void EndBatchLookups();
  static void ForgetBatchLookups();
  // Whether the thread keeps the answer (tests).
  static bool KeptNoRules();

  static int32_t MatchCorrespondent(TDbTables& Tables, const TDbDataSummary& Summary,
                                    int32_t iCorrespFolderId);
  // The subject and scope tests of a general rule. A rule that is not case-sensitive folds
  // only the letters A to Z; an empty rule text never applies.
  static bool SubjectApplies(const TDbDataSubject& Rule, const std::u16string& sSubject);
  static bool ScopeApplies(const TDbDataSubject& Rule, TeMdoDirection eDirection);

  static void Add(TDbTables& Tables, TDbDataSubject& DbData);
  // Positions on the stored row (a missing one raises EZuErrorSubjectNotFound), then writes
  // it whole when DbData carries its texts, else its fixed part.
  static void Update(TDbTables& Tables, TDbDataSubject& DbData, TeDbKeyId eKeyId);
  static void Delete(TDbTables& Tables, int32_t iSubjectId, TeAppHandling eHandling);
  // Nothing found with appException raises EZuErrorSubjectNotFound.
  static bool Read2(TDbTables& Tables, TDbDataSubject& DbData, TeDbKeyId eKeyId,
                    TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                    TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable);
  static bool ReadPK(TDbTables& Tables, TDbDataSubject& Subject, TeDbLockMode eLockMode,
                     TeAppHandling eHandling);
  // Appends every rule, in SubjectId order.
  static void ReadSubjects(TDbTables& Tables, std::vector<std::unique_ptr<TDbDataSubject>>& Subjects);
};
