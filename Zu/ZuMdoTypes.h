#pragma once
#include <cstdint>

// The MAPI-side enumerations that catalog records store. Each is kept as a one-byte ordinal in
// the stored rows, so the values below never move; new members go at the end. They live here,
// below both the record engine and the MAPI layer, so that the catalog tables can store them
// without depending on the MAPI layer, and the MAPI layer uses the very same types.

enum TeMdoItemType : uint8_t {
  mdoItemUnknown = 0,
  mdoItemOther = 1,
  mdoItemMessage = 2,
  mdoItemAppointment = 3,
  mdoItemContact = 4,
  mdoItemDocument = 5,
  mdoItemTask = 6,
  mdoItemJournal = 7,
  mdoItemNote = 8,
  mdoItemPost = 9,
};

enum TeMdoMessageType : uint8_t {
  mdoMessageNone = 0,
  mdoMessageOther = 1,
  mdoMessageNormal = 2,
  mdoMessageDeliveryReport = 3,
  mdoMessageNonDeliveryReport = 4,
  mdoMessageReadReport = 5,
  mdoMessageNonReadReport = 6,
  mdoMessageOtherReport = 7,
  mdoMessageRecallRequest = 8,
  mdoMessageRecallReport = 9,
  mdoMessageRecallReportSuccess = 10,
  mdoMessageRecallReportFailure = 11,
  mdoMessageMeetingRequest = 12,
  mdoMessageMeetingResponseAccepted = 13,
  mdoMessageMeetingResponseTentative = 14,
  mdoMessageMeetingResponseDeclined = 15,
  mdoMessageMeetingCanceled = 16,
  mdoMessageTaskRequest = 17,
  mdoMessageTaskResponseAccepted = 18,
  mdoMessageTaskResponseDeclined = 19,
  mdoMessageTaskUpdated = 20,
};

enum TeMdoDirection : uint8_t {
  mdoDirectionUnknown = 0,
  mdoDirectionSend = 1,
  mdoDirectionReceive = 2,
};

enum TeMdoPriority : uint8_t {
  mdoPriorityNormal = 0,
  mdoPriorityNonUrgent = 1,
  mdoPriorityUrgent = 2,
};

enum TeMdoImportance : uint8_t {
  mdoImportanceNormal = 0,
  mdoImportanceLow = 1,
  mdoImportanceHigh = 2,
};

enum TeMdoSensitivity : uint8_t {
  mdoSensitivityNormal = 0,
  mdoSensitivityPersonal = 1,
  mdoSensitivityPrivate = 2,
  mdoSensitivityConfidential = 3,
};

enum TeMdoFlag : uint8_t {
  mdoFlagNone = 0,
  mdoFlagCompleted = 1,
  mdoFlagRed = 2,
  mdoFlagBlue = 3,
  mdoFlagYellow = 4,
  mdoFlagGreen = 5,
  mdoFlagOrange = 6,
  mdoFlagPurple = 7,
};

enum TeMdoActive : uint8_t {
  mdoActiveNone = 0,
  mdoActiveEnabled = 1,
  mdoActiveDisabled = 2,
};

enum TeMdoRemoteDownload : uint8_t {
  mdoRemoteDownloadNone = 0,
  mdoRemoteHeaderDownloaded = 1,
  mdoRemoteMessageDownloaded = 2,
};

enum TeMdoRemoteDelete : uint8_t {
  mdoRemoteDeleteNone = 0,
  mdoRemoteDeleteNotMarked = 1,
  mdoRemoteDeleteMarked = 2,
};

enum TeMdoContactType : uint8_t {
  mdoContactNone = 0,
  mdoContactOther = 1,
  mdoContactPerson = 2,
  mdoContactGroup = 3,
  mdoContactOrganization = 4,
};

enum TeMdoToDo : uint8_t {
  mdoToDoNoneObsolete = 0,
  mdoToDoHigh = 1,
  mdoToDoNormal = 2,
  mdoToDoLow = 3,
  mdoToDoNone = 4,
  mdoDoLater = 5,
  mdoDoLaterRemoved = 6,
  mdoDoLaterFinished = 7,
};

enum TeMdoToDoImportance : uint8_t {
  mdoToDoNotImportant = 0,
  mdoToDoImportant = 1,
};

enum TeMdoAttachmentType : uint8_t {
  mdoAttachmentInline = 0,
  mdoAttachmentExternal = 1,
  mdoAttachmentHidden = 2,
};

enum TeMdoAttachMethod : uint8_t {
  mdoAttachMethodNone = 0,
  mdoAttachByValue = 1,
  mdoAttachByReference = 2,
  mdoAttachItem = 3,
  mdoAttachOleObject = 4,
  mdoAttachMethodUnknown = 5,
};

// The kind of an Outlook folder; a mirrored folder's row keeps it.
enum TeMdoFolderType : uint8_t {
  mdoFolderNotSpecified = 0,
  mdoFolderRoot = 1,
  mdoFolderMessageStore = 2,
  mdoFolderMail = 3,
  mdoFolderDrafts = 4,
  mdoFolderInbox = 5,
  mdoFolderOutbox = 6,
  mdoFolderSentItems = 7,
  mdoFolderDeletedItems = 8,
  mdoFolderCalendar = 9,
  mdoFolderContacts = 10,
  mdoFolderJournal = 11,
  mdoFolderNotes = 12,
  mdoFolderTasks = 13,
};

// The kind of a message store; the catalog configuration keeps it per store.
enum TeMdoStoreType : uint8_t {
  mdoUnknownStore = 0,
  mdoPersonalStore = 1,
  mdoExchangeMailbox = 2,
  mdoExchangeMailboxDelegate = 3,
  mdoOnlineArchiveStore = 4,
  mdoExchangePublicFolders = 5,
  mdoImapStore = 6,
  mdoHttpStore = 7,
  mdoLocalInformationStore = 8,
  mdoOLWorkgroupFolders = 9,
};

// The role of an address in a message.
enum TeMdoAddressRole : uint8_t {
  mdoAllAddresses = 0,
  mdoFromAddress = 1,
  mdoSendAddress = 2,
  mdoToAddress = 3,
  mdoCcAddress = 4,
  mdoBccAddress = 5,
  mdoPersonAddress = 6,
  mdoGroupAddress = 7,
};

// Where one of the user's own addresses came from; the catalog configuration keeps it.
enum TeMdoAddressOrigin : uint8_t {
  mdoUnknownAddressOrigin = 0,
  mdoUserPrimaryAddress = 1,
  mdoUserSmtpAddress = 2,
  mdoUserProxyAddress = 3,
  mdoAccountAddress = 4,
  mdoUserDefinedAddress = 5,
  mdoItemAddress = 6,
};

// A MAPI entry id seen through a pointer: its byte count and its bytes, which live in a
// buffer someone else owns (the text block of a summary transfer record, say).
struct TrMdoEntryId {
  uint32_t cb = 0;
  uint8_t* p = nullptr;
};
