#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"

class TMdoItem;
class TMdoDebugStream;

// Positions in the attachment table's column set.
enum TeMdoAttachmentProps : uint8_t {
  ATTACH_CONTENT_BASE,
  ATTACH_CONTENT_ID,
  ATTACH_CONTENT_LOCATION,
  ATTACH_FLAGS,
  ATTACH_CONTENT_DISPOSITION,
  ATTACH_LONG_FILENAME,
  ATTACH_FILENAME,
  ATTACH_LONG_PATHNAME,
  ATTACH_METHOD,
  ATTACH_MIME_TAG,
  ATTACH_NUM,
  ATTACH_SIZE,
  ATTACHMENT_HIDDEN,
  ATTACH_DISPLAY_NAME,
  ATTACH_READ_CUT,
  ATTACH_PROP_COUNT
};

// One attachment of an item: how it shows (inline in the body, external, hidden), its names,
// the URLs of the body that refer to it, and its data.
class TMdoAttachment {
 public:
  TMdoAttachment(TMdoItem* Item, const std::vector<SPropValue>* Props);
  TMdoAttachment(const TMdoAttachment&) = delete;
  TMdoAttachment& operator=(const TMdoAttachment&) = delete;

  std::u16string GetFilename();
  std::u16string GetName();
  std::string GetContentBaseLocation();
  // Whether the body's URL (a "cid:" URL or a location) refers to this attachment: the URL,
  // or its part after the first ":", begins the content id, location or base location (case
  // ignored). An empty URL or id matches nothing. Marks the attachment as used inline.
  bool MatchesURL(const std::string& sURL);
  // How closely: 0 none, MatchPrefix, MatchIdPart (the id up to its "@"), MatchExact.
  enum { MatchPrefix = 1, MatchIdPart = 2, MatchExact = 3 };
  int MatchLevel(const std::string& sURL);
  // The data. By value: the attachment's bytes. By reference: never served (the path comes
  // from the mail, so no local file it names is opened): raises I15. Otherwise I16.
  std::shared_ptr<IStream> OpenAttachedStream();
  // An embedded item is served as its MIME bytes through OpenAttachedStream of the provider;
  // items and OLE objects as objects are not served: raise I17 and I18.
  std::unique_ptr<TMdoItem> OpenAttachedItem();
  void OpenAttachedOleObject();
  // When FSizeCut (the store read the message only up to its bound, and FSize is what it saw
  // of this attachment): asks the attachment itself, which the store reads whole, for its size
  // and sets FSize to it. False when it cannot be known (FSizeCut stays). Keeps the attachment
  // open for a following read of its data.
  bool ReadWholeSize();
  void ReleaseMapiInterfaces() { FMapiAttachment.reset(); }
  void WriteDebugInfo(TMdoDebugStream& Stream);

  TMdoItem* FItem;
  std::shared_ptr<IMAPIProp> FMapiAttachment;
  const std::vector<SPropValue>* FProps;
  bool FEncrypted = false;
  bool FUsedInline = false;
  uint32_t FAttachmentNumber = 0;
  TeMdoAttachmentType FAttachmentType = mdoAttachmentExternal;
  TeMdoAttachMethod FAttachMethod = mdoAttachMethodNone;
  std::string FContentBase, FContentId, FContentLocation, FContentType, FContentDisposition;
  std::string FPathname;
  uint32_t FSize = 0;
  bool FSizeCut = false;
  uint32_t FAttachFlags = 0;
  bool FAttachmentHidden = false;
  bool FAttachmentTypeAssert = false;

 private:
  friend class TMdoAttachments;
  void OpenMapiAttachment();
  int MatchText(const std::string& Candidate);
  bool FFilenameDone = false, FNameDone = false, FContentBaseLocationDone = false;
  std::u16string FFilename, FName;
  std::string FContentBaseLocation;
};

// The attachments of one item, read once from its attachment table.
class TMdoAttachments {
 public:
  explicit TMdoAttachments(TMdoItem* Item) : FItem(Item) {}
  ~TMdoAttachments();

  // Reads the list; Encrypted: the item is encrypted, whose attachments only the mail client
  // can list: an answer of "not available" then leaves the list empty with NotAvailable.
  // Raises I12, I13.
  void GetProps(bool Encrypted);
  TMdoAttachment* First();
  TMdoAttachment* Next();
  TMdoAttachment* GetAttachment(int Index) const;
  int GetCount() const { return static_cast<int>(FAttachmentList.size()); }
  // The attachment an inline URL of the body refers to: an exact match of the URL (or its id)
  // first, else the first attachment whose id or location begins with it; none for an empty
  // URL or id.
  TMdoAttachment* FindByUrl(const std::string& sURL);
  // Deletes every attachment of the item in its store: each one its message's attachment
  // table lists, in the table's order, then saves the message (the store writes it again
  // without them). The item's message is opened for change when it has none open. The list
  // read before stays as it was: read the item again to see the message as it is now. Raises
  // I50 with the failing call's result.
  void DeleteAttachments();
  void ReleaseMapiInterfaces();
  void WriteDebugInfo(TMdoDebugStream& Stream);
  bool HasAttachment() const { return FHasAttachment; }
  bool NotAvailable() const { return FNotAvailable; }
  // The store read the item's message only up to its bound (PR_MESSAGE_READ_CUT): the list
  // holds the attachments before that point, and the message may hold more after it.
  bool ReadCut() const { return FReadCut; }

  TMdoItem* FItem;
  std::vector<std::unique_ptr<TMdoAttachment>> FAttachmentList;
  int FIndex = 0;
  bool FHasAttachment = false;
  bool FNotAvailable = false;
  bool FReadCut = false;
  SRowSet FAttachmentRows;
  bool FRowsRead = false;
};
