/*
 * Finds the window's widgets by type and object name, works them through their own Qt calls, and
 * writes what the visible ones show as labelled lines of text. Browsing is a chain of steps with a
 * pause of 1.5 seconds after the folder and again after the row, so the report comes about 3
 * seconds after the call. Each step looks its widgets up again instead of keeping pointers across
 * a pause. The timers are bound to the window: if it is destroyed meanwhile, neither the report
 * nor Done follows.
 */
#include "app/KfTestBrowse.h"

#include <QAbstractItemModel>
#include <QDockWidget>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextStream>
#include <QTimer>
#include <QTreeView>

namespace {

// The search begins at W itself, so a widget that bears the name counts as inside.
bool IsInside(const QWidget* W, const char* AncestorName) {
  for (const QWidget* P = W; P; P = P->parentWidget())
    if (P->objectName() == QLatin1String(AncestorName)) return true;
  return false;
}


// The folder of that caption in a visible folder pane (every tree outside the list's frame).
bool MakeFolderCurrent(QWidget* Window, const QString& Caption) {
  for (QTreeView* T : Window->findChildren<QTreeView*>()) {
    if (!T->isVisible() || IsInside(T, "FrameSummaryTree") || !T->model()) continue;
    QAbstractItemModel* M = T->model();
    // One hit is enough, at any depth of the tree. Without the case-sensitive flag "inbox" also
    // finds "Inbox (3)"; a tree without a match passes the search on to the next one.
    const QModelIndexList Found = M->match(M->index(0, 0), Qt::DisplayRole, Caption, 1,
                                           Qt::MatchStartsWith | Qt::MatchRecursive | Qt::MatchWrap);
    if (Found.isEmpty()) continue;
    T->setFocus();
    T->scrollTo(Found.first());
    T->setCurrentIndex(Found.first());
    return true;
  }
  return false;
}

void WriteReport(QWidget* Window, const QString& File, bool bFolderFound) {
  QFile Out(File);
  if (!Out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  QTextStream S(&Out);
  S.setEncoding(QStringConverter::Utf8);
  if (!bFolderFound) {
    S << "folder not found\n";
    return;
  }
  for (QLabel* L : Window->findChildren<QLabel*>("LabelFolderName"))
    if (L->isVisible()) S << "caption: " << L->text() << "\n";
  // The arrangement a restart must bring back: the window's size, each docked folder pane's
  // size and its tree's current folder, and the list's share of the central area.
  S << "window: " << Window->width() << " x " << Window->height() << "\n";
  for (QDockWidget* D : Window->findChildren<QDockWidget*>()) {
    if (!D->isVisible()) continue;
    S << "pane " << D->objectName() << ": " << D->width() << " x " << D->height() << "\n";
    for (QTreeView* T : D->findChildren<QTreeView*>())
      if (T->isVisible() && !IsInside(T, "FrameSummaryTree") && T->currentIndex().isValid())
        S << "folder " << D->objectName() << ": " << T->currentIndex().data(Qt::DisplayRole).toString() << "\n";
  }
  for (QSplitter* P : Window->findChildren<QSplitter*>("CentralSplitter")) {
    QStringList Sizes;
    for (int Size : P->sizes()) Sizes << QString::number(Size);
    S << "splitter: " << Sizes.join(", ") << "\n";
  }
  if (QTreeView* T = KfTestListTree(Window)) {
    QAbstractItemModel* M = T->model();
    // Only top-level rows count, and at most 200: a list of 250 gives 200 lines. A tree without a
    // model gives 0, which keeps the loop from touching M.
    const int Rows = M ? std::min(M->rowCount(), 200) : 0;
    for (int R = 0; R < Rows; ++R) {
      QStringList Cells;
      for (int C = 0; C < M->columnCount(); ++C) {
        // Cells follow the model's column order, even where the header shows the columns
        // rearranged.
        if (T->isColumnHidden(C)) continue;
        Cells << M->index(R, C).data(Qt::DisplayRole).toString();
      }
      S << "row: " << Cells.join(" | ") << "\n";
    }
  }
  for (QWidget* Pane : Window->findChildren<QWidget*>("FramePreview")) {
    if (!Pane->isVisible()) continue;
    for (QLineEdit* E : Pane->findChildren<QLineEdit*>())
      if (E->isVisible() && !E->text().isEmpty()) S << "header: " << E->text() << "\n";
    for (QLabel* L : Pane->findChildren<QLabel*>())
      if (L->isVisible() && !L->text().isEmpty()) S << "header: " << L->text() << "\n";
    for (QTextBrowser* B : Pane->findChildren<QTextBrowser*>())
      if (B->isVisible()) S << "body: " << B->toPlainText().left(4000) << "\n";
  }
}

}  // namespace

void KfTestBrowse(QWidget* Window, const QString& FolderCaption, const QString& ReportFile,
                  std::function<void()> Done) {
  // A missing folder ends the run here: the report holds just that one line, and Done runs before
  // this function returns.
  if (!MakeFolderCurrent(Window, FolderCaption)) {
    WriteReport(Window, ReportFile, false);
    Done();
    return;
  }
  // The list fills after its folder's delayed refresh; the reading pane after the row's.
  QTimer::singleShot(1500, Window, [Window, ReportFile, Done] {
    // An empty list is no failure: no row is selected, and the report is still written after the
    // second pause.
    if (QTreeView* T = KfTestListTree(Window); T && T->model() && T->model()->rowCount() > 0) {
      T->setFocus();
      T->selectionModel()->setCurrentIndex(T->model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QTimer::singleShot(1500, Window, [Window, ReportFile, Done] {
      WriteReport(Window, ReportFile, true);
      Done();
    });
  });
}

// Passing true keeps the "folder not found" line out, since no folder was looked for.
void KfTestReport(QWidget* Window, const QString& ReportFile) { WriteReport(Window, ReportFile, true); }

void KfTestDragFolderPane(QWidget* Window, int Width) {
  auto* Main = qobject_cast<QMainWindow*>(Window);
  // A width of 0, which the hooks pass when no pane width is set, leaves the layout as it is.
  if (!Main || Width <= 0) return;
  // The folder pane is the column of docks at the left: moving its separator sizes them all.
  for (QDockWidget* D : Main->findChildren<QDockWidget*>())
    if (D->isVisible() && !D->isFloating() && Main->dockWidgetArea(D) == Qt::LeftDockWidgetArea) {
      Main->resizeDocks({D}, {Width}, Qt::Horizontal);
      return;
    }
}

QTreeView* KfTestListTree(QWidget* Window) {
  for (QTreeView* T : Window->findChildren<QTreeView*>())
    if (T->isVisible() && IsInside(T, "FrameSummaryTree")) return T;
  return nullptr;
}
