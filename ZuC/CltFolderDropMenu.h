#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "ZuC/CltShiftState.h"

class TCltFolder;
struct TrCltFolderDrop;

// The drops on the folders of the folder views: a folder dragged from a folder tree, or the
// selection dragged from the message list. The folder under the mouse is asked what a drop
// would do (DragOver) and then takes it (DragDrop); a right-button drop of messages on an
// Outlook folder offers a small menu of choices at the cursor. Main thread only.

enum TeCltDropSource : uint8_t { cltDropSourceOther, cltDropSourceFolderTree, cltDropSourceMessageList };

// What a drop of messages needs of the active message list.
class ICltDropMessageList {
 public:
  virtual ~ICltDropMessageList() = default;
  virtual int GetSelectedCount() = 0;
  virtual void MoveSelected(TCltFolder* DestFolder) = 0;
  virtual void CopySelected(TCltFolder* DestFolder) = 0;
  virtual void AddNonEmailItemSelected(TCltFolder* Folder, int32_t iAttachType) = 0;
  virtual void ReorganizeMessage(TCltFolder* TargetFolder) = 0;
};

// The pop-up menu as the drop rules fill it (a QMenu at the cursor in the program).
class ICltFolderDropMenu {
 public:
  virtual ~ICltFolderDropMenu() = default;
  virtual void Clear() = 0;
  // Caption "-" is a separator; OnClick may be empty (the item does nothing).
  virtual void AddItem(bool bDefault, int32_t iTag, const std::string& sCaption,
                       std::function<void()> OnClick) = 0;
  // Shows the menu at the mouse cursor; the chosen item's handler runs after it closed.
  virtual void Popup() = 0;
};

class TCltFolderDropMenu {
 public:
  // The program's menu (none: a right-button drop offers nothing).
  static void SetMenu(ICltFolderDropMenu* Menu);
  // What a drag source is; for a folder tree also its dragged (focused) folder. None: every
  // source is refused.
  static void SetSourceQuery(std::function<TeCltDropSource(void* Source, TCltFolder** Dragged)> Query);
  // The active message list. None: drops of messages do nothing.
  static void SetMessageListQuery(std::function<ICltDropMessageList*()> Query);

  // Empties the menu.
  static void Initialize();
  static void AddItem(bool bDefault, int32_t iTag, const std::string& sCaption,
                      std::function<void()> OnClick);
  // Appends a separator and "C&ancel" and shows the menu.
  static void PopupAtCursor();

  // The drop rules of the kinds the folder views show (correspondent, group, system and
  // Outlook folders); other kinds refuse every drop.
  static void DragOver(TCltFolder& Target, TrCltFolderDrop& Drop);
  static void DragDrop(TCltFolder& Target, TrCltFolderDrop& Drop);
};
