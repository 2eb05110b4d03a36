// The keyboard group: clipboard keys, Delete, Tab, Shift+Tab, Ctrl+Tab, the Applications key and
// Enter. None does work of its own: each hands the key to the content that has the focus, or to
// the folder or item command that does the work.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ZuA/ActActions.h"

namespace {

bool IsOpenContent(TeCltContentType T) {
  return T == cltContentView || T == cltContentList || T == cltContentList2 || T == cltContentPreview;
}
bool IsItemContent(TeCltContentType T) {
  return T == cltContentList || T == cltContentList2 || T == cltContentPreview;
}

// Cut and Paste follow the focused edit control, as standard edit actions do: enabled exactly
// while the control could do it now (so they come back once the focus returns to an edit).
bool CanCut(QWidget* W) {
  if (auto* E = qobject_cast<QLineEdit*>(W)) return !E->isReadOnly() && E->hasSelectedText() && E->echoMode() == QLineEdit::Normal;
  if (auto* E = qobject_cast<QTextEdit*>(W)) return !E->isReadOnly() && E->textCursor().hasSelection();
  if (auto* E = qobject_cast<QPlainTextEdit*>(W)) return !E->isReadOnly() && E->textCursor().hasSelection();
  return false;
}
bool CanPaste(QWidget* W) {
  const QClipboard* Clip = QApplication::clipboard();
  const bool bText = Clip && !Clip->text().isEmpty();
  if (auto* E = qobject_cast<QLineEdit*>(W)) return !E->isReadOnly() && bText;
  if (auto* E = qobject_cast<QTextEdit*>(W)) return !E->isReadOnly() && E->canPaste();
  if (auto* E = qobject_cast<QPlainTextEdit*>(W)) return !E->isReadOnly() && E->canPaste();
  return false;
}
void DoCut(QWidget* W) {
  if (auto* E = qobject_cast<QLineEdit*>(W)) E->cut();
  if (auto* E = qobject_cast<QTextEdit*>(W)) E->cut();
  if (auto* E = qobject_cast<QPlainTextEdit*>(W)) E->cut();
}
void DoPaste(QWidget* W) {
  if (auto* E = qobject_cast<QLineEdit*>(W)) E->paste();
  if (auto* E = qobject_cast<QTextEdit*>(W)) E->paste();
  if (auto* E = qobject_cast<QPlainTextEdit*>(W)) E->paste();
}

class TActGlobal : public TActGroup {
 public:
  explicit TActGlobal(TActActions& R) {
    TActActions* P = &R;
    auto Ctx = [] { return TActActions::Context(); };
    auto Find = [P](const char* Name) { return P->Find(Name); };
    R.CreateAction(
        "MGlobalCut", [](TActAction* A) { A->setEnabled(CanCut(QApplication::focusWidget())); },
        [](TActAction*) { DoCut(QApplication::focusWidget()); }, "Cu&t", "", {49, actImageSingle, "Ctrl+X"});
    R.CreateAction(
        "MGlobalPaste", [](TActAction* A) { A->setEnabled(CanPaste(QApplication::focusWidget())); },
        [](TActAction*) { DoPaste(QApplication::focusWidget()); }, "&Paste", "", {50, actImageSingle, "Ctrl+V"});
    R.CreateAction(
        "MGlobalCopy",
        [Ctx](TActAction* A) {
          auto C = Ctx();
          A->setEnabled(C->ActiveContentType() == cltContentPreview && C->PreviewHasSelectedText());
        },
        [Ctx](TActAction*) {
          auto C = Ctx();
          if (C->ActiveContentType() == cltContentPreview) C->PreviewCopy();
        },
        "&Copy", "", {48, actImageSingle, "Ctrl+C", "Ctrl+Ins"});
    // Delete: the folder group's delete for the folder pane, the item group's for the messages.
    R.CreateAction(
        "MGlobalDelete",
        [P, Find](TActAction* A) {
          const TeCltContentType T = P->GetFocusedContentType();
          TActAction* Twin = T == cltContentView ? Find("MFolderDelete") : IsItemContent(T) ? Find("MItemDelete") : nullptr;
          if (!Twin) {
            A->setEnabled(false);
            return;
          }
          Twin->Update();
          A->setEnabled(Twin->isEnabled());
        },
        [P, Find](TActAction*) {
          const TeCltContentType T = P->GetFocusedContentType();
          TActAction* Twin = T == cltContentView ? Find("MFolderDelete") : IsItemContent(T) ? Find("MItemDelete") : nullptr;
          if (Twin && Twin->FOnExecute) Twin->FOnExecute(Twin);
        },
        "&Delete", "", {2, actImageSingle, "Del", "Ctrl+D"});
    auto OpenUpdate = [P](TActAction* A) {
      A->setEnabled(P->CatalogOpenState() == zuCatalogOpen && IsOpenContent(P->GetFocusedContentType()));
    };
    R.CreateAction("GlobalTab", OpenUpdate, [Ctx](TActAction*) { Ctx()->TabStop(true, false); }, "", "",
                   {-1, actImageSingle, "Tab"});
    R.CreateAction("GlobalBackTab", OpenUpdate, [Ctx](TActAction*) { Ctx()->TabStop(false, false); }, "", "",
                   {-1, actImageSingle, "Shift+Tab"});
    R.CreateAction(
        "GlobalCtrlTab",
        [P, Ctx](TActAction* A) {
          A->setEnabled(P->CatalogOpenState() == zuCatalogOpen && IsOpenContent(P->GetFocusedContentType()) &&
                        Ctx()->ListShowsSecondPane());
        },
        [Ctx](TActAction*) { Ctx()->TabStop(true, true); }, "", "", {-1, actImageSingle, "Ctrl+Tab"});
    R.CreateAction("GlobalAppKey", OpenUpdate, [P, Ctx](TActAction*) { Ctx()->AppsKey(P->GetFocusedContentType()); },
                   "", "", {-1, actImageSingle, "Menu"});
    // Enter follows the command it stands for, and is enabled again whenever that one is.
    TActAction* Return = R.CreateAction(
        "GlobalReturn",
        [P, Find](TActAction* A) {
          if (P->CatalogOpenState() != zuCatalogOpen) {
            A->setEnabled(false);
            return;
          }
          // The search panel's phrase box starts its search whatever the content type says.
          if (TActActions::Context()->SearchPhraseFocused()) {
            A->setEnabled(true);
            return;
          }
          const TeCltContentType T = P->GetFocusedContentType();
          TActAction* Twin = T == cltContentView ? Find("MFolderJumptoOutlook") : IsItemContent(T) ? Find("MItemOpen") : nullptr;
          if (!Twin) {
            A->setEnabled(false);
            return;
          }
          Twin->Update();
          // The folder pane's Enter drills down even where the jump is not offered.
          A->setEnabled(T == cltContentView || Twin->isEnabled());
        },
        [P, Ctx, Find](TActAction*) {
          auto C = Ctx();
          if (C->SearchPhraseFocused()) {
            C->ExecuteSearch();
            return;
          }
          switch (P->GetFocusedContentType()) {
            case cltContentView:
              if (!C->FindFocused()) C->DrillDown();
              break;
            case cltContentPreview:
              if (C->PreviewHeaderFocused()) {
                C->FocusPreview();
                break;
              }
              [[fallthrough]];
            case cltContentList:
            case cltContentList2:
              if (TActAction* Open = Find("MItemOpen"); Open && Open->FOnExecute) Open->FOnExecute(Open);
              break;
            default:
              break;
          }
        },
        "", "", {-1, actImageSingle, "Return", "Enter"});
    (void)Return;
  }
};

}  // namespace

std::unique_ptr<TActGroup> CreateActGlobal(TActActions& Registry) { return std::make_unique<TActGlobal>(Registry); }
