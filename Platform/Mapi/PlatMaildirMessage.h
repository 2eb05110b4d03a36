#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Platform/Mapi/PlatMapiDefs.h"

// Reading Maildir message files with GMime into MAPI properties. Texts are stored as
// PT_STRING8 (UTF-8); TPlatMapiValue::Adapt answers them in either width.

// Whether a moment (seconds since 1970-01-01 UTC) is one the catalog can hold: from 1601-01-01
// to 9999-12-31 in UTC and in local time alike. The catalog's date folders and lists work in
// local time, where a zone east of UTC carries the last hours of 9999 into the year 10000. A
// message's time outside (a mistyped year, "31 Dec 9999 20:00 -0500") counts as none, and the
// reader falls back as for a missing one.
bool PlatMaildirTimeInRange(int64_t UnixSeconds);

struct TPlatMaildirRecipient {
  ULONG Type = MAPI_TO;
  std::string Name, Address;
};

// How a part is attached (PR_ATTACH_METHOD): its bytes, a reference (message/external-body,
// whose named file or site is never opened: the mail names it, not the user), or a message.
enum TePlatMaildirAttachMethod : uint8_t { pamByValue, pamByReference, pamEmbeddedMessage };

struct TPlatMaildirAttachment {
  std::string FileName, MimeType, ContentId;
  std::string ContentLocation, ContentBase;  // Content-Location, Content-Base (as written)
  std::string Disposition;                   // the disposition's value ("attachment", "inline"), lower case
  std::string PathName;                      // by reference: the file or URL the part names
  std::string Data;                          // decoded; by reference: the part's own body
  TePlatMaildirAttachMethod Method = pamByValue;
  bool IsMessage = false;
  bool IsInline = false;  // has a content id and is not marked as an attachment
  bool IsHidden = false;  // a signature of a signed message
  // The part's place among the message's parts, bodies included (1 is the first part in MIME
  // order): what names a part that has no name of its own.
  int Position = 0;
  // The file was read up to TPlatMaildirMessage::MaxMessageBytes() only and ended inside this
  // part (TPlatMaildirBody::Truncated): Data is what came before that point.
  // TPlatMaildirWholeAttachment reads the part whole.
  bool Cut = false;
};

// What the headers of one message say.
struct TPlatMaildirHeaders {
  std::vector<SPropValue> Props;  // header properties (subject, class, sender, times, ...)
  std::vector<TPlatMaildirRecipient> Recipients;
  std::string FromAddress;        // lower case
  bool WantsReadReceipt = false;  // Disposition-Notification-To
  bool LooksMultipartMixed = false;
  bool Parsed = false;            // GMime made a message of it (else only what could be read)
  // An address header was beyond the bounds (see TPlatMaildirMessage::BoundAddressValue) and
  // was read cut or flattened.
  bool AddressesBounded = false;
};

// What the whole message says beyond its headers.
struct TPlatMaildirBody {
  bool HasText = false, HasHtml = false, HasRtf = false;
  std::string Text, Html, Rtf;  // UTF-8 (HTML and RTF as their bytes)
  int32_t CodePage = 0;         // Windows code page of the text part's charset, 0 unknown
  std::vector<TPlatMaildirAttachment> Attachments;
  // The content is encrypted (S/MIME enveloped data): bodies and attachments cannot be read.
  bool IsEncrypted = false;
  // Parts nested deeper than the walk follows (hostile nesting), left out.
  bool TooDeep = false;
  // An address header of a header block after the message's own (an attached message's) was
  // beyond the bounds and was read flattened.
  bool AddressesBounded = false;
  // The parts walked so far (the position of the last one).
  int PartCount = 0;
  // The file was larger than TPlatMaildirMessage::MaxMessageBytes() and was read up to there
  // only: what is here is what a file cut at that point gives.
  bool Truncated = false;
};

typedef struct _GMimePart GMimePart;
typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeStream GMimeStream;

// The status of the file a parse read (fstat of the descriptor it read: a rename or a
// replacement of the name later cannot make it another file's). Valid is false when the file
// could not be opened. ReadErrno is the errno of a read that failed after the file was opened
// (an I/O error of a failing disk or a network file system), 0 when every read succeeded: such
// a file is there but unreadable, never a file that went.
struct TPlatMaildirFileStat {
  bool Valid = false;
  struct stat St {};
  int ReadErrno = 0;
};

// One attachment of a message file read from the file to its end, past
// TPlatMaildirMessage::MaxMessageBytes(): a copy of an attachment that leaves the program (saved,
// opened) is the whole attachment, never the part a bounded read saw. The file is parsed as a
// stream (GMime leaves the parts' contents in the file) and the attachment decoded as it is
// read, so what it takes in memory does not grow with the file. One user at a time.
class TPlatMaildirWholeAttachment {
 public:
  TPlatMaildirWholeAttachment() = default;
  ~TPlatMaildirWholeAttachment();
  TPlatMaildirWholeAttachment(const TPlatMaildirWholeAttachment&) = delete;
  TPlatMaildirWholeAttachment& operator=(const TPlatMaildirWholeAttachment&) = delete;

  // Opens attachment Index (a position in ParseBody's Attachments) of the file. Listed is what
  // the bounded read gave under that number and ReadStat the status of the file it read (not
  // looked at when not Valid): the file must still be that file and its part at Index the same
  // (place, type, name, method), or nothing is served, as another version of the message may
  // hold another part under the number; Changed then tells so. False with Error, a reason a
  // person can read, otherwise: the file cannot be read (ReadErrno() tells a read that failed
  // after the open), or its address headers would have to be read shortened (the whole file
  // would then be held in memory). The file is read, never mapped: a read that fails, or a
  // file shortened meanwhile, is an error, never a signal.
  bool Open(const std::string& FileName, const TPlatMaildirFileStat& ReadStat, size_t Index,
            const TPlatMaildirAttachment& Listed, std::string& Error, bool* Changed = nullptr);
  // REQUIRES: opened. Up to Count decoded bytes; 0 at the attachment's end, -1 with Error when
  // the file cannot be read (ReadErrno() tells why) or was changed in place (cut, rewritten)
  // since it was opened: an end that came early is no end. After a read that failed, the next
  // call tries the file again where that one stopped.
  ptrdiff_t Read(void* Buffer, size_t Count, std::string& Error);
  // REQUIRES: opened. Back to the attachment's first byte; false when the file cannot be read.
  // The reads after it try the file again.
  bool Rewind();
  // The errno of the read of the file that failed (an I/O error of a failing disk or a network
  // file system: the file is there but unreadable), 0 when the last Open, Read or Rewind read it.
  int ReadErrno() const { return FReadErrno; }
  // REQUIRES: opened. The decoded size: the attachment is read through once and rewound. -1
  // with Error when it cannot be read.
  int64_t Size(std::string& Error);

 private:
  bool FileUnchanged() const;
  ptrdiff_t ReadFailed(int E, std::string& Error);
  std::string FFileName;
  int FReadErrno = 0;
  struct stat FOpened {};         // the file as it was opened
  GMimeStream* FFile = nullptr;  // the file itself
  GMimeObject* FTop = nullptr;
  GMimeStream* FData = nullptr;  // the attachment's decoded bytes
  int64_t FSize = -1;
};

class TPlatMaildirMessage {
 public:
  // Once per process, before the first parse (thread-safe).
  static void InitializeGMime();
  // Opens a message file for reading, a regular file only. The open does not wait (a FIFO
  // would hold its reader until another program writes into it) and what was opened is looked
  // at before anything is read (a device such as /dev/zero never ends): a symbolic link to a
  // message is read, a FIFO, device, socket or directory, or a link to one, never. The
  // descriptor (close-on-exec; reads of a regular file do not heed O_NONBLOCK) with St the
  // status of the file opened; -1 with errno set otherwise, NotRegularFile for a file that is
  // not a regular one.
  static int OpenFile(const std::string& FileName, struct stat& St);
  // Why a message file cannot be read (0: it can), asked without opening it: access for
  // reading with the effective ids, then its status (NotRegularFile as above).
  static int ReadError(const std::string& FileName);
  // The errno-like value of a file that is not a regular one (beyond every errno value).
  static constexpr int NotRegularFile = 0x10000;
  // The reason of an errno value, or of NotRegularFile, as a log line shows it.
  static std::string ErrorText(int Error);
  // The whole of a message file, opened as OpenFile opens it (a regular file only) and read to
  // its end, past MaxMessageBytes() too: what copies or attaches the file takes it whole. 0, or
  // why it cannot be read (an errno value or NotRegularFile, for ErrorText); Bytes then holds
  // what was read before a failing read, or nothing when the open failed. ReadFailed, when
  // given, tells the two apart: true when the file opened and a read of it failed.
  static int ReadWholeFile(const std::string& FileName, std::string& Bytes, bool* ReadFailed = nullptr);
  // A message file is read up to this many bytes: a larger one is read as a file cut there
  // would be (its header block whole, its parts up to the cut; TPlatMaildirBody::Truncated),
  // so that what one message costs to read stays bounded whatever the size of its file.
  static constexpr size_t DefaultMaxMessageBytes = size_t{64} << 20;
  static size_t MaxMessageBytes();
  // The bound as a person reads it: "64 MiB" (a bound of whole MiB), else "<n> bytes".
  static std::string MaxMessageBytesText();
  // For tests: another bound (0: the default again).
  static void SetMaxMessageBytes(size_t Bytes);
  // The header block of a file (up to the first empty line, at most 1 MiB). False with Error
  // when the file cannot be read. ReadStat, when given, receives the status of the file read.
  static bool ReadHeaderBlock(const std::string& FileName, std::string& Block, std::string& Error,
                              TPlatMaildirFileStat* ReadStat = nullptr);
  // Parses a header block; never fails: what cannot be read is missing. Wanted, when given,
  // holds the property ids (indexed by id) the caller will ask for: properties of no wanted id
  // are not made (the sender's address, the read-receipt request and the message class always
  // are). PR_MESSAGE_RECIPIENTS asks for the recipients.
  static void ParseHeaders(std::string Block, TPlatMaildirHeaders& Headers, const std::vector<bool>* Wanted = nullptr);
  // What a parsed message's headers say; Block is the raw header block. Top is what GMime made
  // of the message: its message object or its root part (every header of the top on it), the
  // same either way; null when nothing could be read.
  static void FillHeaders(GMimeObject* Top, std::string Block, TPlatMaildirHeaders& Headers,
                          const std::vector<bool>* Wanted = nullptr);
  // Parses a whole file (bodies, attachments), up to MaxMessageBytes(); false with Error when
  // it cannot be read. Bodies come only from the body path: the root part, the first part of a
  // multipart on the path and every part of a multipart/alternative or multipart/related on
  // it; the first unnamed text
  // part of each kind there (plain, HTML, RTF) not marked as an attachment is that body, and
  // every other part is an attachment. A signed message (multipart/signed) gives the parts it
  // signs, its signature as a hidden attachment; an encrypted one (application/pkcs7-mime
  // other than signed data) gives nothing but IsEncrypted. Parts nested more than MaxPartDepth
  // deep are left out.
  // Of a file larger than MaxMessageBytes() (Truncated) the attachment the read ended in is
  // marked Cut. ReadStat, when given, receives the status of the file read, and the errno of a
  // read that failed (then false: a part of a body is never given as the whole).
  static bool ParseBody(const std::string& FileName, TPlatMaildirBody& Body, std::string& Error,
                        TPlatMaildirFileStat* ReadStat = nullptr);
  static constexpr int MaxPartDepth = 32;
  // Both at once from one read and one parse of the file (a message object needs both).
  // OpenFd, when not -1, is the file already opened for reading (by OpenFile, so a regular
  // file): it is read instead of opening FileName again (FileName then only names it in
  // errors) and closed, whatever the outcome.
  static bool ParseFile(const std::string& FileName, TPlatMaildirHeaders& Headers, TPlatMaildirBody& Body,
                        std::string& Error, TPlatMaildirFileStat* ReadStat = nullptr, int OpenFd = -1);
  // The message file without the attachments whose numbers (positions in ParseBody's
  // Attachments) are true in Drop, as MIME bytes: the other parts and the headers as GMime
  // writes them back (untouched parts as they were), a multipart left empty taken out, and a
  // message left without any part given an empty text. Listed is the number of attachments
  // the file has now (a caller that counted other ones read another version of it). Bytes is
  // empty when nothing is dropped. False with Error when the file cannot be read, or is larger
  // than MaxMessageBytes() (it would be written back cut).
  static bool WithoutAttachments(const std::string& FileName, const std::vector<bool>& Drop, std::string& Bytes,
                                 size_t& Listed, std::string& Error);
  // Address headers are bounded before GMime reads them. GMime's address parser recurses once
  // per level of nested groups ("g:g:g:...x@y;;;"), so a hostile header of some ten thousand
  // levels overflows the stack of whichever thread lists its folder. A group may not nest at
  // all in a valid header; the bounds leave every header that GMime reads safely untouched.
  static constexpr int MaxAddressGroupDepth = 8;
  static constexpr size_t MaxAddressHeaderBytes = 128 * 1024;
  // Past the message's own header block a line that looks like an address header may be body
  // text (a forwarded message's "From:" line with indented lines below it), so only nesting
  // that no text reaches by chance is flattened there.
  static constexpr int MaxAddressNestingFurtherOn = 32;
  // Bounds one address header's value (folded or not). In a header block (bHeaderBlock) a value
  // with more than MaxAddressGroupDepth colons outside quoted strings, comments and domain
  // literals (groups cannot nest deeper than that), or longer than MaxAddressHeaderBytes, is
  // flattened; further on, one whose groups nest deeper than MaxAddressNestingFurtherOn.
  // Flattened, the groups' names, colons and semicolons go (a ";" becomes ","), and so do the
  // routes of angle addresses: every address stays readable, at the top level; in a header
  // block, past MaxAddressHeaderBytes, the value ends after its last whole address. A rewritten
  // value is one line. Answers whether Value changed; never fails.
  static bool BoundAddressValue(std::string& Value, bool bHeaderBlock = true);
  // Bounds every address header (From, To, Cc, Bcc, Sender, Reply-To, Resent-*, ...) of a
  // message's bytes: those that start before HeaderBlockEnd (the message's own header block)
  // as a header block's, those further on (header blocks of attached messages, which GMime
  // parses too) by their nesting. InBlock and AfterBlock, when given, tell where something
  // changed.
  static void BoundAddressHeaders(std::string& Bytes, size_t HeaderBlockEnd, bool* InBlock = nullptr,
                                  bool* AfterBlock = nullptr);
  // The decoded content of a part (base64, quoted-printable, uuencode), its bytes as they stand
  // for the other transfer encodings.
  static std::string PartData(GMimePart* Part);
  // The text of a body part in UTF-8. A charset that cannot be converted leaves its bytes, which
  // are then made valid UTF-8 (invalid bytes become U+FFFD), so a bad label never loses a body;
  // the text ends at a NUL.
  static std::string PartText(GMimePart* Part);
  // The same through GMime's charset filter alone, whatever the label: what PartText gives for
  // every text it does not take as decoded.
  static std::string PartTextThroughGMime(GMimePart* Part);
  // The Windows code page number of a MIME charset name, 0 when unknown.
  static int32_t CodePageOfCharset(const std::string& Charset);
  // The display name of a part (PR_DISPLAY_NAME), under which it is listed, saved and
  // catalogued: its own file name (an attached message: its subject), else "Part <Position>.
  // <extension of its type>" ("bin" for a type without a known extension). Mailing-list
  // software appends an unnamed text part after the attachments; without a name it was listed
  // as a blank. Its file name stays what the message says (empty there).
  static std::string AttachmentName(const TPlatMaildirAttachment& A);
  // MAPI's class of a message from its top-level content type (and, for reports, the body).
  static std::string MessageClass(const std::string& MediaType, const std::string& SubType,
                                  const std::string& ReportType, const std::string& SmimeType,
                                  const std::string& Protocol);
};
