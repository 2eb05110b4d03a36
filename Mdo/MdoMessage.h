#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Mdo/MdoItem.h"

// Positions of the message's own columns, after the item's.
enum TeMessageProps : uint8_t {
  MESSAGE_CLIENT_SUBMIT_TIME,
  MESSAGE_CONVERSATION_INDEX,
  MESSAGE_CONVERSATION_TOPIC,
  MESSAGE_IMPORTANCE,
  MESSAGE_LAST_VERB_EXECUTED,
  MESSAGE_LAST_VERB_EXECUTION_TIME,
  MESSAGE_MESSAGE_DELIVERY_TIME,
  MESSAGE_MESSAGE_FLAGS,
  MESSAGE_PRIORITY,
  MESSAGE_SENTMAIL_ENTRYID,
  MESSAGE_SENSITIVITY,
  MESSAGE_TRANSPORT_MESSAGE_HEADERS,
  MESSAGE_OBSOLETE_INTERNET_HEADER,
  MESSAGE_KEP_ACTIVE,
  MESSAGE_KEP_KEEP,
  MESSAGE_KEP_TODO,
  MESSAGE_REMOTE_DOWNLOAD,
  MESSAGE_REMOTE_DELETE,
  MESSAGE_KEP_NOTE,
  MESSAGE_KEP_DOLATER_DATETIME,
  MESSAGE_SENT_REPRESENTING_ADDRTYPE,
  MESSAGE_SENT_REPRESENTING_EMAIL_ADDRESS,
  MESSAGE_SENT_REPRESENTING_ENTRYID,
  MESSAGE_SENT_REPRESENTING_NAME,
  MESSAGE_SENDER_ADDRTYPE,
  MESSAGE_SENDER_EMAIL_ADDRESS,
  MESSAGE_SENDER_ENTRYID,
  MESSAGE_SENDER_NAME,
  MESSAGE_REPLY_RECIPIENT_NAMES,
  MESSAGE_PROP_COUNT
};

enum TeMdoMessageStatus : uint8_t {
  mdoMessageIsUnsent,
  mdoMessageIsSubmitted,
  mdoMessageIsUnread,
  mdoMessageIsKept,
  mdoMessageIsReplied,
  mdoMessageIsRepliedAll,
  mdoMessageIsForwarded,
};
using TteMdoMessageStatus = uint32_t;  // bits 1 << TeMdoMessageStatus

// One e-mail message: the item plus its times, direction, status, importance, conversation
// data, the program's own properties and its addresses.
class TMdoMessage : public TMdoItem {
 public:
  using TMdoItem::TMdoItem;
  // Raises I10 when the entry is not a message.
  static std::unique_ptr<TMdoMessage> Read(TMdoStore* Store, const std::string& EntryId, TteMdoReadFlags ReadFlags);
  // Registers the message and post classes with the item factory (once per process).
  static void RegisterClasses();

  const SPropTagArray& GetPropTags() override;
  void AssignNamedProps(SPropTagArray& PropTags) override;
  void InterpretProps(const std::vector<SPropValue>& Props) override;
  void PopulateAddresses() override;
  void WriteInheritedDebugInfo(TMdoDebugStream& Stream) override;
  std::string GetAsDiagnostics(bool ShowBody) override;
  std::string GetAsXML() override;
  virtual std::string GetAsXML_ForVOB();
  const char* ClassName() const override { return "TMdoMessage"; }

  bool Has(TeMdoMessageStatus S) const { return (FMessageStatus >> S) & 1; }
  // Whether the first block of a header text has a "Received: " line.
  static bool HeaderHasReceivedLine(const std::string& Header);

  TeMdoActive FActive = mdoActiveNone;
  TeMdoDirection FDirection = mdoDirectionUnknown;
  TeMdoImportance FImportance = mdoImportanceNormal;
  bool FIsEncrypted = false;
  bool FIsSigned = false;
  std::string FMessageHeader;
  TteMdoMessageStatus FMessageStatus = 0;
  TeMdoMessageType FMessageType = mdoMessageNone;
  TeMdoPriority FPriority = mdoPriorityNormal;
  double FReceiveDateTime = 0;
  double FReplyForwardDateTime = 0;
  TeMdoRemoteDelete FRemoteDelete = mdoRemoteDeleteNone;
  TeMdoRemoteDownload FRemoteDownload = mdoRemoteDownloadNone;
  std::string FReplyToAddresses;
  double FSendDateTime = 0;
  TeMdoSensitivity FSensitivity = mdoSensitivityNormal;
  std::u16string FThreadTopic;
  uint32_t FThreadIndexLength = 0;
  std::string FThreadIndex;
  // The first 16 bytes of the conversation index; zeros where it is shorter.
  std::array<uint8_t, 16> FThreadIndexGUID{};
  TeMdoToDo FToDo = mdoToDoNone;
  int32_t FNoteId = 0;
  double FDoLaterDateTime = 0;

 private:
  const SPropValue* MsgProp(TeMessageProps P) const;
  std::string ToXml(const std::string& NewLine);
};

// A post in a public folder: a message that is always received.
class TMdoPost : public TMdoMessage {
 public:
  using TMdoMessage::TMdoMessage;
  const char* ClassName() const override { return "TMdoPost"; }
};

// The message as a small XML document. Every value is escaped, and the text is UTF-8 and says
// so in its declaration.
class TMdoMessageXml {
 public:
  // Text content or attribute value with &, <, >, " and ' escaped, and the characters XML 1.0
  // cannot hold (control characters other than TAB, LF, CR; invalid UTF-8) replaced by U+FFFD.
  static std::string Escape(const std::string& Utf8);
  void SetUseCRLF(bool Value) {
    FUseCRLF = Value;
    FNewLine = Value ? "\r\n" : "\n";
  }
  std::string Tag(const std::string& Name, const std::string& Value) const;
  std::string TagWithAttribute(const std::string& Name, const std::string& Value, const std::string& AttrName,
                               const std::string& AttrValue) const;
  std::string Structure(const std::string& Name, const std::string& Inner) const;

  bool FEscapeInvalidChars = true;
  bool FUseCRLF = false;
  std::string FNewLine;
};
