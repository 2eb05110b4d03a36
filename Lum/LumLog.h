#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class TPlatNamedLock;

// A log file entry writer. Each writer opens the log, writes one entry and closes it again; a
// named lock (when named) serialises every thread and process writing the same file, and a
// file that has grown past its limit is moved to its old-file name when it is closed, so the
// next writer starts a new, empty file.
//
// A log file is a sequence of lines of UTF-8 text, each followed by CR LF; nothing else is
// written.
//
// Closing is explicit: Close() rotates and reports a failed rotation by raising ELumError. The
// destructor closes a log that is still open without raising; a failure there is reported on
// stderr. Either way the named lock is released.
class TLumLog {
 public:
  // Opens FileName for appending, creating it when missing (the folder must exist: a missing
  // folder raises ELumException with the system's reason). MaxLogSize <= 0: never rotated.
  // MutexName may be empty (no lock). Waits for the lock without a time-out.
  TLumLog(const std::string& FileName, const std::string& FileNameOld, int32_t MaxLogSize,
          const std::string& MutexName);
  // A log on the caller's stream, which the caller keeps: no lock, no rotation.
  explicit TLumLog(std::ostream& Stream);
  ~TLumLog();
  TLumLog(const TLumLog&) = delete;
  TLumLog& operator=(const TLumLog&) = delete;

  // Closes the file, rotates it when it is above its limit (strictly), and releases the lock.
  // A failed rename raises ELumError "Cannot rename file from "<file>" to "<old>"."; the log
  // keeps its content and the lock is released all the same. Closing twice does nothing.
  void Close();
  bool IsOpen() const { return FFd >= 0 || FStream != nullptr; }

  // Writes the text and CR LF. A failed write raises ELumException.
  void WriteLine(const std::string& Text);
  void WriteStrings(const std::vector<std::string>& Lines);
  // One line per non-empty piece of Text between CR and LF characters: the first with
  // FirstPrefix, the others with OtherPrefix. Blank lines are dropped.
  void WriteTextWithPrefix(const std::string& Text, const std::string& FirstPrefix,
                           const std::string& OtherPrefix);
  // Each string as one time-stamped line: prefix, date and time, two blanks, the string.
  void WriteStringsWithPrefix(const std::vector<std::string>& Lines, const std::string& FirstPrefix,
                              const std::string& OtherPrefix);

  // The path without its last four characters, followed by ".OLD" (Task.log -> Task.OLD).
  static std::string OldLogFilename(const std::string& FileName);
  // The lines of the old file (when it exists, replacing List's content) followed by those of
  // the current file.
  static void ReadAsStrings(const std::string& FileName, const std::string& FileNameOld,
                            std::vector<std::string>& List);
  // One time-stamped line in the temporary debug log "KEPFindTempLogFile.txt" / in the full
  // debug log "KEPFindFullLogging.txt" of the Logs folder. Never raise. WriteLogFileNoMax does
  // not test the full-logging switch: its callers do.
  static void WriteLogFile(const std::u16string& Text);
  static void WriteLogFile(const std::string& Text);
  static void WriteLogFileNoMax(const std::string& Text);

  // The local date and time as the user's locale writes a short date and a long time.
  static std::string DateTimeText(std::chrono::system_clock::time_point When);
  // "yyyy-mm-dd hh:mm:ss" in local time.
  static std::string IsoDateTimeText(std::chrono::system_clock::time_point When);

  // The clock of every time stamp the logs write; tests set a fixed one. An empty function
  // restores the system clock.
  static void SetClock(std::function<std::chrono::system_clock::time_point()> Clock);
  static std::chrono::system_clock::time_point Now();

  // The process-wide full-logging switch lives with the program-wide flags, which this library
  // cannot see: the program registers a query for it. Without one, full logging is off.
  static void SetFullLoggingQuery(std::function<bool()> Query);
  static bool FullLoggingOn();

  // Fields, as the other units read them.
  std::string FFileName;
  std::string FFileNameOld;
  int32_t FMaxLogSize = 0;

 private:
  void CloseFile(bool Raise);
  void WriteBytes(const std::string& Bytes);

  int FFd = -1;
  std::ostream* FStream = nullptr;
  std::unique_ptr<TPlatNamedLock> hMutex;
};

// A log written straight through to the disk, for details that must survive a crash. It
// writes from the beginning of the file (callers use a new name for every run).
class TLumWriteThroughLog {
 public:
  // Raises ELumException with the system's error when the file cannot be opened.
  explicit TLumWriteThroughLog(const std::string& FileName);
  ~TLumWriteThroughLog();
  TLumWriteThroughLog(const TLumWriteThroughLog&) = delete;
  TLumWriteThroughLog& operator=(const TLumWriteThroughLog&) = delete;
  // Writes the bytes as they are; raises ELumException with the system's error on failure.
  void Write(const std::string& Text);

  int FFileHandle = -1;
};
