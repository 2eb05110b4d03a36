#pragma once
#include <memory>
#include <string>

#include "Mdo/MdoDebugStream.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessageClass.h"
#include "Mdo/MdoNamedProps.h"

class TMdoFolder;
class TMdoStore;
class TMdoSummaries;

// One row of a folder's contents table: what the synchronisation needs to decide about an item.
class TMdoSummary {
 public:
  TMdoSummary(TMdoAbstractFolder* Folder, TMdoStore* Store, TMdoSummaries* Summaries);
  virtual ~TMdoSummary();

  virtual const SPropTagArray& GetPropTags();
  virtual void InterpretProps(const SRow& Row, bool Reuse);
  virtual void WriteDebugInfo(TMdoDebugStream& Stream);
  TMdoDebugStream& GetDebugStream();

  TMdoAbstractFolder* FAbstractFolder;
  TMdoStore* FStore;
  TrMdoEntryId FEntryId;
  std::string FEntryIdString;
  bool FIsSynchronized = false;
  // False when the row was read with the file columns only (TMdoSummaries::FParamFileColumnsOnly):
  // then the class (and so FIsSynchronized), the subject, the send and receive time and
  // FIsNRNPending are not known.
  bool FHasMessageColumns = true;
  // FIsUnread is known: the row had the message's flags or its read state (a store that
  // answers PR_READ from what it lists gives it with the file columns too).
  bool FHasReadState = false;
  bool FIsUnread = false;
  // The message's size in bytes as the store lists it; -1 when the row has none.
  int64_t FSize = -1;
  bool FRemoteDeleted = false;
  bool FIsNRNPending = false;
  TeMdoItemType FItemType = mdoItemUnknown;
  const char* FMessageClass = "";
  std::string FMessageClassStorage;
  double FModifyDateTime = 0;
  TeMdoRemoteDownload FRemoteDownload = mdoRemoteDownloadNone;
  double FSendReceiveDateTime = 0;
  const char* FSubject = "";
  std::string FSubjectStorage;
  TMdoSummaries* FSummaries;
  TrMdoMessageClassInfo FMessageClassInfo;
  std::unique_ptr<TMdoDebugStream> FDebugStream;
};

// Reads a folder's contents table in batches of 500 and hands out one summary per item.
class TMdoSummaries {
 public:
  TMdoSummaries(TMdoFolder* Folder, std::shared_ptr<IMAPITable> ContentsTable);
  ~TMdoSummaries();
  // The next summary, or nullptr at the end (then and afterwards). Without reuse the caller
  // owns it (release the pointer into a unique_ptr); with reuse it belongs to the reader and
  // is valid until the next call. Raises S02 to S05.
  TMdoSummary* Next();

  TMdoAbstractFolder* FAbstractFolder;
  TMdoStore* FStore;
  double FParamFilterModifyTime = 0;
  bool FParamReuseSummary = false;
  // Ask the table for the file columns only (see Next), for a caller that opens every item
  // anyway: a store may have to read each message for the other columns (the Maildir store
  // parses its header block) and then reads it again when the item is opened.
  bool FParamFileColumnsOnly = false;
  const SPropTagArray* FPropTags = nullptr;  // the columns asked of the table
  SPropTagArray FFilePropTags;               // FParamFileColumnsOnly's columns
  std::shared_ptr<IMAPITable> FContentsTable;
  bool FIsContentsInitialized = false;
  SRowSet FContentsRows;
  uint32_t FRowIndex = 0;
  std::unique_ptr<TMdoSummary> FReusableSummary;

 private:
  TMdoSummary* CreateSummary();
};
