/*
 * Keeps pending messages grouped by sender and renders them as pop-up lines. FStrings and FObjects
 * are parallel: the same index gives a sender and its entry, so both must grow and be cleared
 * together. Deleting a message blanks its slot instead of closing the gap, which is why counts and
 * searches skip id 0.
 */
#include "ZuC/CltTrayList.h"

#include "Lum/LumFormat.h"
#include "Lum/LumText.h"
#include "Lum/LumUtf.h"

void TCltTrayEntry::Add(int32_t MessageId, TteCltNotifyType IsNew) {
  // Starts at the next free slot; an id already held keeps its old slot, gets the new flags and
  // leaves FCount alone.
  int32_t Slot = FCount;
  for (int32_t I = 0; I < FCount; ++I)
    if (FMessages[I].MessageId == MessageId) {
      Slot = I;
      break;
    }
  // The array grows in steps of five, always keeping one slot beyond the one in use.
  if (Slot >= static_cast<int32_t>(FMessages.size()) - 1) FMessages.resize(Slot + 5);
  // The slot exists by now: slot 0 grows an empty array to 5, and slot 4 grows those 5 to 9.
  FMessages[Slot].MessageId = MessageId;
  FMessages[Slot].IsNew = IsNew;
  if (Slot == FCount) ++FCount;
}

int32_t TCltTrayEntry::MessageCount() const {
  int32_t Result = 0;
  for (int32_t I = 0; I < FCount; ++I)
    if (FMessages[I].MessageId != 0) ++Result;
  return Result;
}

int32_t TCltTrayEntry::GetMostRecentMessageId() const {
  for (int32_t I = FCount - 1; I >= 0; --I)
    if (FMessages[I].MessageId != 0) return FMessages[I].MessageId;
  return 0;
}

TCltTrayList::~TCltTrayList() { Clear(); }

int TCltTrayList::IndexOf(const std::string& Sender) const {
  for (size_t I = 0; I < FStrings.size(); ++I)
    if (LumSameTextNoCase(FStrings[I], Sender)) return static_cast<int>(I);
  return -1;
}

void TCltTrayList::AddMessage(const std::string& Sender, int32_t MessageId,
                              TteCltNotifyType IsNew) {
  int Index = IndexOf(Sender);
  if (Index < 0) {
    FStrings.push_back(Sender);
    FObjects.push_back(new TCltTrayEntry);
    Index = Count() - 1;
  }
  FObjects[Index]->Add(MessageId, IsNew);
}

bool TCltTrayList::DeleteMessage(int32_t MessageId) {
  for (TCltTrayEntry* Entry : FObjects)
    for (int32_t I = 0; I < Entry->FCount; ++I)
      if (Entry->FMessages[I].MessageId == MessageId) {
        Entry->FMessages[I].MessageId = 0;
        // The flags must go too, because HasNewMessages tests them without looking at the id.
        Entry->FMessages[I].IsNew = {};
        return true;
      }
  return false;
}

bool TCltTrayList::HasMessages() const {
  for (const TCltTrayEntry* Entry : FObjects)
    if (Entry->MessageCount() > 0) return true;
  return false;
}

bool TCltTrayList::HasNewMessages(TeCltNotifyType NotifyType) const {
  for (const TCltTrayEntry* Entry : FObjects)
    for (int32_t I = 0; I < Entry->FCount; ++I)
      if (Entry->FMessages[I].IsNew.Contains(NotifyType)) return true;
  return false;
}

void TCltTrayList::ResetNewMessages(TeCltNotifyType NotifyType) {
  for (TCltTrayEntry* Entry : FObjects)
    for (int32_t I = 0; I < Entry->FCount; ++I) Entry->FMessages[I].IsNew.Exclude(NotifyType);
}

void TCltTrayList::Clear() {
  for (TCltTrayEntry* Entry : FObjects) delete Entry;
  FObjects.clear();
  FStrings.clear();
}

void TCltTrayList::FormatSenders(std::vector<std::string>& Lines, int ImageIndex,
                                 const TfFormatName& FormatName) const {
  if (!HasMessages()) return;
  for (int I = Count() - 1; I >= 0; --I) {
    // Lines is shared by successive calls for several lists. The test lets an eleventh line in,
    // which tells the caller that there are more than ten.
    if (Lines.size() > 10) break;
    const TCltTrayEntry* Entry = FObjects[I];
    const int32_t Messages = Entry->MessageCount();
    if (Messages == 0) continue;
    const std::string Name = LumTrim(FStrings[I]);
    if (Name.empty()) continue;
    // Two messages give " (2)"; a single one gives no count text.
    const std::string CountText = Messages > 1 ? Format(" (%d)", {Messages}) : std::string();
    const std::string Display = Utf16ToUtf8(FormatName(Name, CountText));
    // The link carries the newest message's id, which the tray manager's PopupAnchorClick turns
    // back into a number.
    Lines.push_back(Format("<IMG src=\"idx:%0:d\" align=\"middle\">&nbsp;<A href=\"%1:d\">%2:s</A>%3:s",
                           {ImageIndex, Entry->GetMostRecentMessageId(), Display, CountText}));
  }
}
