/*
 * Carries out record requests on SQLite files, one request block at a time. Execute points the
 * request fields at the block and calls Dispatch, which takes the lock bias off the operation code
 * and runs the operation; data, length and status go back into the same block. The caller's
 * position block holds just a handle number and a mark, while the current record and key live in
 * Handles, so a read or an insert has to set the position before next, update or delete can work.
 * Handles on one path share a file and its connection; locks and transactions belong to clients.
 * No mutex is taken here, so requests must come one after the other.
 */
#include "Prj/RORarido/RorEngine.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "ZuS/Db/BtrBridgeBlock.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Statuses this engine answers.
enum : int32_t {
  stOk = 0,
  stInvalidOperation = 1,
  stIOError = 2,
  stFileNotOpen = 3,
  stKeyNotFound = 4,
  stDuplicateKey = 5,
  stInvalidKeyNumber = 6,
  stInvalidPositioning = 8,
  stEndOfFile = 9,
  stInvalidFilename = 11,
  stFileNotFound = 12,
  stDataBufferLength = 22,
  stCreateIOError = 25,
  stInvalidKeyLength = 29,
  stNotARecordFile = 30,
  stTransactionActive = 37,
  stEndAbortError = 39,
  stInvalidRecordAddress = 43,
  stAccessDenied = 46,
  stFileExists = 59,
  stRejectCountReached = 60,
  stInvalidDescriptor = 62,
  stFilterLimitReached = 64,
  stRecordLocked = 84,
  stFileLocked = 85,
  stOffsetTooBig = 103,
};

constexpr uint16_t C_FlagDuplicates = 0x01;
constexpr uint16_t C_FlagSegmented = 0x10;
constexpr uint16_t C_FlagDescending = 0x40;
// Next-in-record and append are tested as single bits of the sub-function word, while truncate is
// compared as the whole word.
constexpr uint32_t C_SubNextInRecord = 0x40000000u;
constexpr uint32_t C_SubAppend = 0x20000000u;
constexpr uint32_t C_SubTruncate = 0x80000004u;
// As a signed byte this is -2, which no key has, so GetDirect must look for it before it checks
// the key number.
constexpr uint8_t C_ChunkKeyNumber = 254;
// An insert with this key number stores the record and leaves the handle's position where it was.
constexpr uint8_t C_NoCurrencyChange = 255;
constexpr char C_Magic[4] = {'R', 'O', 'R', '1'};

struct TSegment {
  uint16_t Position = 0;  // 0-based
  uint16_t Length = 0;
  uint8_t Type = 0;
  bool bDescending = false;
};

struct TKey {
  std::vector<TSegment> Segments;
  bool bDuplicates = false;
  size_t Length() const {
    size_t L = 0;
    for (const TSegment& S : Segments) L += S.Length;
    return L;
  }
};

// One field's bytes in an order that sorts like the values: integers big-endian with the sign
// flipped, unsigned binaries big-endian, texts as they are; descending segments inverted.
void AppendSortable(TBytes& Out, const uint8_t* P, uint16_t Length, uint8_t Type, bool bDesc) {
  TBytes V(P, P + Length);
  // Stored numbers have their low byte first, which does not sort bytewise. A two-byte -1 of type
  // 1 (FF FF) becomes 7F FF and a 1 (01 00) becomes 80 01, so memcmp and SQLite's blob order put
  // -1 first.
  if (Type == 1 || Type == 15 || Type == 14) {
    std::reverse(V.begin(), V.end());
    if (Type != 14 && !V.empty()) V[0] ^= 0x80;
  }
  // Inverting the bytes turns their order round, so one ascending index serves keys that mix
  // ascending and descending segments.
  if (bDesc)
    for (uint8_t& B : V) B = uint8_t(~B);
  Out.insert(Out.end(), V.begin(), V.end());
}

// The record bytes of a key (its segments one after the other), as a key buffer holds them.
TBytes KeyValueOf(const TKey& K, const TBytes& Record) {
  TBytes V;
  for (const TSegment& S : K.Segments)
    for (uint16_t I = 0; I < S.Length; ++I) {
      // Bytes past the record's end count as zero, so a short record still gives a key of full
      // length.
      const size_t At = size_t(S.Position) + I;
      V.push_back(At < Record.size() ? Record[At] : 0);
    }
  return V;
}

// Value must hold K.Length() bytes. Record keys and keys from a request both pass through here,
// which is what makes them comparable with the stored k columns.
TBytes SortableOfValue(const TKey& K, const uint8_t* Value) {
  TBytes Out;
  size_t At = 0;
  for (const TSegment& S : K.Segments) {
    AppendSortable(Out, Value + At, S.Length, S.Type, S.bDescending);
    At += S.Length;
  }
  return Out;
}

struct TFile;

struct THandle {
  uint32_t Id = 0;
  // Not owned: the file stays in Files as long as its Opens count is above zero, and this handle
  // is part of that count.
  TFile* File = nullptr;
  std::string Client;
  bool bReadOnly = false;
  // Stays -1 until a read or insert sets a position on a key; a chunk read can set Address without
  // it.
  int KeyNumber = -1;
  int64_t Address = 0;  // the current record; 0 none
  bool bDeleted = false;  // the current record was deleted: next and previous go from its key
  TBytes Sortable;        // the current record's sortable key
  // The offset behind the last chunk read or written, where a next-in-record request goes on.
  // Moving to another record does not reset it.
  int64_t ChunkNext = 0;
};

struct TFile {
  std::string Path;
  sqlite3* Db = nullptr;
  // The specifications are kept as the raw bytes given at creation, so that Stat can hand them
  // back; Keys is the parsed form of KeySpecs.
  TBytes FileSpec;
  TBytes KeySpecs;
  std::vector<TKey> Keys;
  uint16_t RecordLength = 0;
  int Opens = 0;
  bool bExclusive = false;
  std::string TxnClient;  // the client whose transaction is open on the file
  ~TFile() {
    // sqlite3_close refuses while a statement is still open on the connection, so a TStmt must not
    // outlive its file.
    if (Db) sqlite3_close(Db);
  }
};

struct TClient {
  bool bInTxn = false;
};

// The directory belongs to the program's process (the client identity's process id), so that
// every session of the program finds the files by the name the database set.
std::string ProcessOf(const std::string& Client) { return Client.substr(12, 2); }

// A prepared statement, finalized on every path.
class TStmt {
 public:
  TStmt(sqlite3* Db, const std::string& Sql) {
    // A failed prepare leaves the statement null and Step then answers SQLITE_ERROR, so callers
    // that test for a row or for SQLITE_DONE need no separate check.
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK) FStmt = nullptr;
  }
  ~TStmt() {
    if (FStmt) sqlite3_finalize(FStmt);
  }
  bool Ok() const { return FStmt != nullptr; }
  void Bind(int I, const TBytes& B) {
    // SQLite stores a null pointer as NULL, which the NOT NULL columns would refuse; the address
    // of "" makes an empty list a blob of no bytes. SQLITE_TRANSIENT has SQLite copy the bytes, so
    // B may go away before the step.
    sqlite3_bind_blob(FStmt, I, B.empty() ? "" : static_cast<const void*>(B.data()),
                      int(B.size()), SQLITE_TRANSIENT);
  }
  void Bind(int I, int64_t V) { sqlite3_bind_int64(FStmt, I, V); }
  int Step() { return FStmt ? sqlite3_step(FStmt) : SQLITE_ERROR; }
  int64_t Int(int I) { return sqlite3_column_int64(FStmt, I); }
  TBytes Blob(int I) {
    // The pointer lasts no longer than the next step, hence the copy. A blob of no bytes comes
    // back as null and gives an empty list. Columns count from 0, bound parameters from 1.
    const auto* P = static_cast<const uint8_t*>(sqlite3_column_blob(FStmt, I));
    return P ? TBytes(P, P + sqlite3_column_bytes(FStmt, I)) : TBytes();
  }

 private:
  sqlite3_stmt* FStmt = nullptr;
};

bool Exec(sqlite3* Db, const std::string& Sql) {
  return sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// memcpy of N bytes that may be none: an empty record's or list's data() may be null, which
// memcpy may not be given even for no bytes.
void CopyBytes(void* To, const void* From, size_t N) {
  if (N) std::memcpy(To, From, N);
}

std::string Col(int K) { return "k" + std::to_string(K); }

// A key longer than the key buffer's 255 bytes could never be given in a request: a read by
// key takes the key's whole length from the buffer, past its end.
constexpr size_t C_MaxKeyLength = C_BtrKeyBufferReturned;

// The file's keys from their specifications: stOk, stInvalidDescriptor for a short or empty
// one, stInvalidKeyLength for a key whose segments together pass the key buffer.
int32_t ParseKeys(const TBytes& Specs, size_t KeyCount, std::vector<TKey>& Keys) {
  Keys.clear();
  size_t At = 0;
  while (Keys.size() < KeyCount) {
    TKey K;
    // One turn reads one 16-byte segment, and the segmented flag says that the next one belongs to
    // the same key. KeyCount counts keys, not segments: two keys of which the first has two
    // segments take 48 bytes.
    for (;;) {
      if (At + 16 > Specs.size()) return stInvalidDescriptor;
      const uint8_t* S = Specs.data() + At;
      At += 16;
      TSegment Seg;
      const uint16_t Position = BtrGetU16(S);
      Seg.Length = BtrGetU16(S + 2);
      const uint16_t Flags = BtrGetU16(S + 4);
      // Positions count from 1 in the specification; a 0 would wrap to 65535 in the subtraction
      // below.
      if (Position == 0 || Seg.Length == 0) return stInvalidDescriptor;
      Seg.Position = uint16_t(Position - 1);
      Seg.Type = S[10];
      Seg.bDescending = (Flags & C_FlagDescending) != 0;
      // The flag on any one segment allows duplicates for the whole key.
      K.bDuplicates = K.bDuplicates || (Flags & C_FlagDuplicates) != 0;
      K.Segments.push_back(Seg);
      if (!(Flags & C_FlagSegmented)) break;
    }
    if (K.Length() > C_MaxKeyLength) return stInvalidKeyLength;
    Keys.push_back(K);
  }
  return stOk;
}

}  // namespace

struct TRorEngine::TImpl {
  // Handles and Locks hold plain pointers to these files, so an entry may go only when no handle
  // is left and its locks have been removed.
  std::map<std::string, std::unique_ptr<TFile>> Files;  // by path
  std::map<uint32_t, THandle> Handles;
  std::map<std::string, TClient> Clients;
  std::map<std::string, std::string> Directories;  // by process
  // One client holds a record at a time. A lock lasts until the record is deleted, the client's
  // transaction ends, the client is reset or the file's last handle closes.
  std::map<std::pair<TFile*, int64_t>, std::string> Locks;  // record -> client
  uint32_t NextHandle = 1;

  // The request.
  uint8_t* B = nullptr;
  uint16_t Op = 0;
  // The hundreds of the operation code; 0 asks for no lock, and the values 1 to 4 are treated
  // alike.
  int Bias = 0;
  uint8_t* Pos = nullptr;
  uint8_t* Data = nullptr;
  int32_t DataLength = 0;
  uint8_t* Key = nullptr;
  uint8_t KeyNumber = 0;
  std::string Client;

  // ---- Files -----------------------------------------------------------------------------

  std::string KeyText() const {
    // The name ends at the first zero byte or after 255 bytes, so a buffer without a terminator is
    // not read further.
    size_t N = 0;
    while (N < 255 && Key[N]) ++N;
    std::string S(reinterpret_cast<const char*>(Key), N);
    std::replace(S.begin(), S.end(), '\\', '/');
    return S;
  }

  std::string PathOf(const std::string& Name) {
    // A name that starts with "/" is taken as it is. Others go below the directory that operation
    // 17 set for the client's process: with "/data", "a.dat" gives "/data/a.dat". Without such a
    // directory the bridge's own working directory counts.
    if (Name.empty() || Name[0] == '/') return Name;
    const std::string& Dir = Directories[ProcessOf(Client)];
    if (Dir.empty()) return std::filesystem::absolute(Name).string();
    return Dir + (Dir.back() == '/' ? "" : "/") + Name;
  }

  THandle* HandleOf() {
    // Open writes the mark and Close zeroes it, which tells a live position block from a blank
    // one. The number is still looked up, because a reset can close a handle while the caller's
    // block keeps its mark.
    if (std::memcmp(Pos + 4, C_Magic, 4) != 0) return nullptr;
    auto It = Handles.find(uint32_t(BtrGetI32(Pos)));
    return It == Handles.end() ? nullptr : &It->second;
  }

  static bool LoadFile(TFile& F) {
    // Row 0 is the file specification and the rows after it are pieces of the key specifications;
    // the order by id joins them as Create cut them.
    TStmt S(F.Db, "SELECT id, bytes FROM filedef ORDER BY id");
    if (!S.Ok()) return false;
    while (S.Step() == SQLITE_ROW) {
      if (S.Int(0) == 0)
        F.FileSpec = S.Blob(1);
      else {
        TBytes K = S.Blob(1);
        F.KeySpecs.insert(F.KeySpecs.end(), K.begin(), K.end());
      }
    }
    // Later reads at fixed offsets in the specification rely on all 16 bytes being there.
    if (F.FileSpec.size() != 16) return false;
    F.RecordLength = BtrGetU16(F.FileSpec.data());
    return ParseKeys(F.KeySpecs, BtrGetU16(F.FileSpec.data() + 4), F.Keys) == stOk;
  }

  int32_t OpenFile(const std::string& Path, TFile*& Out) {
    auto It = Files.find(Path);
    // A second open of a path shares the first one's connection, which is how handles of different
    // clients meet the same locks and the same open transaction.
    if (It != Files.end()) {
      Out = It->second.get();
      return stOk;
    }
    struct stat St {};
    if (stat(Path.c_str(), &St) != 0) return stFileNotFound;
    auto F = std::make_unique<TFile>();
    F->Path = Path;
    if (sqlite3_open_v2(Path.c_str(), &F->Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      return stNotARecordFile;
    sqlite3_busy_timeout(F->Db, 5000);
    // SQLite looks at a file's content at the first query rather than at opening, so a file of
    // another kind is found out here. On either failure F's destructor closes the connection.
    if (!LoadFile(*F)) return stNotARecordFile;
    Out = F.get();
    Files[Path] = std::move(F);
    return stOk;
  }

  void CloseFileIfUnused(TFile* F) {
    if (F->Opens > 0) return;
    // A transaction does not outlive the file's last handle: changes not yet committed are rolled
    // back.
    if (!F->TxnClient.empty()) Exec(F->Db, "ROLLBACK");
    // Locks are keyed by the file's address. They go before the file does, because a file opened
    // later could get the same address and would inherit them.
    for (auto It = Locks.begin(); It != Locks.end();)
      It = It->first.first == F ? Locks.erase(It) : std::next(It);
    Files.erase(F->Path);
  }

  // Opens a write of this client on the file: inside its transaction the file joins it.
  int32_t BeginWrite(THandle& H) {
    if (H.bReadOnly) return stAccessDenied;
    TFile& F = *H.File;
    // Clients share one connection per file, so another client's write would become part of the
    // open transaction and be committed or rolled back with it.
    if (!F.TxnClient.empty() && F.TxnClient != Client) return stFileLocked;
    // Operation 19 merely marks the client; SQLite's transaction starts at the client's first
    // write to each file, so files that are just read do not join. IMMEDIATE takes the write lock
    // at once, and a conflict shows before anything is changed.
    if (Clients[Client].bInTxn && F.TxnClient.empty()) {
      if (!Exec(F.Db, "BEGIN IMMEDIATE")) return stIOError;
      F.TxnClient = Client;
    }
    return stOk;
  }

  bool LockedByOther(TFile* F, int64_t Address) {
    auto It = Locks.find({F, Address});
    return It != Locks.end() && It->second != Client;
  }

  // ---- Records ------------------------------------------------------------------------------

  struct TRow {
    int64_t Address = 0;
    TBytes Record;
    TBytes Sortable;
  };

  // One row of "SELECT addr, data, k<n> FROM rec <Where> <Order> LIMIT 1".
  bool FindRow(TFile& F, int K, const std::string& Where, const std::string& Order,
               const TBytes* Value, const int64_t* Address, TRow& Row) {
    // K chooses the column that comes back as Sortable. Placeholders in Where must stand in the
    // order value, then address, because they are bound that way and a missing one is skipped.
    TStmt S(F.Db, "SELECT addr, data, " + Col(K) + " FROM rec " + Where + " " + Order + " LIMIT 1");
    int I = 1;
    if (Value) S.Bind(I++, *Value);
    if (Address) S.Bind(I++, *Address);
    if (S.Step() != SQLITE_ROW) return false;
    Row.Address = S.Int(0);
    Row.Record = S.Blob(1);
    Row.Sortable = S.Blob(2);
    return true;
  }

  bool RowAt(TFile& F, int K, int64_t Address, TRow& Row) {
    return FindRow(F, K, "WHERE addr = ?", "", nullptr, &Address, Row);
  }

  // The read of a read-mode operation (5 to 13) on key K.
  int32_t Navigate(THandle& H, uint16_t Base, int K, TRow& Row) {
    TFile& F = *H.File;
    const std::string C = Col(K);
    // The address breaks ties between equal keys. Duplicates thus have a fixed order, and the two
    // directions are exact mirrors of each other.
    const std::string Up = "ORDER BY " + C + ", addr";
    const std::string Down = "ORDER BY " + C + " DESC, addr DESC";
    TBytes Value;
    // These are the operations that search for a key from the request; the others must not depend
    // on what the key buffer holds.
    if (Base == 5 || (Base >= 8 && Base <= 11))
      Value = SortableOfValue(F.Keys[size_t(K)], Key);
    switch (Base) {
      case 5: return FindRow(F, K, "WHERE " + C + " = ?", "ORDER BY addr", &Value, nullptr, Row) ? stOk : stKeyNotFound;
      case 6:
      case 7: {
        // The remembered sortable key belongs to one key's column, so a walk along another key
        // needs a fresh position on that key first.
        if (H.Address == 0 || H.KeyNumber != K) return stInvalidPositioning;
        const bool bNext = Base == 6;
        // Key and address are compared as a pair: from key 5 at address 7, next finds key 5 at
        // address 9 before key 6 at address 2. It starts from remembered values, not from the row,
        // so it also works after the current record was deleted.
        return FindRow(F, K, "WHERE (" + C + ", addr) " + (bNext ? ">" : "<") + " (?, ?)",
                       bNext ? Up : Down, &H.Sortable, &H.Address, Row)
                   ? stOk
                   : stEndOfFile;
      }
      // Greater and less mean later and earlier in key order, so in a descending segment the
      // greater key holds the smaller value.
      case 8: return FindRow(F, K, "WHERE " + C + " > ?", Up, &Value, nullptr, Row) ? stOk : stEndOfFile;
      case 9: return FindRow(F, K, "WHERE " + C + " >= ?", Up, &Value, nullptr, Row) ? stOk : stEndOfFile;
      // Searches for a lower key run downwards, which puts the nearest one first rather than the
      // lowest of all.
      case 10: return FindRow(F, K, "WHERE " + C + " < ?", Down, &Value, nullptr, Row) ? stOk : stEndOfFile;
      case 11: return FindRow(F, K, "WHERE " + C + " <= ?", Down, &Value, nullptr, Row) ? stOk : stEndOfFile;
      case 12: return FindRow(F, K, "", Up, nullptr, nullptr, Row) ? stOk : stEndOfFile;
      case 13: return FindRow(F, K, "", Down, nullptr, nullptr, Row) ? stOk : stEndOfFile;
      default: return stInvalidOperation;
    }
  }

  void SetPosition(THandle& H, int K, const TRow& Row) {
    H.KeyNumber = K;
    H.Address = Row.Address;
    H.Sortable = Row.Sortable;
    H.bDeleted = false;
  }

  void ReturnKey(const TKey& K, const TBytes& Record) {
    // The key goes back in its raw form, not the sortable one, so the caller can give it again in
    // a later request.
    const TBytes V = KeyValueOf(K, Record);
    std::memcpy(Key, V.data(), std::min<size_t>(V.size(), C_BtrKeyBufferSize));
  }

  // The record into the data buffer: 22 when it does not fit (the buffer's bytes come back).
  int32_t ReturnRecord(const TBytes& Record) {
    // With room for 100 bytes, a record of 120 gives its first 100 and status 22, and a record of
    // 40 gives DataLength 40 and status 0.
    const int32_t Room = std::clamp(DataLength, 0, C_BtrMaxDataLength);
    const int32_t N = std::min<int32_t>(Room, int32_t(Record.size()));
    CopyBytes(Data, Record.data(), size_t(N));
    DataLength = N;
    return int32_t(Record.size()) > Room ? stDataBufferLength : stOk;
  }

  int32_t TakeLock(THandle& H, int64_t Address) {
    if (Bias == 0) return stOk;
    if (LockedByOther(H.File, Address)) return stRecordLocked;
    Locks[{H.File, Address}] = Client;
    return stOk;
  }

  int32_t Read(uint16_t Base, bool bKeyOnly) {
    THandle* H = HandleOf();
    if (!H) return stFileNotOpen;
    // Read as a signed byte, so 254 and 255 become -2 and -1 and are refused along with keys the
    // file does not have.
    const int K = int(int8_t(KeyNumber));
    if (K < 0 || size_t(K) >= H->File->Keys.size()) return stInvalidKeyNumber;
    TRow Row;
    const int32_t Status = Navigate(*H, Base, K, Row);
    // A search that finds nothing leaves the handle's position as it was.
    if (Status != stOk) {
      DataLength = 0;
      return Status;
    }
    // Tested before the position moves, so a refused read leaves the handle in place. A read
    // without a lock bias passes over other clients' locks.
    if (LockedByOther(H->File, Row.Address) && Bias != 0) return stRecordLocked;
    SetPosition(*H, K, Row);
    ReturnKey(H->File->Keys[size_t(K)], Row.Record);
    // Key-only reads set the position but take no lock, even with a bias.
    if (bKeyOnly) {
      DataLength = 0;
      return stOk;
    }
    if (int32_t L = TakeLock(*H, Row.Address)) return L;
    // The position has moved already, so status 22 still leaves the handle on this record.
    return ReturnRecord(Row.Record);
  }

  // Checks the unique keys of a new or changed record and gives its sortable keys.
  int32_t KeysOf(TFile& F, const TBytes& Record, int64_t Self, std::vector<TBytes>& Sortables) {
    Sortables.clear();
    for (size_t K = 0; K < F.Keys.size(); ++K) {
      const TBytes Value = KeyValueOf(F.Keys[K], Record);
      // Entry K belongs to column k<K>, and WriteRow binds by that order. After a duplicate the
      // list is incomplete and callers stop.
      Sortables.push_back(SortableOfValue(F.Keys[K], Value.data()));
      if (F.Keys[K].bDuplicates) continue;
      // Self leaves the record being rewritten out of the search, so that it does not collide with
      // its own old key. Insert passes 0, an address no record gets.
      TStmt S(F.Db, "SELECT 1 FROM rec WHERE " + Col(int(K)) + " = ? AND addr <> ? LIMIT 1");
      S.Bind(1, Sortables.back());
      S.Bind(2, Self);
      if (S.Step() == SQLITE_ROW) return stDuplicateKey;
    }
    return stOk;
  }

  // An autoincrement segment left 0 gets the highest value so far plus one.
  void FillAutoincrement(TFile& F, TBytes& Record) {
    for (size_t K = 0; K < F.Keys.size(); ++K) {
      const TSegment& S = F.Keys[K].Segments.front();
      // Applies to type 15 keys of a single segment; a number already given by the caller is kept,
      // as the test for 0 below shows.
      if (S.Type != 15 || F.Keys[K].Segments.size() != 1) continue;
      if (size_t(S.Position) + S.Length > Record.size() || S.Length > 8) continue;
      uint64_t V = 0;
      for (int I = S.Length - 1; I >= 0; --I) V = (V << 8) | Record[S.Position + size_t(I)];
      if (V != 0) continue;
      // When the row found here holds 41, a two-byte segment gets 42, stored low byte first as 2A
      // 00. In an empty table the number is 1.
      TStmt Q(F.Db, "SELECT data FROM rec ORDER BY " + Col(int(K)) + " DESC LIMIT 1");
      int64_t Max = 0;
      if (Q.Step() == SQLITE_ROW) {
        const TBytes Last = Q.Blob(0);
        uint64_t U = 0;
        for (int I = S.Length - 1; I >= 0; --I)
          U = (U << 8) | (size_t(S.Position) + size_t(I) < Last.size() ? Last[S.Position + size_t(I)] : 0);
        Max = int64_t(U);
      }
      uint64_t Next = uint64_t(Max + 1);
      for (uint16_t I = 0; I < S.Length; ++I) Record[S.Position + I] = uint8_t(Next >> (8 * I));
    }
  }

  int32_t WriteRow(TFile& F, int64_t Address, const TBytes& Record,
                   const std::vector<TBytes>& Sortables, int64_t& NewAddress) {
    // Address 0 asks for an insert. With two keys the text becomes "INSERT INTO rec (data, k0, k1)
    // VALUES (?, ?, ?)", or for an existing record "UPDATE rec SET data = ?, k0 = ?, k1 = ? WHERE
    // addr = ?".
    std::string Sql = Address ? "UPDATE rec SET data = ?" : "INSERT INTO rec (data";
    std::string Values;
    for (size_t K = 0; K < F.Keys.size(); ++K) {
      if (Address)
        Sql += ", " + Col(int(K)) + " = ?";
      else {
        Sql += ", " + Col(int(K));
        Values += ", ?";
      }
    }
    Sql += Address ? " WHERE addr = ?" : ") VALUES (?" + Values + ")";
    TStmt S(F.Db, Sql);
    S.Bind(1, Record);
    // The data is parameter 1, so key K is parameter K + 2 and the address follows the last key:
    // parameter 4 with two keys.
    for (size_t K = 0; K < Sortables.size(); ++K) S.Bind(int(K) + 2, Sortables[K]);
    if (Address) S.Bind(int(Sortables.size()) + 2, Address);
    if (S.Step() != SQLITE_DONE) return stIOError;
    NewAddress = Address ? Address : sqlite3_last_insert_rowid(F.Db);
    return stOk;
  }

  int32_t Insert() {
    THandle* H = HandleOf();
    if (!H) return stFileNotOpen;
    if (int32_t S = BeginWrite(*H)) return S;
    TFile& F = *H->File;
    if (DataLength < 1 || DataLength > C_BtrMaxDataLength) return stDataBufferLength;
    TBytes Record(Data, Data + DataLength);
    // Must come before KeysOf, since the sortable keys and the duplicate check have to see the
    // number filled in.
    FillAutoincrement(F, Record);
    std::vector<TBytes> Sortables;
    if (int32_t S = KeysOf(F, Record, 0, Sortables)) return S;
    int64_t Address = 0;
    if (int32_t S = WriteRow(F, 0, Record, Sortables, Address)) return S;
    // Hands the record back so that the caller learns the number filled in; its length has not
    // changed, so it fits where it came from.
    std::memcpy(Data, Record.data(), Record.size());
    const int K = int(int8_t(KeyNumber));
    if (KeyNumber != C_NoCurrencyChange && K >= 0 && size_t(K) < F.Keys.size()) {
      SetPosition(*H, K, TRow{Address, Record, Sortables[size_t(K)]});
      ReturnKey(F.Keys[size_t(K)], Record);
    }
    return stOk;
  }

  // Replaces the current record (whole, or as a chunk write changed it).
  int32_t Rewrite(THandle& H, const TBytes& Record) {
    TFile& F = *H.File;
    std::vector<TBytes> Sortables;
    if (int32_t S = KeysOf(F, Record, H.Address, Sortables)) return S;
    int64_t Address = 0;
    if (int32_t S = WriteRow(F, H.Address, Record, Sortables, Address)) return S;
    // The address stays the same but the key may have changed; without the new sortable key, next
    // would go on from the record's old place.
    if (H.KeyNumber >= 0) H.Sortable = Sortables[size_t(H.KeyNumber)];
    return stOk;
  }

  int32_t CurrentForWrite(THandle*& H) {
    H = HandleOf();
    if (!H) return stFileNotOpen;
    if (H->Address == 0 || H->bDeleted) return stInvalidPositioning;
    if (LockedByOther(H->File, H->Address)) return stRecordLocked;
    // Comes last, so a request refused for its position or a lock does not draw the file into the
    // client's transaction.
    return BeginWrite(*H);
  }

  int32_t Update() {
    THandle* H = nullptr;
    if (int32_t S = CurrentForWrite(H)) return S;
    if (DataLength < 1 || DataLength > C_BtrMaxDataLength) return stDataBufferLength;
    return Rewrite(*H, TBytes(Data, Data + DataLength));
  }

  int32_t Delete() {
    THandle* H = nullptr;
    if (int32_t S = CurrentForWrite(H)) return S;
    TStmt S(H->File->Db, "DELETE FROM rec WHERE addr = ?");
    S.Bind(1, H->Address);
    if (S.Step() != SQLITE_DONE) return stIOError;
    Locks.erase({H->File, H->Address});
    // Address and Sortable stay, so next and previous can go on from the gap, while update, delete
    // and GetPosition refuse the handle until it is positioned again.
    H->bDeleted = true;
    return stOk;
  }

  int32_t GetPosition() {
    THandle* H = HandleOf();
    if (!H) return stFileNotOpen;
    if (H->Address == 0 || H->bDeleted) return stInvalidPositioning;
    BtrPutI32(Data, int32_t(H->Address));
    DataLength = 4;
    return stOk;
  }

  int32_t GetDirect() {
    THandle* H = HandleOf();
    if (!H) return stFileNotOpen;
    // A chunk read goes by the address in its descriptor and leaves the handle's key number alone.
    if (KeyNumber == C_ChunkKeyNumber) return GetChunk(*H);
    const int K = int(int8_t(KeyNumber));
    if (K < 0 || size_t(K) >= H->File->Keys.size()) return stInvalidKeyNumber;
    TRow Row;
    if (DataLength < 4 || !RowAt(*H->File, K, BtrGetI32(Data), Row)) return stInvalidRecordAddress;
    if (int32_t L = TakeLock(*H, Row.Address)) return L;
    // K need not be the key used before, so this is how a caller stays on a record and goes on
    // along another key.
    SetPosition(*H, K, Row);
    ReturnKey(H->File->Keys[size_t(K)], Row.Record);
    return ReturnRecord(Row.Record);
  }

  int32_t GetChunk(THandle& H) {
    // The descriptor holds the address at 0, the sub-function at 4, the offset at 12 and the
    // length at 16; the chunk's bytes go behind it from 24 on.
    if (DataLength < 24) return stDataBufferLength;
    const int64_t Address = BtrGetI32(Data);
    const uint32_t Sub = uint32_t(BtrGetI32(Data + 4));
    int64_t Offset = BtrGetI32(Data + 12);
    const int32_t Length = std::clamp(BtrGetI32(Data + 16), 0, C_BtrMaxDataLength - 24);
    TRow Row;
    // A handle not yet positioned by a key has key number -1 and uses key 0's column for the
    // sortable key.
    if (!RowAt(*H.File, std::max(H.KeyNumber, 0), Address, Row)) return stInvalidRecordAddress;
    if (Sub & C_SubNextInRecord) Offset = H.ChunkNext;
    if (Offset < 0 || Offset > int64_t(Row.Record.size())) return stOffsetTooBig;
    // A chunk stops at the record's end: offset 90 and length 50 in a record of 100 bytes give 10
    // bytes, DataLength 34 and a next offset of 100. Going on from 100 is allowed and gives no
    // bytes.
    const int32_t N = int32_t(std::min<int64_t>(Length, int64_t(Row.Record.size()) - Offset));
    CopyBytes(Data + 24, Row.Record.data() + Offset, size_t(N));
    H.ChunkNext = Offset + N;
    if (H.Address != Address) {
      H.Address = Address;
      H.Sortable = Row.Sortable;
      H.bDeleted = false;
    }
    DataLength = 24 + N;  // the header travels back with the bytes
    return stOk;
  }

  int32_t UpdateChunk() {
    THandle* H = nullptr;
    if (int32_t S = CurrentForWrite(H)) return S;
    TRow Row;
    if (!RowAt(*H->File, std::max(H->KeyNumber, 0), H->Address, Row)) return stInvalidPositioning;
    TBytes Record = Row.Record;
    const uint32_t Sub = uint32_t(BtrGetI32(Data));
    // Truncation has a short descriptor of 8 bytes with the new length at 4. The other writes have
    // the offset at 8, the length at 12 and the bytes from 20 on.
    if (Sub == C_SubTruncate) {
      if (DataLength < 8) return stInvalidDescriptor;
      const int64_t At = BtrGetI32(Data + 4);
      if (At < 0 || At > int64_t(Record.size())) return stOffsetTooBig;
      Record.resize(size_t(At));
    } else {
      if (DataLength < 20) return stInvalidDescriptor;
      // The chunk's bytes are read from the data buffer, never past it.
      if (DataLength > C_BtrMaxDataLength) return stDataBufferLength;
      int64_t Offset = BtrGetI32(Data + 8);
      const int32_t Length = std::clamp(BtrGetI32(Data + 12), 0, DataLength - 20);
      if (Sub & C_SubAppend)
        Offset = int64_t(Record.size());
      else if (Sub & C_SubNextInRecord)
        Offset = H->ChunkNext;
      // An offset equal to the record's size is accepted and appends; a larger one would leave a
      // gap and is refused.
      if (Offset < 0 || Offset > int64_t(Record.size())) return stOffsetTooBig;
      // Grows the record when the chunk passes its end: 10 bytes at offset 95 of 100 make it 105
      // long. A chunk that ends earlier leaves the tail untouched.
      if (Offset + Length > int64_t(Record.size())) Record.resize(size_t(Offset + Length));
      CopyBytes(Record.data() + Offset, Data + 20, size_t(Length));
      H->ChunkNext = Offset + Length;
    }
    DataLength = 0;
    // The whole record is stored again through Rewrite, so a chunk that touches key bytes also
    // passes the duplicate check and updates the key columns.
    return Rewrite(*H, Record);
  }

  // ---- Files --------------------------------------------------------------------------------

  int32_t Open() {
    const std::string Name = KeyText();
    if (Name.empty()) return stInvalidFilename;
    const std::string Path = PathOf(Name);
    TFile* F = nullptr;
    if (int32_t S = OpenFile(Path, F)) return S;
    const bool bExclusive = KeyNumber == 252;
    // Key number 252 asks for the file alone: it is refused while any handle is open, and while it
    // is held every other open is refused, this client's too.
    if (F->bExclusive || (bExclusive && F->Opens > 0)) {
      CloseFileIfUnused(F);
      return stFileLocked;
    }
    THandle H;
    // Numbers start at 1 and count up, so a closed handle's number in an old position block does
    // not find a newer handle.
    H.Id = NextHandle++;
    H.File = F;
    H.Client = Client;
    H.bReadOnly = KeyNumber == 254;
    F->Opens++;
    F->bExclusive = bExclusive;
    Handles[H.Id] = H;
    std::memset(Pos, 0, C_BtrPositionBlockSize);
    BtrPutI32(Pos, int32_t(H.Id));
    std::memcpy(Pos + 4, C_Magic, 4);
    DataLength = 0;
    return stOk;
  }

  void CloseHandle(uint32_t Id) {
    auto It = Handles.find(Id);
    if (It == Handles.end()) return;
    // Taken out first, because erasing the entry destroys the handle that holds the pointer.
    TFile* F = It->second.File;
    Handles.erase(It);
    F->Opens--;
    if (F->Opens == 0) F->bExclusive = false;
    CloseFileIfUnused(F);
  }

  int32_t Close() {
    THandle* H = HandleOf();
    if (!H) return stFileNotOpen;
    // The handle is gone after this call, so H must not be used below.
    CloseHandle(H->Id);
    std::memset(Pos, 0, C_BtrPositionBlockSize);
    DataLength = 0;
    return stOk;
  }

  int32_t Create() {
    const std::string Name = KeyText();
    if (Name.empty()) return stInvalidFilename;
    if (DataLength < 16) return stInvalidDescriptor;
    // The specifications are read from the data buffer: a length past it would read past the
    // shared block.
    if (DataLength > C_BtrMaxDataLength) return stDataBufferLength;
    const std::string Path = PathOf(Name);
    struct stat St {};
    const bool bExists = stat(Path.c_str(), &St) == 0;
    // Key number 255 means that an existing file is to be kept; any other value replaces it,
    // unless it is open here.
    if (bExists && KeyNumber == 255) return stFileExists;
    if (bExists && Files.count(Path)) return stFileLocked;
    const TBytes FileSpec(Data, Data + 16);
    const TBytes KeySpecs(Data + 16, Data + DataLength);
    std::vector<TKey> Keys;
    // Checked before the old file is removed, so a bad description costs the caller nothing.
    if (const int32_t Status = ParseKeys(KeySpecs, BtrGetU16(FileSpec.data() + 4), Keys)) return Status;
    if (bExists) std::filesystem::remove(Path);
    sqlite3* Db = nullptr;
    if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      if (Db) sqlite3_close(Db);
      return stCreateIOError;
    }
    // AUTOINCREMENT keeps SQLite from giving a deleted record's address to a new one, so an
    // address a caller has stored does not come to mean another record.
    std::string Sql =
        "BEGIN; CREATE TABLE filedef (id INTEGER PRIMARY KEY, bytes BLOB NOT NULL); "
        "CREATE TABLE rec (addr INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL";
    for (size_t K = 0; K < Keys.size(); ++K) Sql += ", " + Col(int(K)) + " BLOB";
    Sql += ");";
    // Each index ends with the address and so has the very order that Navigate and Extended sort
    // by, in both directions.
    for (size_t K = 0; K < Keys.size(); ++K)
      Sql += " CREATE INDEX rec_" + Col(int(K)) + " ON rec (" + Col(int(K)) + ", addr);";
    bool bOk = Exec(Db, Sql);
    {
      // The inner block finalizes the statement before the commit and the close, which would
      // otherwise find it open.
      TStmt S(Db, "INSERT INTO filedef (id, bytes) VALUES (0, ?)");
      S.Bind(1, FileSpec);
      bOk = bOk && S.Step() == SQLITE_DONE;
    }
    // Sixteen bytes a row; bytes after the last whole specification (the caller's, kept as
    // given) make a shorter last row, so that the file's status gives them back unchanged.
    for (size_t At = 0, I = 1; bOk && At < KeySpecs.size(); At += 16, ++I) {
      const size_t End = std::min(At + 16, KeySpecs.size());
      TStmt S(Db, "INSERT INTO filedef (id, bytes) VALUES (?, ?)");
      S.Bind(1, int64_t(I));
      S.Bind(2, TBytes(KeySpecs.begin() + long(At), KeySpecs.begin() + long(End)));
      bOk = S.Step() == SQLITE_DONE;
    }
    // Tables and specifications are written in one transaction; when any step fails the file is
    // removed, so no half-made file stays behind.
    bOk = bOk && Exec(Db, "COMMIT");
    sqlite3_close(Db);
    if (!bOk) {
      std::filesystem::remove(Path);
      return stCreateIOError;
    }
    DataLength = 0;
    return stOk;
  }

  int32_t Stat() {
    THandle* H = HandleOf();
    if (!H) return stFileNotOpen;
    TFile& F = *H->File;
    TStmt S(F.Db, "SELECT COUNT(*) FROM rec");
    const int64_t Count = S.Step() == SQLITE_ROW ? S.Int(0) : 0;
    // The 16-byte head is followed by the key specifications as given: two keys of one segment
    // each need 48 bytes.
    const int32_t Need = 16 + int32_t(F.KeySpecs.size());
    // A file's specifications that pass the data buffer (a file not made here) are refused,
    // not written past it.
    if (DataLength < Need || Need > C_BtrMaxDataLength) return stDataBufferLength;
    std::memset(Data, 0, size_t(Need));
    BtrPutU16(Data, F.RecordLength);
    BtrPutU16(Data + 2, BtrGetU16(F.FileSpec.data() + 2));
    Data[4] = uint8_t(F.Keys.size());
    Data[5] = 0x60;
    BtrPutI32(Data + 6, int32_t(Count));
    BtrPutU16(Data + 10, BtrGetU16(F.FileSpec.data() + 10));
    CopyBytes(Data + 16, F.KeySpecs.data(), F.KeySpecs.size());
    DataLength = Need;
    return stOk;
  }

  // ---- Transactions and the engine ---------------------------------------------------------

  void ReleaseLocks(const std::string& Who) {
    for (auto It = Locks.begin(); It != Locks.end();)
      It = It->second == Who ? Locks.erase(It) : std::next(It);
  }

  int32_t EndTransaction(bool bCommit, const std::string& Who) {
    TClient& C = Clients[Who];
    if (!C.bInTxn) return stEndAbortError;
    C.bInTxn = false;
    int32_t Status = stOk;
    // Files are ended one after the other, not as one unit. A file whose commit fails is rolled
    // back and gives status 2, while files already committed stay so.
    for (auto& [Path, F] : Files)
      if (F->TxnClient == Who) {
        if (!Exec(F->Db, bCommit ? "COMMIT" : "ROLLBACK")) {
          Exec(F->Db, "ROLLBACK");
          Status = stIOError;
        }
        F->TxnClient.clear();
      }
    ReleaseLocks(Who);
    return Status;
  }

  void ResetClient(const std::string& Who) {
    // The rollback comes first, while the client's files are still open and their transactions can
    // be reached.
    if (Clients[Who].bInTxn) EndTransaction(false, Who);
    // The numbers are collected before closing, because CloseHandle erases from the map that the
    // loop walks.
    std::vector<uint32_t> Ids;
    for (auto& [Id, H] : Handles)
      if (H.Client == Who) Ids.push_back(Id);
    for (uint32_t Id : Ids) CloseHandle(Id);
    ReleaseLocks(Who);
  }

  void StopAll() {
    std::vector<std::string> Who;
    for (auto& [Name, C] : Clients) Who.push_back(Name);
    for (const std::string& W : Who) ResetClient(W);
    // Clients has entries for those that wrote, used transactions or were reset; handles of
    // clients that just read are still open here and are closed now.
    std::vector<uint32_t> Ids;
    for (auto& [Id, H] : Handles) Ids.push_back(Id);
    for (uint32_t Id : Ids) CloseHandle(Id);
  }

  // ---- Extended reads ---------------------------------------------------------------------

  struct TTerm {
    uint8_t Type = 0;
    uint16_t Length = 0;
    uint16_t Offset = 0;
    uint8_t Compare = 0;
    uint8_t Connector = 0;
    TBytes Value;
    // From 0 up, the term compares two fields of the same record; -1 means that it compares with
    // the constant in Value.
    int OtherOffset = -1;
  };

  static bool Matches(const TTerm& T, const TBytes& R) {
    // A field that reaches past the record's end does not match, whatever the comparison, "not
    // equal" included.
    if (size_t(T.Offset) + T.Length > R.size()) return false;
    TBytes Other;
    if (T.OtherOffset >= 0) {
      if (size_t(T.OtherOffset) + T.Length > R.size()) return false;
      Other.assign(R.begin() + T.OtherOffset, R.begin() + T.OtherOffset + T.Length);
    } else {
      Other = T.Value;
    }
    TBytes A, B;
    // In sortable form one memcmp orders signed, unsigned and text fields alike. The key's
    // descending order plays no part in a filter, hence false.
    AppendSortable(A, R.data() + T.Offset, T.Length, T.Type, false);
    AppendSortable(B, Other.data(), T.Length, T.Type, false);
    // A term of no bytes compares equal (an empty vector's data may be null).
    int C = T.Length ? std::memcmp(A.data(), B.data(), T.Length) : 0;
    if ((T.Compare & 32) && T.Type == 0) {
      std::string X(A.begin(), A.end()), Y(B.begin(), B.end());
      for (char& Ch : X) Ch = char(std::tolower(uint8_t(Ch)));
      for (char& Ch : Y) Ch = char(std::tolower(uint8_t(Ch)));
      C = X.compare(Y);
    }
    // The low three bits choose the comparison; 32 ignores case for type 0, and 64 was used by
    // Extended to read the operand.
    switch (T.Compare & 7) {
      case 1: return C == 0;
      case 2: return C > 0;
      case 3: return C < 0;
      case 4: return C != 0;
      case 5: return C >= 0;
      case 6: return C <= 0;
      default: return false;
    }
  }

  int32_t Extended(bool bNext) {
    THandle* H = HandleOf();
    if (!H) return stFileNotOpen;
    if (H->Address == 0 || H->KeyNumber < 0) return stInvalidPositioning;
    // A copy cut to the data length, so that the bound checks below can all be made against
    // D.size().
    const TBytes D(Data, Data + std::clamp(DataLength, 0, C_BtrMaxDataLength));
    if (D.size() < 8) return stInvalidDescriptor;
    // With "UC" the current record is examined first; otherwise the walk starts at the record
    // beside it.
    const bool bIncludeCurrent = D[2] == 'U' && D[3] == 'C';
    const uint16_t MaxReject = BtrGetU16(D.data() + 4);
    const uint16_t TermCount = BtrGetU16(D.data() + 6);
    size_t At = 8;
    // A term has 7 bytes of head, then either the other field's 2-byte offset or a constant as
    // long as the field. A 4-byte field takes 11 bytes with a constant and 9 against another
    // field.
    std::vector<TTerm> Terms;
    for (uint16_t I = 0; I < TermCount; ++I) {
      if (At + 7 > D.size()) return stInvalidDescriptor;
      TTerm T;
      T.Type = D[At];
      T.Length = BtrGetU16(D.data() + At + 1);
      T.Offset = BtrGetU16(D.data() + At + 3);
      T.Compare = D[At + 5];
      T.Connector = D[At + 6];
      At += 7;
      if (T.Compare & 64) {
        if (At + 2 > D.size()) return stInvalidDescriptor;
        T.OtherOffset = BtrGetU16(D.data() + At);
        At += 2;
      } else {
        if (At + T.Length > D.size()) return stInvalidDescriptor;
        T.Value.assign(D.begin() + long(At), D.begin() + long(At + T.Length));
        At += T.Length;
      }
      Terms.push_back(T);
    }
    if (At + 4 > D.size()) return stInvalidDescriptor;
    const uint16_t RecordCount = BtrGetU16(D.data() + At);
    const uint16_t FieldCount = BtrGetU16(D.data() + At + 2);
    At += 4;
    std::vector<std::pair<uint16_t, uint16_t>> Fields;
    for (uint16_t I = 0; I < FieldCount; ++I) {
      if (At + 4 > D.size()) return stInvalidDescriptor;
      Fields.push_back({BtrGetU16(D.data() + At), BtrGetU16(D.data() + At + 2)});
      At += 4;
    }
    const size_t Room = size_t(std::clamp(DataLength, 0, C_BtrMaxDataLength));
    // The first two bytes are kept free for the record count, which is known at the end.
    TBytes Out(2, 0);
    uint16_t Found = 0;
    uint32_t Rejected = 0;
    int32_t Status = stOk;
    TFile& F = *H->File;
    const int K = H->KeyNumber;
    const std::string C = Col(K);
    TRow Row;
    bool bHave = false;
    if (bIncludeCurrent && !H->bDeleted) bHave = RowAt(F, K, H->Address, Row);
    for (;;) {
      if (!bHave) {
        if (!FindRow(F, K, "WHERE (" + C + ", addr) " + (bNext ? ">" : "<") + " (?, ?)",
                     bNext ? "ORDER BY " + C + ", addr" : "ORDER BY " + C + " DESC, addr DESC",
                     &H->Sortable, &H->Address, Row)) {
          Status = stEndOfFile;
          break;
        }
      }
      bHave = false;
      // Moves onto rejected records too. The search above starts from this position, so the loop
      // would find the same record again without it, and a later call goes on behind the last
      // record examined.
      SetPosition(*H, K, Row);
      bool bMatch = Terms.empty();
      // Terms are joined from left to right without precedence, by the connector of the term
      // before: 2 is or, anything else is and. "A or B and C" thus means (A or B) and C.
      for (size_t I = 0; I < Terms.size(); ++I) {
        const bool M = Matches(Terms[I], Row.Record);
        if (I == 0)
          bMatch = M;
        else if (Terms[I - 1].Connector == 2)
          bMatch = bMatch || M;
        else
          bMatch = bMatch && M;
      }
      if (!bMatch) {
        // Counts all rejected records of this call, not just those in a row: with a limit of 3,
        // the third one ends the call. 0 sets no limit.
        if (MaxReject != 0 && ++Rejected >= MaxReject) {
          Status = stRejectCountReached;
          break;
        }
        continue;
      }
      TBytes Extract;
      for (auto [Length, Offset] : Fields)
        for (uint16_t I = 0; I < Length; ++I)
          Extract.push_back(size_t(Offset) + I < Row.Record.size() ? Row.Record[Offset + I] : 0);
      // The position is on this record already, so a following call has to ask with "UC" to get
      // it.
      if (Out.size() + 6 + Extract.size() > Room) {
        Status = stFilterLimitReached;
        break;
      }
      // Each record found takes 2 bytes of length, 4 of address and then its fields: fields of 4
      // and 10 bytes make 20 in all.
      uint8_t Head[6];
      BtrPutU16(Head, uint16_t(Extract.size()));
      BtrPutI32(Head + 2, int32_t(Row.Address));
      Out.insert(Out.end(), Head, Head + 6);
      Out.insert(Out.end(), Extract.begin(), Extract.end());
      if (++Found >= RecordCount) break;
    }
    // Records found before the end or a limit was met go back along with that status, so a caller
    // must look at the count even when the status is not 0.
    BtrPutU16(Out.data(), Found);
    std::memcpy(Data, Out.data(), Out.size());
    DataLength = int32_t(Out.size());
    return Status;
  }

  // ---- Dispatch -----------------------------------------------------------------------------

  int32_t Dispatch() {
    uint16_t Code = Op;
    if (Code >= 1000 && Code < 1100) Code = uint16_t(Code - 1000);  // concurrent transaction
    Bias = 0;
    // Code 1205 becomes 205 above and then lock bias 2 with operation 5.
    if (Code >= 100 && Code < 500) {
      Bias = Code / 100;
      Code = uint16_t(Code % 100);
    }
    // The key-only reads run 50 above the plain ones: 55 is handled as 5 and 63 as 13.
    if (Code >= 55 && Code <= 63) return Read(uint16_t(Code - 50), true);
    switch (Code) {
      case 0: return Open();
      case 1: return Close();
      case 2: return Insert();
      case 3: return Update();
      case 4: return Delete();
      case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
        return Read(Code, false);
      case 14: return Create();
      case 15: return Stat();
      case 17: {
        std::string Dir = KeyText();
        while (Dir.size() > 1 && Dir.back() == '/') Dir.pop_back();
        // Stored for the client's process, so its other clients find files by the same relative
        // names.
        Directories[ProcessOf(Client)] = Dir;
        DataLength = 0;
        return stOk;
      }
      case 19: {
        TClient& C = Clients[Client];
        if (C.bInTxn) return stTransactionActive;
        C.bInTxn = true;
        DataLength = 0;
        return stOk;
      }
      case 20: DataLength = 0; return EndTransaction(true, Client);
      case 21: DataLength = 0; return EndTransaction(false, Client);
      case 22: return GetPosition();
      case 23: return GetDirect();
      // Closes the files of all clients, not just the caller's, and rolls back their open
      // transactions.
      case 25: StopAll(); DataLength = 0; return stOk;
      case 26:
        // The fifth byte is written below whatever the length, so fewer than 5 are refused.
        if (DataLength < 5) return stDataBufferLength;
        std::memset(Data, 0, size_t(std::min(DataLength, 15)));
        BtrPutU16(Data, 6);
        BtrPutU16(Data + 2, 15);
        Data[4] = 'N';
        DataLength = std::min(DataLength, 15);
        return stOk;
      case 28: ResetClient(Client); DataLength = 0; return stOk;
      case 36: return Extended(true);
      case 37: return Extended(false);
      case 53: return UpdateChunk();
      default: return stInvalidOperation;
    }
  }
};

TRorEngine::TRorEngine() : FImpl(std::make_unique<TImpl>()) {}

// Ends the transactions by rollback and closes the handles in order, rather than leaving it to the
// members' destruction.
TRorEngine::~TRorEngine() { FImpl->StopAll(); }

void TRorEngine::Execute(uint8_t* Block) {
  TImpl& I = *FImpl;
  I.B = Block;
  I.Op = BtrGetU16(Block + C_BtrBlockOpCode);
  I.Pos = Block + C_BtrBlockPositionBlock;
  I.Data = Block + C_BtrBlockData;
  I.DataLength = BtrGetI32(Block + C_BtrBlockDataLength);
  I.Key = Block + C_BtrBlockKeyBuffer;
  I.KeyNumber = Block[C_BtrBlockKeyNumber];
  // Copied out of the block, because the client's name becomes a key in maps and handles that last
  // beyond this request; the other fields point into the block and hold for this call.
  I.Client.assign(reinterpret_cast<const char*>(Block + C_BtrBlockClientId), C_BtrClientIdSize);
  int32_t Status = stIOError;
  try {
    Status = I.Dispatch();
  } catch (...) {
    // An exception, from a file that cannot be removed for instance, becomes status 2 for this
    // request, and the program goes on to the next.
    Status = stIOError;
  }
  // A refused operation may leave the caller's own length in place, so it is brought into range
  // before it goes back.
  BtrPutI32(Block + C_BtrBlockDataLength, std::clamp(I.DataLength, 0, C_BtrMaxDataLength));
  BtrPutI32(Block + C_BtrBlockReturned, Status);
}
