/*
 * Looks up the English text for a status number in one of two constant tables. One table serves
 * database-error messages and mixes SQLite codes, Btrieve statuses and the engine's own numbers;
 * the other words SQLite's codes for the adapter. Both public functions go through the same binary
 * search and differ only in the table they pass and in what they return for a number without a
 * row. The search needs strictly ascending rows, which is proved while compiling, so a misplaced
 * row stops the build. Nothing here changes at run time, so calls from several threads need no
 * lock.
 */
#include "ZuS/Db/BtrError.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of either table. New rows go in at their numeric place, not at the end. Gaps are
// allowed: the first table has no row for 0, 33, 57 or 101, for example, and such numbers get the
// fallback text. The same number may be worded differently in the two tables, as 12 is, so an edit
// to one does not carry over to the other.
struct TrStatusText {
  int32_t Status;
  // Points at a string literal, which lives as long as the program, so rows own nothing and a
  // found pointer stays valid after the search returns.
  const char* Text;
};

// Sorted by number. The texts are the program's own and are kept as they stand.
constexpr TrStatusText C_StatusTexts[] = {
    {1, "Generic error"},
    {2, "Internal logic error"},
    {3, "Access permission denied"},
    {4, "Callback routine requested an abort"},
    {5, "The database file is locked or busy"},
    {6, "A table in the database is locked"},
    {7, "A malloc() failed"},
    {8, "Attempt to write a readonly database"},
    {9, "Operation terminated by interrupt()"},
    {10, "Some kind of disk I/O error occurred"},
    {11, "The database disk image is malformed"},
    {12, "Requested data not found"},
    {13, "Insertion failed because database is full"},
    {14, "Unable to open the database file"},
    {15, "Database lock protocol error"},
    {16, "Internal use only"},
    {17, "The database schema changed"},
    {18, "String or BLOB exceeds size limit"},
    {19, "Abort due to constraint violation"},
    {20, "Data type mismatch"},
    {21, "Library used incorrectly"},
    {22, "Uses OS features not supported on host"},
    {23, "Authorization denied"},
    {24, "Not used"},
    {25, "2nd parameter to bind out of range"},
    {26, "File opened that is not a database file"},
    {27, "Notifications from db_driver"},
    {28, "Warnings from db_driver"},
    {29, "The key length is invalid"},
    {30, "The file specified is not a Btrieve compatible file"},
    {31, "The file is already extended"},
    {32, "The file cannot be extended"},
    {34, "The specified extension name is invalid"},
    {35, "The application encountered a directory error"},
    {36, "The application encountered a transaction error"},
    {37, "Another transaction is active"},
    {38, "The MKDE encountered a transaction control file I/O error"},
    {39, "A Begin Transaction operation must precede an End/Abort Transaction operation"},
    {40, "The file access request exceeds the maximum number of file allowed"},
    {41, "The MKDE does not allow the attempted operation"},
    {42, "A file previously opened in Accelerated mode was not closed"},
    {43, "The specified record address is invalid"},
    {44, "The specified key path is invalid"},
    {45, "The specified flags are invalid"},
    {46, "Access to the requested file is denied"},
    {47, "The number of files opened exceeds the maximum allowed"},
    {48, "The alternate collating sequence definition is invalid"},
    {49, "The extended key type is invalid"},
    {50, "The file owner is already set"},
    {51, "The owner name is invalid"},
    {52, "I/O error writing to cache"},
    {53, "The language interface version is invalid"},
    {54, "The variable-length portion of the record is corrupt"},
    {55, "The application specified an invalid attribute for an autoincrement key"},
    {56, "An index is incomplete"},
    {58, "The compression buffer length is too short"},
    {59, "The specified file already exists"},
    {60, "The specified reject count has been reached"},
    {61, "The work space is too small"},
    {62, "The descriptor is incorrect"},
    {63, "The data buffer parameter specified on an Insert Extended operation is invalid"},
    {64, "The filter limit has been reached"},
    {65, "The field offset is incorrect"},
    {66, "The maximum number of open databases has been exceeded"},
    {67, "The MKDE cannot open the SQL data dictionaly files"},
    {68, "The MKDE cannot perform the RI Delete Cascade operation"},
    {69, "The Delete operation specified a file that is damaged"},
    {71, "There is a violation of the RI definitions"},
    {72, "The MKDE cannot open the RI-referenced file"},
    {73, "The RI definition is out of sync"},
    {74, "The MKDE aborted the transaction"},
    {76, "There is a conflict on the referenced file"},
    {77, "The application encountered a wait error"},
    {78, "The MKDE detected a deadlock condition"},
    {79, "A programming error occurred"},
    {80, "The MKDE encountered a record-level conflict"},
    {81, "The MKDE encountered a lock error"},
    {82, "The MKDE lost positioning"},
    {83, "The MKDE attempted to read a record outside the transaction"},
    {84, "The record or page is locked"},
    {85, "The file is locked"},
    {86, "The file table is full"},
    {87, "The handle table is full"},
    {88, "The application encountered an incompatible mode error"},
    {90, "Redirected device table is full"},
    {91, "The application encountered a MKDE server error"},
    {92, "The transaction table is full"},
    {93, "The record lock types are incompatible"},
    {94, "The application encountered a permission error"},
    {95, "The database session is no longer valid"},
    {96, "A communications environment error occurred"},
    {97, "The data buffer is too small"},
    {98, "The MKDE detected an internal transaction error"},
    {100, "sqlite3_step() has another row ready"},
    {102, "Insufficient disk space is available"},
    {103, "The chunk offset is too big"},
    {104, "The MKDE does not recognize the locale"},
    {105, "The file cannot be created with Variable-tail Allocation Tables"},
    {106, "The MKDE cannot perform a Get Next Chunk operation"},
    {107, "The application attempted to perform a chunk operation on a pre-v6.0 file"},
    {130, "The MKDE ran out of system locks"},
    {132, "The file has reached its maximum size of 4 gigabytes"},
    {160, "The MicroKernel detected an invalid parameter"},
    {500, "A lock was requested outside of a transaction"},
    {501, "The variable data length is inconsistent with the actual read length"},
    {502, "Timeout waiting for another transaction to complete."},
    {1001, "The lock parameter is out of range"},
    {1002, "A memory allocation error occured"},
    {1003, "An invalid memory size was specified"},
    {1004, "A page size error occured"},
    {1005, "The preimage drive parameter is invalid"},
    {1006, "The preimage buffer parameter is out of range"},
    {1007, "The files parameter is out of range"},
    {1008, "The initialization parameter is invalid"},
    {1009, "The transaction filename parameter is invalid"},
    {1010, "An error occurred during the access of the transaction control file"},
    {1011, "The compression buffer parameter is out of range"},
    {1013, "The task list is full"},
    {1014, "Stop warning. The application still has files or transactions active"},
    {1015, "One of the pointer parameters passed to the MKDE is invalid"},
    {1016, "The MicroKernel is already initialized"},
    {1017, "The Btrieve requestor is unable to find the resource file WBTRVRES.DLL"},
    {1020, "Btrieve requestor interface communications error"},
    {1021, "The MicroKernel failed to initialize"},
    {1022, "The MicroKernel is shutting down"},
    {2001, "The memory allocated is insufficient"},
    {2002, "The option is invalid or out of range"},
    {2003, "The Requester does not allow local access to the specified file"},
    {2004, "SPX not installed"},
    {2005, "An incorrect version of SPX is installed"},
    {2006, "There is no available SPX connection"},
    {2007, "A pointer parameter is invalid"},
    {3012, "Local engine is not accessible to the MicroKernel router"},
    {3014, "The MicroKernel router cannot find an engine"},
    {3020, "An error occurred loading the MicroKernel"},
    {8020, "Error loading component"},
    {9929, "Dbtable EOF"},
};

// SQLite's result codes as the adapter describes them.
constexpr TrStatusText C_SQLiteTexts[] = {
    {0, "Successful result"},
    {1, "SQL error or missing database"},
    {2, "An internal logic error in SQLite"},
    {3, "Access permission denied"},
    {4, "Callback routine requested an abort"},
    {5, "The database file is locked"},
    {6, "A table in the database is locked"},
    {7, "A malloc() failed"},
    {8, "Attempt to write a readonly database"},
    {9, "Operation terminated by sqlite3_interrupt()"},
    {10, "Some kind of disk I/O error occurred"},
    {11, "The database disk image is malformed"},
    {12, "(Internal Only) Table or record not found"},
    {13, "Insertion failed because database is full"},
    {14, "Unable to open the database file"},
    {15, "Database lock protocol error"},
    {16, "Database is empty"},
    {17, "The database schema changed"},
    {18, "Too much data for one row of a table"},
    {19, "Abort due to contraint violation"},
    {20, "Data type mismatch"},
    {21, "Library used incorrectly"},
    {22, "Uses OS features not supported on host"},
    {23, "Authorization denied"},
    {24, "Auxiliary database format error"},
    {25, "2nd parameter to sqlite3_bind out of range"},
    {26, "File opened that is not a database file"},
    {100, "sqlite3_step() has another row ready"},
    {101, "sqlite3_step() has finished executing"},
};

// Taking the array by reference keeps its length N in the type; passed as a plain pointer the
// length would be lost and each call would have to supply it. Being constexpr lets the
// static_assert below run it in the compiler, at no cost when the program starts.
template <size_t N>
constexpr bool IsSorted(const TrStatusText (&Table)[N]) {
  // Starts at 1 because each row is compared with the one before it; a table of a single row
  // passes without a comparison. The test is >= and not >, so a repeated number fails as well:
  // with two rows for 84 the search would only ever find the first, and the second text would be
  // dead.
  for (size_t i = 1; i < N; ++i)
    if (Table[i - 1].Status >= Table[i].Status) return false;
  return true;
}
// Without this check a row out of order would still compile, and the search could then miss
// numbers that are in the table and report them as having no text.
static_assert(IsSorted(C_StatusTexts) && IsSorted(C_SQLiteTexts), "looked up by binary search");

// Returns null for a number without a row and leaves the wording of the fallback to the caller,
// because the two public functions answer that case differently. Callers must test the result
// before making a std::string of it, as building one from a null pointer is undefined.
template <size_t N>
const char* FindText(const TrStatusText (&Table)[N], int32_t Status) {
  // Finds the first row whose number is not below Status. For 34 that is the row of 34 itself; for
  // 33, which has no row, it is also the row of 34; for 9930 it is the end of the table. The
  // comparison takes a row on the left and a bare number on the right, the order in which
  // lower_bound calls it.
  auto It = std::lower_bound(std::begin(Table), std::end(Table), Status,
                             [](const TrStatusText& E, int32_t S) { return E.Status < S; });
  // The end test has to come first, since the end iterator must not be dereferenced. The equality
  // test then rejects a neighbour: a search for 33 stops at 34 and yields null, and so does -1,
  // which stops at the first row.
  return (It != std::end(Table) && It->Status == Status) ? It->Text : nullptr;
}

}  // namespace

// Numbers that both back ends use get the SQLite wording, so a Btrieve duplicate key (5) reads
// "The database file is locked or busy"; code that must tell the two apart has to use the number
// and the back end, not this text. Success (0) has no row either and would give the fallback, so
// callers should ask only about failures.
std::string BtrErrorText(int32_t iStatus) {
  const char* Text = FindText(C_StatusTexts, iStatus);
  return Text ? Text : "<Error text not available>";
}

// Covers 0 to 26, 100 and 101. Unlike the status table it has rows for 0 and 101, but none for 27,
// 28 or the engine's own 9929.
std::string SQLiteErrorStr(int32_t iCode) {
  const char* Text = FindText(C_SQLiteTexts, iCode);
  if (Text) return Text;
  // The number is matched whole and is not reduced to its low byte, so an extended SQLite code
  // such as 261 is reported as unknown with its full value, not with the text of 5. Keeping the
  // number in the message leaves the reader something to look up.
  return "Unknown SQLite Error Code \"" + std::to_string(iCode) + "\"";
}
