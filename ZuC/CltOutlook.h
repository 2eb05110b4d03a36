#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Lum/LumException.h"
#include "Lum/LumSet.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuMdoTypes.h"
#include "ZuC/CltThread.h"

class TTxnDataFolderDetail;
class TTxnDataAddress;

// The mail client's automation. Every operation on the mail client runs on one dedicated
// thread, TCltOutlookThread: the caller packs the parameters into a context, hands the context
// and the procedure that performs the operation to the thread (ExecuteInThread) and waits,
// keeping its windows painted but dropping the user's input, until the thread is idle again
// or 20 seconds have passed. The operations themselves go to the mail client of this desktop
// (TPlatOutlookClient); what that client has no counterpart of answers "not available".
//
// Results come back in the context, and the caller reads them only when the procedure has
// finished: after a time-out the thread may still be writing them, so ExecuteInThread then
// answers false and the facades return their default results.

// The errors of the automation layer, as the error translation knows them by class name.
class EOleSysError : public Exception {
 public:
  EOleSysError(const std::string& Message, uint32_t ErrorCode) : Exception(Message), FErrorCode(ErrorCode) {}
  const char* ClassName() const override { return "EOleSysError"; }
  uint32_t ErrorCode() const { return FErrorCode; }

 private:
  uint32_t FErrorCode;
};

class EOleException : public EOleSysError {
 public:
  EOleException(const std::string& Message, uint32_t ErrorCode, const std::string& Source = {})
      : EOleSysError(Message, ErrorCode), FSource(Source) {}
  const char* ClassName() const override { return "EOleException"; }
  const std::string& Source() const { return FSource; }

 private:
  std::string FSource;
};

// ---- contexts ----

class TBaseContext {
 public:
  virtual ~TBaseContext() = default;
  // Set by the thread when the procedure raised. Atomic: a caller that did not wait reads it
  // while the thread may set it.
  std::atomic<bool> ExceptionRaised{false};
};

using TfProcedure = void (*)(TBaseContext* AContext);

// A list of catalog messages: parallel lists of store entry ids, entry ids and header texts.
class TCltOutlookMessageList {
 public:
  void Add(const std::string& StoreEntryId, const std::string& EntryId, const std::string& HeaderText);
  int GetCount() const { return static_cast<int>(EntryIdList.size()); }
  static int GetCount(const TCltOutlookMessageList* List) { return List ? List->GetCount() : 0; }

  std::vector<std::string> StoreIdList;
  std::vector<std::string> EntryIdList;
  std::vector<std::string> HeaderList;
};

// One attachment as the mail client describes it.
class TCltOutlookAttach {
 public:
  int32_t Index = 0;  // from 1
  std::string DisplayName;
  std::string FileName;
  uint32_t Size = 0;
  std::string PathName;
  int32_t AttachType = 1;
  bool IsEmbeddedItem = false;
};

class TMessageContext : public TBaseContext {
 public:
  std::string StoreEntryId, EntryId;
};

class TEditItemContext : public TMessageContext {
 public:
  TeZuEditAction EditAction = zuEditOpen;
  std::string FolderEntryId;
  std::vector<std::string> UserAddresses;  // TCltOutlook::CatalogUserAddresses, read by the caller
};

class TEditNewItemContext : public TBaseContext {
 public:
  std::string MessageClass;
  const TCltOutlookMessageList* MessageList = nullptr;  // borrowed
  std::u16string Recipient, Subject;
  std::string Body;
  std::vector<std::string> Attachments;
  std::vector<std::string> UserAddresses;  // as TEditItemContext's
};

class TAddContactContext : public TBaseContext {
 public:
  std::u16string FullName, CompanyName, BusinessPhone, HomePhone, MobilePhone;
  std::string NameSpace, Address;
  int32_t AttachType = 0;
  const TCltOutlookMessageList* MessageList = nullptr;  // borrowed
};

class TOpenContactContext : public TMessageContext {
 public:
  bool Result = false;
};

class TAttachListContext : public TMessageContext {
 public:
  std::vector<TCltOutlookAttach> AttachList;  // out; copied to the caller's list
};

class TEmbeddedItemContext : public TMessageContext {
 public:
  int32_t AttachIndex = 0;
  bool UseAttachmentName = false;  // the attachment's own (sanitised) name, else a random one
  std::string TempFilename;        // out
};

class TSaveEmbeddedItemContext : public TMessageContext {
 public:
  int32_t AttachIndex = 0;
  std::string PathFileName;
};

class TDeleteEmbeddedItemContext : public TMessageContext {};

class TGetItemDisplayStreamContext : public TMessageContext {
 public:
  std::string Stream;  // out: the body's bytes
  bool HasStream = false;
};

class TWriteItemsToStreamContext : public TBaseContext {
 public:
  const TCltOutlookMessageList* MessageList = nullptr;  // borrowed
  std::string Text;                                      // out; written to the caller's stream
};

// What the print seam gets.
struct TCltOutlookPrintJob {
  std::string Subject;
  std::string From, To, Cc, Date;  // display texts
  std::string Html;                // the HTML body, or empty
  std::string Text;                // the plain-text body
  std::string Rtf;                 // the rich-text body's bytes, or empty
};

class TPrintItemContext : public TMessageContext {
 public:
  TCltOutlookPrintJob Job;  // out
};

class TCategoryReadContext : public TBaseContext {
 public:
  std::u16string sCategories;  // out
};

class TCategoryWriteContext : public TBaseContext {
 public:
  std::u16string sValue, sCategory;
  bool bAdd = true;
};

class TExchangeCachedOnlineContext : public TBaseContext {
 public:
  bool bOnline = false;
};

enum TeWaitFlag : uint8_t { eNoWait = 0, eWaitNormal = 1, eWaitForever = 2 };
enum TeStartupState : uint8_t { eOutlookNotStarting = 0, eOutlookStarting = 1, eOutlookStarted = 2 };

enum TeCltOutlookPopupOptions : uint8_t { cltOutlookPopupModal, cltOutlookPopupChangedModeless };
using TteCltOutlookPopupOptions = TLumSet<TeCltOutlookPopupOptions, 2>;

// The automation thread. One hand-over at a time: FPending and FBusy change under FLock, so a
// hand-over is never lost (the thread tests FPending before it sleeps) and a waiting caller
// sees the end of every operation.
class TCltOutlookThread : public TCltThread {
 public:
  ~TCltOutlookThread() override;
  std::string ClassName() const override { return "TCltOutlookThread"; }

  // Stores the operation and wakes the thread. REQUIRES: FLock held, the thread idle.
  void HandOverLocked(TfProcedure Procedure, std::shared_ptr<TBaseContext> Context);
  // Ends the thread's loop (it finishes a running procedure first).
  void Stop();
  // On the thread: waits Milliseconds, or less when the thread is stopped meanwhile.
  void Pause(int32_t Milliseconds);
  // The automation thread running the calling code; nullptr on any other thread.
  static TCltOutlookThread* Current();

  std::mutex FLock;
  std::condition_variable FWake;  // the thread waits for a hand-over
  std::condition_variable FIdle;  // callers wait for the end of an operation
  TfProcedure FProcedure = nullptr;
  std::shared_ptr<TBaseContext> FContext;  // the last hand-over's; kept until the next one
  bool FPending = false;
  std::atomic<bool> FBusy{false};
  std::atomic<bool> FInitialized{false};

 protected:
  void Execute() override;
};

// What the program's user interface gives the automation; the engine's defaults work without
// a display (engine tests, command mode).
struct TCltOutlookHooks {
  // Called every 100 ms while a caller waits: keep the windows painted, run the main thread's
  // queue, drop mouse and keyboard input. Default: the main thread's queue is run.
  std::function<void()> ProcessMessages;
  // The status window with a line of text; and closing it. Default: nothing.
  std::function<void(const std::string& Text)> ShowStatus;
  std::function<void()> CloseStatus;
  // Prints a message (the print dialog). Default: "not available".
  std::function<void(const TCltOutlookPrintJob& Job)> Print;
  // A millisecond clock for the waits. Default: the steady clock.
  std::function<uint64_t()> TickCount;
};

class TCltOutlook {
 public:
  // ---- the thread ----
  // Hands Procedure (may be nullptr: only wait for a start) with Context to the thread and waits
  // as Flag says. True when a context was given and the procedure finished without raising;
  // false otherwise, also when a normal wait timed out (the operation goes on, and its results
  // must not be read). Raises ELumMessage "Outlook is busy ..." while an operation runs.
  static bool ExecuteInThread(TfProcedure Procedure, std::shared_ptr<TBaseContext> Context, TeWaitFlag Flag);
  // Starts the thread and, on it, the background start of the mail client.
  static void Open();
  static void WaitForOpenCompletion();
  static void Close();
  // Ends the thread (after a running operation) and forgets the unit's state.
  static void Terminate();
  static bool ExchangeCachedOnline();
  // The error translation of every procedure: raises a named error, aborts silently, or
  // returns false (the procedure then re-raises what it caught).
  static bool HandleException(const Exception& E, const std::string& sLocationPrefix);

  // ---- items ----
  // The addresses the open catalog knows as the user's (its identities' enabled e-mail
  // addresses, "Your Addresses"), the one to send from first: the first primary address, else
  // the first listed. Empty without an open catalog. The mail client leaves them out of a
  // reply all and sends drafts from the first, as it does with the profile's own.
  static std::vector<std::string> CatalogUserAddresses();
  static bool EditItem(const std::string& StoreEntryId, const std::string& EntryId, TeZuEditAction EditAction,
                       const std::string& FolderEntryId);
  static bool EditNewItem(const std::string& MessageClass);
  static bool EditNewItem(const TCltOutlookMessageList* MessageList);
  static bool EditNewItem(const std::string& Recipient, const std::string& Subject, const std::string& Body,
                          const std::vector<std::string>& Attachments);
  static void AddNonEmailItem(int32_t ItemType, const std::u16string& Subject, double DateTime, int32_t AttachType,
                              const TCltOutlookMessageList* MessageList);
  static void AddContactFromFolder(const TTxnDataFolderDetail& Folder, const TTxnDataAddress& Address);
  static void AddContactFromSummary(const std::string& Name, const std::string& NameSpace, const std::string& Address,
                                    int32_t AttachType, const TCltOutlookMessageList* MessageList);
  static bool OpenContact(const std::string& StoreEntryId, const std::string& EntryId);
  static void WriteItemsToStream(const TCltOutlookMessageList* MessageList, std::ostream& Stream);
  static void CancelSubmittedMessage(const std::string& StoreEntryId, const std::string& EntryId);

  // ---- attachments, bodies, printing ----
  static void GetAttachList(const std::string& StoreEntryId, const std::string& EntryId,
                            std::vector<std::unique_ptr<TCltOutlookAttach>>& AttachList);
  // Saves the attachment in the private temporary folder and opens it, after the attachment
  // safety check; an unsafe file raises ELumMessage and is not opened. Returns the file.
  static std::string EditEmbeddedItem(const std::string& StoreEntryId, const std::string& EntryId,
                                      int32_t AttachIndex);
  static std::string EditEmbeddedItemEncrypted(const std::string& StoreEntryId, const std::string& EntryId,
                                               int32_t AttachIndex);
  static void SaveEmbeddedItemEncrypted(const std::string& StoreEntryId, const std::string& EntryId,
                                        int32_t AttachIndex, const std::string& PathFileName);
  // Removes every attachment of the message (one at a time, the first while there is one) and
  // saves it: the store writes the message file anew without them, under its own name.
  static void DeleteEmbeddedItemEncrypted(const std::string& StoreEntryId, const std::string& EntryId);
  // The body as bytes; false when there is none.
  static bool GetItemDisplayStream(const std::string& StoreEntryId, const std::string& EntryId, std::string& Stream);
  static bool GetItemDisplayStreamRtf(const std::string& StoreEntryId, const std::string& EntryId,
                                      std::string& Stream);
  static bool GetItemDisplayStreamPlainTxt(const std::string& StoreEntryId, const std::string& EntryId,
                                           std::string& Stream);
  static void PrintItem(const std::string& StoreEntryId, const std::string& EntryId);

  // ---- folders, commands, categories ----
  static void Switch(TeMdoFolderType ToFolderType, const std::string& StoreEntryId, const std::string& EntryId);
  static void SyncAllFolders();
  static void SendReceive();
  static void ChooseForm();
  static void AddressBook();
  static void Options();
  static std::u16string ReadMasterPstCategories();
  static void WriteMasterPstCategories(const std::u16string& sValue, const std::u16string& sCategory, bool bAdd);
  static int32_t FindCommandId(const std::string& Caption, bool bDisplay);
  // Raises the mail client's dialogs; this desktop gives no way to, so it never does.
  static bool BringOutlookPopupsToTop(TteCltOutlookPopupOptions Options);

  // ---- the client-extension conflict check ----
  static std::string GetClientExtensionFileName(const std::string& sExtension);
  // True when a conflicting version was found (logged and shown).
  static bool CheckConflictWithEmailTemplates();

  // ---- state ----
  static std::string Action();
  static std::string Method();
  // On the thread: what the running operation does and which call it makes.
  static void SetAction(const std::string& sAction);
  static void SetMethod(const std::string& sMethod);
  static TeStartupState StartupState();
  // The pause of the background start before the mail client is reached (tests shorten it);
  // a negative value restores the 5 seconds.
  static void SetStartDelay(int32_t Milliseconds);
  // The profile whose master category list is read; "" the default profile.
  static void SetProfileName(const std::string& ProfileName);
  static void SetHooks(const TCltOutlookHooks& Hooks);
  static void ResetHooks();
  static bool ThreadExists();
  // A file name that is safe to make in our own folder from a name a sender chose: no
  // folder part, no control or reserved characters, no hidden characters (LumHarmlessName), no
  // leading dots or blanks, at most 120 bytes; "Attach.tmp" when nothing is left.
  static std::string SanitizeFileName(const std::string& FileName);
};
