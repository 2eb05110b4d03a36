/*
 * Decides whether a folder or a message selection may be dropped on a target folder, and carries
 * the drop out. DragDrop runs DragOver's rules again before acting, so a drop they refuse is not
 * carried out. A folder drag ends in Combine or Move on the dragged folder; messages go to the
 * message list, at once or through a pop-up menu whose handlers fetch the list again when chosen.
 * The menu and the two queries are installed through the setters, and each use copies them out
 * under one lock.
 */
#include "ZuC/CltFolderDropMenu.h"

#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "ZuC/CltFolder.h"

namespace {

std::mutex GSeamLock;
ICltFolderDropMenu* GMenu = nullptr;
std::function<TeCltDropSource(void*, TCltFolder**)> GSourceQuery;
std::function<ICltDropMessageList*()> GMessageListQuery;

// The query runs on a copy after the lock is released, so a query that calls one of the setters
// cannot block on this non-recursive mutex. Dragged is cleared first and stays null when no query
// is set.
TeCltDropSource SourceOf(void* Source, TCltFolder** Dragged) {
  std::function<TeCltDropSource(void*, TCltFolder**)> Query;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Query = GSourceQuery;
  }
  *Dragged = nullptr;
  return Query ? Query(Source, Dragged) : cltDropSourceOther;
}

ICltDropMessageList* MessageList() {
  std::function<ICltDropMessageList*()> Query;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Query = GMessageListQuery;
  }
  return Query ? Query() : nullptr;
}

// The lock covers the pointer, not the menu behind it: the menu is not owned here and must outlive
// its use.
ICltFolderDropMenu* Menu() {
  std::lock_guard<std::mutex> G(GSeamLock);
  return GMenu;
}

const TteZuAction C_DropSteps{zuEdit, zuConfirm, zuExecute};

bool IsEmail(const TCltFolder& F) { return teZuEmailFolders.Contains(F.FolderType); }

void AddNonEmailItems(TCltFolder& Target) {
  struct TForm {
    int32_t Tag;
    const char* Word;
  };
  static const TForm Journal[] = {{4, "&Shortcut"}, {1, "&Attachment"}};
  static const TForm Notes[] = {{0, "&Text"}};
  static const TForm Any[] = {{0, "&Text"}, {4, "&Shortcut"}, {1, "&Attachment"}};
  // The first form becomes the default item, so the order of each table matters: a journal folder
  // defaults to tag 4, a notes folder offers only tag 0, and other folders default to tag 0.
  const TForm* Forms = Any;
  size_t n = 3;
  if (Target.SourceFolderType == mdoFolderJournal) Forms = Journal, n = 2;
  else if (Target.SourceFolderType == mdoFolderNotes) Forms = Notes, n = 1;
  const std::string Kind = Target.OutlookItemTypeAsString();
  for (size_t I = 0; I < n; ++I) {
    const int32_t Tag = Forms[I].Tag;
    // The handler outlives this loop pass, so it captures the folder pointer and the tag by value;
    // the folder must still exist when the item is chosen.
    TCltFolder* F = &Target;
    TCltFolderDropMenu::AddItem(I == 0, Tag, Format("Copy Here as %s with %s", {Kind, Forms[I].Word}),
                                [F, Tag] {
                                  if (Tag != 0 && Tag != 1 && Tag != 4)
                                    throw ELumException("Assertion failure (drop form)");
                                  if (ICltDropMessageList* L = MessageList())
                                    L->AddNonEmailItemSelected(F, Tag);
                                });
  }
}

}  // namespace

void TCltFolderDropMenu::SetMenu(ICltFolderDropMenu* M) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GMenu = M;
}

void TCltFolderDropMenu::SetSourceQuery(std::function<TeCltDropSource(void*, TCltFolder**)> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GSourceQuery = std::move(Query);
}

void TCltFolderDropMenu::SetMessageListQuery(std::function<ICltDropMessageList*()> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GMessageListQuery = std::move(Query);
}

void TCltFolderDropMenu::Initialize() {
  if (ICltFolderDropMenu* M = Menu()) M->Clear();
}

void TCltFolderDropMenu::AddItem(bool bDefault, int32_t iTag, const std::string& sCaption,
                                 std::function<void()> OnClick) {
  if (ICltFolderDropMenu* M = Menu()) M->AddItem(bDefault, iTag, sCaption, std::move(OnClick));
}

void TCltFolderDropMenu::PopupAtCursor() {
  ICltFolderDropMenu* M = Menu();
  if (!M) return;
  M->AddItem(false, 0, "-", nullptr);
  M->AddItem(false, 0, "C&ancel", nullptr);
  M->Popup();
}

void TCltFolderDropMenu::DragOver(TCltFolder& Target, TrCltFolderDrop& Drop) {
  // Refusal is set first, so a target or source that matches no rule below stays refused.
  Drop.Accept = false;
  Drop.Effect = 0;
  TCltFolder* Dragged = nullptr;
  const TeCltDropSource Source = SourceOf(Drop.Source, &Dragged);
  if (Source == cltDropSourceOther) return;
  auto Accept = [&Drop](int32_t Effect) {
    Drop.Accept = true;
    Drop.Effect = Effect;
  };
  if (dynamic_cast<TCltCorrespFolder*>(&Target)) {
    if (Source == cltDropSourceMessageList) Accept(2);
    else if (Dragged && teZuCorrespFolders.Contains(Dragged->FolderType)) Accept(2);
  } else if (dynamic_cast<TCltGroupFolder*>(&Target)) {
    if (Source == cltDropSourceFolderTree && Dragged) Accept(1);
  } else if (dynamic_cast<TCltSystemFolder*>(&Target)) {
    const TeZuFolderType T = Target.FolderType;
    if (Source == cltDropSourceFolderTree && Dragged &&
        (teZuNewSystemFolders.Contains(T) || teZuCurrentSystemFolders.Contains(T) ||
         teZuDormantSystemFolders.Contains(T) || teZuExposedRootFolders.Contains(T)) &&
        Dragged->IsPermitted(cltFolderMove))
      Accept(2);
  } else if (dynamic_cast<TCltOutlookFolder*>(&Target)) {
    if (Source == cltDropSourceMessageList) Accept(2);
    else if (Dragged && IsEmail(Target) && IsEmail(*Dragged)) Accept(2);
  }
}

void TCltFolderDropMenu::DragDrop(TCltFolder& Target, TrCltFolderDrop& Drop) {
  // The rules run on a copy: the caller gets Effect back, 0 when refused, while its Accept stays
  // untouched.
  TrCltFolderDrop Over = Drop;
  DragOver(Target, Over);
  Drop.Effect = Over.Effect;
  if (!Over.Accept) return;
  TCltFolder* Dragged = nullptr;
  const TeCltDropSource Source = SourceOf(Drop.Source, &Dragged);
  if (Source == cltDropSourceFolderTree) {
    if (!Dragged) return;
    if (dynamic_cast<TCltCorrespFolder*>(&Target)) Dragged->Combine(&Target, C_DropSteps);
    else Dragged->Move(&Target, C_DropSteps);
    return;
  }
  ICltDropMessageList* List = MessageList();
  if (!List) return;
  if (dynamic_cast<TCltCorrespFolder*>(&Target)) {
    // An empty selection throws as well as one of two or more messages.
    if (List->GetSelectedCount() != 1)
      throw ELumMessage(
          "You can only categorize mail based on a single message. Select one message and try again.");
    List->ReorganizeMessage(&Target);
    return;
  }
  if (!dynamic_cast<TCltOutlookFolder*>(&Target)) return;
  const bool bLeft = Drop.Shift & C_CltShiftLeft;
  const bool bRight = Drop.Shift & C_CltShiftRight;
  TCltFolder* F = &Target;
  // Left wins when both button bits are set; with neither, nothing happens.
  if (bLeft) {
    if (IsEmail(Target)) List->MoveSelected(F);
    else if (Target.FolderType == zuSyncNonEmailFolder) List->AddNonEmailItemSelected(F, -1);
  } else if (bRight) {
    if (IsEmail(Target)) {
      // The menu object is reused, so items of an earlier drop are cleared before new ones are
      // added.
      Initialize();
      AddItem(true, 0, "Mo&ve within Outlook Folders", [F] {
        if (ICltDropMessageList* L = MessageList()) L->MoveSelected(F);
      });
      AddItem(false, 0, "&Copy within Outlook Folders", [F] {
        if (ICltDropMessageList* L = MessageList()) L->CopySelected(F);
      });
      PopupAtCursor();
    } else if (Target.FolderType == zuSyncNonEmailFolder) {
      Initialize();
      AddNonEmailItems(Target);
      PopupAtCursor();
    }
  }
}
