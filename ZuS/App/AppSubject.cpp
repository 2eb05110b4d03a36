/*
 * Picks the target folder for a message by testing it against the stored subject rules, and reads,
 * writes and deletes those rules. Both matchers pass a test to FirstMatch, which walks the rule
 * table with a cursor and returns the folder of the first active rule that passes. While a batch
 * item is being filed, a walk that finds the table empty is remembered per thread, and later walks
 * are skipped until a rule write begins or the answer is forgotten. The table object holds the
 * outcome of its last call, so a read's result is checked before the next read.
 */
#include "ZuS/App/AppSubject.h"

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Zu/ZuResourceString.h"
#include "ZuS/Db/SQLiteTable.h"
#include "ZuS/Tables/BtrTableSubject.h"

namespace {

TDbTable& SubjectTable(TDbTables& Tables) {
  if (!Tables.Subject) throw ELumException("Assertion failure");
  return *Tables.Subject;
}

std::u16string FoldAsciiLetters(const std::u16string& S) {
  std::u16string Out(S);
  for (char16_t& C : Out)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + (u'a' - u'A'));
  return Out;
}

// The answer "no rule at all" kept for a batch (TAppSubject::BeginBatchLookups).
struct TKeptNoRules {
  // Active is on only while an item is filed; Kept outlives it, so the batch's next item can use
  // the answer.
  bool Active = false;
  bool Kept = false;
  uint64_t Writes = 0;
  // A rule write need not clear Kept: if Writes is 7 and the count has moved to 8, the answer no
  // longer holds.
  bool Holds() const { return Active && Kept && Writes == TBtrTableSubject::WriteCount(); }
  // WritesBefore: the count read before the read, so a write that began meanwhile keeps nothing.
  void Keep(uint64_t WritesBefore) {
    if (!Active || WritesBefore != TBtrTableSubject::WriteCount()) return;
    Kept = true;
    Writes = WritesBefore;
  }
};

// One per thread, so its fields need no lock.
thread_local TKeptNoRules tNoRules;

// The first rule, in SubjectId order, for which Applies holds; its target folder, else 0.
template <typename TfApplies>
int32_t FirstMatch(TDbTables& Tables, TfApplies Applies) {
  TDbTable& Table = SubjectTable(Tables);
  // With the table's SQL trace on, every read is made, so the log shows each one.
  if (!Table.FIsSqlLogging && tNoRules.Holds()) return 0;
  const uint64_t iWritesBefore = TBtrTableSubject::WriteCount();
  TDbDataSubject Rule;
  TSQLiteTable Cursor;
  Table.Read2(Rule, dbSubjectPrimaryKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
  // Only an empty table is remembered. When rules exist but none applies, the result depends on
  // the message, so the next message must walk them again.
  if (Table.CheckResultEofNotFound()) {
    tNoRules.Keep(iWritesBefore);
    return 0;
  }
  while (!Table.CheckResultEofNotFound()) {
    // An inactive rule is passed over, yet it still keeps the table from counting as empty.
    if (Rule.RuleActive && Applies(Rule)) return Rule.FolderId;
    Table.Read2(Rule, dbSubjectPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
  return 0;
}

}  // namespace

void TAppSubject::BeginBatchLookups() { tNoRules.Active = true; }
void TAppSubject::EndBatchLookups() { tNoRules.Active = false; }
void TAppSubject::ForgetBatchLookups() { tNoRules.Kept = false; }
bool TAppSubject::KeptNoRules() { return tNoRules.Kept; }

bool TAppSubject::SubjectApplies(const TDbDataSubject& Rule, const std::u16string& sSubject) {
  // Searching for an empty text succeeds at position 0, so without this test such a rule would
  // match every subject.
  if (Rule.Subject.empty()) return false;
  if (Rule.CaseSensitive) return sSubject.find(Rule.Subject) != std::u16string::npos;
  // Both sides are folded: rule "Invoice" is found in "RE: INVOICE 12" at position 4.
  return FoldAsciiLetters(sSubject).find(FoldAsciiLetters(Rule.Subject)) != std::u16string::npos;
}

bool TAppSubject::ScopeApplies(const TDbDataSubject& Rule, TeMdoDirection eDirection) {
  switch (Rule.SubjectRuleScope) {
    case zuSendAndReceived:
      return true;
    case zuReceived:
      return eDirection == mdoDirectionReceive;
    case zuSent:
      return eDirection == mdoDirectionSend;
  }
  // A stored scope outside the three cases takes no message.
  return false;
}

int32_t TAppSubject::MatchPattern(TDbTables& Tables, const TDbDataSummary& Summary) {
  TraceEntered("TAppSubject.MatchPattern");
  return FirstMatch(Tables, [&](const TDbDataSubject& Rule) {
    return Rule.CorrespFolderId == 0 && SubjectApplies(Rule, Summary.Subject) &&
           ScopeApplies(Rule, Summary.Direction);
  });
}

int32_t TAppSubject::MatchCorrespondent(TDbTables& Tables, const TDbDataSummary& Summary,
                                        int32_t iCorrespFolderId) {
  TraceEntered("TAppSubject.MatchCorrespondent");
  return FirstMatch(Tables, [&](const TDbDataSubject& Rule) {
    // A bound rule is decided here and never falls through to the text test below.
    if (Rule.CorrespFolderId >= 1)
      return Rule.CorrespFolderId == iCorrespFolderId && Summary.Direction == mdoDirectionReceive;
    return SubjectApplies(Rule, Summary.Subject) && ScopeApplies(Rule, Summary.Direction);
  });
}

void TAppSubject::Add(TDbTables& Tables, TDbDataSubject& DbData) {
  TraceEntered("TAppSubject.Add");
  TDbTable& Table = SubjectTable(Tables);
  // The flag stays set on the caller's object, so a later Update with it writes the whole row.
  DbData.HasVData = true;
  Table.Add(DbData, dbSubjectPrimaryKey);
  Table.CheckResult();
}

void TAppSubject::Update(TDbTables& Tables, TDbDataSubject& DbData, TeDbKeyId eKeyId) {
  TraceEntered("TAppSubject.Update");
  TDbTable& Table = SubjectTable(Tables);
  TDbDataSubject Stored;
  // The read fills the object it is given, so it gets a copy; reading into DbData would overwrite
  // the new values.
  Stored.Assign(DbData);
  TSQLiteTable Cursor;
  Read2(Tables, Stored, eKeyId, dbReadEqual, dbLockWait, appException, dbReadSqlCurrent, Cursor);
  if (DbData.HasVData)
    Table.Update(DbData, eKeyId);
  else
    Table.UpdateFixed(DbData, eKeyId);
  Table.CheckResult();
}

void TAppSubject::Delete(TDbTables& Tables, int32_t iSubjectId, TeAppHandling eHandling) {
  TraceEntered("TAppSubject.Delete");
  TDbTable& Table = SubjectTable(Tables);
  if (Table.FIsSqlEnabled) {
    // The condition selects the row, so no read comes first; id 12 gives " WHERE (SId = 12)".
    Table.FSqlDeleteCondition = Format(" WHERE (SId = %d)", {iSubjectId});
    Table.Delete(true, false);
    return;
  }
  TDbDataSubject Row;
  Row.SubjectId = iSubjectId;
  TSQLiteTable Cursor;
  // This delete is given no key and works on the row the read has just positioned on and locked.
  if (!Read2(Tables, Row, dbSubjectPrimaryKey, dbReadEqual, dbLockWait, eHandling,
             dbReadSqlCurrent, Cursor))
    return;
  Table.Delete(false, false);
  Table.CheckResult();
}

bool TAppSubject::Read2(TDbTables& Tables, TDbDataSubject& DbData, TeDbKeyId eKeyId,
                        TeDbReadMode eReadMode, TeDbLockMode eLockMode, TeAppHandling eHandling,
                        TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  TDbTable& Table = SubjectTable(Tables);
  Table.Read2(DbData, eKeyId, eReadMode, eLockMode, eReadModeSql, SqlTable);
  if (!Table.CheckResultEofNotFound()) return true;
  if (eHandling == appException) throw EZuErrorSubjectNotFound(rsZuErrorSubjectNotFound);
  return false;
}

bool TAppSubject::ReadPK(TDbTables& Tables, TDbDataSubject& Subject, TeDbLockMode eLockMode,
                         TeAppHandling eHandling) {
  TSQLiteTable Cursor;
  return Read2(Tables, Subject, dbSubjectPrimaryKey, dbReadEqual, eLockMode, eHandling,
               dbReadSqlPK, Cursor);
}

void TAppSubject::ReadSubjects(TDbTables& Tables,
                               std::vector<std::unique_ptr<TDbDataSubject>>& Subjects) {
  TDbTable& Table = SubjectTable(Tables);
  TDbDataSubject Row;
  TSQLiteTable Cursor;
  Table.Read2(Row, dbSubjectPrimaryKey, dbReadFirst, dbNoLock, dbReadSqlFirst, Cursor);
  while (!Table.CheckResultEofNotFound()) {
    // Row is refilled by each read, so every rule needs an object of its own.
    auto Copy = std::make_unique<TDbDataSubject>();
    Copy->Assign(Row);
    Copy->HasVData = Row.HasVData;
    Subjects.push_back(std::move(Copy));
    Table.Read2(Row, dbSubjectPrimaryKey, dbReadNext, dbNoLock, dbReadSqlNext, Cursor);
  }
}
