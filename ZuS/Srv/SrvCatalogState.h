#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLumRegIniEntry;

// "CatalogState.ini" in the catalog folder: the work the address rules queued but have not
// done yet (addresses whose messages must be filed again, folders to delete once empty), so
// that it survives the end of the program; and when the server started.
//
// File format: an INI file with the sections "AddressQueue-Process" and
// "AddressQueue-DeleteIfEmpty"; one key per folder id in decimal ("-1": all folders); the
// value is "*" followed by the comma text of the queued addresses ("*Y" in the second
// section). A third section, "AddressQueue-Retry", is keyed by message id, its value "*"
// and a count. Readers drop the value's first character, whatever it is.
//
// Addresses come from mail and may hold any character. The file keeps one value a line, so
// CR, LF and NUL are written as "%0D", "%0A" and "%00", and "%" itself as "%25"; readers turn
// exactly these four back. A queue write therefore never fails on a strange address (the
// write comes after the request's commit, which cannot be undone) and never adds a line.
//
// The file is read anew for every operation and replaced whole (temporary file, sync,
// rename) by every change. One process-wide instance, created by the server.
class TSrvCatalogState {
 public:
  static constexpr const char* C_QueueProcess = "AddressQueue-Process";
  static constexpr const char* C_QueueDeleteIfEmpty = "AddressQueue-DeleteIfEmpty";
  // Messages the address rules failed to file again: keyed by message id, the value the
  // number of later runs that failed it too.
  static constexpr const char* C_QueueRetry = "AddressQueue-Retry";

  // Raises ELumException "Duplicate construction not permitted." while an instance exists;
  // otherwise becomes the instance.
  explicit TSrvCatalogState(const std::string& sCatalogPath);
  ~TSrvCatalogState();
  TSrvCatalogState(const TSrvCatalogState&) = delete;
  TSrvCatalogState& operator=(const TSrvCatalogState&) = delete;

  static TSrvCatalogState* Instance();
  static void FreeSingleton();
  static void FreeInstance() { FreeSingleton(); }

  // Writes the key iFolderId of the queue's section: the comma text, or with bAppend the
  // current value, a comma and the comma text (just the comma text when there is none).
  void WriteAddressQueue(const std::string& sQueueName, int32_t iFolderId,
                         const std::string& sCommaText, bool bAppend);
  void DeleteAddressQueue(const std::string& sQueueName, int32_t iFolderId);
  // The number of keys in the queue's section.
  int32_t AddressQueueLength(const std::string& sQueueName);
  // The entry at Index of the section: true with its folder id and comma text. A key that
  // is not a number is deleted and the read repeated at the same index. Past the end: false
  // with an empty comma text.
  bool AddressQueueReadByIndex(const std::string& sQueueName, int32_t Index, int32_t& iFolderId,
                               std::string& sCommaText);

  // The stored form of a value and back (the escapes above).
  static std::string EscapeValue(const std::string& sValue);
  static std::string UnescapeValue(const std::string& sValue);

  std::string FCatalogPath;
  std::string FIniFileName;
  double FStartupDateTime = 0;  // UTC
  std::vector<std::unique_ptr<TLumRegIniEntry>> FEntryList;  // no entries in this system

 private:
  std::recursive_mutex FCriticalSection;
};
