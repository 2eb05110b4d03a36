#pragma once
#include <cstdint>
#include <string>

// What the reading pane asks of the rest of the main window: the folder pane (a message's
// folder and whether it is a junk-mail folder, the Search view's phrase), the message list
// (its XML export, its focused message, the item pop-up menu) and the docking control (its
// caption, floating). The window registers one source (TCltItemPreview::SetSource); with none
// a folder is "<unknown>", nothing is marked or exported, and no menu opens. Qt-free; main
// thread only.
struct TrMdvFolderInfo {
  bool Found = false;
  std::u16string Path;  // the folder's path from the client folder cache, with its leaf name
  bool IsSpam = false;  // a junk-mail folder of its store (zuSyncSpamFolder)
};

class IMdvPreviewSource {
 public:
  virtual ~IMdvPreviewSource() = default;
  // The folder of a message by its store id and folder entry id.
  virtual TrMdvFolderInfo FindFolder(uint32_t StoreId, const std::string& FolderEntryId) = 0;
  // The phrase of the Search view while it is the active folder view; empty otherwise.
  virtual std::string ActiveSearchPhrase() = 0;
  // Writes the list's focused message to FileName as the web-service XML.
  virtual void SaveFocusedAsXML(const std::string& FileName) = 0;
  // The shown message's attachments were deleted: the list refreshes its content
  // (cltImmediateRefresh).
  virtual void RefreshListContent() = 0;
  // Whether the list has a focused message.
  virtual bool HasFocusedMessage() = 0;
  // Opens the item pop-up menu at a screen position.
  virtual void PopupItemMenu(int GlobalX, int GlobalY) = 0;
  // The pane's docking caption; floating the pane (a double click on its header).
  virtual void SetPaneCaption(const std::u16string& Caption) = 0;
  virtual void UndockPane() = 0;
};
