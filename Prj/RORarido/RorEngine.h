#pragma once
// The record-file engine that the bridge program RORarido serves. It carries out one record
// call from a request block (ZuS/Db/BtrBridgeBlock.h) and writes the answer back into it.
//
// Record files are a format of ours: one SQLite file per record file, holding the file and key
// specifications (table "filedef") and the records (table "rec": the record address, the record
// bytes, and each key's segments as one sortable blob, indexed). A file the outside engine
// wrote is not one of these and opens with status 30 (not a record file of this engine).
//
// Served: open (normal, read-only -2, exclusive -4), close, create (59 when the file exists
// and may not be overwritten; 22 for a data length past the data buffer, as insert and
// update answer), insert (5 on a duplicate of a unique key), update, delete, the
// nine reads and their get-key forms (+50), get position, get direct and the chunk reads and
// writes (22 when the data buffer is shorter than the record: the buffer's bytes come back),
// stat, set directory, begin/end/abort transaction, version (6.15), stop, reset, record locks
// per client (84 while another client holds the record, under the 100 to 400 biases; held
// until the client's transaction ends), and get next/previous extended with filter terms and
// extracted fields (0, 60 reject count reached, 9 end of file, 64 the data buffer is full).
//
// Clients are told apart by the client identity of the call. A transaction of a client covers
// the files it writes while it is open; other clients' writes to such a file wait for nothing
// and answer 84. Single-threaded: one call at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TRorEngine {
 public:
  TRorEngine();
  ~TRorEngine();  // rolls back every open transaction, closes every file
  TRorEngine(const TRorEngine&) = delete;
  TRorEngine& operator=(const TRorEngine&) = delete;

  // Carries out the call in Block (at least 15,414 bytes) and writes the answer into it,
  // the status last. Never throws.
  void Execute(uint8_t* Block);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
