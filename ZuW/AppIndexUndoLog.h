#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZuS/Db/DbBaseClasses.h"
#include "ZuW/AppIndexQueue.h"

struct TrSeIndexNode;

// What a word-index run over an index that already held words must be able to take back.
//
// A run commits in batches, and a document's words wait in the dictionary for a flush, so a
// run stopped part-way (a full disk, a kill) has committed documents whose words never came and
// postings that a partial flush appended to existing words. The next run indexes the stopped
// run's messages anew; without taking back what the stopped run wrote, its documents stayed as
// deleted rows and its postings in the words' streams for good.
//
// A word's posting stream only grows at its end (the last slot of its tier, then new slots,
// then a higher tier), so its length before the run is three values: the tier being filled, the
// instance being filled and the bytes used in it (0: that slot does not exist yet). The run
// writes them down here before it first appends to the word (`Note`), and a document's rows
// before it first changes them (`NoteDocument`: a re-indexed field's postings are taken back, so
// its row must say again what they hold); the file reaches the disk before every commit
// (`Sync`): a committed change always has its record. Words made by the run have ids above the
// highest word id the run began with, and documents it added ids above the highest document id:
// those go whole.
//
// "IndexQ.undo" (beside "IndexQ.dat"): 4-byte little-endian values, one record after another.
// A word: its id (above 0), tier, instance, bytes used, overflow units, then its 16-byte key as
// four values (two key units each, the first in the low half). A document: -1, its id, the
// document row's message id, attachment id, identity CRC, body CRC and deleted flag as 64-bit
// values (low half first), then the row's two blobs and the cross-reference row's blob, each
// as its length (-1: NULL) and its bytes in values of four, the last one zero-padded. Only the
// first record of a word or document counts: later ones were written after it had been taken
// back, or describe a later state. A trailing fragment is a record cut by the stop: what it
// would take back was never committed.
class TAppIndexUndoLog {
 public:
  // The file beside the queue file.
  static std::string FileName(const std::string& QueueFileName);

  // Empties the file (made when missing) and puts that on the disk, for a run that begins on
  // an index of HighWordId words: from now on no record of an earlier run can be read as this
  // run's. Raises ELumError when the system cannot.
  static std::unique_ptr<TAppIndexUndoLog> Begin(const std::string& FileName, int32_t HighWordId,
                                                 int32_t HighDocId);

  // Takes back, inside the caller's transaction, what the runs that wrote the file changed in
  // the word index since the first of them began (HighWordId words, HighDocId the highest
  // document id then): each recorded word's stream is cut back to its recorded length, and the
  // words and documents above the two ids are deleted with their slots and cross-references.
  // Then returns the file opened for this run's records, a cut record removed, the recorded
  // words counted as noted. A missing file holds no record. Words and Documents receive how
  // many words were cut back or deleted and how many documents were deleted. A record that
  // cannot be sound (a damaged file) ends the reading: the words read so far are cut back and
  // the words above HighWordId deleted, but the documents stay (bDamaged), and no file is
  // returned: the run writes no records, so every later run reads the same up to the damage.
  struct TrTakenBack {
    int64_t Words = 0;
    int64_t Documents = 0;
    bool bDamaged = false;
  };
  static std::unique_ptr<TAppIndexUndoLog> TakeBack(TDbTables& Tables, const std::string& FileName,
                                                    int32_t HighWordId, int32_t HighDocId,
                                                    TrTakenBack& Done);

  // Writes the node's length before this run's first append to it (a word the run made, or one
  // already noted, is passed over). The record reaches the file at the latest at Sync.
  void Note(const TrSeIndexNode& Node);
  // Writes the document's rows (document and cross-reference) before this run first changes
  // them (a document the run added, or one already noted, is passed over): the postings of a
  // re-indexed field are taken back, and its row must say again what they hold.
  void NoteDocument(int32_t DocId);
  // Puts the records written since the last call on the disk (fsync); nothing when none.
  // Raises ELumError when the system cannot: the commit that follows must not happen.
  void Sync();

 private:
  TAppIndexUndoLog(const std::string& FileName, int32_t HighWordId, int32_t HighDocId);

  TAppIndexQueueFile FFile;
  int32_t FHighWordId;
  int32_t FHighDocId;
  std::vector<bool> FNoted;     // by word id, up to FHighWordId
  std::vector<bool> FDocNoted;  // by document id, up to FHighDocId
  bool FDirty = false;
};
