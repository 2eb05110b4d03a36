#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/PlatError.h"

// What the program asks of the mail client: show a message, answer it, compose a new one,
// add a contact, read and save attachments. The program was written against Outlook's
// automation server; here a stand-in of ours does the work on the profile's Maildir stores
// and hands the result to the desktop:
//   - showing a message hands a copy of its MIME file (an ".eml" file in the private per-user
//     temporary folder, mode 0600) to the desktop's opener;
//   - reply and reply all compose through a "mailto:" URL (RFC 6068) with the recipients, the
//     subject and the threading headers (In-Reply-To, References); reply all leaves out the
//     user's own addresses, and either answers the user's own message to its recipients;
//   - where a body or files must go along (a forward, a new mail with a body, attachments or
//     messages), a draft from the user's address is written into the store's Drafts folder
//     (flags "D" and "S") and a copy of it, an ".eml" file in the private temporary folder, is
//     handed to the desktop's opener (a Maildir file's name says nothing of its type);
//   - a new contact is a vCard 3.0 file in the store's Contacts folder, then opened.
// The desktop is reached through TPlatOutlookDesktop only: one target, one argument, never a
// shell. A target no program takes fails as "No program could open the new message: <the
// opener's reason>" (the message, the new contact, the contact), one line that leaves quoting
// the target to the opener.
//
// Messages are named as the program names them: the entry id of their store and their own
// entry id (byte strings of the Maildir provider). The stand-in reads the stores of one
// profile (SetProfileName; the default profile otherwise) on its own, as Outlook keeps a MAPI
// session of its own.
//
// Not thread-safe: the program calls a client from its automation thread only.

// A failure of the client: the message says what failed; Code is the result code the
// automation layer reports (MAPI_E_NOT_FOUND for a message that is gone, E_FAIL otherwise,
// E_NOTIMPL for what this desktop has no counterpart of).
class EPlatOutlookError : public EPlatError {
 public:
  EPlatOutlookError(const std::string& Message, uint32_t Code) : EPlatError(Message), FCode(Code) {}
  uint32_t Code() const { return FCode; }

 private:
  uint32_t FCode;
};

inline constexpr uint32_t C_PlatOutlookNotFound = 0x8004010F;
inline constexpr uint32_t C_PlatOutlookFailed = 0x80004005;
inline constexpr uint32_t C_PlatOutlookNotImplemented = 0x80004001;

struct TPlatOutlookAddress {
  std::string Name;     // display name, UTF-8; may be empty
  std::string Address;  // the e-mail address
};

// What the client reads of a message.
struct TPlatOutlookMessage {
  std::string MessageClass;
  std::string Subject;  // decoded, UTF-8
  TPlatOutlookAddress From;
  std::vector<TPlatOutlookAddress> ReplyTo, To, Cc;
  std::string MessageId, InReplyTo, References;  // as the headers hold them: "<...>"
  std::string Date;                              // the Date header as written
  std::string Body, HtmlBody;                    // UTF-8
  std::string RtfBody;                           // a rich-text (text/rtf) body's bytes, or empty
  bool IsEncrypted = false;
  std::string FileName;  // the message's file in the store
};

// One attachment as the client describes it. Index counts from 1; AttachType is Outlook's
// attachment type (1 by value, 4 by reference, 5 an attached item).
struct TPlatOutlookAttachment {
  int32_t Index = 0;
  std::string DisplayName;
  std::string FileName;  // as the sender named it: never used as a path
  uint32_t Size = 0;
  std::string PathName;  // by reference: what the part names; else empty
  int32_t AttachType = 1;
  bool IsEmbeddedItem = false;
};

enum TePlatOutlookAnswer : uint8_t { poaReply, poaReplyAll, poaForward };

// A message named by its store's and its own entry id.
using TPlatOutlookItemId = std::pair<std::string, std::string>;

struct TPlatOutlookNewMail {
  std::vector<TPlatOutlookAddress> To;
  std::string Subject, Body;                  // UTF-8
  std::vector<std::string> AttachmentFiles;   // files that do not exist are skipped
  std::vector<TPlatOutlookItemId> Messages;   // attached as message/rfc822; missing ones skipped
};

struct TPlatOutlookContact {
  std::string FullName, CompanyName, BusinessPhone, HomePhone, MobilePhone;  // UTF-8
  std::string AddressType, Address;
};

// The desktop's handlers. Open gets a file path or a URL and hands it, as one argument, to
// the handler of its type; false when no handler could be started or none took the target,
// with Error saying why in the opener's words (the caller says what could not be opened). The
// default reaches xdg-open through TPlatProcess; tests record instead.
class TPlatOutlookDesktop {
 public:
  virtual ~TPlatOutlookDesktop() = default;
  virtual bool Open(const std::string& Target, std::string* Error) = 0;
};

// A message opened for change, as the client's item object is: its attachments are the ones
// AttachmentList lists, by index from 1. Removals take effect in the store at Save, which
// writes the message anew under its own name (its entry id stays). Raise EPlatOutlookError.
class TPlatOutlookItem {
 public:
  virtual ~TPlatOutlookItem() = default;
  virtual int32_t AttachmentCount() = 0;
  // Removes attachment Index; the ones after it move up by one.
  virtual void RemoveAttachment(int32_t Index) = 0;
  virtual void Save() = 0;
};

class TPlatOutlookClient {
 public:
  virtual ~TPlatOutlookClient() = default;

  // Reaches the profile's stores (the background start). Raises EPlatOutlookError when the
  // profile cannot be read.
  virtual void Connect() = 0;
  // The message. Raises EPlatOutlookError (C_PlatOutlookNotFound when it is gone).
  virtual TPlatOutlookMessage ReadMessage(const std::string& StoreEntryId, const std::string& EntryId) = 0;
  // Shows the message: its MIME file goes to the desktop.
  virtual void DisplayItem(const std::string& StoreEntryId, const std::string& EntryId) = 0;
  // Reply and reply all: a mailto URL to the desktop. Forward: a draft with the message
  // attached, opened. Raises EPlatOutlookError.
  //
  // UserAddresses: the addresses the program knows as the user's own besides the profile's
  // identity (its catalog's), the one to send from first. A reply all leaves them and the
  // profile's out; a message from one of them (the user's own) is answered to its To, by a
  // reply all to its To and Cc, the user's addresses left out. A draft is sent from the first
  // of them, else from the profile's identity.
  virtual void Answer(const std::string& StoreEntryId, const std::string& EntryId, TePlatOutlookAnswer Answer,
                      const std::vector<TPlatOutlookAddress>& UserAddresses) = 0;
  // A new mail: a mailto URL when only recipients and a subject go along, else a draft (sent
  // from UserAddresses as Answer's).
  virtual void NewMail(const TPlatOutlookNewMail& Mail, const std::vector<TPlatOutlookAddress>& UserAddresses) = 0;
  // A new contact in the default store's Contacts folder (made when missing), then opened.
  virtual void AddContact(const TPlatOutlookContact& Contact) = 0;
  // Shows a contact: false when it cannot be found.
  virtual bool OpenContact(const std::string& StoreEntryId, const std::string& EntryId) = 0;
  virtual std::vector<TPlatOutlookAttachment> AttachmentList(const std::string& StoreEntryId,
                                                             const std::string& EntryId) = 0;
  // Writes attachment Index (from 1) into FileName: an attached item as its MIME text, else
  // its bytes. The file is opened without following a link and truncated; the caller chose
  // and created the name. Raises EPlatOutlookError.
  virtual void SaveAttachment(const std::string& StoreEntryId, const std::string& EntryId, int32_t Index,
                              const std::string& FileName) = 0;
  // The message, opened for change. Raises EPlatOutlookError (C_PlatOutlookNotFound when it is
  // gone).
  virtual std::unique_ptr<TPlatOutlookItem> OpenItem(const std::string& StoreEntryId, const std::string& EntryId) = 0;
  // Hands a file to the desktop's opener; false with Error (why, in the opener's words) when
  // none could be started or none took the file.
  virtual bool OpenFile(const std::string& FileName, std::string* Error) = 0;

  // The process's client: the stand-in unless a test set another.
  static TPlatOutlookClient& Instance();
  static void SetInstance(std::unique_ptr<TPlatOutlookClient> Client);
};

// Whether a mail client is expected that is best started before the program and is not running
// now. The desktop's own mailto: handler has no process to start first, so only a client that
// loads the program's add-in counts: its add-in key (HKLM, LoadBehavior 3) is registered and no
// process runs the add-in's host. False otherwise, and when the registry cannot be read.
bool PlatMailClientExpectedButNotRunning();

// The stand-in (see above).
class TPlatOutlookMaildirClient : public TPlatOutlookClient {
 public:
  // Desktop nullptr: xdg-open.
  explicit TPlatOutlookMaildirClient(std::shared_ptr<TPlatOutlookDesktop> Desktop = nullptr);
  ~TPlatOutlookMaildirClient() override;

  // The profile whose stores are read; "" the default profile. Drops what was read before.
  void SetProfileName(const std::string& ProfileName);

  void Connect() override;
  TPlatOutlookMessage ReadMessage(const std::string& StoreEntryId, const std::string& EntryId) override;
  void DisplayItem(const std::string& StoreEntryId, const std::string& EntryId) override;
  void Answer(const std::string& StoreEntryId, const std::string& EntryId, TePlatOutlookAnswer Answer,
              const std::vector<TPlatOutlookAddress>& UserAddresses) override;
  void NewMail(const TPlatOutlookNewMail& Mail, const std::vector<TPlatOutlookAddress>& UserAddresses) override;
  void AddContact(const TPlatOutlookContact& Contact) override;
  bool OpenContact(const std::string& StoreEntryId, const std::string& EntryId) override;
  std::vector<TPlatOutlookAttachment> AttachmentList(const std::string& StoreEntryId,
                                                     const std::string& EntryId) override;
  void SaveAttachment(const std::string& StoreEntryId, const std::string& EntryId, int32_t Index,
                      const std::string& FileName) override;
  std::unique_ptr<TPlatOutlookItem> OpenItem(const std::string& StoreEntryId, const std::string& EntryId) override;
  bool OpenFile(const std::string& FileName, std::string* Error) override;

  // The subject of an answer: Prefix ("Re: ", "Fw: ") before Subject, unless Subject begins
  // with that prefix or one of its usual spellings already (case ignored).
  static std::string AnswerSubject(const std::string& Prefix, const std::string& Subject);
  // A mailto URL (RFC 6068): the To addresses in the path, then cc, subject, body,
  // in-reply-to and references as header fields, each percent-encoded as UTF-8.
  static std::string MailtoUrl(const std::vector<TPlatOutlookAddress>& To, const std::vector<TPlatOutlookAddress>& Cc,
                               const std::string& Subject, const std::string& Body, const std::string& InReplyTo,
                               const std::string& References);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
