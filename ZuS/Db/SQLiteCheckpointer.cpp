#include "ZuS/Db/SQLiteCheckpointer.h"

#include <utility>

#include "Lum/LumLog.h"

TSQLiteCheckpointer::TSQLiteCheckpointer(sqlite3* Writer, std::string FileName, int StartFrames,
                                         int LimitFrames)
    : FWriter(Writer),
      FFileName(std::move(FileName)),
      FStartFrames(StartFrames),
      FLimitFrames(LimitFrames) {
  // Replaces the automatic checkpoint, which is itself this hook's default.
  sqlite3_wal_hook(FWriter, &TSQLiteCheckpointer::Hook, this);
}

TSQLiteCheckpointer::~TSQLiteCheckpointer() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  FDone.notify_all();
  if (FThread.joinable()) FThread.join();
  if (FOwn) sqlite3_close_v2(FOwn);
  sqlite3_wal_autocheckpoint(FWriter, FStartFrames);
}

uint64_t TSQLiteCheckpointer::Checkpoints() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FCheckpoints;
}

uint64_t TSQLiteCheckpointer::Waits() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FWaits;
}

int TSQLiteCheckpointer::Hook(void* Self, sqlite3* Db, const char* Schema, int Frames) {
  return static_cast<TSQLiteCheckpointer*>(Self)->OnCommit(Db, Schema, Frames);
}

int TSQLiteCheckpointer::OnCommit(sqlite3* Db, const char* Schema, int Frames) {
  if (Frames < FStartFrames) return SQLITE_OK;
  if (!FStartTried) {
    FStartTried = true;
    FStarted = StartThread();
  }
  if (!FStarted) {
    // What SQLite's own automatic checkpoint does; its failures are not the commit's.
    sqlite3_wal_checkpoint_v2(Db, Schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  std::unique_lock<std::mutex> Guard(FLock);
  // Only the frames no checkpoint has copied yet count: the WAL does not start again while
  // the writer commits back to back (see the class comment), so counting all its frames would
  // ask for a checkpoint, two syncs and a copy of a few pages, after every small commit. Fewer
  // frames than were copied mean that the WAL has started again since.
  const int Uncopied = Frames >= FCopiedFrames ? Frames - FCopiedFrames : Frames;
  const bool bLimit = Frames >= FLimitFrames;
  // One checkpoint asked for and not yet finished is enough: the frames committed meanwhile
  // are counted again once it has told what it copied.
  if (!bLimit && (Uncopied < FStartFrames || FRequested > FFinished)) return SQLITE_OK;
  const uint64_t Ticket = ++FRequested;
  FWake.notify_one();
  if (bLimit) {
    ++FWaits;
    FDone.wait(Guard, [&] { return FFinished >= Ticket || FStop; });
  }
  return SQLITE_OK;
}

bool TSQLiteCheckpointer::StartThread() {
  // A connection of its own: the writer's has no mutex and belongs to the writer's thread.
  if (sqlite3_open_v2(FFileName.c_str(), &FOwn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    TLumLog::WriteLogFileNoMax("TSQLiteCheckpointer: cannot open \"" + FFileName +
                               "\": " + (FOwn ? sqlite3_errmsg(FOwn) : "out of memory") +
                               "; the writer checkpoints itself");
    if (FOwn) sqlite3_close_v2(FOwn);
    FOwn = nullptr;
    return false;
  }
  // A connection learns that the file is in WAL mode only when it first reads it; until then
  // its checkpoints do nothing (and report no WAL).
  bool bWal = false;
  sqlite3_stmt* Stmt = nullptr;
  if (sqlite3_prepare_v2(FOwn, "PRAGMA journal_mode", -1, &Stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(Stmt) == SQLITE_ROW) {
    const unsigned char* Mode = sqlite3_column_text(Stmt, 0);
    bWal = Mode && std::string(reinterpret_cast<const char*>(Mode)) == "wal";
  }
  sqlite3_finalize(Stmt);
  if (!bWal) {
    sqlite3_close_v2(FOwn);
    FOwn = nullptr;
    return false;
  }
  try {
    FThread = std::thread([this] { Run(); });
  } catch (...) {
    sqlite3_close_v2(FOwn);
    FOwn = nullptr;
    return false;
  }
  return true;
}

void TSQLiteCheckpointer::Run() {
  std::unique_lock<std::mutex> Guard(FLock);
  for (;;) {
    FWake.wait(Guard, [&] { return FStop || FRequested > FFinished; });
    if (FStop) return;
    const uint64_t Target = FRequested;
    Guard.unlock();
    // Copies every frame committed before it began; a frame a reader's snapshot still needs
    // stays for a later run. SQLITE_BUSY (another checkpoint running) leaves the frames for
    // the next commit's request.
    int Log = -1, Copied = -1;
    sqlite3_wal_checkpoint_v2(FOwn, nullptr, SQLITE_CHECKPOINT_PASSIVE, &Log, &Copied);
    Guard.lock();
    if (Copied >= 0) FCopiedFrames = Copied;
    FFinished = Target;
    ++FCheckpoints;
    FDone.notify_all();
  }
}
