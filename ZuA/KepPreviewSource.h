#pragma once
#include "Mdv/MdvPreviewSource.h"

// What the reading pane asks of the rest of the main window, answered from the folder cache,
// the Search view's panel, the message list and the reading pane's docking control. One
// instance, registered by the main window for its lifetime. Main thread only.
class TKepPreviewSource : public IMdvPreviewSource {
 public:
  TrMdvFolderInfo FindFolder(uint32_t StoreId, const std::string& FolderEntryId) override;
  std::string ActiveSearchPhrase() override;
  void SaveFocusedAsXML(const std::string& FileName) override;
  void RefreshListContent() override;
  bool HasFocusedMessage() override;
  void PopupItemMenu(int GlobalX, int GlobalY) override;
  void SetPaneCaption(const std::u16string& Caption) override;
  void UndockPane() override;
};
