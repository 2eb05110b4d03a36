#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Mdo/MdoUpdater.h"

// The values of an item before the updater changed it, replayed by undo and redo.
class TMdoItemOrigValues : public TMdoUpdaterOrigValues {
 public:
  std::shared_ptr<IMAPIFolder> SourceFolder, DestFolder;
  int32_t Active = 0;
  std::u16string Categories;  // each followed by ", "
  int32_t FlagStatus = 0, FlagColor = 0;
  std::u16string FlagText;
  std::string FlagTextA;
  bool IsUnread = false;
  int32_t Keep = 0;
  std::u16string Subject;
  std::string SubjectA;
  int32_t ToDo = mdoToDoNone;
  double DoLaterDateTime = 0;  // UTC, days since 1899-12-30
  uint32_t NoteId = 0;
};

// The answers of a receipt prompt.
enum TeMdoReceiptAnswer : uint8_t { mdoReceiptYes, mdoReceiptYesToAll, mdoReceiptNo, mdoReceiptNoToAll, mdoReceiptCancel };
enum TeMdoReceiptKind : uint8_t { mdoReceiptRead, mdoReceiptNotification };

// Changes a batch of messages: categories, follow-up flag and its text, subject, read state,
// the program's own properties, and their place (copy, move, recycle, delete), keeping the
// mail client's read-receipt setting. Receipts are never sent by the program: where one would
// be, the store records it as no longer pending.
class TMdoItemUpdater : public TMdoUpdater {
 public:
  TMdoItemUpdater(const std::string& Description, TeMdoCanUndo CanUndo);
  ~TMdoItemUpdater() override;

  void SetActive(TeMdoActive Value);
  void SetCategories(const std::u16string& Value);
  void SetAddCategory(const std::u16string& Category);
  void SetRemoveCategory(const std::u16string& Category);
  void SetRenameCategory(const std::u16string& OldCategory, const std::u16string& NewCategory);
  void SetFlag(TeMdoFlag Value);
  void SetFlagText(const std::u16string& Value);
  void SetIsUnread(bool Value);
  void SetKeep(bool Value);
  void SetSubject(const std::u16string& Value);
  void SetToDo(TeMdoToDo Value);
  // UTC, days since 1899-12-30.
  void SetDoLaterTiming(double Value);
  void SetNote(uint32_t NoteId);
  void SetCopyTo(uint32_t DestStoreId, const std::string& DestFolderEntryId);
  void SetMoveTo(uint32_t DestStoreId, const std::string& DestFolderEntryId);
  void SetDelete();
  void SetRecycle();
  void SetUpdateNRN();

  TMdoItemOrigValues* GetOrigValues(TMdoUpdaterItem* Item);

  // The mail client's receipt response (0 always send, 1 never, 2 ask) and the prompt that
  // asks; tests and the program install them. Without a reader the response is "ask", without
  // a prompt the answer is "yes".
  using TReceiptResponseReader = std::function<uint32_t()>;
  using TReceiptResponseWriter = std::function<void(uint32_t)>;
  using TReceiptPrompt = std::function<TeMdoReceiptAnswer(TeMdoReceiptKind Kind, bool Multiple, bool& DontAskAgain)>;
  static void SetReceiptHandlers(TReceiptResponseReader Reader, TReceiptResponseWriter Writer, TReceiptPrompt Prompt);
  // The prompt of the user interface, which shows the message it asks about; when set it is
  // asked instead of the plain prompt.
  using TReceiptItemPrompt = std::function<TeMdoReceiptAnswer(TMdoUpdaterItem* Item, TeMdoReceiptKind Kind,
                                                              bool Multiple, bool& DontAskAgain)>;
  static void SetReceiptItemPrompt(TReceiptItemPrompt Prompt);

 protected:
  void BeforeRead(TMdoUpdaterItem* Item) override;
  void AfterRead(TMdoUpdaterItem* Item) override;
  void AfterWrite(TMdoUpdaterItem* Item) override;

 private:
  void ReadReceiptResponse();
  bool Undoing() const { return FUpdateAction == mdoUpdateUndo; }
  bool Processing() const { return FUpdateAction == mdoUpdateProcess; }
  int32_t ReadLong(uint32_t PropId, ULONG Tag, int32_t Default) const;
  void ChangeLong(uint32_t PropId, ULONG Tag, int32_t Scheduled, int32_t& Orig, int32_t Default);
  void ChangeText(TMdoUpdaterItem* Item, uint32_t PropId, ULONG TagW, const std::u16string& Scheduled,
                  std::u16string& Orig, std::string& OrigA);
  void DoCategories(TMdoUpdaterItem* Item);
  void DoToDo(TMdoUpdaterItem* Item);
  void DoReadState(TMdoUpdaterItem* Item);
  void DoNonReadNotification(TMdoUpdaterItem* Item);
  // Asks about a pending receipt; false when the receipt is to be suppressed.
  bool AskReceipt(TeMdoReceiptKind Kind, TMdoUpdaterItem* Item = nullptr);
  void SetReadFlag(TMdoUpdaterItem* Item, ULONG Flags, int Location);
  void DoMove(TMdoUpdaterItem* Item, bool Recycle);
  ULONG MessageFlags() const;

  bool FDoCopyTo = false, FDoMoveTo = false, FDoDelete = false, FDoRecycle = false, FDoUpdateNRN = false;
  bool FDoAddCategory = false, FDoRemoveCategory = false, FDoRenameCategory = false;
  std::u16string FCategory, FCategoryLower, FOldCategory, FOldCategoryLower, FNewCategory;
  bool FSetActive = false;
  TeMdoActive FActive = mdoActiveNone;
  uint32_t FActivePropId = 0;
  bool FSetCategories = false;
  std::u16string FCategories;
  uint32_t FCategoriesPropId = 0;
  bool FSetFlag = false;
  uint8_t FFlagStatus = 0, FFlagColor = 0;
  uint32_t FFlagStatusPropId = 0, FFlagColorPropId = 0;
  bool FSetFlagText = false;
  std::u16string FFlagText;
  uint32_t FFlagTextPropId = 0;
  bool FSetIsUnread = false, FIsUnread = false;
  bool FSetKeep = false, FKeep = false;
  uint32_t FKeepPropId = 0;
  bool FSetSubject = false;
  std::u16string FSubject;
  uint32_t FSubjectPropId = 0;
  bool FSetToDo = false;
  TeMdoToDo FToDo = mdoToDoNone;
  uint32_t FToDoPropId = 0;
  bool FSetDoLater = false;
  double FDoLaterDateTime = 0;
  uint32_t FDoLaterDateTimePropId = 0;
  bool FSetNote = false;
  uint32_t FNoteId = 0;
  uint32_t FNotePropId = 0;
  uint32_t FMessageFlagsPropId = 0;
  uint32_t FOutlookReceiptResponse = 2;
};

extern const char* const C_MdoCannotUndoAssert;
