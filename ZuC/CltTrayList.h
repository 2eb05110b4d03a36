#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Lum/LumSet.h"

// The pending new mail of the alert manager: per mail class, the senders with the messages
// that arrived from them since the user last acted on the message list. Main thread only.

// The mail classes of an alert; a larger value is a more important class.
enum TeCltNewMailClass : uint8_t {
  cltNewMailNone = 0,     // no alert (plain icon)
  cltNewMailBulk = 1,     // bulk mail
  cltNewMailCorresp = 2,  // mail from a correspondent
  cltNewMailHot = 3,      // hot mail
  cltDefault = 4,         // icon not chosen yet: only the starting value of the shown icon
};

// The notifications a pending message is still owed.
enum TeCltNotifyType : uint8_t {
  cltNotifyIcon = 0,
  cltNotifyPopup = 1,
  cltNotifySound = 2,
};
using TteCltNotifyType = TLumSet<TeCltNotifyType, 3>;

// One pending message; MessageId 0 marks a slot whose message was removed.
struct TrCltTrayMessage {
  TteCltNotifyType IsNew;
  int32_t MessageId = 0;
};

// One sender of one class. Removed messages keep their slot (with id 0), so the order of
// arrival, and with it the most recent message, is kept.
class TCltTrayEntry {
 public:
  // Uses the slot that holds the id, else the next free one.
  void Add(int32_t MessageId, TteCltNotifyType IsNew);
  // The slots with a non-zero id.
  int32_t MessageCount() const;
  // The id of the last slot with a non-zero id; 0 when none.
  int32_t GetMostRecentMessageId() const;

  std::vector<TrCltTrayMessage> FMessages;
  int32_t FCount = 0;  // slots in use
};

// One class: sender texts with their entries, in order of arrival (not sorted). Senders are
// found ignoring case, so two texts that differ only in case share one entry.
class TCltTrayList {
 public:
  TCltTrayList() = default;
  ~TCltTrayList();
  TCltTrayList(const TCltTrayList&) = delete;
  TCltTrayList& operator=(const TCltTrayList&) = delete;

  void AddMessage(const std::string& Sender, int32_t MessageId, TteCltNotifyType IsNew);
  // Clears the slot of the id in the first entry that holds it; whether one did.
  bool DeleteMessage(int32_t MessageId);
  bool HasMessages() const;
  bool HasNewMessages(TeCltNotifyType NotifyType) const;
  void ResetNewMessages(TeCltNotifyType NotifyType);
  void Clear();

  // The pop-up lines of the senders, from the last added to the first, appended to Lines
  // while it holds ten lines or fewer. FormatName gives a sender's display name (shortened to
  // the room beside the count text and HTML-escaped) from its trimmed text and count text.
  using TfFormatName =
      std::function<std::u16string(const std::string& Name, const std::string& CountText)>;
  void FormatSenders(std::vector<std::string>& Lines, int ImageIndex,
                     const TfFormatName& FormatName) const;

  int Count() const { return static_cast<int>(FStrings.size()); }
  const std::string& Strings(int Index) const { return FStrings[Index]; }
  TCltTrayEntry* Objects(int Index) const { return FObjects[Index]; }
  // The entry of the sender, found ignoring case; -1 when none.
  int IndexOf(const std::string& Sender) const;

 private:
  std::vector<std::string> FStrings;
  std::vector<TCltTrayEntry*> FObjects;  // owned
};
