#include "ZuS/Db/BtrTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "ZuS/Db/BtrError.h"
#include "ZuS/Db/BtrSession.h"
#include "ZuS/Db/DbVRec.h"
#include "ZuS/Db/SQLiteTable.h"

// The order of a paged read (see ParseWhereText below).
struct TrBtrOrderTerm {
  std::string Expr;
  bool bDesc = false;
  int Column = -1;  // the table column it reads, or -1: selected behind the table's columns
};

struct TrBtrPagedQuery {
  std::string Prefix;     // the WHERE text without its ORDER BY
  std::string Condition;  // what follows WHERE (empty: every row)
  std::vector<TrBtrOrderTerm> Terms;  // the order, the row id (or its column) last
  bool bRowIdDesc = false;
};

namespace {

constexpr char rsBtrDatabaseError[] = "Database error %0:d: %2:s\r\n\r\nFile: %1:s, Session: %3:s";
constexpr char rsBtrDatabaseCreateError[] =
    "Database create error %0:d: %2:s\r\n\r\nFile: %1:s, Session: %3:s";
constexpr char rsBtrNoVData[] = "Cannot update \"%0:s\" - variable data missing.";
constexpr char rsBtrInvalidKeyId[] = "Invalid key id \"%0:d\" specified for table \"%1:s\".";

const char* BoolText(bool B) { return B ? "True" : "False"; }

// This build has no Btrieve engine: every record call of the Btrieve form answers "not
// loaded", which CheckResult reports like any other status.
int32_t BtrieveNotLoaded() { return BTR_ErrBtrieveNotLoaded; }

const char* ReadSqlName(TeDbReadSql Kind) {
  static constexpr const char* Names[C_DbReadSqlCount] = {
      "dbReadSqlNoValue",    "dbReadSqlPK",   "dbReadSqlFirst",        "dbReadSqlFirst_VValues",
      "dbReadSqlLast",       "dbReadSqlCurrent", "dbReadSqlNext",      "dbReadSqlNext_VValues",
      "dbReadSqlPrevious",   "dbReadSqlOuterNext"};
  return size_t(Kind) < C_DbReadSqlCount ? Names[Kind] : "?";
}

// ---- The order of a paged read ------------------------------------------------------------------
//
// A WHERE text of the table classes is " WHERE <condition>", possibly followed by
// " ORDER BY <terms>". Pages are read in the order of those terms, or, without them, of the
// columns the condition compares (the columns of the key the table class reads by, in key
// order); the row id breaks ties, so the order is total and a page can start exactly after
// (or end exactly before) the last row read.

struct TSqlToken {
  enum TeKind : uint8_t { tkWord, tkQuoted, tkString, tkNumber, tkOperator, tkOpen, tkClose,
                          tkComma, tkOther };
  TeKind Kind;
  size_t Pos;
  size_t End;
};

bool IsWordStart(char C) {
  return std::isalpha(static_cast<unsigned char>(C)) || C == '_' ||
         static_cast<unsigned char>(C) >= 0x80;
}
bool IsWordChar(char C) {
  return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '$' ||
         static_cast<unsigned char>(C) >= 0x80;
}

std::vector<TSqlToken> Tokenize(const std::string& S) {
  std::vector<TSqlToken> Tokens;
  size_t I = 0;
  const size_t N = S.size();
  while (I < N) {
    char C = S[I];
    if (std::isspace(static_cast<unsigned char>(C))) {
      ++I;
      continue;
    }
    if (C == '-' && I + 1 < N && S[I + 1] == '-') {
      while (I < N && S[I] != '\n') ++I;
      continue;
    }
    if (C == '/' && I + 1 < N && S[I + 1] == '*') {
      size_t E = S.find("*/", I + 2);
      I = E == std::string::npos ? N : E + 2;
      continue;
    }
    size_t Start = I;
    TSqlToken::TeKind Kind = TSqlToken::tkOther;
    if (C == '\'' || C == '"' || C == '`' || C == '[') {
      char Close = C == '[' ? ']' : C;
      ++I;
      while (I < N) {
        if (S[I] == Close) {
          if (Close != ']' && I + 1 < N && S[I + 1] == Close) {
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        ++I;
      }
      Kind = C == '\'' ? TSqlToken::tkString : TSqlToken::tkQuoted;
    } else if (std::isdigit(static_cast<unsigned char>(C)) ||
               (C == '.' && I + 1 < N && std::isdigit(static_cast<unsigned char>(S[I + 1])))) {
      while (I < N && (std::isalnum(static_cast<unsigned char>(S[I])) || S[I] == '.' ||
                       ((S[I] == '+' || S[I] == '-') && (S[I - 1] == 'e' || S[I - 1] == 'E'))))
        ++I;
      Kind = TSqlToken::tkNumber;
    } else if (IsWordStart(C)) {
      while (I < N && IsWordChar(S[I])) ++I;
      Kind = TSqlToken::tkWord;
    } else if (C == '(') {
      ++I;
      Kind = TSqlToken::tkOpen;
    } else if (C == ')') {
      ++I;
      Kind = TSqlToken::tkClose;
    } else if (C == ',') {
      ++I;
      Kind = TSqlToken::tkComma;
    } else if (C == '<' || C == '>' || C == '=' || C == '!') {
      ++I;
      if (I < N && (S[I] == '=' || (C == '<' && S[I] == '>'))) ++I;
      Kind = TSqlToken::tkOperator;
    } else {
      ++I;
    }
    Tokens.push_back({Kind, Start, I});
  }
  return Tokens;
}

bool WordIs(const std::string& S, const TSqlToken& T, std::string_view Word) {
  if (T.Kind != TSqlToken::tkWord || T.End - T.Pos != Word.size()) return false;
  for (size_t I = 0; I < Word.size(); ++I)
    if (std::toupper(static_cast<unsigned char>(S[T.Pos + I])) != Word[I]) return false;
  return true;
}

bool IsRowIdName(std::string Name) {
  for (char& C : Name) C = char(std::tolower(static_cast<unsigned char>(C)));
  return Name == "rowid" || Name == "oid" || Name == "_rowid_";
}

std::string Trim(const std::string& S) {
  size_t B = S.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return {};
  size_t E = S.find_last_not_of(" \t\r\n");
  return S.substr(B, E - B + 1);
}

// Where the parts of a WHERE text are: the condition (from CondPos, npos: none), ORDER BY
// (OrderPos: the text's end without one) and the integers written in the text before ORDER BY
// (digits only), which are the places where the texts of one key differ.
struct TrBtrWhereLayout {
  size_t CondPos = std::string::npos;
  size_t OrderPos = 0;
  std::vector<std::pair<size_t, size_t>> Numbers;  // [begin, end)
};

TrBtrPagedQuery ParseWhereText(const std::string& W, TrBtrWhereLayout* Layout = nullptr) {
  TrBtrPagedQuery Q;
  std::vector<TSqlToken> Tokens = Tokenize(W);
  int Depth = 0;
  size_t WhereTok = std::string::npos, OrderTok = std::string::npos;
  for (size_t I = 0; I < Tokens.size(); ++I) {
    const TSqlToken& T = Tokens[I];
    if (T.Kind == TSqlToken::tkOpen) ++Depth;
    if (T.Kind == TSqlToken::tkClose) --Depth;
    if (Depth != 0) continue;
    if (WhereTok == std::string::npos && WordIs(W, T, "WHERE")) WhereTok = I;
    if (WordIs(W, T, "ORDER") && I + 1 < Tokens.size() && WordIs(W, Tokens[I + 1], "BY"))
      OrderTok = I;
  }
  size_t OrderPos = OrderTok == std::string::npos ? W.size() : Tokens[OrderTok].Pos;
  Q.Prefix = W.substr(0, OrderPos);
  size_t CondEndTok = OrderTok == std::string::npos ? Tokens.size() : OrderTok;
  if (WhereTok != std::string::npos && WhereTok < CondEndTok) {
    size_t CondPos = Tokens[WhereTok].End;
    Q.Condition = Trim(W.substr(CondPos, OrderPos - CondPos));
    if (Layout) Layout->CondPos = CondPos;
  }
  if (Layout) {
    Layout->OrderPos = OrderPos;
    for (const TSqlToken& T : Tokens) {
      if (T.Pos >= OrderPos) break;
      if (T.Kind != TSqlToken::tkNumber) continue;
      bool bDigits = true;
      for (size_t I = T.Pos; I < T.End; ++I) bDigits = bDigits && W[I] >= '0' && W[I] <= '9';
      if (bDigits) Layout->Numbers.emplace_back(T.Pos, T.End);
    }
  }

  if (OrderTok != std::string::npos) {
    // The terms as written, each without its ASC / DESC (and NULLS FIRST / LAST).
    size_t First = OrderTok + 2;
    Depth = 0;
    auto AddTerm = [&](size_t From, size_t To) {  // tokens [From, To)
      if (From >= To) return;
      bool bDesc = false;
      if (To - From >= 3 && WordIs(W, Tokens[To - 2], "NULLS")) To -= 2;
      if (WordIs(W, Tokens[To - 1], "DESC")) {
        bDesc = true;
        --To;
      } else if (WordIs(W, Tokens[To - 1], "ASC")) {
        --To;
      }
      if (From >= To) return;
      Q.Terms.push_back({W.substr(Tokens[From].Pos, Tokens[To - 1].End - Tokens[From].Pos), bDesc});
    };
    size_t TermStart = First;
    for (size_t I = First; I < Tokens.size(); ++I) {
      const TSqlToken& T = Tokens[I];
      if (T.Kind == TSqlToken::tkOpen) ++Depth;
      if (T.Kind == TSqlToken::tkClose) --Depth;
      if (Depth == 0 && T.Kind == TSqlToken::tkComma) {
        AddTerm(TermStart, I);
        TermStart = I + 1;
      }
    }
    AddTerm(TermStart, Tokens.size());
    if (!Q.Terms.empty()) Q.bRowIdDesc = Q.Terms.back().bDesc;
    return Q;
  }

  // No ORDER BY: the columns the condition compares, in the order they first appear.
  static constexpr std::string_view Keywords[] = {"AND", "OR",   "NOT",  "NULL", "IS",
                                                  "IN",  "LIKE", "GLOB", "BETWEEN", "WHERE"};
  std::vector<std::string> Seen;
  for (size_t I = 0; I + 1 < Tokens.size(); ++I) {
    const TSqlToken& T = Tokens[I];
    if (T.Kind != TSqlToken::tkWord && T.Kind != TSqlToken::tkQuoted) continue;
    if (Tokens[I + 1].Kind != TSqlToken::tkOperator || I < WhereTok ||
        WhereTok == std::string::npos)
      continue;
    bool bKeyword = false;
    for (std::string_view K : Keywords) bKeyword = bKeyword || WordIs(W, T, K);
    if (bKeyword) continue;
    std::string Name = W.substr(T.Pos, T.End - T.Pos);
    std::string Upper = Name;
    for (char& C : Upper) C = char(std::toupper(static_cast<unsigned char>(C)));
    if (std::find(Seen.begin(), Seen.end(), Upper) != Seen.end()) continue;
    Seen.push_back(Upper);
    Q.Terms.push_back({Name, false});
  }
  return Q;
}

std::string UpperName(std::string Name) {
  if (Name.size() >= 2 && (Name.front() == '"' || Name.front() == '[' || Name.front() == '`'))
    Name = Name.substr(1, Name.size() - 2);
  for (char& C : Name) C = char(std::toupper(static_cast<unsigned char>(C)));
  return Name;
}

// Finds the table column behind each term and ends the order with the row id: a term that is
// the row id (or the column that is the row id) is unique, so nothing after it matters.
void ResolveOrder(TrBtrPagedQuery& Q, const std::vector<std::string>& ColumnNames, int RowIdColumn) {
  bool bHasRowId = false;
  for (size_t I = 0; I < Q.Terms.size(); ++I) {
    TrBtrOrderTerm& T = Q.Terms[I];
    std::string Name = UpperName(T.Expr);
    bool bRowId = IsRowIdName(Name) ||
                  (RowIdColumn >= 0 && size_t(RowIdColumn) < ColumnNames.size() &&
                   Name == ColumnNames[size_t(RowIdColumn)]);
    if (bRowId) {
      T.Column = RowIdColumn;
      Q.Terms.resize(I + 1);
      bHasRowId = true;
      break;
    }
    auto It = std::find(ColumnNames.begin(), ColumnNames.end(), Name);
    if (It != ColumnNames.end()) T.Column = int(It - ColumnNames.begin());
  }
  if (!bHasRowId) Q.Terms.push_back({"rowid", Q.bRowIdDesc, RowIdColumn});
}

size_t ExtraColumns(const TrBtrPagedQuery& Q) {
  size_t N = 0;
  for (const TrBtrOrderTerm& T : Q.Terms) N += T.Column < 0;
  return N;
}

// "SELECT *" followed by the order values that are no column of the table, so that the page
// carries everything the next page is found by.
std::string SelectList(const TrBtrPagedQuery& Q) {
  std::string S = "SELECT *";
  for (const TrBtrOrderTerm& T : Q.Terms)
    if (T.Column < 0) S += ", " + T.Expr;
  return S;
}

std::string OrderByText(const TrBtrPagedQuery& Q, bool bReverse) {
  std::string S = " ORDER BY ";
  for (size_t I = 0; I < Q.Terms.size(); ++I) {
    S += (I ? ", " : "") + Q.Terms[I].Expr;
    if (Q.Terms[I].bDesc != bReverse) S += " DESC";
  }
  return S;
}

// The column of the page that holds term I's value.
std::vector<int> TermColumns(const TrBtrPagedQuery& Q, uint32_t ColCount) {
  std::vector<int> Columns;
  int Extra = int(ColCount) - int(ExtraColumns(Q));
  for (const TrBtrOrderTerm& T : Q.Terms) Columns.push_back(T.Column >= 0 ? T.Column : Extra++);
  return Columns;
}

// Whether W is the memo's WHERE text with (other) integers in its number places; then
// CondPos and OrderPos receive the places of its condition and ORDER BY. The texts are then
// parsed alike: everything between the numbers is the same, and each number is a whole
// number token (digits, followed by nothing a number token goes on with).
bool MatchWhereText(const std::string& Text, const TrBtrWhereLayout& Layout, const std::string& W,
                    size_t& CondPos, size_t& OrderPos) {
  const size_t N = W.size();
  size_t Pos = 0, TextPos = 0;
  ptrdiff_t Shift = 0;  // what W is longer than Text up to here
  bool bCondMapped = Layout.CondPos == std::string::npos;
  CondPos = Layout.CondPos;
  for (const auto& [Begin, End] : Layout.Numbers) {
    if (!bCondMapped && Layout.CondPos <= Begin) {
      CondPos = size_t(ptrdiff_t(Layout.CondPos) + Shift);
      bCondMapped = true;
    }
    const size_t Fixed = Begin - TextPos;
    if (N - Pos < Fixed || W.compare(Pos, Fixed, Text, TextPos, Fixed) != 0) return false;
    Pos += Fixed;
    size_t DigitsEnd = Pos;
    while (DigitsEnd < N && W[DigitsEnd] >= '0' && W[DigitsEnd] <= '9') ++DigitsEnd;
    if (DigitsEnd == Pos) return false;
    if (DigitsEnd < N) {
      const unsigned char C = static_cast<unsigned char>(W[DigitsEnd]);
      if (C >= 0x80 || std::isalnum(C) || C == '.') return false;
    }
    Shift += ptrdiff_t(DigitsEnd - Pos) - ptrdiff_t(End - Begin);
    Pos = DigitsEnd;
    TextPos = End;
  }
  if (N - Pos != Text.size() - TextPos || W.compare(Pos, N - Pos, Text, TextPos) != 0)
    return false;
  if (!bCondMapped) CondPos = size_t(ptrdiff_t(Layout.CondPos) + Shift);
  OrderPos = size_t(ptrdiff_t(Layout.OrderPos) + Shift);  // every number is before it
  return true;
}

}  // namespace

// A WHERE text of the table's paged reads, parsed and resolved, with the texts of its query
// that do not depend on the values in it.
struct TrBtrQueryMemo {
  bool bValid = false;
  uint64_t LastUse = 0;
  std::string Where;  // the text it was parsed from
  TrBtrWhereLayout Layout;
  TrBtrPagedQuery Query;  // its Prefix and Condition are those of Where
  // Where the condition (npos: none) and ORDER BY begin in the latest text matched.
  size_t CondPos = std::string::npos;
  size_t OrderPos = 0;
  std::string Table;      // FTable when it was made
  std::string Head;       // "SELECT ... FROM <table>"
  std::string OrderBy;    // the ORDER BY of the first page
};

// The memos of the last WHERE texts: a scan reads page after page with one text, a read by
// key reads texts that differ only in the key's values.
struct TrBtrQueryMemos {
  TrBtrQueryMemo Entries[2];
  uint64_t Tick = 0;
};

namespace {

// One order value of the cursor row, bound to the next page's query.
struct TSqlKeyValue {
  bool bNull = true;
  TSQLiteArg Arg = nullptr;
  TSQLiteBlob Blob;  // keeps a blob's bytes alive until the query ran
};

std::vector<TSqlKeyValue> CursorValues(const TSQLiteTable& T, const std::vector<int>& Columns) {
  std::vector<TSqlKeyValue> Values(Columns.size());
  for (size_t I = 0; I < Columns.size(); ++I) {
    int Col = Columns[I];
    TSqlKeyValue& V = Values[I];
    if (Col < 0 || uint32_t(Col) >= T.ColCount() || T.FieldIsNull(Col)) continue;
    V.bNull = false;
    switch (T.ColumnType(Col)) {
      case dtInt:
        V.Arg = TSQLiteArg(T.FieldAsIntegerCore(Col));
        break;
      case dtNumeric:
        V.Arg = TSQLiteArg(T.FieldAsDouble(Col));
        break;
      case dtBlob: {
        int32_t Code = 0;
        if (const TSQLiteBlob* B = T.FieldAsBlob(Col, Code)) V.Blob = *B;
        V.Arg = TSQLiteArg(std::span<const uint8_t>(V.Blob));
        break;
      }
      default:
        V.Arg = TSQLiteArg(T.FieldAsString(Col));
        break;
    }
  }
  return Values;
}

// The condition "the row comes after (bAfter) / before the cursor" in the order of Q, with
// the cursor's values bound in Args. NULL sorts first, as in SQLite.
std::string KeysetCondition(const TrBtrPagedQuery& Q, std::vector<TSqlKeyValue>& Values,
                            bool bAfter, TSQLiteArgs& Args) {
  const size_t N = Q.Terms.size();
  bool bUniform = true;
  for (size_t I = 0; I < N; ++I)
    bUniform = bUniform && !Values[I].bNull && Q.Terms[I].bDesc == Q.Terms[0].bDesc;
  if (bUniform) {
    // A (row-value) comparison, which SQLite can serve from the key's index.
    std::string L, R;
    for (size_t I = 0; I < N; ++I) {
      L += (I ? ", " : "") + Q.Terms[I].Expr;
      R += I ? ", ?" : "?";
      Args.push_back(Values[I].Arg);
    }
    bool bGreater = bAfter != Q.Terms[0].bDesc;
    return N == 1 ? "(" + L + (bGreater ? " > " : " < ") + R + ")"
                  : "((" + L + ") " + (bGreater ? ">" : "<") + " (" + R + "))";
  }

  std::string S;
  for (size_t J = 0; J < N; ++J) {
    std::string Part;
    for (size_t I = 0; I < J; ++I) {
      if (Values[I].bNull) {
        Part += Q.Terms[I].Expr + " IS NULL AND ";
      } else {
        Part += Q.Terms[I].Expr + " = ? AND ";
        Args.push_back(Values[I].Arg);
      }
    }
    const std::string& E = Q.Terms[J].Expr;
    bool bGreater = bAfter != Q.Terms[J].bDesc;
    if (Values[J].bNull) {
      Part += bGreater ? E + " IS NOT NULL" : std::string("0");
    } else if (bGreater) {
      Part += E + " > ?";
      Args.push_back(Values[J].Arg);
    } else {
      Part += "(" + E + " < ? OR " + E + " IS NULL)";
      Args.push_back(Values[J].Arg);
    }
    S += (J ? " OR (" : "(") + Part + ")";
  }
  return "(" + S + ")";
}

bool IsWordTable(const std::string& Name) { return Name == "KWA.dat" || Name == "KWB.dat"; }

TSQLiteDatabase& CatalogDb() {
  if (!CatalogSqlDb) throw ESQLiteException("No catalog database is open");
  return *CatalogSqlDb;
}

// Marks in the result set's page offset: the page was found by key, and its first row
// (forward) or its last row (backward) has not been read yet.
constexpr int32_t C_PageRowZeroUnread = -1;
constexpr int32_t C_PageLastRowUnread = -2;

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TBtrTable::TBtrTable()
    : PPositionBlock(std::make_unique<TrBtrPositionBlock>()),
      PKeyBuffer(std::make_unique<TrBtrKeyBuffer>()) {}

TBtrTable::~TBtrTable() = default;

void TBtrTable::SqlTrace(const std::string& Text) const {
  if (FIsSqlLogging) TLumLog::WriteLogFileNoMax(Text);
}

// ---- Opening and closing --------------------------------------------------------------------------

void TBtrTable::Open(TDbSession* DbSession, const std::string& sName, TeDbOpenMode eOpenMode) {
  FName = sName;
  FDbSession = DbSession;
  FOpened = false;
  FOpenMode = eOpenMode;
  if (!dynamic_cast<TBtrSession*>(DbSession)) throw std::bad_cast();
  if (!FIsSqlEnabled) {
    FRawResult = BtrieveNotLoaded();
    CheckResult();
  }
  FReadModeNoKeyChange = {dbReadNext, dbReadPrevious, dbReadBookmark};
  FReadModeRunSqlQuery = {dbReadSqlPK, dbReadSqlFirst, dbReadSqlFirst_VValues, dbReadSqlLast,
                          dbReadSqlCurrent};
  FReadModeNoKeyChangeSql = {dbReadSqlNext, dbReadSqlPrevious};
  FReadModeCurrentSqlRow = FReadModeRunSqlQuery;
  FReadModeNextSqlRow = {dbReadSqlNext, dbReadSqlNext_VValues, dbReadSqlOuterNext};
  FReadModePreviousSqlRow = {dbReadSqlPrevious};
  FReadModeNextRow = {dbReadNext};
  FReadModePreviousRow = {dbReadPrevious, dbReadLess};
  FOpened = true;
}

void TBtrTable::Close() {
  // A table of the SQL form never opened a record file, so there is nothing to close.
  if (ActiveBtrieveDLL && FOpened && !FIsSqlEnabled) FRawResult = BtrieveNotLoaded();
  FOpened = false;
}

void TBtrTable::SetBtrieve(TBtrWrapper* BtrieveWrapper) {
  Btrieve = BtrieveWrapper;
  if (!BtrieveWrapper) FOpened = false;
}

void TBtrTable::SetContext(const std::vector<void*>& aContextPointers) {
  if (aContextPointers.size() > 0 && aContextPointers[0])
    std::memcpy(PPositionBlock->Contents.data(), aContextPointers[0], PPositionBlock->Contents.size());
  if (aContextPointers.size() > 1 && aContextPointers[1])
    std::memcpy(PKeyBuffer->Contents.data(), aContextPointers[1], PKeyBuffer->Contents.size());
}

// ---- Results ------------------------------------------------------------------------------------

void TBtrTable::CheckResult() {
  if (FRawResult == 0 || FRawResult == SQLITE_DONE) return;
  TDbDatabase* Database = FDbSession ? FDbSession->FDatabase : nullptr;
  std::string Owner = FDbSession ? FDbSession->FOwnerId : std::string();
  std::string Text = Database ? Database->ErrorText(FRawResult) : BtrErrorText(FRawResult);
  std::string Message = Format(rsBtrDatabaseError, {FRawResult, FName, Text, Owner});
  if (!Database) throw EDbError(Message, "Database Error", FRawResult, std::string(), std::string());
  Database->RaiseDbError(Message, FRawResult, FName);
}

void TBtrTable::CheckTableCreateResult(TDbSession* DbSession, int32_t iRawResult,
                                       const std::string& sTableName) {
  if (iRawResult == 0 || iRawResult == BTR_ErrFileAlreadyExists || iRawResult == SQLITE_DONE)
    return;
  TDbDatabase* Database = DbSession ? DbSession->FDatabase : nullptr;
  std::string Owner = DbSession ? DbSession->FOwnerId : std::string();
  std::string Text = Database ? Database->ErrorText(iRawResult) : BtrErrorText(iRawResult);
  std::string Message = Format(rsBtrDatabaseCreateError, {iRawResult, sTableName, Text, Owner});
  if (!Database) throw EDbError(Message, "Database Error", iRawResult, std::string(), std::string());
  Database->RaiseDbError(Message, iRawResult, sTableName);
}

void TBtrTable::SetAddResultFlags() {
  if (FRawResult == BTR_ErrDuplicateKeyValue) FAlreadyExists = true;
}

void TBtrTable::SetUpdateResultFlags() {
  if (FRawResult == BTR_ErrDuplicateKeyValue) FAlreadyExists = true;
}

void TBtrTable::SetReadResultFlags(TeDbReadMode eReadMode, bool bSql) {
  if (bSql) {
    switch (FRawResult) {
      case SQLITE_LOCKED:
      case SQLITE_IOERR:
        FLocked = true;
        break;
      case SQLITE_NOTFOUND:
        FNotFound = true;
        break;
      case SQLITE_EOF:
        FEOF = true;
        break;
      default:
        break;
    }
    return;
  }
  switch (FRawResult) {
    case BTR_ErrKeyValueNotFound:
    case BTR_ErrEndOfFile:
      if (eReadMode == dbReadNext || eReadMode == dbReadPrevious)
        FEOF = true;
      else
        FNotFound = true;
      break;
    case BTR_ErrRecordLocked:
    case BTR_ErrFileLocked:
      FLocked = true;
      break;
    default:
      break;
  }
}

void TBtrTable::RaiseExceptionNoVData() {
  std::string Database = FDbSession && FDbSession->FDatabase ? FDbSession->FDatabase->FName : "";
  throw ELumException(Format(rsBtrNoVData, {Database + FName}));
}

void TBtrTable::RaiseExceptionInvalidKeyId(TeDbKeyId eKeyId) {
  std::string Database = FDbSession && FDbSession->FDatabase ? FDbSession->FDatabase->FName : "";
  throw ELumException(Format(rsBtrInvalidKeyId, {int32_t(eKeyId), Database + FName}));
}

// ---- Writes -------------------------------------------------------------------------------------

void TBtrTable::DoAddFixed(uint8_t* /*Record*/) {
  InitializeResultFlags();
  FRawResult = BtrieveNotLoaded();
  SetAddResultFlags();
}

void TBtrTable::DoAddVariable(uint8_t* /*Record*/, int32_t /*iVLength*/,
                              std::unique_ptr<uint8_t[]> /*pBuffer*/) {
  InitializeResultFlags();
  FRawResult = BtrieveNotLoaded();
  SetAddResultFlags();
}

void TBtrTable::DoUpdateFixed(uint8_t* /*Record*/, int32_t /*iFixedLength*/) {
  InitializeResultFlags();
  FRawResult = BtrieveNotLoaded();
  SetUpdateResultFlags();
}

void TBtrTable::DoUpdateVariable(uint8_t* /*Record*/, int32_t /*iVLength*/,
                                 int32_t /*iPrevVLength*/, std::unique_ptr<uint8_t[]> /*pBuffer*/) {
  InitializeResultFlags();
  FRawResult = BtrieveNotLoaded();
  SetUpdateResultFlags();
}

void TBtrTable::RunSqlWrite(const std::string& sQuery, const uint8_t* Record,
                            const uint8_t* pVBuffer, int32_t iVLength, bool bInsert,
                            const char* TraceName) {
  InitializeResultFlags();
  TSQLiteDatabase& Db = CatalogDb();
  std::span<const uint8_t> Fixed(Record, size_t(std::max(FRecFixedLength, 0)));
  {
    // The insert, its change count and its row id belong together: no other thread's
    // statement may come between them.
    TSQLiteLockGuard Lock;
    if (pVBuffer)
      FRawResult = Db.UpdateTwoBlob(
          sQuery, Fixed, std::span<const uint8_t>(pVBuffer, size_t(std::max(iVLength, 0))));
    else
      FRawResult = Db.UpdateBlob(sQuery, Fixed);
    if (bInsert) {
      FLastInsertRowId = 0;
      if (FRawResult == 0) {
        if (Db.GetRowsChanged() == 0) {
          // INSERT OR IGNORE met a duplicate key and added nothing.
          FAlreadyExists = true;
          FRawResult = SQLITE_CONSTRAINT;
        } else {
          FLastInsertRowId = int32_t(Db.GetLastInsertRowID());
        }
      }
    }
  }
  if (FIsSqlLogging)
    TLumLog::WriteLogFileNoMax(std::string("TBtrTable.") + TraceName + "; query: " + sQuery +
                               "; FRawResult: " + std::to_string(FRawResult) +
                               "; FRecFixedLength: " + std::to_string(FRecFixedLength));
}

void TBtrTable::DoAddFixed(const std::string& sInsertQuery, const uint8_t* Record) {
  RunSqlWrite(sInsertQuery, Record, nullptr, 0, true, "DoAddFixed");
}

void TBtrTable::DoAddVariable(const std::string& sInsertQuery, const uint8_t* Record,
                              int32_t iVLength, std::unique_ptr<uint8_t[]> pBuffer) {
  RunSqlWrite(sInsertQuery, Record, pBuffer.get(), iVLength, true, "DoAddVariable");
}

void TBtrTable::DoUpdateFixed(const std::string& sUpdateFixedQuery, const uint8_t* Record,
                              int32_t /*iFixedLength*/) {
  // The whole fixed part always: the blob replaces the stored one.
  RunSqlWrite(sUpdateFixedQuery, Record, nullptr, 0, false, "DoUpdateFixed");
}

void TBtrTable::DoUpdateVariable(const std::string& sUpdateQuery, const uint8_t* Record,
                                 int32_t iVLength, int32_t /*iPrevVLength*/,
                                 std::unique_ptr<uint8_t[]> pBuffer) {
  RunSqlWrite(sUpdateQuery, Record, pBuffer.get(), iVLength, false, "DoUpdateVariable");
}

void TBtrTable::Delete(bool bSql, bool bCorrectOffset) {
  InitializeResultFlags();
  if (!bSql) {
    FRawResult = BtrieveNotLoaded();
    return;
  }
  std::string Query;
  if (FTable.empty() || FSqlDeleteCondition.empty()) {
    // Without a condition there is no row to delete: sending "DELETE FROM" alone would empty
    // the table, and sending nothing must not read as a successful delete.
    FRawResult = SQLITE_MISUSE;
  } else {
    Query = "DELETE FROM " + FTable + FSqlDeleteCondition;
    FRawResult = CatalogDb().ExecSQL(Query);
    if (FRawResult == 0 && FbSubsequentReadPossible && bCorrectOffset) ++FSqlDeletedRows;
  }
  if (FIsSqlLogging)
    TLumLog::WriteLogFileNoMax("SQL File TBtrTable.Delete: " + FTable + "; DeleteQuery: " + Query +
                               "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible) +
                               "; bCorrectOffset: " + BoolText(bCorrectOffset) +
                               "; FRawResult: " + std::to_string(FRawResult) +
                               "; FSqlDeletedRows: " + std::to_string(FSqlDeletedRows));
}

bool TBtrTable::DeleteSqlTable(const std::string& TableName) {
  return CatalogDb().ExecSQL("DROP TABLE IF EXISTS " + TableName) == 0;
}

// ---- Chunks and bookmarks (Btrieve form) --------------------------------------------------------

void TBtrTable::AppendChunk(const void* /*pBuffer*/, int32_t /*iBufferLength*/, TeDbKeyId eKeyId) {
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  FRawResult = BtrieveNotLoaded();
}

void TBtrTable::ReadChunk(void* /*pBuffer*/, int32_t /*iOffset*/, int32_t /*iBufferLength*/,
                          int32_t& iReadLength) {
  InitializeResultFlags();
  iReadLength = 0;
  FRawResult = BtrieveNotLoaded();
}

void TBtrTable::TruncateChunk(int32_t /*iChunkLength*/, TeDbKeyId eKeyId) {
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  FRawResult = BtrieveNotLoaded();
}

void TBtrTable::UpdateChunk(const void* /*pBuffer*/, int32_t /*iOffset*/,
                            int32_t /*iBufferLength*/, TeDbKeyId eKeyId) {
  InitializeResultFlags();
  SetKeyNumber(eKeyId);
  FRawResult = BtrieveNotLoaded();
}

void* TBtrTable::GetBookmark() {
  InitializeResultFlags();
  auto Bookmark = std::make_unique<TrBtrBookmark>();
  Bookmark->KeyNumber = FKeyNumber;
  Bookmark->PositionBlock = *PPositionBlock;
  Bookmark->KeyBuffer = *PKeyBuffer;
  FRawResult = BtrieveNotLoaded();  // the record's address (Get Position)
  if (FRawResult != 0) return nullptr;
  return Bookmark.release();
}

void TBtrTable::GotoBookmark(void* pBookmark) {
  if (!pBookmark) return;
  InitializeResultFlags();
  const TrBtrBookmark& Bookmark = *static_cast<const TrBtrBookmark*>(pBookmark);
  FKeyNumber = Bookmark.KeyNumber;
  FRecAddress = Bookmark.RecAddress;
  *PPositionBlock = Bookmark.PositionBlock;
  *PKeyBuffer = Bookmark.KeyBuffer;
  FRawResult = BtrieveNotLoaded();  // Get Direct at the bookmark's address
  if (FRawResult == BTR_ErrDataBufferLength) FRawResult = 0;
  if (FRawResult != 0) CheckResult();
}

bool TBtrTable::CompareBookmarks(const void* pDbBookmark1, const void* pDbBookmark2) {
  if (pDbBookmark1 == pDbBookmark2) return true;
  if (!pDbBookmark1 || !pDbBookmark2) return false;
  const auto* B1 = static_cast<const TrBtrBookmark*>(pDbBookmark1);
  const auto* B2 = static_cast<const TrBtrBookmark*>(pDbBookmark2);
  return B1->RecAddress == B2->RecAddress && B1->KeyNumber == B2->KeyNumber;
}

void TBtrTable::FreeBookmark(void*& pBookmark) {
  delete static_cast<TrBtrBookmark*>(pBookmark);
  pBookmark = nullptr;
}

// ---- Reads, Btrieve form ------------------------------------------------------------------------

void TBtrTable::DoReadFixed(uint8_t* /*Record*/, TeDbReadMode eReadMode, TeDbLockMode /*eLockMode*/) {
  InitializeResultFlags();
  FRawResult = BtrieveNotLoaded();
  if (FRawResult == BTR_ErrDataBufferLength) FRawResult = 0;
  SetReadResultFlags(eReadMode, false);
}

void TBtrTable::DoReadVariable(uint8_t* /*Record*/, TeDbReadMode eReadMode,
                               TeDbLockMode /*eLockMode*/, std::unique_ptr<uint8_t[]>& OutBuffer,
                               std::span<const uint8_t*> /*aFieldPointers*/,
                               std::span<uint16_t> /*aFieldLengths*/) {
  InitializeResultFlags();
  OutBuffer.reset();
  FRawResult = BtrieveNotLoaded();
  SetReadResultFlags(eReadMode, false);
}

void TBtrTable::DoReadKey(TeDbReadMode eReadMode) {
  InitializeResultFlags();
  FRawResult = BtrieveNotLoaded();
  SetReadResultFlags(eReadMode, false);
}

// ---- Counts and values --------------------------------------------------------------------------

int32_t TBtrTable::GetRecordCount(bool bSql, const std::string& sWhereClause) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TBtrTable.GetRecordCount ENTERED ");
  if (!bSql) {
    FRawResult = BtrieveNotLoaded();
    return 0;
  }
  std::unique_ptr<TSQLiteTable> T = CatalogDb().GetTable("SELECT COUNT(*) FROM " + FTable + sWhereClause);
  return T->Count() > 0 ? int32_t(T->FieldAsIntegerCore(0)) : 0;
}

int32_t TBtrTable::GetPragma(const std::string& sQuery) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax(" TBtrTable.GetPragma ENTERED ");
  std::unique_ptr<TSQLiteTable> T = CatalogDb().GetTable(sQuery);
  return T->Count() > 0 ? int32_t(T->FieldAsIntegerCore(0)) : 0;
}

int32_t TBtrTable::GetLastInsertRowId() {
  if (FIsSqlLogging)
    TLumLog::WriteLogFileNoMax(std::string(" TBtrTable.GetLastInsertRowId; CatalogSqlDb.IsTransactionOpen: ") +
                               BoolText(CatalogSqlDb && CatalogSqlDb->IsTransactionOpen()) +
                               " GetLastInsertRowID Table: " + FTable +
                               "; GetLastInsertRowID: " + std::to_string(FLastInsertRowId));
  return FLastInsertRowId;
}

// ---- Paged SQL reads ----------------------------------------------------------------------------

uint32_t TBtrTable::WindowRows() const { return std::max<uint32_t>(V_ReadRows, 1); }

// Parsing a WHERE text and building its query's texts costs more than reading a row by key,
// so the results for the latest texts are kept: the same text again (the pages of a scan) or
// one that differs only in its integers (reads by key) is taken from them.
const TrBtrQueryMemo& TBtrTable::PagedQuery(const std::string& sWhere) {
  // The table's columns and its row-id column, read once per table object and connection.
  TSQLiteDatabase& Db = CatalogDb();
  if (!FQueryMemos) FQueryMemos = std::make_unique<TrBtrQueryMemos>();
  TrBtrQueryMemos& Memos = *FQueryMemos;
  if (FSqlColumnsOf != &Db || FSqlColumnsFile != Db.FileName()) {
    for (TrBtrQueryMemo& M : Memos.Entries) M.bValid = false;  // resolved against other columns
    FSqlColumnNames.clear();
    FSqlRowIdColumn = -1;
    std::unique_ptr<TSQLiteTable> Info = Db.GetTable("PRAGMA table_info(" + FTable + ")");
    int PrimaryKeys = 0, IntegerKey = -1;
    for (uint32_t R = 0; R < Info->Count(); Info->Next(), ++R) {
      FSqlColumnNames.push_back(UpperName(Utf16ToUtf8(Info->FieldAsString(1))));
      if (Info->FieldAsIntegerCore(5) > 0) {
        ++PrimaryKeys;
        if (UpperName(Utf16ToUtf8(Info->FieldAsString(2))) == "INTEGER") IntegerKey = int(R);
      }
    }
    // A single INTEGER primary key is the row id itself.
    if (PrimaryKeys == 1) FSqlRowIdColumn = IntegerKey;
    FSqlColumnsOf = &Db;
    FSqlColumnsFile = Db.FileName();
  }
  for (TrBtrQueryMemo& M : Memos.Entries) {
    size_t CondPos = 0, OrderPos = 0;
    if (!M.bValid || M.Table != FTable ||
        !MatchWhereText(M.Where, M.Layout, sWhere, CondPos, OrderPos))
      continue;
    M.CondPos = CondPos;
    M.OrderPos = OrderPos;
    M.LastUse = ++Memos.Tick;
    return M;
  }
  TrBtrQueryMemo& M = Memos.Entries[0].LastUse <= Memos.Entries[1].LastUse ? Memos.Entries[0]
                                                                           : Memos.Entries[1];
  M.bValid = false;
  M.Layout = TrBtrWhereLayout();
  M.Query = ParseWhereText(sWhere, &M.Layout);
  ResolveOrder(M.Query, FSqlColumnNames, FSqlRowIdColumn);
  M.CondPos = M.Layout.CondPos;
  M.OrderPos = M.Layout.OrderPos;
  M.Where = sWhere;
  M.Table = FTable;
  M.Head = SelectList(M.Query) + " FROM " + FTable;
  M.OrderBy = OrderByText(M.Query, false);
  M.LastUse = ++Memos.Tick;
  M.bValid = true;
  return M;
}

void TBtrTable::PopulateSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  if (FIsSqlLogging) {
    SqlTrace(std::string("PopulateSqlTable: ") + ReadSqlName(eReadModeSql));
    SqlTrace("PRAGMA synchronous: " + std::to_string(GetPragma("PRAGMA synchronous")));
  }
  if (FReadModeRunSqlQuery.Contains(eReadModeSql)) {
    GetInitialSqlTable(eReadModeSql, SqlTable);
    return;
  }
  switch (eReadModeSql) {
    case dbReadSqlNext:
    case dbReadSqlOuterNext:
      FbSubsequentReadPossible = SqlTable.Count() >= uint32_t(C_ReadRows);
      break;
    case dbReadSqlNext_VValues:
    case dbReadSqlPrevious:
      FbSubsequentReadPossible = SqlTable.Count() >= WindowRows();
      break;
    default:
      break;
  }
  if (FIsSqlLogging)
    SqlTrace(std::string("BEFORE subsequent read of SqlTable; eReadModeSql: ") +
             ReadSqlName(eReadModeSql) + "; SqlTable.EOF: " + BoolText(SqlTable.Eof()) +
             "; SqlTable.BOF: " + BoolText(SqlTable.Bof()) +
             "; SqlTable.Row: " + std::to_string(SqlTable.Row()) +
             "; SqlTable.RowCount: " + std::to_string(SqlTable.RowCount()) +
             "; C_ReadRows/FSqlOffset: " + std::to_string(C_ReadRows) + "/" +
             std::to_string(SqlTable.FSqlOffset) + "; V_ReadRows/V_ReadOffset: " +
             std::to_string(V_ReadRows) + "/" + std::to_string(V_ReadOffset) +
             "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible));
  if (!FbSubsequentReadPossible || SqlTable.Count() == 0) return;
  // A page whose first (last) row is still to be read is not finished.
  if (FReadModeNextSqlRow.Contains(eReadModeSql) && SqlTable.Eof() &&
      !(SqlTable.FSqlOffset == C_PageRowZeroUnread && SqlTable.Row() == 0))
    GetSubsequentSqlTable(eReadModeSql, SqlTable);
  else if (FReadModePreviousSqlRow.Contains(eReadModeSql) && SqlTable.Bof() &&
           !(SqlTable.FSqlOffset == C_PageLastRowUnread && SqlTable.Row() + 1 == SqlTable.Count()))
    GetSubsequentSqlTable(eReadModeSql, SqlTable);
}

void TBtrTable::GetInitialSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  if (SqlTable.Count() > 0) {
    try {
      SqlTable.Empty(false);
    } catch (...) {
      TLumLog::WriteLogFileNoMax("SqlTable.Empty EXCEPT in GetInitialSqlTable in: " + FName);
    }
  }
  // A new query starts a new scan: no page of it has been found by key yet.
  SqlTable.FSqlOffset = 0;
  FSqlDeletedRows = 0;

  const TrBtrQueryMemo& M = PagedQuery(SqlTable.FSqlWhereCondition);
  const bool bLimit = eReadModeSql != dbReadSqlPK && eReadModeSql != dbReadSqlCurrent;
  std::string Query;
  Query.reserve(M.Head.size() + M.OrderPos + M.OrderBy.size() +
                (bLimit ? SqlTable.FSqlLimitOffsetCondition.size() : 0));
  Query += M.Head;
  Query.append(SqlTable.FSqlWhereCondition, 0, M.OrderPos);  // the text without its ORDER BY
  Query += M.OrderBy;
  if (bLimit) Query += SqlTable.FSqlLimitOffsetCondition;
  if (FIsSqlLogging) SqlTrace("GetInitialSqlTable Query to be executed: " + Query);
  SqlTable.GetTable(CatalogDb(), Query);

  if (eReadModeSql == dbReadSqlLast || eReadModeSql == dbReadSqlFirst_VValues)
    FbSubsequentReadPossible = SqlTable.Count() >= WindowRows();
  else
    FbSubsequentReadPossible = SqlTable.Count() >= uint32_t(C_ReadRows);
  if (eReadModeSql == dbReadSqlLast) SqlTable.MoveLast();
  if (FIsSqlLogging)
    SqlTrace("AFTER GetInitialSqlTable Query: " + Query + "; InitialTotalTableCount: " +
             std::to_string(SqlTable.FInitialTotalTableCount) +
             "; SqlTable.Row: " + std::to_string(SqlTable.Row()) +
             "; SqlTable.RowCount: " + std::to_string(SqlTable.RowCount()) +
             "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible));
}

void TBtrTable::GetSubsequentSqlTable(TeDbReadSql eReadModeSql, TSQLiteTable& SqlTable) {
  const bool bForward = FReadModeNextSqlRow.Contains(eReadModeSql);
  const uint32_t Rows = eReadModeSql == dbReadSqlNext || eReadModeSql == dbReadSqlOuterNext
                            ? uint32_t(C_ReadRows)
                            : WindowRows();

  // The page goes on from the row the walk stands on (the last row going forward, the first
  // going back), by that row's order values, which the page carries in its last columns.
  const TrBtrQueryMemo& M = PagedQuery(SqlTable.FSqlWhereCondition);
  const TrBtrPagedQuery& Q = M.Query;
  const std::vector<int> Columns = TermColumns(Q, SqlTable.ColCount());
  std::vector<TSqlKeyValue> Values = CursorValues(SqlTable, Columns);

  // The position comes first: of two ranges on the same column (the key's own condition and
  // the position), SQLite seeks by the first, and the position is the narrower one.
  TSQLiteArgs Args;
  std::string Where = " WHERE " + KeysetCondition(Q, Values, bForward, Args);
  // What follows WHERE, without ORDER BY.
  const std::string& W = SqlTable.FSqlWhereCondition;
  const std::string Condition = M.CondPos == std::string::npos
                                    ? std::string()
                                    : Trim(W.substr(M.CondPos, M.OrderPos - M.CondPos));
  if (!Condition.empty()) Where += " AND (" + Condition + ")";
  std::string Limit = " LIMIT " + std::to_string(Rows);
  std::string Query;
  if (bForward) {
    Query = M.Head + Where + M.OrderBy + Limit;
  } else {
    // The rows just before the cursor, nearest first, then put back in order.
    Query = "SELECT * FROM (" + M.Head + Where + OrderByText(Q, true) + Limit + ") ORDER BY ";
    for (size_t I = 0; I < Q.Terms.size(); ++I)
      Query += (I ? ", " : "") + std::to_string(Columns[I] + 1) + (Q.Terms[I].bDesc ? " DESC" : "");
  }

  if (SqlTable.Count() > 0) {
    try {
      SqlTable.Empty(false);
    } catch (...) {
      TLumLog::WriteLogFileNoMax("SqlTable.Empty EXCEPT in GetSubsequentSqlTable in: " + FName);
    }
  }
  if (FIsSqlLogging) SqlTrace("GetSubsequentSqlTable Query to be executed: " + Query);
  SqlTable.GetTable(CatalogDb(), Query, Args);
  SqlTable.FSqlOffset = bForward ? C_PageRowZeroUnread : C_PageLastRowUnread;
  FbSubsequentReadPossible = SqlTable.Count() >= Rows;
  if (!bForward) SqlTable.MoveLast();
  FSqlDeletedRows = 0;
  if (FIsSqlLogging)
    SqlTrace("AFTER GetSubsequentSqlTable; SqlTable.RowCount: " +
             std::to_string(SqlTable.RowCount()) +
             "; FbSubsequentReadPossible: " + BoolText(FbSubsequentReadPossible));
}

bool TBtrTable::PositionSqlRow(TeDbReadSql eReadModeSql, TeDbReadMode eReadMode,
                               TSQLiteTable& SqlTable) {
  // The usual step of a scan, to the next row of the page held, taken directly: the general
  // path below does the same for it (the page stays, and only the flag of a further page is
  // set again).
  if (eReadModeSql == dbReadSqlNext && !FIsSqlLogging) {
    const uint32_t Count = SqlTable.Count();
    const uint32_t Row = SqlTable.Row();
    if (Row + 1 < Count && !(SqlTable.FSqlOffset == C_PageRowZeroUnread && Row == 0) &&
        FReadModeNextSqlRow.Contains(dbReadSqlNext) &&
        !FReadModeRunSqlQuery.Contains(dbReadSqlNext) &&
        !FReadModeCurrentSqlRow.Contains(dbReadSqlNext) &&
        !FReadModePreviousSqlRow.Contains(dbReadSqlNext)) {
      FbSubsequentReadPossible = Count >= uint32_t(C_ReadRows);
      SqlTable.Next();
      return true;
    }
  }
  PopulateSqlTable(eReadModeSql, SqlTable);
  const uint32_t Count = SqlTable.Count();
  const uint32_t Row = SqlTable.Row();
  const bool bCurrent = FReadModeCurrentSqlRow.Contains(eReadModeSql);
  const bool bForward = FReadModeNextSqlRow.Contains(eReadModeSql);
  const bool bBackward = FReadModePreviousSqlRow.Contains(eReadModeSql);
  const bool bRowZeroUnread = SqlTable.FSqlOffset == C_PageRowZeroUnread && Row == 0 && Count > 0;
  const bool bLastRowUnread =
      SqlTable.FSqlOffset == C_PageLastRowUnread && Count > 0 && Row + 1 == Count;

  bool bAvailable = false;
  if (bCurrent) bAvailable = Row < Count;
  if (bForward) bAvailable = bRowZeroUnread || Row + 1 < Count;
  if (bBackward) bAvailable = bLastRowUnread || Row >= 1;
  if (!bAvailable) {
    // An empty page found by key is the end of the data, not a key that matched nothing.
    bool bEndOfData = Count > 0 || SqlTable.FSqlOffset < 0;
    FRawResult = bEndOfData ? SQLITE_EOF : SQLITE_NOTFOUND;
    SetReadResultFlags(eReadMode, true);
    if (FIsSqlLogging)
      SqlTrace(std::string("Read ") + ReadSqlName(eReadModeSql) + " in " + FName +
               "; FRawResult: " + std::to_string(FRawResult));
    return false;
  }

  int32_t Move = 0;
  if (bForward) {
    if (bRowZeroUnread)
      SqlTable.FSqlOffset = 0;
    else
      Move = SqlTable.Next();
  } else if (bBackward) {
    if (bLastRowUnread)
      SqlTable.FSqlOffset = 0;
    else
      Move = SqlTable.Previous();
  }
  if (Move != 0) {
    FRawResult = Move;
    SetReadResultFlags(eReadMode, true);
    return false;
  }
  return true;
}

bool TBtrTable::CopySqlFixedPart(uint8_t* Record, TSQLiteTable& SqlTable) {
  int32_t Code = 0;
  const TSQLiteBlob* Fixed = SqlTable.FieldAsBlob(FFixedBlobIndex, Code);
  if (!Fixed) return false;
  // Never more than the fixed part: the writers store exactly that, and the caller's buffer
  // may hold no more. A shorter blob leaves the rest of the fixed part zero.
  size_t Length = size_t(std::max(FRecFixedLength, 0));
  size_t Copied = std::min(Fixed->size(), Length);
  std::memcpy(Record, Fixed->data(), Copied);
  if (Copied < Length) std::memset(Record + Copied, 0, Length - Copied);
  return true;
}

void TBtrTable::DoReadFixed2(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey, uint8_t* Record,
                             TeDbReadMode eReadMode, TeDbLockMode /*eLockMode*/,
                             TSQLiteTable& SqlTable) {
  InitializeResultFlags();
  if (!PositionSqlRow(eReadModeSql, eReadMode, SqlTable)) return;
  if (IsWordTable(FName))
    FPrimaryKeyString = SqlTable.FieldAsString(0);
  else
    SqlPrimaryKey = int32_t(SqlTable.FieldAsIntegerCore(0));
  if (!CopySqlFixedPart(Record, SqlTable)) {
    FRawResult = SQLITE_NOTFOUND;
    SetReadResultFlags(eReadMode, true);
  }
}

void TBtrTable::DoReadVariable2(TeDbReadSql eReadModeSql, int32_t& SqlPrimaryKey, uint8_t* Record,
                                TeDbReadMode eReadMode, TeDbLockMode /*eLockMode*/,
                                std::unique_ptr<uint8_t[]>& OutBuffer,
                                std::span<const uint8_t*> aFieldPointers,
                                std::span<uint16_t> aFieldLengths, TSQLiteTable& SqlTable) {
  InitializeResultFlags();
  OutBuffer.reset();
  if (!PositionSqlRow(eReadModeSql, eReadMode, SqlTable)) return;
  SqlPrimaryKey = int32_t(SqlTable.FieldAsIntegerCore(0));
  if (!CopySqlFixedPart(Record, SqlTable)) {
    FRawResult = SQLITE_NOTFOUND;
    SetReadResultFlags(eReadMode, true);
    return;
  }
  int32_t Code = 0;
  const TSQLiteBlob* Variable = SqlTable.FieldAsBlob(FVariableBlobIndex, Code);
  if (!Variable) {
    FRawResult = SQLITE_NOTFOUND;
    SetReadResultFlags(eReadMode, true);
    return;
  }
  const size_t V = Variable->size();
  OutBuffer = std::make_unique_for_overwrite<uint8_t[]>((V + 2) * 2);
  std::memcpy(OutBuffer.get(), Variable->data(), V);
  try {
    TDbVRec VRec(aFieldPointers.size());
    VRec.SeparateFields(FName, OutBuffer.get(), int32_t(V), aFieldPointers, aFieldLengths);
  } catch (const std::exception& E) {
    // A variable part that cannot be decoded is an error of the read. Handing out the row
    // with empty texts would let the next update write them back over the stored ones.
    TLumLog::WriteLogFileNoMax("TBtrTable.DoReadVariable2.SeparateFields - EXCEPT ERROR from: " +
                               FName);
    TLumExceptionHandler::Instance().LogText("Exception sql while decoding " + FName + ": " +
                                             E.what());
    OutBuffer.reset();
    std::fill(aFieldPointers.begin(), aFieldPointers.end(), nullptr);
    std::fill(aFieldLengths.begin(), aFieldLengths.end(), uint16_t(0));
    FRawResult = BTR_ErrInconsistentVLength;
  }
}

void TBtrTable::DoReadKey2(TeDbReadSql eReadModeSql, TeDbReadMode eReadMode,
                           TSQLiteTable& SqlTable) {
  InitializeResultFlags();
  PopulateSqlTable(eReadModeSql, SqlTable);
  FRawResult = SqlTable.Count() > 0 ? 0 : SQLITE_NOTFOUND;
  SetReadResultFlags(eReadMode, true);
}
