#pragma once
#include <QMenu>

#include <functional>
#include <memory>
#include <vector>

#include "ZuC/CltFolderDropMenu.h"

// The folder drop menu as a QMenu at the cursor: a bold default entry, the separator and
// "C&ancel"; the chosen entry's handler runs after the menu has closed.
class TCltFolderDropMenuUi : public ICltFolderDropMenu {
 public:
  TCltFolderDropMenuUi();
  ~TCltFolderDropMenuUi() override;
  void Clear() override;
  void AddItem(bool bDefault, int32_t iTag, const std::string& sCaption,
               std::function<void()> OnClick) override;
  void Popup() override;

  QMenu& Menu() { return *FMenu; }
  // Runs the menu and answers the chosen action (tests choose without a mouse). None:
  // QMenu::exec at the cursor.
  std::function<QAction*(QMenu&)> FExec;

 private:
  std::unique_ptr<QMenu> FMenu;
  std::vector<std::function<void()>> FHandlers;
};

// Registers the menu, the message list as a drag source and the active list's commands with
// the drop rules; FinalizeCltFolderDropMenuUi removes them.
void InitializeCltFolderDropMenuUi();
void FinalizeCltFolderDropMenuUi();
// The registered menu (tests look at it), or nullptr.
TCltFolderDropMenuUi* CltFolderDropMenuUi();
