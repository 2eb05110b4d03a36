/*
 * Runs operations on the desktop's mail client one at a time on a single worker thread, so that
 * callers can keep handling messages while they wait. A facade method fills a context,
 * ExecuteInThread hands it to the thread together with a procedure, and the caller reads the
 * results from the context once the wait has ended well. Client failures become automation errors
 * in CallClient and then named errors in HandleException. The current action and method are shared
 * texts that the busy, time-out and error messages quote. The worker is created by the first
 * operation and ended by Terminate; an operation that meets the background start waits for it
 * first.
 */
#include "ZuC/CltOutlook.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>

#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumText.h"
#include "Lum/LumDialogService.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoSession.h"
#include "Platform/Outlook/PlatOutlook.h"
#include "Platform/Outlook/PlatOutlookClient.h"
#include "Zu/ZuUserKeys.h"
#include "Zu/ZuUtils.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/TxnData.h"

namespace {

// HRESULT values compared with the code an automation error carries. Abort turns into a silent
// exception, access denied and object changed decide the retries in ADoEditItem, and C_EFail is
// the code given to a platform error caught without a mail client code.
constexpr uint32_t C_EAbort = 0x80004004;
constexpr uint32_t C_EAccessDenied = 0x80070005;
constexpr uint32_t C_ObjectChanged = 0x80040109;
constexpr uint32_t C_EFail = 0x80004005;
// A normal wait gives up after 20 seconds; it looks in steps of at most 100 ms and raises the
// client's popups about once a second.
constexpr uint64_t C_WaitTimeoutMs = 20000;
constexpr uint64_t C_PopupIntervalMs = 1000;
constexpr int C_WaitStepMs = 100;

// The unit's process-wide state. The thread object and the hand-over fields are guarded by
// the thread's own lock; the texts by GTextLock.
std::mutex GThreadLock;  // creation and end of the thread
// Null before the first operation and again after Terminate.
std::unique_ptr<TCltOutlookThread> GThread;
// Written by callers and by the worker. ExecuteInThread sets it to starting when it hands over
// ADoOpen; a successful connect, or the end of a caller's wait for the start, sets it to started.
std::atomic<TeStartupState> GStartupState{eOutlookNotStarting};
// Cleared before a procedure runs and set when it fails with a system error. ExecuteInThread reads
// it after the background start to decide whether to look for a conflicting client extension.
std::atomic<bool> GOleSysError{false};
std::atomic<int32_t> GStartDelayMs{5000};
std::mutex GTextLock;
std::string GAction, GMethod, GProfileName;
std::mutex GHookLock;
TCltOutlookHooks GHooks;

// Returns a copy, so that a hook runs without GHookLock held and may itself replace the hooks
// without a deadlock.
TCltOutlookHooks Hooks() {
  std::lock_guard<std::mutex> Guard(GHookLock);
  return GHooks;
}

// Uses the steady clock, not the time of day, so that setting the system clock neither shortens
// nor stretches a wait.
uint64_t TickCount() {
  TCltOutlookHooks H = Hooks();
  if (H.TickCount) return H.TickCount();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void ProcessMessages() {
  TCltOutlookHooks H = Hooks();
  if (H.ProcessMessages)
    H.ProcessMessages();
  else
    TLumMainThread::Drain();
}

// The lock is released before the default profile is looked up; that lookup needs none of the
// guarded texts.
std::string ProfileName() {
  {
    std::lock_guard<std::mutex> Guard(GTextLock);
    if (!GProfileName.empty()) return GProfileName;
  }
  return MdoProfileNameOrDefault();
}

// The profile name is passed on again at each use, so a name set with SetProfileName takes effect
// at the next client call without a restart of the thread. Other kinds of client are returned as
// they are.
TPlatOutlookClient& Client() {
  auto& C = TPlatOutlookClient::Instance();
  if (auto* Stand = dynamic_cast<TPlatOutlookMaildirClient*>(&C)) {
    std::lock_guard<std::mutex> Guard(GTextLock);
    Stand->SetProfileName(GProfileName);
  }
  return C;
}

// Runs a call of the mail client; its failures become the automation errors that the
// translation knows.
template <typename F>
auto CallClient(F&& Call) -> decltype(Call()) {
  // An EPlatOutlookError keeps its own code, because the code later decides on retries, skipped
  // messages and the wording of the error. Other platform errors get the general failure code.
  try {
    return Call();
  } catch (const EPlatOutlookError& E) {
    throw EOleSysError(E.what(), E.Code());
  } catch (const EPlatError& E) {
    throw EOleSysError(E.what(), C_EFail);
  }
}

// The common frame of the procedures: failures go through the translation with the
// operation's location code.
template <typename F>
void Guarded(const char* Location, F&& Body) {
  // HandleException throws the translated error itself for automation errors and returns false for
  // other classes, which then go on unchanged through the rethrow. Code that needs the original
  // error code must catch it inside Body, since it is an ELumNamedError or EAbort once it leaves
  // here.
  try {
    Body();
  } catch (const Exception& E) {
    if (!TCltOutlook::HandleException(E, Location)) throw;
  }
}

// The joined text goes through FormatProductName, so both parts may hold product placeholders such
// as %0:s. It does not return, which lets FindCommandId end without a value.
[[noreturn]] void NotAvailable(const std::string& What, const std::string& Why) {
  throw ELumMessage(FormatProductName(What + " is not available: " + Why));
}

const char* const C_NoWindowsOfOthers =
    "this desktop does not let %0:s drive the mail client's own windows and commands.";

// Gives two digits for each byte, high half first: 8 bytes make 16 characters, and the byte 0xAB
// becomes "ab".
std::string RandomHex(int Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::random_device Rd;
  std::string Out;
  for (int I = 0; I < Bytes; ++I) {
    unsigned V = Rd() & 0xFF;
    Out += Digits[V >> 4];
    Out += Digits[V & 15];
  }
  return Out;
}

// Splits at the last angle brackets, so brackets earlier in the display name do no harm: '"Ann"
// <x>' gives the name Ann and the address x. Without a pair of brackets the trimmed text is the
// address and the name is empty. Blank text gives an empty address, which ADoEditNewItem3 takes as
// no recipient.
TPlatOutlookAddress ParseRecipient(const std::string& Text) {
  size_t Open = Text.rfind('<'), Close = Text.rfind('>');
  if (Open != std::string::npos && Close != std::string::npos && Close > Open) {
    std::string Name = Text.substr(0, Open);
    while (!Name.empty() && (Name.back() == ' ' || Name.back() == '"')) Name.pop_back();
    while (!Name.empty() && (Name.front() == ' ' || Name.front() == '"')) Name.erase(0, 1);
    return {Name, Text.substr(Open + 1, Close - Open - 1)};
  }
  size_t B = Text.find_first_not_of(' '), E = Text.find_last_not_of(' ');
  return {"", B == std::string::npos ? "" : Text.substr(B, E - B + 1)};
}

// Joins for display with "; ": Ann with address x and a nameless y become "Ann <x>; y".
std::string AddressListText(const std::vector<TPlatOutlookAddress>& List) {
  std::string Out;
  for (const auto& A : List)
    Out += (Out.empty() ? "" : "; ") + (A.Name.empty() ? A.Address : A.Name + " <" + A.Address + ">");
  return Out;
}

// The catalog's addresses for the user as the mail client takes them (the name is the profile's).
std::vector<TPlatOutlookAddress> OutlookUserAddresses(const std::vector<std::string>& Addresses) {
  std::vector<TPlatOutlookAddress> Out;
  for (const std::string& A : Addresses) Out.push_back({"", A});
  return Out;
}

std::vector<TPlatOutlookItemId> ItemIds(const TCltOutlookMessageList* List) {
  std::vector<TPlatOutlookItemId> Ids;
  for (int I = 0; I < TCltOutlookMessageList::GetCount(List); ++I)
    Ids.emplace_back(List->StoreIdList[I], List->EntryIdList[I]);
  return Ids;
}

// ---- the procedures (run on the thread) ----

void ADoOpen(TBaseContext*) {
  TCltOutlook::SetAction("starting in the background");
  // ExecuteInThread has set this state already at the hand-over; from here on the worker also goes
  // by it when it chooses to log a failure without showing it.
  GStartupState = eOutlookStarting;
  // The program's own start comes first; the mail client is reached a little later. The pause
  // ends early when the program ends meanwhile.
  TCltOutlookThread* T = TCltOutlookThread::Current();
  // Current is null when this does not run on the worker, and then there is no pause. Under a
  // debugger the pause is skipped too, because Open waits for the result there.
  if (T && !IsDebuggerPresent()) T->Pause(GStartDelayMs);
  if (T && T->Terminated()) return;
  Guarded("01", [] {
    TCltOutlook::SetMethod("Outlook.Connect");
    CallClient([] { Client().Connect(); });
  });
  // Reached after a successful connect. When Connect throws, the state stays at starting, so the
  // worker just logs the failure and the next operation goes through the waiting branch of
  // ExecuteInThread, where the conflict check is made.
  GStartupState = eOutlookStarted;
}

void ADoClose(TBaseContext*) { TCltOutlook::SetAction("closing"); }

void EditItemInternal(TEditItemContext& C) {
  TCltOutlook::SetAction("opening a message");
  TeZuEditAction Action = C.EditAction;
  TCltOutlook::SetMethod("NameSpace.GetItemFromId");
  // Reading the message first proves that it still exists and gives the class needed below. For
  // zuEditOpen this is the whole job: a message that is gone fails here.
  TPlatOutlookMessage M = CallClient([&] { return Client().ReadMessage(C.StoreEntryId, C.EntryId); });
  // A report is never answered, only shown.
  std::string FirstWord = M.MessageClass.substr(0, M.MessageClass.find('.'));
  // Compares the part before the first dot without regard to case, so "Report.IPM.Note.NDR" counts
  // as a report. A reply or forward then becomes a plain display, while zuEditOpen keeps its
  // meaning of finding the item without showing it.
  if (FirstWord.size() >= 6 &&
      std::equal(FirstWord.begin(), FirstWord.begin() + 6, "REPORT",
                 [](char A, char B) { return std::toupper(static_cast<unsigned char>(A)) == B; }) &&
      Action != zuEditOpen)
    Action = zuEditOpenPhase2;
  switch (Action) {
    case zuEditOpen:
      // The first phase only finds the item; it is shown in the second.
      return;
    case zuEditOpenPhase2:
      TCltOutlook::SetMethod("Item.Display");
      CallClient([&] { Client().DisplayItem(C.StoreEntryId, C.EntryId); });
      return;
    case zuEditReply:
      TCltOutlook::SetMethod("Item.Reply");
      CallClient(
          [&] { Client().Answer(C.StoreEntryId, C.EntryId, poaReply, OutlookUserAddresses(C.UserAddresses)); });
      return;
    case zuEditReplyAll:
      TCltOutlook::SetMethod("Item.ReplyAll");
      CallClient(
          [&] { Client().Answer(C.StoreEntryId, C.EntryId, poaReplyAll, OutlookUserAddresses(C.UserAddresses)); });
      return;
    case zuEditForward:
      TCltOutlook::SetMethod("Item.Forward");
      CallClient(
          [&] { Client().Answer(C.StoreEntryId, C.EntryId, poaForward, OutlookUserAddresses(C.UserAddresses)); });
      return;
  }
  // Reached for a value outside the enumeration. ELumException is no automation error, so Guarded
  // lets it through untranslated and ADoEditItem does not retry it.
  throw ELumException(Format("Invalid edit action %d", {static_cast<int>(Action)}));
}

void ADoEditItem(TBaseContext* AContext) {
  auto& C = *static_cast<TEditItemContext*>(AContext);
  Guarded("12", [&] {
    // The retry loop lies inside Guarded because the translation would replace the EOleSysError
    // whose code is tested here. A repeat runs EditItemInternal from the start, so the message is
    // read afresh.
    for (int N = 1;; ++N) {
      if (N > 1) TCltThread::Sleep(100);
      try {
        EditItemInternal(C);
        // Success leaves the lambda and with it the loop, which has no other normal end.
        return;
      } catch (const EOleSysError& E) {
        // A message being changed or locked by another program is tried again a little later.
        int Allowed = E.ErrorCode() == C_ObjectChanged ? 1 : E.ErrorCode() == C_EAccessDenied ? 10
                                                         : E.ErrorCode() == 1                 ? 1
                                                                                              : 0;
        // Allowed is the number of failures that are forgiven. With access denied the value is 10,
        // so the eleventh failure is thrown after ten pauses of 100 ms, about one second in all.
        // An object that changed gets a second try, and a code with the value 0 fails at once.
        if (N > Allowed) throw;
      }
    }
  });
}

void ADoEditNewItem1(TBaseContext* AContext) {
  auto& C = *static_cast<TEditNewItemContext*>(AContext);
  Guarded("13", [&] {
    TCltOutlook::SetAction("creating a new message");
    TCltOutlook::SetMethod("Outlook.CreateItem");
    CallClient([&] { Client().NewMail({}, OutlookUserAddresses(C.UserAddresses)); });
  });
}

void ADoEditNewItem2(TBaseContext* AContext) {
  auto& C = *static_cast<TEditNewItemContext*>(AContext);
  Guarded("13", [&] {
    TCltOutlook::SetAction("creating a new message");
    TCltOutlook::SetMethod("Attachments.Add");
    TPlatOutlookNewMail Mail;
    // The list belongs to the caller and is read here on the worker, so it must neither change nor
    // go away while the operation runs.
    Mail.Messages = ItemIds(C.MessageList);
    CallClient([&] { Client().NewMail(Mail, OutlookUserAddresses(C.UserAddresses)); });
  });
}

void ADoEditNewItem3(TBaseContext* AContext) {
  auto& C = *static_cast<TEditNewItemContext*>(AContext);
  Guarded("14", [&] {
    TCltOutlook::SetAction("creating a new message");
    TCltOutlook::SetMethod("Outlook.CreateItem");
    TPlatOutlookNewMail Mail;
    // Recipient and subject travel through the context as UTF-16 and are turned back here; body
    // and file names stay as the caller gave them. An empty address leaves the To list empty, and
    // the message is still created.
    TPlatOutlookAddress To = ParseRecipient(Utf16ToUtf8(C.Recipient));
    if (!To.Address.empty()) Mail.To.push_back(To);
    Mail.Subject = Utf16ToUtf8(C.Subject);
    Mail.Body = C.Body;
    Mail.AttachmentFiles = C.Attachments;
    CallClient([&] { Client().NewMail(Mail, OutlookUserAddresses(C.UserAddresses)); });
  });
}

void ADoAddContact(TBaseContext* AContext) {
  auto& C = *static_cast<TAddContactContext*>(AContext);
  Guarded("06", [&] {
    TCltOutlook::SetAction("adding a contact");
    TCltOutlook::SetMethod("Outlook.CreateItem");
    // The fields are filled by position, so their order must match the declaration of
    // TPlatOutlookContact. AddContactFromSummary sets neither company nor phone numbers, which
    // then arrive empty.
    TPlatOutlookContact Contact{Utf16ToUtf8(C.FullName),  Utf16ToUtf8(C.CompanyName), Utf16ToUtf8(C.BusinessPhone),
                                Utf16ToUtf8(C.HomePhone), Utf16ToUtf8(C.MobilePhone), C.NameSpace,
                                C.Address};
    CallClient([&] { Client().AddContact(Contact); });
  });
}

void ADoOpenContact(TBaseContext* AContext) {
  auto& C = *static_cast<TOpenContactContext*>(AContext);
  Guarded("16", [&] {
    TCltOutlook::SetAction("opening a contact");
    TCltOutlook::SetMethod("Item.Display");
    // Kept apart from the success of the operation: the client can answer no without raising an
    // error, and TCltOutlook::OpenContact needs both to be true.
    C.Result = CallClient([&] { return Client().OpenContact(C.StoreEntryId, C.EntryId); });
  });
}

void ADoWriteItemsToStream(TBaseContext* AContext) {
  auto& C = *static_cast<TWriteItemsToStreamContext*>(AContext);
  // The text is gathered in the context and not written to the caller's stream from this thread;
  // WriteItemsToStream does that after a complete run.
  Guarded("23", [&] {
    TCltOutlook::SetAction("saving messages to file");
    for (int I = 0; I < TCltOutlookMessageList::GetCount(C.MessageList); ++I) {
      TCltOutlook::SetMethod("NameSpace.GetItemFromId");
      TPlatOutlookMessage M;
      try {
        M = CallClient(
            [&] { return Client().ReadMessage(C.MessageList->StoreIdList[I], C.MessageList->EntryIdList[I]); });
      } catch (const EOleSysError& E) {
        if (E.ErrorCode() == C_PlatOutlookNotFound) continue;  // a message that is gone adds nothing
        throw;
      }
      if (I > 0) C.Text += "\r\n\r\n====================\r\n";
      C.Text += C.MessageList->HeaderList[I] + "\r\n\r\n" + M.Body;
    }
  });
}

void ADoGetAttachList(TBaseContext* AContext) {
  auto& C = *static_cast<TAttachListContext*>(AContext);
  TCltOutlook::SetAction("getting list of attachments");
  // The catch-all makes CallClient and Guarded needless here. As no exception reaches the worker,
  // ExceptionRaised stays false, and GetAttachList treats a failed listing like a message without
  // attachments.
  try {
    TCltOutlook::SetMethod("Item.Attachments");
    for (const auto& A : Client().AttachmentList(C.StoreEntryId, C.EntryId))
      C.AttachList.push_back({A.Index, A.DisplayName, A.FileName, A.Size, A.PathName, A.AttachType, A.IsEmbeddedItem});
  } catch (...) {
    // The listing fails silently: what was read so far stays.
  }
}

void ADoEditEmbeddedItem(TBaseContext* AContext) {
  auto& C = *static_cast<TEmbeddedItemContext*>(AContext);
  Guarded("11", [&] {
    TCltOutlook::SetAction(C.UseAttachmentName ? "opening an attachment from encrypted message"
                                               : "opening an embedded message");
    TCltOutlook::SetMethod("Item.Attachments");
    std::vector<TPlatOutlookAttachment> List =
        CallClient([&] { return Client().AttachmentList(C.StoreEntryId, C.EntryId); });
    // AttachIndex is the client's own number for the attachment, not a position in this list, so
    // it is searched for by value.
    auto It = std::find_if(List.begin(), List.end(), [&](const auto& A) { return A.Index == C.AttachIndex; });
    // Thrown as an automation error so that Guarded words it like a failure that came from the
    // client.
    if (It == List.end()) throw EOleSysError("The attachment could not be found.", C_PlatOutlookNotFound);
    // Never the sender's name as it stands, never a name another user could guess and plant:
    // an attached message gets a random name, any other attachment its sanitised own name; the
    // file is made exclusively in our private folder.
    std::string Name = It->IsEmbeddedItem && !C.UseAttachmentName
                           ? "Attachmsg-" + RandomHex(8) + ".eml"
                           : TCltOutlook::SanitizeFileName(It->FileName.empty() ? It->DisplayName : It->FileName);
    std::string Path = GetSpecificTempFileName(Name, false);
    // The path is stored and registered before the file is written, so that a save that breaks off
    // half-way has not left an unregistered file. TempFilename alone therefore does not prove
    // success; OpenSavedAttachment tests the result of the operation first.
    C.TempFilename = Path;
    TZuUserKeys::Instance().AddTempFile(Path);
    TCltOutlook::SetMethod("Attachment.SaveAsFile");
    CallClient([&] { Client().SaveAttachment(C.StoreEntryId, C.EntryId, C.AttachIndex, Path); });
  });
}

void ADoSaveEmbeddedItemEncrypted(TBaseContext* AContext) {
  auto& C = *static_cast<TSaveEmbeddedItemContext*>(AContext);
  Guarded("11", [&] {
    TCltOutlook::SetAction("saving an attachment from encrypted message");
    TCltOutlook::SetMethod("Attachment.SaveAsFile");
    CallClient([&] { Client().SaveAttachment(C.StoreEntryId, C.EntryId, C.AttachIndex, C.PathFileName); });
  });
}

void ADoDeleteEmbeddedItemEncrypted(TBaseContext* AContext) {
  auto& C = *static_cast<TDeleteEmbeddedItemContext*>(AContext);
  Guarded("11", [&] {
    TCltOutlook::SetAction("deleting an attachment from encrypted message");
    TCltOutlook::SetMethod("Item.Attachments");
    // The loop below removes number 1 until the count is zero, since the remaining attachments
    // move up: with three attachments the count is seen as 3, 2, 1 and 0. Counting an index
    // upwards would skip some.
    std::unique_ptr<TPlatOutlookItem> Item = CallClient([&] { return Client().OpenItem(C.StoreEntryId, C.EntryId); });
    while (CallClient([&] { return Item->AttachmentCount(); }) > 0) CallClient([&] { Item->RemoveAttachment(1); });
    TCltOutlook::SetMethod("Item.Save");
    // Saved once, after the last removal. An error during the removals leaves before this call.
    CallClient([&] { Item->Save(); });
  });
}

enum TBodyKind { bkHtml, bkRtf, bkText };

// The kind is a template parameter because TfProcedure is a plain function pointer with no room
// for captured values; each kind gives a procedure of its own to hand over.
template <TBodyKind Kind>
void ADoGetItemDisplayStream(TBaseContext* AContext) {
  auto& C = *static_cast<TGetItemDisplayStreamContext*>(AContext);
  Guarded("23", [&] {
    TCltOutlook::SetAction("Get item display stream");
    C.Stream.clear();
    C.HasStream = false;
    std::string Text;
    try {
      TPlatOutlookMessage M = CallClient([&] { return Client().ReadMessage(C.StoreEntryId, C.EntryId); });
      // The stores hold no rich-text bodies of their own: an RTF body is never there.
      Text = Kind == bkHtml ? M.HtmlBody : Kind == bkText ? M.Body : std::string();
    } catch (const EOleSysError&) {
      // A message that cannot be read counts as one without a body of this kind: HasStream stays
      // false and no error is shown to the user.
      Text.clear();
    }
    C.Stream = Text;
    C.HasStream = !Text.empty();
  });
}

void ADoPrintItem(TBaseContext* AContext) {
  auto& C = *static_cast<TPrintItemContext*>(AContext);
  Guarded("18", [&] {
    TCltOutlook::SetAction("printing a message");
    TCltOutlook::SetMethod("Item.PrintOut");
    // The worker just collects the content; the print hook is called later by PrintItem on the
    // caller's thread.
    TPlatOutlookMessage M = CallClient([&] { return Client().ReadMessage(C.StoreEntryId, C.EntryId); });
    C.Job.Subject = M.Subject;
    C.Job.From = AddressListText({M.From});
    C.Job.To = AddressListText(M.To);
    C.Job.Cc = AddressListText(M.Cc);
    C.Job.Date = M.Date;
    C.Job.Html = M.HtmlBody;
    C.Job.Text = M.Body;
    C.Job.Rtf = M.RtfBody;
  });
}

void ADoReadPstCategories(TBaseContext* AContext) {
  auto& C = *static_cast<TCategoryReadContext*>(AContext);
  try {
    // Each name is followed by a semicolon, the last one too: Red and Blue give "Red;Blue;". This
    // asks the installation and not the mail client, so a failure becomes an ELumError without an
    // Outlook code.
    for (const std::u16string& Name : TPlatOutlookInstallation::Instance().ReadCategories(ProfileName()))
      C.sCategories += Name + u";";
  } catch (const EPlatError& E) {
    throw ELumError(E.what());
  }
}

void ADoWritePstCategories(TBaseContext* AContext) {
  auto& C = *static_cast<TCategoryWriteContext*>(AContext);
  try {
    if (C.bAdd)
      TPlatOutlookInstallation::Instance().AddCategory(ProfileName(), C.sCategory);
    else
      TPlatOutlookInstallation::Instance().RemoveCategory(ProfileName(), C.sCategory);
  } catch (const EPlatError& E) {
    throw ELumError(E.what());
  }
}

void ADoExchangeCachedOnline(TBaseContext* AContext) {
  // The stores are local folders: there is never an online connection to a server.
  static_cast<TExchangeCachedOnlineContext*>(AContext)->bOnline = false;
}

// The caller's wait. True when the operation ended; false when a normal wait gave up.
bool WaitForCompletion(TCltOutlookThread& T, TeWaitFlag Flag) {
  // Returned at once with false, which here does not mean a time-out; ExecuteInThread does not
  // look at this result for eNoWait.
  if (Flag == eNoWait) return false;
  uint64_t Start = TickCount();
  uint64_t LastPopup = 0;
  for (;;) {
    {
      // The lock is held just for this step. The worker needs it to report its end, and messages
      // handled below may start another operation that takes it too.
      std::unique_lock<std::mutex> Lock(T.FLock);
      // Both flags are tested: a job handed over but not yet taken is pending and not busy, and
      // testing FBusy alone would report it as finished.
      if (T.FIdle.wait_for(Lock, std::chrono::milliseconds(C_WaitStepMs),
                           [&] { return !T.FPending && !T.FBusy; }))
        return true;
    }
    ProcessMessages();
    // Other flags wait without a limit, and neither a time-out nor the raising of popups applies
    // to them.
    if (Flag != eWaitNormal) continue;
    uint64_t Now = TickCount();
    // The tick hook may return a smaller value than before. Without this, going from 5000 to 4000
    // would wrap the unsigned difference to a huge number and end the wait at once.
    if (Now < Start) Start = Now;
    uint64_t Elapsed = Now - Start;
    // Giving up ends the wait, not the work. The procedure runs on with its shared context, and
    // until it ends further operations get the busy message.
    if (Elapsed > C_WaitTimeoutMs) {
      TLumExceptionHandler::Instance().LogText(
          Format("Outlook timed out while %s (Method=%s)", {TCltOutlook::Action(), TCltOutlook::Method()}));
      return false;
    }
    // LastPopup holds the elapsed time of the last call: after one at 1050 ms the next comes once
    // more than 2050 ms have passed.
    if (Elapsed > LastPopup + C_PopupIntervalMs) {
      TCltOutlook::BringOutlookPopupsToTop({cltOutlookPopupModal});
      LastPopup = Elapsed;
    }
  }
}

TCltOutlookThread& EnsureThread() {
  // Held through the whole start, so that two callers cannot create two threads and ThreadExists
  // does not see one that is not ready.
  std::lock_guard<std::mutex> Guard(GThreadLock);
  if (!GThread) {
    auto T = std::make_unique<TCltOutlookThread>();
    T->Start();
    // The thread is ready for work once it waits for it; the main thread's queue keeps
    // running meanwhile.
    std::unique_lock<std::mutex> Lock(T->FLock);
    T->FIdle.wait(Lock, [&] { return T->FInitialized.load() || T->Finished(); });
    Lock.unlock();
    // Moving the pointer leaves the thread object at its address, so the running worker is not
    // disturbed. The reference returned below is good until Terminate takes the object.
    GThread = std::move(T);
  }
  return *GThread;
}

}  // namespace

// ---- the thread ----

TCltOutlookThread::~TCltOutlookThread() {
  // The worker uses this object's lock and conditions until Execute returns, so it must have ended
  // before the members are destroyed.
  Stop();
  WaitFor();
}

// The caller must hold FLock and must have seen both FPending and FBusy false, because there is a
// single slot and a second hand-over would overwrite the first.
void TCltOutlookThread::HandOverLocked(TfProcedure Procedure, std::shared_ptr<TBaseContext> Context) {
  FProcedure = Procedure;
  FContext = std::move(Context);
  FPending = true;
  FWake.notify_one();
}

// The flag is set under FLock so that the worker cannot miss it between testing its condition and
// falling asleep. The wake-up reaches both the idle wait in Execute and a Pause.
void TCltOutlookThread::Stop() {
  std::lock_guard<std::mutex> Guard(FLock);
  Terminate();
  FWake.notify_all();
}

namespace {
// Set at the top of Execute on the worker, null on other threads; ADoOpen uses it to reach its own
// thread object.
thread_local TCltOutlookThread* GCurrentThread = nullptr;
}  // namespace

TCltOutlookThread* TCltOutlookThread::Current() { return GCurrentThread; }

// Sleeps on the same condition that announces work, but its test looks just at Terminated, so a
// hand-over does not cut the pause short while Stop does.
void TCltOutlookThread::Pause(int32_t Milliseconds) {
  std::unique_lock<std::mutex> Lock(FLock);
  FWake.wait_for(Lock, std::chrono::milliseconds(Milliseconds), [&] { return Terminated(); });
}

void TCltOutlookThread::Execute() {
  GCurrentThread = this;
  SetName("TCltOutlookThread");
  {
    // EnsureThread waits for this flag under the same lock, so the notification cannot fall
    // between its test and its sleep.
    std::lock_guard<std::mutex> Guard(FLock);
    FInitialized = true;
    FIdle.notify_all();
  }
  for (;;) {
    TfProcedure Procedure = nullptr;
    std::shared_ptr<TBaseContext> Context;
    {
      std::unique_lock<std::mutex> Lock(FLock);
      FWake.wait(Lock, [&] { return FPending || Terminated(); });
      // Ending goes before working: a job that is pending when Stop is called is not run.
      if (Terminated()) break;
      // Both flags change under one lock, so there is no moment at which a taken job looks
      // finished to WaitForCompletion.
      FPending = false;
      FBusy = true;
      Procedure = FProcedure;
      // A reference of its own keeps the context alive while the procedure runs, even when the
      // caller has given up waiting.
      Context = FContext;
    }
    GOleSysError = false;
    if (Procedure) {
      // An exception that left Execute would end the whole program, so everything is caught here,
      // including a failure of the reporting itself.
      try {
        Procedure(Context.get());
      } catch (...) {
        // This is how a failure reaches the caller: the exception stays on this thread and
        // ExecuteInThread returns false. ADoOpen is handed over without a context, hence the test.
        if (Context) Context->ExceptionRaised = true;
        try {
          try {
            // Thrown again just to learn its class. Errors that went through Guarded set the flag
            // in HandleException already; this catches an EOleSysError that did not.
            throw;
          } catch (const Exception& E) {
            if (std::string(E.ClassName()) == "EOleSysError") GOleSysError = true;
          } catch (...) {
          }
          std::string Action = TCltOutlook::Action(), Method = TCltOutlook::Method();
          std::string LogText =
              Action.empty() && Method.empty() ? "" : Format("Error while %s (Method=%s)", {Action, Method});
          // During the background start a failure is only logged: the user did not ask for
          // anything yet.
          HandleException(GStartupState == eOutlookStarting ? lumLogException : lumDisplayAsErrorAndLog,
                          lumResultNone, {}, LogText);
        } catch (...) {
        }
      }
    }
    {
      // Comes after the error has been reported, so that a woken caller finds ExceptionRaised and
      // GOleSysError already set.
      std::lock_guard<std::mutex> Guard(FLock);
      FProcedure = nullptr;
      FBusy = false;
      FIdle.notify_all();
    }
    TLumMainThread::Wake();
  }
}

// ---- the facade ----

bool TCltOutlook::ExecuteInThread(TfProcedure Procedure, std::shared_ptr<TBaseContext> Context, TeWaitFlag Flag) {
  // The steps depend on their order: make sure of the thread, wait out a background start, refuse
  // when busy, hand over, wait. The result is true when the context exists and no exception was
  // raised; with a wait the procedure must also have ended.
  TCltOutlookThread& T = EnsureThread();
  if (GStartupState == eOutlookStarting) {
    TCltOutlookHooks H = Hooks();
    if (H.ShowStatus) H.ShowStatus("Waiting for Outlook to start...");
    try {
      WaitForCompletion(T, eWaitNormal);
    } catch (...) {
      // Closes the status display on the error path too, since handling messages during the wait
      // may throw.
      if (H.CloseStatus) H.CloseStatus();
      throw;
    }
    // Set even when the wait hit its limit. If the worker is still connecting then, the busy test
    // below reports it.
    GStartupState = eOutlookStarted;
    if (H.CloseStatus) H.CloseStatus();
    // Checked once the start has ended, so that a start failing during this wait is caught too.
    if (GOleSysError) CheckConflictWithEmailTemplates();
  }
  {
    // The test and the hand-over share one lock, so no second caller can slip a job in between
    // them.
    std::unique_lock<std::mutex> Lock(T.FLock);
    if (T.FBusy || T.FPending) {
      // Released before calling out and throwing; the worker needs this lock to finish the
      // operation that is in the way.
      Lock.unlock();
      BringOutlookPopupsToTop({cltOutlookPopupModal});
      throw ELumMessage(Format("Outlook is busy %s. Please try again.", {Action()}));
    }
    // A null procedure asks just for the steps above, waiting for the start and checking for a
    // conflict. WaitForOpenCompletion uses it that way.
    if (!Procedure) return false;
    {
      // The texts of the previous operation are cleared before the worker can set new ones;
      // otherwise an early failure would be reported with an old action. FLock is taken before
      // GTextLock here, so code holding GTextLock must not ask for FLock.
      std::lock_guard<std::mutex> Guard(GTextLock);
      GAction.clear();
      GMethod.clear();
    }
    T.HandOverLocked(Procedure, Context);
    // From the hand-over on, an operation asked for waits for the background start instead
    // of meeting it as a busy thread.
    if (Procedure == ADoOpen) GStartupState = eOutlookStarting;
  }
  bool Finished = WaitForCompletion(T, Flag);
  if (!Context) return false;
  // Without a wait this can tell only whether the procedure has failed so far, not whether it will
  // succeed.
  if (Flag == eNoWait) return !Context->ExceptionRaised;
  return Finished && !Context->ExceptionRaised;
}

void TCltOutlook::Open() {
  // Returns at once in normal use. Under a debugger it waits up to the limit, matching the skipped
  // pause in ADoOpen.
  ExecuteInThread(ADoOpen, nullptr, IsDebuggerPresent() ? eWaitNormal : eNoWait);
}

void TCltOutlook::WaitForOpenCompletion() {
  // Without a thread nothing has been opened, and the test keeps this call from creating one just
  // to wait for it.
  if (ThreadExists()) ExecuteInThread(nullptr, nullptr, eNoWait);
}

void TCltOutlook::Close() {
  // Waits for a background start first, and raises the busy message when another operation is
  // running.
  if (ThreadExists()) ExecuteInThread(ADoClose, std::make_shared<TBaseContext>(), eWaitNormal);
}

void TCltOutlook::Terminate() {
  std::unique_ptr<TCltOutlookThread> T;
  {
    std::lock_guard<std::mutex> Guard(GThreadLock);
    // The pointer is taken out under the lock but the thread is ended outside it, so other users
    // of GThreadLock are not held up while a long procedure finishes. A later operation creates a
    // new thread.
    T = std::move(GThread);
  }
  try {
    if (T) {
      T->Stop();
      T->WaitFor();
    }
  } catch (...) {
  }
  // Reset after the worker has ended, so that it cannot change these values afterwards.
  GStartupState = eOutlookNotStarting;
  GOleSysError = false;
  std::lock_guard<std::mutex> Guard(GTextLock);
  GAction.clear();
  GMethod.clear();
}

bool TCltOutlook::ExchangeCachedOnline() {
  auto C = std::make_shared<TExchangeCachedOnlineContext>();
  // bOnline is read after the operation has ended without an error; a time-out counts as not
  // online.
  return ExecuteInThread(ADoExchangeCachedOnline, C, eWaitNormal) && C->bOnline;
}

// Returns false for other classes and otherwise leaves by an exception; Guarded depends on this.
bool TCltOutlook::HandleException(const Exception& E, const std::string& sLocationPrefix) {
  // Classes are told apart by exact name, so a new class derived from these two would pass
  // untranslated until it is added here. The cast below relies on this test.
  const std::string Class = E.ClassName();
  if (Class != "EOleException" && Class != "EOleSysError") return false;
  const auto& Ole = static_cast<const EOleSysError&>(E);
  const uint32_t Code = Ole.ErrorCode();
  // Joins the operation's location code with the last method set: "12" and Item.Reply give
  // "12-Item.Reply". SetMethod must therefore come before the client call it describes.
  const std::string Location = sLocationPrefix + "-" + Method();
  // Stands before the flag is set, so an aborted call does not count as a system error and does
  // not lead to the conflict check.
  if (Code == C_EAbort) throw EAbort("");
  // The translated error still counts as the system error it was, so that a failed background
  // start leads to the client-extension check.
  if (Class == "EOleSysError") GOleSysError = true;
  if (Class == "EOleException")
    throw ELumNamedError(Format("Outlook error %.8x-%s. %s%s", {Code, sLocationPrefix, "\r\n\r\n", E.Message()}),
                         "Outlook", Code, Location, static_cast<const EOleException&>(E).Source(), "");
  // These three codes get a text that sends the user to Outlook itself; a null leads on to the
  // general message.
  const char* What = Code == 0x80040F01   ? "Unread signed messages with a secure receipt request"
                     : Code == 0x80040F02 ? "Secure receipts"
                     : Code == 0x80040F04 ? "Encrypted messages"
                                          : nullptr;
  if (What)
    throw ELumNamedError(
        Format("%0:s cannot be opened, replied-to or forwarded from within %1:s. You must locate the message in "
               "Outlook and perform the action from there. \r\n\r\nPlease click 'Check for solution' to see "
               "Knowledgebase topic.",
               {What, C_LumProductAbbreviation}),
        "Outlook", Code, Location, "", "");
  // The code is shown as eight hexadecimal digits followed by the location: 0x80004005 in
  // operation "12" reads "80004005-12".
  throw ELumNamedError(
      Format("Error %.8x-%s communicating with Outlook. %s%s", {Code, sLocationPrefix, "\r\n\r\n", E.Message()}),
      "Outlook", Code, Location, "", "");
}

// Primary addresses come first and the others follow, each group in catalog order: an alias x, a
// primary y and an alias z give y, x, z. Without a catalog configuration the list is empty. The
// texts are copied, so they outlast the catalog lock.
std::vector<std::string> TCltOutlook::CatalogUserAddresses() {
  std::vector<std::string> Primary, Others;
  TSrvCatalogConfigLock Lock;
  const TSrvCatalogConfig* Config = Lock.Config();
  if (!Config) return {};
  for (int32_t I = 0; I < Config->GetIdentityCount(); ++I) {
    const TSrvIdentityConfig* Identity = Config->GetIdentity(I);
    for (int32_t J = 0; Identity && J < Identity->GetAddressCount(); ++J) {
      const TSrvAddressConfig* A = Identity->GetAddress(J);
      // A disabled address is one the user took off the list; an X.500 name is no mail address.
      if (!A || A->FAddressState != srvAddressEnabled || A->FAddress.find('@') == std::string::npos) continue;
      (A->FAddressOrigin == mdoUserPrimaryAddress ? Primary : Others).push_back(A->FAddress);
    }
  }
  Primary.insert(Primary.end(), Others.begin(), Others.end());
  return Primary;
}

bool TCltOutlook::EditItem(const std::string& StoreEntryId, const std::string& EntryId, TeZuEditAction EditAction,
                           const std::string& FolderEntryId) {
  auto C = std::make_shared<TEditItemContext>();
  // Read on the caller's thread before the hand-over, so the worker does not need the catalog lock
  // while it talks to the mail client.
  C->UserAddresses = CatalogUserAddresses();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  C->EditAction = EditAction;
  C->FolderEntryId = FolderEntryId;
  return ExecuteInThread(ADoEditItem, C, eWaitNormal);
}

bool TCltOutlook::EditNewItem(const std::string& MessageClass) {
  auto C = std::make_shared<TEditNewItemContext>();
  C->UserAddresses = CatalogUserAddresses();
  C->MessageClass = MessageClass;
  return ExecuteInThread(ADoEditNewItem1, C, eWaitNormal);
}

bool TCltOutlook::EditNewItem(const TCltOutlookMessageList* MessageList) {
  auto C = std::make_shared<TEditNewItemContext>();
  C->UserAddresses = CatalogUserAddresses();
  C->MessageList = MessageList;
  return ExecuteInThread(ADoEditNewItem2, C, eWaitNormal);
}

bool TCltOutlook::EditNewItem(const std::string& Recipient, const std::string& Subject, const std::string& Body,
                              const std::vector<std::string>& Attachments) {
  auto C = std::make_shared<TEditNewItemContext>();
  C->UserAddresses = CatalogUserAddresses();
  C->Recipient = Utf8ToUtf16(Recipient);
  C->Subject = Utf8ToUtf16(Subject);
  C->Body = Body;
  C->Attachments = Attachments;
  return ExecuteInThread(ADoEditNewItem3, C, eWaitNormal);
}

void TCltOutlook::AddNonEmailItem(int32_t ItemType, const std::u16string&, double, int32_t,
                                  const TCltOutlookMessageList*) {
  static const char* const Kinds[] = {"A new mail item", "A new appointment", "A new contact", "A new task",
                                      "A new journal entry", "A new note", "A new post"};
  // Types 0 to 6 pick their wording from the table, so 3 begins the message with "A new task is
  // not available"; other numbers get the general phrase instead of reading outside it.
  std::string What = ItemType >= 0 && ItemType < 7 ? Kinds[ItemType] : "A new item of this kind";
  NotAvailable(What, "the desktop's mail client keeps no calendar, tasks, journal or notes for %0:s to add to.");
}

void TCltOutlook::AddContactFromFolder(const TTxnDataFolderDetail& Folder, const TTxnDataAddress& Address) {
  auto C = std::make_shared<TAddContactContext>();
  C->FullName = Folder.FirstName + u" " + Folder.MiddleName + u" " + Folder.LastName;
  C->CompanyName = Folder.OrganizationName;
  C->BusinessPhone = Folder.BusinessPhone;
  C->HomePhone = Folder.HomePhone;
  C->MobilePhone = Folder.MobilePhone;
  C->NameSpace = Address.NameSpace;
  C->Address = Address.Address;
  ExecuteInThread(ADoAddContact, C, eWaitNormal);
}

void TCltOutlook::AddContactFromSummary(const std::string& Name, const std::string& NameSpace,
                                        const std::string& Address, int32_t AttachType,
                                        const TCltOutlookMessageList* MessageList) {
  auto C = std::make_shared<TAddContactContext>();
  C->FullName = Utf8ToUtf16(Name);
  C->NameSpace = NameSpace;
  C->Address = Address;
  // A value of -1 is stored as 0; other values pass unchanged.
  C->AttachType = AttachType == -1 ? 0 : AttachType;
  C->MessageList = MessageList;
  ExecuteInThread(ADoAddContact, C, eWaitNormal);
}

bool TCltOutlook::OpenContact(const std::string& StoreEntryId, const std::string& EntryId) {
  auto C = std::make_shared<TOpenContactContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  return ExecuteInThread(ADoOpenContact, C, eWaitNormal) && C->Result;
}

void TCltOutlook::WriteItemsToStream(const TCltOutlookMessageList* MessageList, std::ostream& Stream) {
  auto C = std::make_shared<TWriteItemsToStreamContext>();
  C->MessageList = MessageList;
  // Written on the caller's thread after a complete run, so a failure or a time-out leaves the
  // stream untouched.
  if (ExecuteInThread(ADoWriteItemsToStream, C, eWaitNormal)) Stream << C->Text;
}

void TCltOutlook::CancelSubmittedMessage(const std::string&, const std::string&) {
  // Nothing is ever submitted through this desktop's mail client: a draft stays a file of the
  // Drafts folder until the user sends it, so there is nothing to cancel.
}

void TCltOutlook::GetAttachList(const std::string& StoreEntryId, const std::string& EntryId,
                                std::vector<std::unique_ptr<TCltOutlookAttach>>& AttachList) {
  auto C = std::make_shared<TAttachListContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  if (!ExecuteInThread(ADoGetAttachList, C, eWaitNormal)) return;
  // Entries are appended to what the list already holds, and the caller owns the new objects.
  for (const auto& A : C->AttachList) AttachList.push_back(std::make_unique<TCltOutlookAttach>(A));
}

namespace {

// Shared end of the two edit methods: the worker saves the attachment, then the caller's thread
// checks and opens it. An empty result means the save failed or timed out; a refused or failed
// opening throws, with the path in the text because the file has been written by then.
std::string OpenSavedAttachment(const std::shared_ptr<TEmbeddedItemContext>& C) {
  bool Done = TCltOutlook::ExecuteInThread(ADoEditEmbeddedItem, C, eWaitNormal);
  if (!Done || C->TempFilename.empty()) return {};
  // The file came from a sender: it is opened only when the safety check passes.
  std::string Why;
  if (TLumUrl::IsUnsafeFile(C->TempFilename, &Why))
    throw ELumMessage(Format("The attachment was saved as \"%s\" but not opened: %s", {C->TempFilename, Why}));
  std::string Error;
  if (!TPlatOutlookClient::Instance().OpenFile(C->TempFilename, &Error))
    throw ELumMessage(Format("The attachment \"%s\" could not be opened: %s", {C->TempFilename, Error}));
  return C->TempFilename;
}

}  // namespace

std::string TCltOutlook::EditEmbeddedItem(const std::string& StoreEntryId, const std::string& EntryId,
                                          int32_t AttachIndex) {
  auto C = std::make_shared<TEmbeddedItemContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  C->AttachIndex = AttachIndex;
  return OpenSavedAttachment(C);
}

std::string TCltOutlook::EditEmbeddedItemEncrypted(const std::string& StoreEntryId, const std::string& EntryId,
                                                   int32_t AttachIndex) {
  auto C = std::make_shared<TEmbeddedItemContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  C->AttachIndex = AttachIndex;
  // Lets an attached message keep its sanitised own name instead of a random one, and changes the
  // action text.
  C->UseAttachmentName = true;
  return OpenSavedAttachment(C);
}

void TCltOutlook::SaveEmbeddedItemEncrypted(const std::string& StoreEntryId, const std::string& EntryId,
                                            int32_t AttachIndex, const std::string& PathFileName) {
  auto C = std::make_shared<TSaveEmbeddedItemContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  C->AttachIndex = AttachIndex;
  C->PathFileName = PathFileName;
  ExecuteInThread(ADoSaveEmbeddedItemEncrypted, C, eWaitNormal);
}

void TCltOutlook::DeleteEmbeddedItemEncrypted(const std::string& StoreEntryId, const std::string& EntryId) {
  auto C = std::make_shared<TDeleteEmbeddedItemContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  ExecuteInThread(ADoDeleteEmbeddedItemEncrypted, C, eWaitNormal);
}

bool TCltOutlook::GetItemDisplayStream(const std::string& StoreEntryId, const std::string& EntryId,
                                       std::string& Stream) {
  auto C = std::make_shared<TGetItemDisplayStreamContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  // Cleared first, so that the caller does not keep an old body when this returns false. False
  // stands for a failed operation as well as for a message without a body of this kind; the two
  // sister methods do the same.
  Stream.clear();
  if (!ExecuteInThread(ADoGetItemDisplayStream<bkHtml>, C, eWaitNormal) || !C->HasStream) return false;
  Stream = C->Stream;
  return true;
}

bool TCltOutlook::GetItemDisplayStreamRtf(const std::string& StoreEntryId, const std::string& EntryId,
                                          std::string& Stream) {
  auto C = std::make_shared<TGetItemDisplayStreamContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  Stream.clear();
  // The bkRtf procedure takes no text from the message, so HasStream stays false and this returns
  // false; callers need one of the other two forms.
  if (!ExecuteInThread(ADoGetItemDisplayStream<bkRtf>, C, eWaitNormal) || !C->HasStream) return false;
  Stream = C->Stream;
  return true;
}

bool TCltOutlook::GetItemDisplayStreamPlainTxt(const std::string& StoreEntryId, const std::string& EntryId,
                                               std::string& Stream) {
  auto C = std::make_shared<TGetItemDisplayStreamContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  Stream.clear();
  if (!ExecuteInThread(ADoGetItemDisplayStream<bkText>, C, eWaitNormal) || !C->HasStream) return false;
  Stream = C->Stream;
  return true;
}

void TCltOutlook::PrintItem(const std::string& StoreEntryId, const std::string& EntryId) {
  TCltOutlookHooks H = Hooks();
  // Tested before the message is read, so that nothing is fetched when there is nowhere to print.
  if (!H.Print) NotAvailable("Printing", "%0:s runs without a user interface to print from.");
  auto C = std::make_shared<TPrintItemContext>();
  C->StoreEntryId = StoreEntryId;
  C->EntryId = EntryId;
  // The hook runs on the caller's thread, and just when the job was filled completely.
  if (ExecuteInThread(ADoPrintItem, C, eWaitNormal)) H.Print(C->Job);
}

void TCltOutlook::Switch(TeMdoFolderType, const std::string&, const std::string&) {
  NotAvailable("Showing a folder in the mail client", C_NoWindowsOfOthers);
}

void TCltOutlook::SyncAllFolders() {
  NotAvailable("Synchronizing the offline folders", "the mail folders are local folders, always in step.");
}

void TCltOutlook::SendReceive() {
  NotAvailable("Send/Receive", "the desktop's mail client sends and receives on its own; " +
                                   std::string(C_NoWindowsOfOthers));
}

void TCltOutlook::ChooseForm() { NotAvailable("Choosing a form", C_NoWindowsOfOthers); }

void TCltOutlook::AddressBook() { NotAvailable("The mail client's address book", C_NoWindowsOfOthers); }

void TCltOutlook::Options() { NotAvailable("The mail client's options", C_NoWindowsOfOthers); }

std::u16string TCltOutlook::ReadMasterPstCategories() {
  auto C = std::make_shared<TCategoryReadContext>();
  // A failure or time-out gives an empty text, the same as an installation without categories.
  if (!ExecuteInThread(ADoReadPstCategories, C, eWaitNormal)) return {};
  return C->sCategories;
}

void TCltOutlook::WriteMasterPstCategories(const std::u16string& sValue, const std::u16string& sCategory, bool bAdd) {
  auto C = std::make_shared<TCategoryWriteContext>();
  C->sValue = sValue;
  C->sCategory = sCategory;
  C->bAdd = bAdd;
  ExecuteInThread(ADoWritePstCategories, C, eWaitNormal);
}

int32_t TCltOutlook::FindCommandId(const std::string&, bool) {
  NotAvailable("Finding a command of the mail client", C_NoWindowsOfOthers);
}

// Brings nothing forward and says so. The wait loop and the busy branch of ExecuteInThread call it
// without using the result.
bool TCltOutlook::BringOutlookPopupsToTop(TteCltOutlookPopupOptions) { return false; }

std::string TCltOutlook::GetClientExtensionFileName(const std::string& sExtension) {
  try {
    auto Value = TPlatOutlookInstallation::Instance().ReadValue(
        porLocalMachine, "Software\\Microsoft\\Exchange\\Client\\Extensions", sExtension);
    if (!Value) return {};
    // The second word of the ";"-separated fields; empty fields are no words.
    int Word = 0;
    // With "4.0;x.dll;1" the result is x.dll, and "4.0;;x.dll" gives the same because the empty
    // field is not counted. A value with fewer than two words gives an empty name, which the
    // conflict check takes as no extension.
    std::stringstream In(Value->Text);
    for (std::string Field; std::getline(In, Field, ';');) {
      if (Field.empty()) continue;
      if (++Word == 2) return Field;
    }
  } catch (...) {
    // A registry failure is no conflict.
  }
  return {};
}

// Called by ExecuteInThread after a start that failed with a system error; it shows its message on
// the caller's thread and waits for no answer but OK.
bool TCltOutlook::CheckConflictWithEmailTemplates() {
  try {
    std::string Path = GetClientExtensionFileName("Email Templates");
    if (Path.empty()) return false;
    TPlatFileVersion V;
    if (!TPlatOutlookInstallation::Instance().ReadFileVersion(Path, V)) return false;
    // Puts the two build numbers into one value that compares in order, the major build in the
    // upper 16 bits: 0 and 114 give 114, while 1 and 0 give 65536.
    uint32_t ReleaseBuild = (uint32_t(V.MajorBuild) << 16) | V.MinorBuild;
    bool Conflict = V.MajorVersion < 2 || (V.MajorVersion == 2 && V.MinorVersion == 0 && ReleaseBuild <= 114);
    if (!Conflict) return false;
    TLumExceptionHandler::Instance().LogText("Possible conflict with Email Templates");
    TLumDialogService::MessageDlg(
        FormatProductName("%1:s cannot start Outlook. The problem may be caused by an older version of Email "
                          "Templates that you are running. \r\n\r\nPlease download the latest version of Email "
                          "Templates from ") +
            "https://www.emailtemplates.com/download.",
        mtError, {mbOK});
    return true;
  } catch (...) {
    // The check never raises on its own account.
    return false;
  }
}

std::string TCltOutlook::Action() {
  // A copy is returned under the lock, because the worker may replace the text while a waiting
  // caller formats its time-out message.
  std::lock_guard<std::mutex> Guard(GTextLock);
  return GAction;
}

std::string TCltOutlook::Method() {
  std::lock_guard<std::mutex> Guard(GTextLock);
  return GMethod;
}

void TCltOutlook::SetAction(const std::string& sAction) {
  std::lock_guard<std::mutex> Guard(GTextLock);
  GAction = sAction;
}

void TCltOutlook::SetMethod(const std::string& sMethod) {
  std::lock_guard<std::mutex> Guard(GTextLock);
  GMethod = sMethod;
}

TeStartupState TCltOutlook::StartupState() { return GStartupState; }

// A negative value brings back the 5000 ms default and 0 means no pause. The value is read when
// ADoOpen begins its pause, so a later change does not affect a start under way.
void TCltOutlook::SetStartDelay(int32_t Milliseconds) { GStartDelayMs = Milliseconds < 0 ? 5000 : Milliseconds; }

// Used from the next client call on. An empty name makes ProfileName fall back to the default
// profile.
void TCltOutlook::SetProfileName(const std::string& ProfileName) {
  std::lock_guard<std::mutex> Guard(GTextLock);
  GProfileName = ProfileName;
}

void TCltOutlook::SetHooks(const TCltOutlookHooks& NewHooks) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GHooks = NewHooks;
}

// Empty hooks bring back the built-in clock and message handling, show no status and make
// PrintItem unavailable.
void TCltOutlook::ResetHooks() { SetHooks({}); }

bool TCltOutlook::ThreadExists() {
  std::lock_guard<std::mutex> Guard(GThreadLock);
  return GThread != nullptr;
}

// Turns a name chosen by a sender into a plain file name: " .report.pdf. " behind any path becomes
// "report.pdf". Characters are replaced before the ends are trimmed, and the length is cut last,
// so that the limit applies to the final text.
std::string TCltOutlook::SanitizeFileName(const std::string& FileName) {
  // Only the last component counts, whichever separator the sender used.
  size_t Slash = FileName.find_last_of("/\\");
  std::string Name = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
  Name = ReplaceFilenameInvalidChars(Name, '_');
  // The cast matters where char is signed: bytes of UTF-8 letters from 0x80 up would be negative
  // and would be replaced as control characters.
  for (char& C : Name)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) C = '_';
  // An override or other hidden character would disguise the name wherever it is shown.
  Name = LumHarmlessName(Name);
  // A leading dot hides a file; blanks and dots at either end confuse other programs.
  size_t B = Name.find_first_not_of(". ");
  // A name made of dots and blanks alone becomes empty and ends up as "Attach.tmp".
  Name = B == std::string::npos ? "" : Name.substr(B);
  while (!Name.empty() && (Name.back() == ' ' || Name.back() == '.')) Name.pop_back();
  // The limit counts bytes, not characters.
  if (Name.size() > 120) {
    // Keep the extension: the safety check and the desktop judge the file by it.
    std::string Ext;
    size_t Dot = Name.rfind('.');
    // An ending counts as an extension up to 16 bytes with its dot; a longer one is cut like the
    // rest of the name. For a long name ending in ".pdf", 116 bytes of the stem and the 4 of the
    // extension make 120.
    if (Dot != std::string::npos && Name.size() - Dot <= 16) Ext = Name.substr(Dot);
    Name.resize(120 - Ext.size());
    while (!Name.empty() && (static_cast<unsigned char>(Name.back()) & 0xC0) == 0x80) Name.pop_back();
    // The cut may fall inside a UTF-8 character. The loop above drops trailing continuation bytes
    // and this drops their lead byte, so no broken character remains; a multi-byte character that
    // ended exactly at the cut goes as well.
    if (!Name.empty() && (static_cast<unsigned char>(Name.back()) & 0xC0) == 0xC0) Name.pop_back();
    Name += Ext;
  }
  return Name.empty() ? "Attach.tmp" : Name;
}

// The three lists grow together, because readers such as ItemIds and ADoWriteItemsToStream use one
// index for all of them.
void TCltOutlookMessageList::Add(const std::string& StoreEntryId, const std::string& EntryId,
                                 const std::string& HeaderText) {
  StoreIdList.push_back(StoreEntryId);
  EntryIdList.push_back(EntryId);
  HeaderList.push_back(HeaderText);
}
