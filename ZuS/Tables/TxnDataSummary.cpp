/*
 * Fills a message-list record from a summary row and releases the memory behind it. The fixed
 * fields are copied by value and need no cleanup, whereas the texts are pointers into a block that
 * may belong to this record or to a memory manager. Whether pcFieldBuffer is set tells the two
 * cases apart when the record is released.
 */
#include "ZuS/Tables/TxnDataSummary.h"

#include "ZuS/Db/DbData.h"

TTxnDataSummary::~TTxnDataSummary() { FreeBuffers(); }

void TTxnDataSummary::BuildFixedFields(const TDbDataSummary& Row) {
  StoreId = Row.StoreId;
  // Each image index is narrowed to one byte, so it has to lie in 0 to 255: 256 would be stored as
  // 0.
  ImageActiveOverlay = static_cast<uint8_t>(Row.GetImageActiveOverlay());
  ImageToDo = static_cast<uint8_t>(Row.GetImageToDo());
  ImageStatus = static_cast<uint8_t>(Row.GetImageStatus());
  ImageStatusOverlay = static_cast<uint8_t>(Row.GetImageStatusOverlay());
  ImageFlag = static_cast<uint8_t>(Row.GetImageFlag());
  ImageKeep = static_cast<uint8_t>(Row.GetImageKeep());
  ImageCorresp = static_cast<uint8_t>(Row.GetImageCorresp());
  ImageAttach = static_cast<uint8_t>(Row.GetImageAttach());
  ImageImportance = static_cast<uint8_t>(Row.GetImageImportance());
  ImageIsFiled = static_cast<uint8_t>(Row.GetImageIsFiled());
  ImageIsDeleted = static_cast<uint8_t>(Row.GetImageIsDeleted());
  ImageDirection = static_cast<uint8_t>(Row.GetImageDirection());
  ItemType = Row.ItemType;
  MessageType = Row.MessageType;
  Direction = Row.Direction;
  IsRecycled = Row.IsRecycled;
  IsUnread = Row.IsUnread;
  IsUnsent = Row.IsUnsent;
  Submitted = Row.Submitted;
  Flag = Row.Flag;
  Color = Row.Color;
  Keep = Row.Keep;
  HasAttachment = Row.HasAttachment;
  MailClass = Row.MailClass;
  Active = Row.Active;
  IsSigned = Row.IsSigned;
  IsEncrypted = Row.IsEncrypted;
  SpamType = Row.SpamType;
  RemoteDownload = Row.RemoteDownload;
  RemoteDelete = Row.RemoteDelete;
  ToDo = Row.ToDo;
  Importance = Row.Importance;
  IsFiled = Row.IsFiled;
  SubjectPrefixLength = Row.SubjectPrefixLength;
  MessageDateTime = Row.GetMessageDateTime();
  Size = Row.Size;
  NoteId = Row.NoteId;
}

void TTxnDataSummary::FreeBuffers() {
  // Ownership is noted before the pointer is reset, since the test below depends on it. When
  // pcFieldBuffer is null, the name buffer is still freed but the text pointers keep their values,
  // as their block lives elsewhere. A second call finds both buffers null and changes nothing, so
  // the destructor may follow an explicit call.
  const bool bOwnedTexts = pcFieldBuffer != nullptr;
  delete[] pcFieldBuffer;
  pcFieldBuffer = nullptr;
  delete[] pcwNameBuffer;
  pcwNameBuffer = nullptr;
  if (!bOwnedTexts) return;
  // The text pointers led into the block just freed.
  CombinedFolderIdCount = 0;
  pcCombinedFolderIds = nullptr;
  CombinedNamesLength = 0;
  pcwCombinedNames = nullptr;
  SubjectLength = 0;
  pcwSubject = nullptr;
  FlagTextLength = 0;
  pcwFlagText = nullptr;
  CategoriesLength = 0;
  pcwCategories = nullptr;
  rEntryId = {};
  rFolderEntryId = {};
}
