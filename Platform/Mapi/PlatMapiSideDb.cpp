#include "Platform/Mapi/PlatMapiSideDb.h"

#include "Platform/Mapi/PlatMapiAskedAt.h"
#include "Platform/Mapi/PlatMapiValue.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

namespace {

// A prepared statement that finalises itself.
class TStmt {
 public:
  TStmt(sqlite3* Db, const char* Sql) { sqlite3_prepare_v2(Db, Sql, -1, &FStmt, nullptr); }
  ~TStmt() { sqlite3_finalize(FStmt); }
  explicit operator bool() const { return FStmt != nullptr; }
  TStmt& Bind(int I, int64_t V) {
    sqlite3_bind_int64(FStmt, I, V);
    return *this;
  }
  TStmt& Bind(int I, const std::string& V) {
    sqlite3_bind_text(FStmt, I, V.data(), static_cast<int>(V.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStmt& BindBlob(int I, const std::string& V) {
    sqlite3_bind_blob(FStmt, I, V.data(), static_cast<int>(V.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Step() { return FStmt && sqlite3_step(FStmt) == SQLITE_ROW; }
  int64_t Int(int I) { return sqlite3_column_int64(FStmt, I); }
  std::string Text(int I) {
    const void* P = sqlite3_column_blob(FStmt, I);
    return P ? std::string(static_cast<const char*>(P), sqlite3_column_bytes(FStmt, I)) : std::string();
  }
  int Type(int I) { return sqlite3_column_type(FStmt, I); }
  sqlite3_stmt* Handle() { return FStmt; }

 private:
  sqlite3_stmt* FStmt = nullptr;
};

}  // namespace

// A file read as it stands this run (TPlatMapiSideDb::Open): one connection to an in-memory
// copy of its records, shared by every object of the file, so that what the store gives out
// meanwhile is the same to every session. Kept until the process ends.
struct TPlatMapiSideDbAsItStands {
  sqlite3* Db = nullptr;
  std::mutex Mutex;
  std::string Reason;
  bool bFileHeld = false;
  ~TPlatMapiSideDbAsItStands() {
    if (Db) sqlite3_close_v2(Db);
  }
};

namespace {

std::mutex GSideAsItStandsMutex;
// By file name; made on first use and never freed (objects of the file may outlive statics).
std::map<std::string, std::shared_ptr<TPlatMapiSideDbAsItStands>>* GSideAsItStands = nullptr;

// The failures of an open that leave the file to be read as it stands: it may not be written
// (read-only), it or its journal cannot be made or grown (a full disk), or the disk fails.
bool SideDbCanBeReadAsItStands(int Code) {
  switch (Code & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_IOERR: return true;
    default: return false;
  }
}

// SQLite's words for the connection's last failure, with the system's where it kept them ("disk
// I/O error: No space left on device").
std::string SideDbFailure(sqlite3* Db) {
  std::string Why = sqlite3_errmsg(Db);
  if (const int Errno = sqlite3_system_errno(Db); Errno != 0) Why += ": " + std::generic_category().message(Errno);
  return Why;
}

const char C_SideDbTables[] =
    "CREATE TABLE IF NOT EXISTS Folders(Uuid BLOB PRIMARY KEY, Path TEXT, Device INTEGER, Inode INTEGER);"
    "CREATE TABLE IF NOT EXISTS NamedProps(Id INTEGER PRIMARY KEY, PropSet BLOB NOT NULL, Kind INTEGER NOT NULL,"
    " Name TEXT NOT NULL, UNIQUE(PropSet, Kind, Name));"
    "CREATE TABLE IF NOT EXISTS MessageProps(UniqueName TEXT NOT NULL, PropTag INTEGER NOT NULL, Value,"
    " PRIMARY KEY(UniqueName, PropTag));"
    "CREATE TABLE IF NOT EXISTS Receipts(UniqueName TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS DuplicateIds(UniqueName TEXT NOT NULL, FolderUuid BLOB NOT NULL,"
    " Suffix INTEGER NOT NULL, PRIMARY KEY(UniqueName, FolderUuid));";

}  // namespace

TPlatMapiSideDb::TPlatMapiSideDb(std::string FileName) : FFileName(std::move(FileName)) {}

TPlatMapiSideDb::~TPlatMapiSideDb() {
  std::lock_guard Lock(*FLock);
  sqlite3_finalize(FMessagePropsOf);
  sqlite3_finalize(FReceiptSent);
  sqlite3_finalize(FBegin);
  sqlite3_finalize(FCommit);
  sqlite3_finalize(FDataVersion);
  // A shared connection stays for the other objects of the file.
  if (FDb && !FAsItStands) sqlite3_close_v2(FDb);
}

sqlite3_stmt* TPlatMapiSideDb::Kept(sqlite3_stmt*& Slot, const char* Sql) {
  if (!Slot) sqlite3_prepare_v3(FDb, Sql, -1, SQLITE_PREPARE_PERSISTENT, &Slot, nullptr);
  return Slot;
}

bool TPlatMapiSideDb::Exec(const char* Sql) { return sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool TPlatMapiSideDb::SetUpTables() {
  if (!Exec(C_SideDbTables)) return false;
  // Files made before folders kept their birth time: the column is added, empty.
  bool HasBirth = false;
  {
    TStmt S(FDb, "PRAGMA table_info(Folders)");
    while (S.Step())
      if (S.Text(1) == "Birth") HasBirth = true;
  }
  return HasBirth || Exec("ALTER TABLE Folders ADD COLUMN Birth INTEGER");
}

bool TPlatMapiSideDb::Open(std::string& Error) {
  std::lock_guard Lock(*FLock);
  if (FDb) return true;
  // Read as it stands earlier in this run: so it stays, whatever the disk does meanwhile.
  if (AttachAsItStands()) return true;
  const std::filesystem::path Folder = std::filesystem::path(FFileName).parent_path();
  std::error_code FolderEc;
  std::filesystem::create_directories(Folder, FolderEc);
  const int Rc =
      sqlite3_open_v2(FFileName.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (Rc != SQLITE_OK) {
    std::string Why = FDb ? sqlite3_errmsg(FDb) : "out of memory";
    // A file that could not be made: SQLite's last try was to read it, which says only that it
    // is not there; the folder says why.
    std::error_code Ec;
    if (FolderEc)
      Why += ": " + FolderEc.message();
    else if (!std::filesystem::exists(FFileName, Ec) && ::access(Folder.c_str(), W_OK | X_OK) != 0)
      Why += ": " + std::generic_category().message(errno);
    else if (FDb)
      Why = SideDbFailure(FDb);
    Error = "Cannot open the store's side database " + FFileName + ": " + Why;
    if (FDb) sqlite3_close_v2(FDb);
    FDb = nullptr;
    // Its folder cannot be made, nor the file in it (a read-only or full settings disk).
    return Rc != SQLITE_NOMEM && SideDbCanBeReadAsItStands(Rc) && OpenAsItStands(Why, Error);
  }
  sqlite3_busy_timeout(FDb, 5000);
  if (!Exec("PRAGMA journal_mode=WAL") || !SetUpTables()) {
    const std::string Why = SideDbFailure(FDb);
    Error = "Cannot set up the store's side database " + FFileName + ": " + Why;
    const int Code = sqlite3_extended_errcode(FDb);
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    // A file the user may not write (its folder made read-only, say), or one whose journal or
    // tables find no room on the disk, still holds the folders' ids and the properties kept so
    // far: the store is served from it as it stands, and what would change it fails as a write
    // fails, instead of keeping the user from the mail.
    return SideDbCanBeReadAsItStands(Code) && OpenAsItStands(Why, Error);
  }
  return true;
}

bool TPlatMapiSideDb::AttachAsItStands() {
  std::shared_ptr<TPlatMapiSideDbAsItStands> Known;
  {
    std::lock_guard Registry(GSideAsItStandsMutex);
    if (GSideAsItStands)
      if (auto It = GSideAsItStands->find(FFileName); It != GSideAsItStands->end()) Known = It->second;
  }
  if (!Known) return false;
  FAsItStands = std::move(Known);
  FDb = FAsItStands->Db;
  FLock = &FAsItStands->Mutex;
  FReadOnly = true;
  FReadOnlyReason = FAsItStands->Reason;
  FReadOnlyFileHeld = FAsItStands->bFileHeld;
  return true;
}

namespace {

// An in-memory copy of the file's records (none when it does not exist); "" or why not.
std::string SideDbCopyAsItStands(const std::string& FileName, sqlite3* Memory) {
  std::error_code Ec;
  if (!std::filesystem::exists(FileName, Ec)) return "";
  // Neither the write-ahead log nor its index can be made beside a file in a folder the user may
  // not write, or on a full disk, and SQLite reads such a file only as one nobody changes: no
  // program of this user can change it while its folder stays so. (What a log left by a crash
  // holds beyond the file is not seen.)
  std::string Uri = "file:";
  for (char C : FileName) {
    if (C == '%' || C == '?' || C == '#') {
      static const char Hex[] = "0123456789ABCDEF";
      Uri += '%';
      Uri += Hex[static_cast<unsigned char>(C) >> 4];
      Uri += Hex[static_cast<unsigned char>(C) & 0xf];
    } else {
      Uri += C;
    }
  }
  Uri += "?mode=ro&immutable=1";
  sqlite3* File = nullptr;
  std::string Why;
  if (sqlite3_open_v2(Uri.c_str(), &File, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    Why = File ? sqlite3_errmsg(File) : "out of memory";
  } else if (sqlite3_backup* Copy = sqlite3_backup_init(Memory, "main", File, "main"); !Copy) {
    Why = sqlite3_errmsg(Memory);
  } else {
    sqlite3_backup_step(Copy, -1);
    if (sqlite3_backup_finish(Copy) != SQLITE_OK) Why = sqlite3_errmsg(Memory);
  }
  sqlite3_close_v2(File);
  return Why;
}

}  // namespace

bool TPlatMapiSideDb::OpenAsItStands(const std::string& Reason, std::string& Error) {
  {
    std::lock_guard Registry(GSideAsItStandsMutex);
    if (!GSideAsItStands) GSideAsItStands = new std::map<std::string, std::shared_ptr<TPlatMapiSideDbAsItStands>>;
    // Another session's store of the file may have found it so meanwhile: it has the copy.
    if (!GSideAsItStands->contains(FFileName)) {
      auto Made = std::make_shared<TPlatMapiSideDbAsItStands>();
      Made->Reason = Reason;
      std::string Why;
      if (sqlite3_open_v2(":memory:", &Made->Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
        Why = "out of memory";
      else
        Why = SideDbCopyAsItStands(FFileName, Made->Db);
      if (Why.empty()) {
        sqlite3_stmt* S = nullptr;
        sqlite3_prepare_v2(Made->Db, "SELECT 1 FROM sqlite_master WHERE name = 'Folders'", -1, &S, nullptr);
        Made->bFileHeld = S && sqlite3_step(S) == SQLITE_ROW;
        sqlite3_finalize(S);
        // The tables the file lacks, in memory (an older file's columns too).
        FDb = Made->Db;
        if (!SetUpTables()) Why = sqlite3_errmsg(Made->Db);
        FDb = nullptr;
      }
      if (!Why.empty()) {
        Error += "; nor can it be read as it stands: " + Why;
        return false;
      }
      GSideAsItStands->emplace(FFileName, std::move(Made));
      FFirstReadOnlyOfRun = true;
    }
  }
  return AttachAsItStands();
}

bool TPlatMapiSideDb::RefusedAsItStands() {
  if (!FReadOnly) return false;
  FWriteError = "the file is read as it stands (" + FReadOnlyReason + ")";
  return true;
}

bool TPlatMapiSideDb::WriteFailed() {
  FWriteError = sqlite3_errmsg(FDb);
  return false;
}

std::string TPlatMapiSideDb::WriteError() {
  std::lock_guard Lock(*FLock);
  return FWriteError;
}

std::vector<GUID> TPlatMapiSideDb::FolderUuids(const std::vector<TFolderDir>& Dirs) {
  std::lock_guard Lock(*FLock);
  std::vector<GUID> Out(Dirs.size());
  if (!FDb) {
    return Out;
  }
  struct TRec {
    std::string Uuid, Path;
    uint64_t Device, Inode;
    int64_t Birth;
    bool Used = false;
  };
  std::vector<TRec> Recs;
  {
    TStmt S(FDb, "SELECT Uuid, Path, Device, Inode, Birth FROM Folders");
    while (S.Step())
      Recs.push_back({S.Text(0), S.Text(1), static_cast<uint64_t>(S.Int(2)), static_cast<uint64_t>(S.Int(3)), S.Int(4)});
  }
  // The records by inode and by path, each list in the table's order: a store of 50,000
  // folders compared every directory with every record, and looked for each path it wrote
  // through the whole table, at every logon (minutes).
  std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> ByInode;
  std::unordered_map<std::string, std::vector<size_t>> ByPath;
  for (size_t R = 0; R < Recs.size(); ++R) {
    if (Recs[R].Inode != 0) ByInode[{Recs[R].Device, Recs[R].Inode}].push_back(R);
    ByPath[Recs[R].Path].push_back(R);
  }
  std::vector<int> Match(Dirs.size(), -1);
  // A directory that kept its inode (and its birth time, where both are known) is the same
  // folder, whatever its name now. A forgotten inode (0) matches nothing.
  for (size_t D = 0; D < Dirs.size(); ++D) {
    auto It = Dirs[D].Inode != 0 ? ByInode.find({Dirs[D].Device, Dirs[D].Inode}) : ByInode.end();
    if (It == ByInode.end()) continue;
    for (size_t R : It->second)
      if (!Recs[R].Used && (Recs[R].Birth == 0 || Dirs[D].Birth == 0 || Recs[R].Birth == Dirs[D].Birth)) {
        Match[D] = static_cast<int>(R);
        Recs[R].Used = true;
        break;
      }
  }
  // Else the record of its path (the tree was copied or restored: new inodes, same names).
  for (size_t D = 0; D < Dirs.size(); ++D) {
    if (Match[D] >= 0) continue;
    auto It = ByPath.find(Dirs[D].Path);
    if (It == ByPath.end()) continue;
    for (size_t R : It->second)
      if (!Recs[R].Used) {
        Match[D] = static_cast<int>(R);
        Recs[R].Used = true;
        break;
      }
  }
  // Which records hold a path as the statements below leave it: a path is taken from the
  // others only where another holds it.
  auto HeldByOther = [&](const std::string& Path, const std::string* Uuid) {
    auto It = ByPath.find(Path);
    if (It == ByPath.end()) return false;
    for (size_t R : It->second)
      if (!Uuid || Recs[R].Uuid != *Uuid) return true;
    return false;
  };
  auto TakePath = [&](const std::string& Path, size_t Holder) { ByPath[Path] = {Holder}; };
  Exec("BEGIN IMMEDIATE");
  bool Changed = false;
  for (size_t D = 0; D < Dirs.size(); ++D) {
    if (Match[D] >= 0) {
      TRec& R = Recs[Match[D]];
      Out[D] = GUID::FromBytes(R.Uuid);
      if (R.Path != Dirs[D].Path || R.Device != Dirs[D].Device || R.Inode != Dirs[D].Inode || R.Birth != Dirs[D].Birth) {
        if (HeldByOther(Dirs[D].Path, &R.Uuid))
          TStmt(FDb, "UPDATE Folders SET Path = NULL WHERE Path = ?1 AND Uuid <> ?2").Bind(1, Dirs[D].Path).BindBlob(2, R.Uuid).Step();
        TStmt U(FDb, "UPDATE Folders SET Path = ?1, Device = ?2, Inode = ?3, Birth = ?4 WHERE Uuid = ?5");
        U.Bind(1, Dirs[D].Path).Bind(2, static_cast<int64_t>(Dirs[D].Device)).Bind(3, static_cast<int64_t>(Dirs[D].Inode));
        U.Bind(4, Dirs[D].Birth).BindBlob(5, R.Uuid).Step();
        TakePath(Dirs[D].Path, static_cast<size_t>(Match[D]));
        Changed = true;
      }
    } else {
      GUID G = GUID::NewRandom();
      Out[D] = G;
      if (HeldByOther(Dirs[D].Path, nullptr))
        TStmt(FDb, "UPDATE Folders SET Path = NULL WHERE Path = ?1").Bind(1, Dirs[D].Path).Step();
      TStmt I(FDb, "INSERT INTO Folders(Uuid, Path, Device, Inode, Birth) VALUES(?1, ?2, ?3, ?4, ?5)");
      I.BindBlob(1, G.Bytes()).Bind(2, Dirs[D].Path).Bind(3, static_cast<int64_t>(Dirs[D].Device)).Bind(4, static_cast<int64_t>(Dirs[D].Inode));
      I.Bind(5, Dirs[D].Birth).Step();
      Recs.push_back({G.Bytes(), Dirs[D].Path, Dirs[D].Device, Dirs[D].Inode, Dirs[D].Birth, true});
      TakePath(Dirs[D].Path, Recs.size() - 1);
      Changed = true;
    }
  }
  // A folder gone without a birth time to tell its inode's next owner apart: its inode is
  // forgotten (its path still finds it, should it come back from a copy).
  for (const TRec& R : Recs)
    if (!R.Used && R.Inode != 0 && R.Birth == 0) {
      TStmt(FDb, "UPDATE Folders SET Device = NULL, Inode = NULL WHERE Uuid = ?1").BindBlob(1, R.Uuid).Step();
      Changed = true;
    }
  Exec("COMMIT");
  if (Changed) ++FVersion;
  return Out;
}

void TPlatMapiSideDb::SetFolderPath(const GUID& Uuid, const std::string& Path) {
  std::lock_guard Lock(*FLock);
  if (!FDb) return;
  Exec("BEGIN IMMEDIATE");
  TStmt(FDb, "UPDATE Folders SET Path = NULL WHERE Path = ?1 AND Uuid <> ?2")
      .Bind(1, Path)
      .BindBlob(2, Uuid.Bytes())
      .Step();
  TStmt(FDb, "UPDATE Folders SET Path = ?1 WHERE Uuid = ?2")
      .Bind(1, Path)
      .BindBlob(2, Uuid.Bytes())
      .Step();
  Exec("COMMIT");
  ++FVersion;
}

uint16_t TPlatMapiSideDb::NamedPropId(const GUID& Set, ULONG Kind, const std::string& Name, bool Create) {
  std::lock_guard Lock(*FLock);
  if (!FDb) return 0;
  {
    TStmt S(FDb, "SELECT Id FROM NamedProps WHERE PropSet = ?1 AND Kind = ?2 AND Name = ?3");
    S.BindBlob(1, Set.Bytes()).Bind(2, Kind).Bind(3, Name);
    if (S.Step()) return static_cast<uint16_t>(S.Int(0));
  }
  if (!Create) return 0;
  Exec("BEGIN IMMEDIATE");
  int64_t Id = 0x8000;
  {
    TStmt S(FDb, "SELECT MAX(Id) FROM NamedProps");
    if (S.Step() && S.Type(0) != SQLITE_NULL) Id = S.Int(0) + 1;
  }
  if (Id > 0xFFFE) {
    Exec("ROLLBACK");
    return 0;
  }
  TStmt I(FDb, "INSERT OR IGNORE INTO NamedProps(Id, PropSet, Kind, Name) VALUES(?1, ?2, ?3, ?4)");
  I.Bind(1, Id).BindBlob(2, Set.Bytes()).Bind(3, Kind).Bind(4, Name).Step();
  // Another process may have made the name in the meantime: read back what holds.
  TStmt S(FDb, "SELECT Id FROM NamedProps WHERE PropSet = ?1 AND Kind = ?2 AND Name = ?3");
  S.BindBlob(1, Set.Bytes()).Bind(2, Kind).Bind(3, Name);
  uint16_t Result = S.Step() ? static_cast<uint16_t>(S.Int(0)) : 0;
  Exec("COMMIT");
  ++FVersion;
  return Result;
}

bool TPlatMapiSideDb::NamedPropName(uint16_t Id, GUID& Set, ULONG& Kind, std::string& Name) {
  std::lock_guard Lock(*FLock);
  if (!FDb) return false;
  TStmt S(FDb, "SELECT PropSet, Kind, Name FROM NamedProps WHERE Id = ?1");
  S.Bind(1, Id);
  if (!S.Step()) return false;
  std::string B = S.Text(0);
  if (B.size() != 16) return false;
  Set = GUID::FromBytes(B);
  Kind = static_cast<ULONG>(S.Int(1));
  Name = S.Text(2);
  return true;
}

namespace {

// A statement kept prepared by the database object (reset here, never finalized here).
class TKeptStmt {
 public:
  explicit TKeptStmt(sqlite3_stmt* S) : FStmt(S) {
    if (FStmt) {
      sqlite3_reset(FStmt);
      sqlite3_clear_bindings(FStmt);
    }
  }
  ~TKeptStmt() {
    if (FStmt) sqlite3_reset(FStmt);
  }
  TKeptStmt& Bind(int I, const std::string& V) {
    sqlite3_bind_text(FStmt, I, V.data(), static_cast<int>(V.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Step() { return FStmt && sqlite3_step(FStmt) == SQLITE_ROW; }
  int64_t Int(int I) { return sqlite3_column_int64(FStmt, I); }
  std::string Text(int I) {
    const void* P = sqlite3_column_blob(FStmt, I);
    return P ? std::string(static_cast<const char*>(P), sqlite3_column_bytes(FStmt, I)) : std::string();
  }

 private:
  sqlite3_stmt* FStmt;
};

// One stored message property; false for a type that is not kept.
template <class TStatement>
bool ReadMessageProp(TStatement& S, SPropValue& V) {
  ULONG Tag = static_cast<ULONG>(S.Int(1));
  V.ulPropTag = Tag;
  switch (PROP_TYPE(Tag)) {
    case PT_LONG: V.l = static_cast<int32_t>(S.Int(2)); break;
    case PT_BOOLEAN: V.b = S.Int(2) != 0; break;
    case PT_I8:
    case PT_SYSTIME: V.li = S.Int(2); break;
    case PT_STRING8:
    case PT_UNICODE:
      V.ulPropTag = CHANGE_PROP_TYPE(Tag, PT_STRING8);
      V.bin = S.Text(2);
      break;
    case PT_BINARY:
    case PT_CLSID: V.bin = S.Text(2); break;
    case PT_MV_STRING8:
    case PT_MV_UNICODE: {
      // Texts separated by NUL bytes.
      V.ulPropTag = CHANGE_PROP_TYPE(Tag, PT_MV_STRING8);
      std::string All = S.Text(2);
      size_t Start = 0;
      while (Start < All.size()) {
        size_t End = All.find('\0', Start);
        if (End == std::string::npos) End = All.size();
        V.MVszA.push_back(All.substr(Start, End - Start));
        Start = End + 1;
      }
      break;
    }
    default: return false;
  }
  return true;
}

}  // namespace

std::unordered_map<std::string, std::vector<SPropValue>> TPlatMapiSideDb::MessageProps() {
  std::lock_guard Lock(*FLock);
  std::unordered_map<std::string, std::vector<SPropValue>> Out;
  if (!FDb) return Out;
  TStmt S(FDb, "SELECT UniqueName, PropTag, Value FROM MessageProps");
  while (S.Step()) {
    SPropValue V;
    if (ReadMessageProp(S, V)) Out[S.Text(0)].push_back(std::move(V));
  }
  return Out;
}

std::vector<SPropValue> TPlatMapiSideDb::MessagePropsOf(const std::string& UniqueName) {
  std::lock_guard Lock(*FLock);
  std::vector<SPropValue> Out;
  if (!FDb) return Out;
  TKeptStmt S(Kept(FMessagePropsOf, "SELECT UniqueName, PropTag, Value FROM MessageProps WHERE UniqueName = ?1"));
  S.Bind(1, UniqueName);
  while (S.Step()) {
    SPropValue V;
    if (ReadMessageProp(S, V)) Out.push_back(std::move(V));
  }
  return Out;
}

std::unordered_set<std::string> TPlatMapiSideDb::ReceiptsSent() {
  std::lock_guard Lock(*FLock);
  std::unordered_set<std::string> Out;
  if (!FDb) return Out;
  TStmt S(FDb, "SELECT UniqueName FROM Receipts");
  while (S.Step()) Out.insert(S.Text(0));
  return Out;
}

bool TPlatMapiSideDb::ReceiptSent(const std::string& UniqueName) {
  std::lock_guard Lock(*FLock);
  if (!FDb) return false;
  TKeptStmt S(Kept(FReceiptSent, "SELECT 1 FROM Receipts WHERE UniqueName = ?1"));
  S.Bind(1, UniqueName);
  return S.Step();
}

bool TPlatMapiSideDb::DataVersion(int64_t& Value) {
  sqlite3_stmt* S = Kept(FDataVersion, "PRAGMA data_version");
  if (!S) return false;
  const bool bRow = sqlite3_step(S) == SQLITE_ROW;
  if (bRow) Value = sqlite3_column_int64(S, 0);
  sqlite3_reset(S);
  return bRow;
}

void TPlatMapiSideDb::MessageSideData(const std::string& UniqueName, std::vector<SPropValue>& Props, bool& bReceiptSent) {
  std::lock_guard Lock(*FLock);
  Props.clear();
  bReceiptSent = false;
  if (!FDb) return;
  // The data version moves with every commit of another connection, whatever process made it;
  // this connection's own writes do not move it, they count in its change count (rolled back
  // ones too, which only costs a read of the names).
  int64_t Version = 0;
  bool bNamesHold = FNamesKnown && FNamesChanges == sqlite3_total_changes64(FDb);
  // A check made after the read was asked for answers it (see TPlatMapiAskedAt). The point is
  // taken before the check: whatever the check saw, it saw no earlier than that.
  const uint64_t AskedAt = TPlatMapiAskedAt::Current();
  if (bNamesHold && !(AskedAt != 0 && FNamesCheckedAt > AskedAt)) {
    const uint64_t CheckAt = TPlatMapiAskedAt::Now();
    bNamesHold = DataVersion(Version) && Version == FNamesDataVersion;
    if (bNamesHold) FNamesCheckedAt = CheckAt;
  }
  if (bNamesHold && !FNamesWithData.contains(UniqueName)) return;
  const uint64_t ReadAt = TPlatMapiAskedAt::Now();
  // A deferred transaction: it reads one snapshot for both and writes nothing.
  sqlite3_stmt* Begin = Kept(FBegin, "BEGIN");
  const bool bBegun = Begin && sqlite3_step(Begin) == SQLITE_DONE;
  if (Begin) sqlite3_reset(Begin);
  // The names are read again in the same snapshot as the version they are kept with (a commit
  // after the test above shows in the next call's version).
  if (bBegun && !bNamesHold) {
    FNamesKnown = false;
    if (DataVersion(Version)) {
      FNamesWithData.clear();
      TStmt S(FDb, "SELECT UniqueName FROM MessageProps UNION SELECT UniqueName FROM Receipts");
      int Rc;
      while ((Rc = sqlite3_step(S.Handle())) == SQLITE_ROW) FNamesWithData.insert(S.Text(0));
      if (Rc == SQLITE_DONE) {
        FNamesKnown = true;
        FNamesDataVersion = Version;
        FNamesChanges = sqlite3_total_changes64(FDb);
        FNamesCheckedAt = ReadAt;
      }
    }
  }
  {
    TKeptStmt S(Kept(FMessagePropsOf, "SELECT UniqueName, PropTag, Value FROM MessageProps WHERE UniqueName = ?1"));
    S.Bind(1, UniqueName);
    while (S.Step()) {
      SPropValue V;
      if (ReadMessageProp(S, V)) Props.push_back(std::move(V));
    }
  }
  {
    TKeptStmt S(Kept(FReceiptSent, "SELECT 1 FROM Receipts WHERE UniqueName = ?1"));
    S.Bind(1, UniqueName);
    bReceiptSent = S.Step();
  }
  if (bBegun) {
    sqlite3_stmt* Commit = Kept(FCommit, "COMMIT");
    if (!Commit || sqlite3_step(Commit) != SQLITE_DONE) Exec("ROLLBACK");
    if (Commit) sqlite3_reset(Commit);
  }
}

int TPlatMapiSideDb::DuplicateSuffix(const std::string& UniqueName, const GUID& FolderUuid, std::vector<THolder> Holders) {
  std::lock_guard Lock(*FLock);
  if (!FDb) return 0;
  auto Lookup = [&]() -> int {
    TStmt S(FDb, "SELECT Suffix FROM DuplicateIds WHERE UniqueName = ?1 AND FolderUuid = ?2");
    S.Bind(1, UniqueName).BindBlob(2, FolderUuid.Bytes());
    return S.Step() ? static_cast<int>(S.Int(0)) : -1;
  };
  if (int Found = Lookup(); Found >= 0) return Found;
  Exec("BEGIN IMMEDIATE");
  int64_t Next = 0;
  {
    TStmt S(FDb, "SELECT MAX(Suffix) FROM DuplicateIds WHERE UniqueName = ?1");
    S.Bind(1, UniqueName);
    if (S.Step() && S.Type(0) != SQLITE_NULL) Next = S.Int(0) + 1;
  }
  std::stable_sort(Holders.begin(), Holders.end(),
                   [](const THolder& A, const THolder& B) { return A.ModifyTime < B.ModifyTime; });
  for (const THolder& H : Holders) {
    TStmt I(FDb, "INSERT OR IGNORE INTO DuplicateIds(UniqueName, FolderUuid, Suffix) VALUES(?1, ?2, ?3)");
    I.Bind(1, UniqueName).BindBlob(2, H.FolderUuid.Bytes()).Bind(3, Next);
    I.Step();
    if (sqlite3_changes(FDb) > 0) ++Next;
  }
  Exec("COMMIT");
  ++FVersion;
  int Found = Lookup();
  return Found < 0 ? 0 : Found;
}

int TPlatMapiSideDb::RecordedSuffix(const std::string& UniqueName, const GUID& FolderUuid) {
  std::lock_guard Lock(*FLock);
  if (!FDb) return -1;
  TStmt S(FDb, "SELECT Suffix FROM DuplicateIds WHERE UniqueName = ?1 AND FolderUuid = ?2");
  S.Bind(1, UniqueName).BindBlob(2, FolderUuid.Bytes());
  return S.Step() ? static_cast<int>(S.Int(0)) : -1;
}

namespace {

// One transaction that rolls back unless committed.
class TSideTxn {
 public:
  explicit TSideTxn(sqlite3* Db) : FDb(Db) { FOpen = sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
  ~TSideTxn() {
    if (FOpen) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool Commit() {
    if (!FOpen) return false;
    FOpen = false;
    return sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool IsOpen() const { return FOpen; }

 private:
  sqlite3* FDb;
  bool FOpen = false;
};

}  // namespace

bool TPlatMapiSideDb::SetMessageProps(const std::string& UniqueName, const std::vector<SPropValue>& Values) {
  std::lock_guard Lock(*FLock);
  if (!FDb || RefusedAsItStands()) return false;
  TSideTxn Txn(FDb);
  if (!Txn.IsOpen()) return WriteFailed();
  if (!PutMessageProps(UniqueName, Values)) return false;
  if (!Txn.Commit()) return WriteFailed();
  ++FVersion;
  return true;
}

bool TPlatMapiSideDb::SetCopiedMessageData(const std::string& UniqueName, const std::vector<SPropValue>& Props,
                                           bool bReceiptSent) {
  if (Props.empty() && !bReceiptSent) return true;
  std::lock_guard Lock(*FLock);
  if (!FDb || RefusedAsItStands()) return false;
  TSideTxn Txn(FDb);
  if (!Txn.IsOpen()) return WriteFailed();
  if (!PutMessageProps(UniqueName, Props)) return false;
  if (bReceiptSent) {
    TStmt I(FDb, "INSERT OR IGNORE INTO Receipts(UniqueName) VALUES(?1)");
    I.Bind(1, UniqueName);
    if (sqlite3_step(I.Handle()) != SQLITE_DONE) return WriteFailed();
  }
  if (!Txn.Commit()) return WriteFailed();
  ++FVersion;
  return true;
}

bool TPlatMapiSideDb::RefusesMessageWrites() {
  std::lock_guard Lock(*FLock);
  return RefusedAsItStands();
}

std::string TPlatMapiSideDb::WriteFailureText() {
  std::lock_guard Lock(*FLock);
  return "Cannot write the side database " + FFileName + ": " + FWriteError;
}

bool TPlatMapiSideDb::PutMessageProps(const std::string& UniqueName, const std::vector<SPropValue>& Values) {
  for (const auto& V : Values) {
    ULONG Id = PROP_ID(V.ulPropTag);
    // Any earlier value of the property, whatever its type, gives way.
    TStmt D(FDb, "DELETE FROM MessageProps WHERE UniqueName = ?1 AND (PropTag >> 16) = ?2");
    D.Bind(1, UniqueName).Bind(2, static_cast<int64_t>(Id));
    D.Step();
    TStmt I(FDb, "INSERT INTO MessageProps(UniqueName, PropTag, Value) VALUES(?1, ?2, ?3)");
    I.Bind(1, UniqueName);
    switch (PROP_TYPE(V.ulPropTag)) {
      case PT_LONG: I.Bind(2, static_cast<int64_t>(V.ulPropTag)).Bind(3, static_cast<int64_t>(V.l)); break;
      case PT_BOOLEAN: I.Bind(2, static_cast<int64_t>(V.ulPropTag)).Bind(3, static_cast<int64_t>(V.b ? 1 : 0)); break;
      case PT_I8:
      case PT_SYSTIME: I.Bind(2, static_cast<int64_t>(V.ulPropTag)).Bind(3, V.li); break;
      case PT_STRING8: I.Bind(2, static_cast<int64_t>(V.ulPropTag)).BindBlob(3, V.bin); break;
      case PT_UNICODE:
        I.Bind(2, static_cast<int64_t>(CHANGE_PROP_TYPE(V.ulPropTag, PT_STRING8)))
            .BindBlob(3, TPlatMapiValue::ToUtf8(V.lpszW));
        break;
      case PT_BINARY:
      case PT_CLSID: I.Bind(2, static_cast<int64_t>(V.ulPropTag)).BindBlob(3, V.bin); break;
      case PT_MV_STRING8:
      case PT_MV_UNICODE: {
        std::string All;
        bool First = true;
        auto Add = [&](const std::string& T) {
          if (!First) All.push_back('\0');
          First = false;
          All += T;
        };
        if (PROP_TYPE(V.ulPropTag) == PT_MV_STRING8)
          for (const auto& T : V.MVszA) Add(T);
        else
          for (const auto& T : V.MVszW) Add(TPlatMapiValue::ToUtf8(T));
        I.Bind(2, static_cast<int64_t>(CHANGE_PROP_TYPE(V.ulPropTag, PT_MV_STRING8))).BindBlob(3, All);
        break;
      }
      default:
        FWriteError = "a property of this type is not kept";
        return false;
    }
    if (sqlite3_step(I.Handle()) != SQLITE_DONE) return WriteFailed();
  }
  return true;
}

bool TPlatMapiSideDb::DeleteMessageProps(const std::string& UniqueName, const SPropTagArray& Tags) {
  std::lock_guard Lock(*FLock);
  if (!FDb || RefusedAsItStands()) return false;
  TSideTxn Txn(FDb);
  if (!Txn.IsOpen()) return WriteFailed();
  if (Tags.empty()) {
    TStmt D(FDb, "DELETE FROM MessageProps WHERE UniqueName = ?1");
    D.Bind(1, UniqueName);
    if (sqlite3_step(D.Handle()) != SQLITE_DONE) return WriteFailed();
  }
  for (ULONG T : Tags) {
    TStmt D(FDb, "DELETE FROM MessageProps WHERE UniqueName = ?1 AND (PropTag >> 16) = ?2");
    D.Bind(1, UniqueName).Bind(2, static_cast<int64_t>(PROP_ID(T)));
    if (sqlite3_step(D.Handle()) != SQLITE_DONE) return WriteFailed();
  }
  if (!Txn.Commit()) return WriteFailed();
  ++FVersion;
  return true;
}

bool TPlatMapiSideDb::CopyMessageProps(const std::string& From, const std::string& To) {
  std::lock_guard Lock(*FLock);
  if (!FDb || RefusedAsItStands()) return false;
  TStmt C(FDb,
          "INSERT OR REPLACE INTO MessageProps(UniqueName, PropTag, Value)"
          " SELECT ?2, PropTag, Value FROM MessageProps WHERE UniqueName = ?1");
  C.Bind(1, From).Bind(2, To);
  if (sqlite3_step(C.Handle()) != SQLITE_DONE) return WriteFailed();
  ++FVersion;
  return true;
}

bool TPlatMapiSideDb::SetReceiptSent(const std::string& UniqueName) {
  std::lock_guard Lock(*FLock);
  if (!FDb || RefusedAsItStands()) return false;
  TStmt I(FDb, "INSERT OR IGNORE INTO Receipts(UniqueName) VALUES(?1)");
  I.Bind(1, UniqueName);
  if (sqlite3_step(I.Handle()) != SQLITE_DONE) return WriteFailed();
  ++FVersion;
  return true;
}
