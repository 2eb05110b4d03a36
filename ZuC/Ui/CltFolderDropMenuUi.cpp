/*
 * Shows the folder drop menu as a Qt popup and lets the drop rules in TCltFolderDropMenu reach the
 * current message list. The menu is filled through Clear and AddItem; Popup then blocks until an
 * entry is chosen and calls the handler stored for it. InitializeCltFolderDropMenuUi creates the
 * menu object and registers it with two queries, and FinalizeCltFolderDropMenuUi withdraws them
 * again.
 */
#include "ZuC/Ui/CltFolderDropMenuUi.h"

#include <QCursor>

#include "ZuC/Ui/CltSummaryList.h"

namespace {

std::unique_ptr<TCltFolderDropMenuUi> GMenu;

// The active message list's commands for the drop rules.
class TListCommands : public ICltDropMessageList {
 public:
  int GetSelectedCount() override { return L() ? L()->GetSelectedCount() : 0; }
  void MoveSelected(TCltFolder* F) override { if (L()) L()->MoveSelected(F); }
  void CopySelected(TCltFolder* F) override { if (L()) L()->CopySelected(F); }
  void AddNonEmailItemSelected(TCltFolder* F, int32_t Tag) override {
    if (L()) L()->AddNonEmailItemSelected(F, Tag);
  }
  void ReorganizeMessage(TCltFolder* F) override { if (L()) L()->ReorganizeMessage(F); }

 private:
  // Looked up on each call, so the one registered GCommands follows whichever list is current;
  // without a list the commands do nothing.
  static TCltSummaryList* L() { return TCltSummaryList::Current(); }
};
TListCommands GCommands;

}  // namespace

TCltFolderDropMenuUi::TCltFolderDropMenuUi() : FMenu(std::make_unique<QMenu>()) {
  FMenu->setObjectName("FolderDropMenu");
}

TCltFolderDropMenuUi::~TCltFolderDropMenuUi() = default;

void TCltFolderDropMenuUi::Clear() {
  FMenu->clear();
  FHandlers.clear();
}

void TCltFolderDropMenuUi::AddItem(bool bDefault, int32_t iTag, const std::string& sCaption,
                                   std::function<void()> OnClick) {
  if (sCaption == "-") {
    FMenu->addSeparator();
    return;
  }
  QAction* A = FMenu->addAction(QString::fromStdString(sCaption));
  // The action carries its handler's index. Separators store no handler: entries A, "-", B get the
  // indices 0 and 1 for A and B.
  A->setData(static_cast<int>(FHandlers.size()));
  A->setProperty("Tag", iTag);
  if (bDefault) FMenu->setDefaultAction(A);
  FHandlers.push_back(std::move(OnClick));
}

void TCltFolderDropMenuUi::Popup() {
  QAction* Chosen = FExec ? FExec(*FMenu) : FMenu->exec(QCursor::pos());
  if (!Chosen || Chosen->isSeparator()) return;
  const int I = Chosen->data().toInt();
  // An entry may have an empty handler; choosing it then does nothing instead of throwing
  // std::bad_function_call.
  if (I >= 0 && static_cast<size_t>(I) < FHandlers.size() && FHandlers[static_cast<size_t>(I)])
    FHandlers[static_cast<size_t>(I)]();
}

void InitializeCltFolderDropMenuUi() {
  GMenu = std::make_unique<TCltFolderDropMenuUi>();
  TCltFolderDropMenu::SetMenu(GMenu.get());
  TCltFolderDropMenu::SetMessageListQuery([]() -> ICltDropMessageList* { return &GCommands; });
  // The message list's tree (or its viewport) is a source of messages; the folder trees
  // register themselves by replacing this query and asking it for other sources.
  TCltFolderDropMenu::SetSourceQuery([](void* Source, TCltFolder** Dragged) {
    *Dragged = nullptr;
    TCltSummaryList* L = TCltSummaryList::Current();
    if (L && Source && (Source == L->TreeWidget() || Source == L->TreeWidget()->viewport()))
      return cltDropSourceMessageList;
    return cltDropSourceOther;
  });
}

void FinalizeCltFolderDropMenuUi() {
  // SetMenu was given a raw pointer to the object in GMenu, so it is withdrawn before reset frees
  // that object.
  TCltFolderDropMenu::SetMenu(nullptr);
  TCltFolderDropMenu::SetMessageListQuery(nullptr);
  TCltFolderDropMenu::SetSourceQuery(nullptr);
  GMenu.reset();
}

TCltFolderDropMenuUi* CltFolderDropMenuUi() { return GMenu.get(); }
