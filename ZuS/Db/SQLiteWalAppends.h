#pragma once

#include <sqlite3.h>

// A layer of SQLite's file system (a VFS) that gathers the appends to a write-ahead log into
// one write each, instead of two system calls for every page of a transaction (SQLite writes
// each frame's 24-byte header and its page apart). Every other file (the database, journals,
// temporary files) is the VFS underneath's own file, untouched.
//
// Contract for a log file opened through it:
// - A write that continues the gathered bytes is kept in memory (up to C_WalGatherBytes, about
//   29 frames of 4 kB pages); any other write first writes out what is gathered, so the file
//   receives the writes in order. A write of more than half of C_WalGatherBytes (a 64 kB page)
//   is never gathered: it goes to the file after what was gathered before it.
// - What is gathered reaches the file before the call that completes a commit returns: the
//   write of a commit frame's page (its header, written just before, names the database's
//   size). SQLite announces a commit to other connections only after that write, so no other
//   connection, thread or process ever sees a committed frame that is not in the file, and a
//   process killed after a commit returned has lost nothing of it.
// - Before any read, sync, truncation, size query, file control or close, what is gathered is
//   written out; a failure there is that call's failure (SQLITE_IOERR_WRITE, SQLITE_FULL, as the
//   VFS underneath reports it), and a failed write out keeps nothing for later.
// - Frames of a transaction that never commits may stay in memory until the next such call or
//   the close; SQLite ignores them in the file as well.

// The VFS over Under (the default VFS when null), registered as Name; Default makes it the
// process's default. Null when it could not be registered. Made once per name: a second call
// with the same name returns the first one.
sqlite3_vfs* SQLiteWalAppendsVfs(sqlite3_vfs* Under, const char* Name, bool Default);

// The process's default VFS becomes the gathering one ("kepfind-wal" over the default); true
// when it is. Called as the catalog's SQLite layer loads, after its allocator is set.
bool SQLiteInstallWalAppends();

// Under 128 kB: SQLite's own Unix file writes at most 128 kB - 1 bytes a call (it masks the
// length of a larger write and reports the disk full).
constexpr int C_WalGatherBytes = 120 * 1024;
