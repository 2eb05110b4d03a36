#pragma once
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Copies the committed pages of a WAL database into its file on a thread of its own, so that
// the connection that writes does not stop after its commits to copy them itself (SQLite's
// automatic checkpoint runs inside the commit, on the writer's thread: about a tenth of a
// synchronisation's filing).
//
// Attached to a writing connection, it switches the connection's automatic checkpoints off
// and installs the connection's WAL hook. After a commit that leaves at least StartFrames
// frames in the WAL that no checkpoint has copied yet, its thread runs a PASSIVE checkpoint
// through a connection of its own to the same file; the writer goes on at once. A passive
// checkpoint never blocks the writer, but the WAL only starts again from its beginning when a
// transaction begins after every frame was copied, which a writer committing back to back rarely
// sees. So once the WAL holds LimitFrames frames, the commit that finds it so waits for the thread
// to finish a checkpoint begun after that commit: the WAL then stays near LimitFrames plus one
// transaction, unless a reader holds an old snapshot (as with SQLite's own checkpoints).
//
// When the thread's connection cannot be opened, the hook checkpoints on the writer's thread
// as SQLite's automatic checkpoint does. Checkpoints are SQLite's own: a process killed at any
// point leaves a database that opens with every committed transaction.
//
// REQUIRES: Writer is in WAL mode, outlives this object, and is not closed while it lives
// (close it after destroying this object, so that the writer's close is the last and removes
// the WAL). The hook runs on whatever thread commits on Writer.
class TSQLiteCheckpointer {
 public:
  TSQLiteCheckpointer(sqlite3* Writer, std::string FileName, int StartFrames = 1000,
                      int LimitFrames = 16384);
  // Stops the thread (after its running checkpoint), closes its connection and gives the
  // writer back SQLite's automatic checkpoint (at StartFrames frames).
  ~TSQLiteCheckpointer();
  TSQLiteCheckpointer(const TSQLiteCheckpointer&) = delete;
  TSQLiteCheckpointer& operator=(const TSQLiteCheckpointer&) = delete;

  // Checkpoints completed by the thread, and commits that waited for one (tests, benchmarks).
  uint64_t Checkpoints() const;
  uint64_t Waits() const;

 private:
  static int Hook(void* Self, sqlite3* Db, const char* Schema, int Frames);
  int OnCommit(sqlite3* Db, const char* Schema, int Frames);
  bool StartThread();
  void Run();

  sqlite3* FWriter;
  const std::string FFileName;
  const int FStartFrames;
  const int FLimitFrames;
  sqlite3* FOwn = nullptr;
  std::thread FThread;
  bool FStartTried = false;
  bool FStarted = false;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FDone;
  uint64_t FRequested = 0;  // checkpoints asked for
  uint64_t FFinished = 0;   // of them, the ones a completed checkpoint covered
  // The frames of the WAL the last checkpoint had copied (from the WAL's start).
  int FCopiedFrames = 0;
  uint64_t FCheckpoints = 0;
  uint64_t FWaits = 0;
  bool FStop = false;
};
