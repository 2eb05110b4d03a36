#include "app/KfTestSweep.h"

#include <QAbstractItemModel>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBrowser>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWidgetAction>

#include <map>
#include <memory>

#include "app/KfTestBrowse.h"
#include "Lum/LumDialogService.h"
#include "Lum/LumEnvironment.h"
#include "ZuA/ActActions.h"
#include "ZuA/ActFilter.h"
#include "ZuA/CltDockingManager.h"
#include "ZuC/CltTaskManager.h"
#include "ZuC/Ui/CltContentWidget.h"

namespace {

// The active view's folder tree (the folder pane as the docking manager shows it).
QTreeView* FolderTree(QWidget*) {
  if (!DockingManager) return nullptr;
  auto* View = dynamic_cast<ICltContentWidget*>(DockingManager->GetActiveView());
  QWidget* Frame = View ? View->ContentWidget() : nullptr;
  if (!Frame) return nullptr;
  for (QTreeView* T : Frame->findChildren<QTreeView*>())
    if (T->isVisible() && T->model() && T->model()->rowCount() > 0) return T;
  return nullptr;
}

QString ListCaption(QWidget* Window) {
  for (QLabel* L : Window->findChildren<QLabel*>("LabelFolderName"))
    if (L->isVisible()) return L->text();
  return {};
}

int ListRows(QWidget* Window) {
  QTreeView* T = KfTestListTree(Window);
  return T && T->model() ? T->model()->rowCount() : 0;
}

void Pump(int Ms) {
  QEventLoop Loop;
  QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
  Loop.exec();
}

// Waits (the loop running) until Done holds or LimitMs passed; answers Done's last answer.
template <typename F>
bool PumpUntil(F Done, int LimitMs) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    if (Clock.elapsed() > LimitMs) return Done();
    Pump(20);
  }
  return true;
}

const char* ContentName(TeCltContentType Type) {
  switch (Type) {
    case cltContentNoType: return "none";
    case cltContentView: return "view";
    case cltContentList: return "list";
    case cltContentList2: return "list2";
    case cltContentPreview: return "preview";
    case cltContentProperty: return "property";
    case cltContentHelpBar: return "helpbar";
  }
  return "?";
}

QString OneLine(QString Text, int Max = 120) {
  Text.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
  return Text.left(Max);
}

QString WindowName(QWidget* W) {
  // Its longest text says what it is about (a message, a question, an error).
  QString Text;
  for (QLabel* L : W->findChildren<QLabel*>())
    if (L->text().trimmed().size() > Text.size()) Text = L->text().trimmed();
  return OneLine(QString("window:%1/%2 '%3' <%4>")
                     .arg(W->metaObject()->className(), W->objectName(), W->windowTitle(), Text.left(100)),
                 200);
}

// Sees every window and menu the program shows and closes it again as Escape would: a dialog
// is rejected (the modal loop of its command ends), a menu or another window closed; one that
// stays is closed harder on the next turns (done, then hidden).
class TSweepRecorder : public QObject {
 public:
  explicit TSweepRecorder(QWidget* Window) : FWindow(Window) {
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->isVisible()) FBaseline.insert(W);
    qApp->installEventFilter(this);
    FCloser.setInterval(40);
    connect(&FCloser, &QTimer::timeout, this, [this] { CloseShown(); });
    FCloser.start();
  }
  ~TSweepRecorder() override { qApp->removeEventFilter(this); }

  QStringList Take() {
    QStringList Seen = FSeen;
    FSeen.clear();
    return Seen;
  }
  bool AnyOpen() const {
    for (const QPointer<QWidget>& W : FOpen)
      if (W && W->isVisible()) return true;
    return false;
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() != QEvent::Show || !Watched->isWidgetType()) return false;
    auto* W = static_cast<QWidget*>(Watched);
    if (!W->isWindow() || W == FWindow || FBaseline.contains(W)) return false;
    const Qt::WindowType Type = W->windowType();
    if (Type == Qt::ToolTip || (Type == Qt::Popup && !qobject_cast<QMenu*>(W))) return false;
    FSeen << WindowName(W);
    FOpen << QPointer<QWidget>(W);
    FTries[W] = 0;
    return false;
  }

 private:
  void CloseShown() {
    for (QPointer<QWidget>& W : FOpen) {
      if (!W || !W->isVisible()) continue;
      int& Tries = FTries[W.data()];
      ++Tries;
      if (Tries < 2) continue;  // let it finish showing first
      if (auto* D = qobject_cast<QDialog*>(W.data())) {
        if (Tries == 2) D->reject();
        else if (Tries < 8) D->done(QDialog::Rejected);
        else D->hide();
      } else if (Tries < 8) {
        W->close();
      } else {
        W->hide();
      }
    }
    FOpen.removeIf([](const QPointer<QWidget>& W) { return !W || !W->isVisible(); });
  }

  QWidget* FWindow;
  QSet<QWidget*> FBaseline;
  QStringList FSeen;
  QList<QPointer<QWidget>> FOpen;
  QHash<QWidget*, int> FTries;
  QTimer FCloser;
};

// A file's new lines since the last look.
class TFileTail {
 public:
  explicit TFileTail(QString File) : FFile(std::move(File)) { Take(); }
  QStringList Take() {
    QFile In(FFile);
    if (!In.open(QIODevice::ReadOnly)) return {};
    if (In.size() < FOffset) FOffset = 0;
    In.seek(FOffset);
    const QByteArray Bytes = In.readAll();
    FOffset += Bytes.size();
    return QString::fromUtf8(Bytes).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QString FFile;
  qint64 FOffset = 0;
};

// What a folder tree holds: names, sizes and times of its files (settings written, mail moved).
QString TreeStamp(const char* EnvName) {
  const QByteArray Root = qgetenv(EnvName);
  if (Root.isEmpty()) return {};
  QStringList Parts;
  QDirIterator It(QString::fromLocal8Bit(Root), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QFileInfo Info(It.next());
    if (Info.suffix() == "log" || Info.path().contains("/Logs")) continue;
    Parts << Info.filePath() + ":" + QString::number(Info.size()) + ":" +
                 QString::number(Info.lastModified().toMSecsSinceEpoch());
  }
  Parts.sort();
  return Parts.join('|');
}

// An icon by what it shows (a model may make a new icon object at every look).
size_t IconHash(const QIcon& Icon) {
  if (Icon.isNull()) return 0;
  const QImage Image = Icon.pixmap(16, 16).toImage();
  return qHashBits(Image.constBits(), size_t(Image.sizeInBytes()));
}

// The commands the sweep runs: the registry's own, then the view filter's (the filter bar's and
// the ribbon's Filter tab: toggles, and the age box, a control in each bar that shows it).
std::vector<QAction*> SweptCommands() {
  std::vector<QAction*> All(Actions->AllActions().begin(), Actions->AllActions().end());
  for (const std::string& Name : Actions->ItemNames()) {
    QAction* A = Actions->FindItem(Name);
    // The group's actions by their own names (the ribbon's twins are the same actions).
    if (!A || qobject_cast<TActAction*>(A) || A->objectName().toStdString() != Name) continue;
    if (qobject_cast<TActFilterGroup*>(A->parent())) All.push_back(A);
  }
  return All;
}

using TSnapshot = std::map<QString, QString>;

TSnapshot Snapshot(QMainWindow* Window) {
  TSnapshot S;
  QStringList Checked;
  for (QAction* A : SweptCommands())
    if (A->isCheckable() && A->isChecked()) Checked << A->objectName();
  S["checks"] = Checked.join(',');
  if (QWidget* F = QApplication::focusWidget())
    S["focus"] = QString("%1/%2").arg(F->metaObject()->className(), F->objectName());
  S["content"] = ContentName(Actions->GetFocusedContentType());
  S["catalog"] = QString::number(int(Actions->CatalogOpenState()));
  S["title"] = Window->windowTitle();
  S["state"] = QString::number(int(Window->windowState()));
  S["caption"] = ListCaption(Window);
  if (QTreeView* T = FolderTree(Window)) {
    S["folder"] = T->currentIndex().data().toString();
    int Expanded = 0;
    const std::function<void(const QModelIndex&)> Walk = [&](const QModelIndex& Parent) {
      for (int R = 0; R < T->model()->rowCount(Parent) && R < 500; ++R) {
        const QModelIndex I = T->model()->index(R, 0, Parent);
        if (T->isExpanded(I)) {
          ++Expanded;
          Walk(I);
        }
      }
    };
    Walk({});
    S["folders"] = QString::number(T->model()->rowCount()) + "/" + QString::number(Expanded);
    const QModelIndex Current = T->currentIndex();
    S["folder-look"] = Current.data(Qt::FontRole).toString() + ":" + Current.data(Qt::ForegroundRole).toString() + ":" +
                       QString::number(IconHash(Current.data(Qt::DecorationRole).value<QIcon>()));
  }
  if (QTreeView* T = KfTestListTree(Window); T && T->model()) {
    QAbstractItemModel* M = T->model();
    QStringList Rows;
    int Expanded = 0;
    for (int R = 0; R < M->rowCount() && R < 200; ++R) {
      const QModelIndex First = M->index(R, 0);
      if (T->isExpanded(First)) ++Expanded;
      QStringList Cells;
      for (int C = 0; C < M->columnCount(); ++C) {
        const QModelIndex I = M->index(R, C);
        Cells << I.data(Qt::DisplayRole).toString() << I.data(Qt::FontRole).toString()
              << I.data(Qt::ForegroundRole).toString() << QString::number(I.data(Qt::DecorationRole).isValid());
      }
      Rows << Cells.join('/');
    }
    S["list"] = QString::number(qHash(Rows.join('\n'))) + ":" + QString::number(M->rowCount());
    S["list-row"] = QString::number(T->currentIndex().row()) + ":" +
                    QString::number(T->selectionModel() ? T->selectionModel()->selectedRows().size() : 0);
    S["list-expanded"] = QString::number(Expanded);
    QStringList Columns;
    for (int C = 0; C < M->columnCount(); ++C) Columns << QString::number(T->isColumnHidden(C));
    S["list-columns"] = Columns.join("") + ":" + QString::number(T->header()->sortIndicatorSection()) + ":" +
                        QString::number(int(T->header()->sortIndicatorOrder()));
  }
  QStringList Panes;
  for (QDockWidget* D : Window->findChildren<QDockWidget*>())
    Panes << QString("%1:%2:%3").arg(D->objectName()).arg(D->isVisible()).arg(D->isFloating());
  for (QSplitter* Sp : Window->findChildren<QSplitter*>()) {
    QStringList Sizes;
    for (int Size : Sp->sizes()) Sizes << QString::number(Size);
    Panes << Sizes.join(',');
  }
  for (QTabBar* Tab : Window->findChildren<QTabBar*>())
    if (Tab->isVisible()) Panes << "tab" + QString::number(Tab->currentIndex());
  S["panes"] = Panes.join(' ');
  QStringList Bars;
  for (QToolBar* B : Window->findChildren<QToolBar*>()) Bars << B->objectName() + ":" + QString::number(B->isVisible());
  if (QMenuBar* M = Window->menuBar()) Bars << "menubar:" + QString::number(M->isVisible());
  S["bars"] = Bars.join(' ');
  QStringList Boxes;
  for (QWidget* W : Window->findChildren<QWidget*>()) {
    if (!W->isVisible()) continue;
    if (auto* E = qobject_cast<QLineEdit*>(W)) Boxes << E->text();
    else if (auto* C = qobject_cast<QComboBox*>(W)) Boxes << C->currentText();
    else if (auto* Sb = qobject_cast<QAbstractSpinBox*>(W)) Boxes << Sb->text();
  }
  S["boxes"] = Boxes.join('|');
  for (QWidget* Pane : Window->findChildren<QWidget*>("FramePreview")) {
    if (!Pane->isVisible()) continue;
    for (QTextBrowser* B : Pane->findChildren<QTextBrowser*>())
      if (B->isVisible())
        S["preview"] += QString::number(qHash(B->toHtml())) + ":" + B->font().toString() + ":" +
                        B->document()->defaultFont().toString() + ":" + B->textCursor().selectedText().left(40);
  }
  if (QStatusBar* Bar = Window->statusBar()) {
    QStringList Texts{Bar->currentMessage()};
    for (QLabel* L : Bar->findChildren<QLabel*>())
      if (L->isVisible()) Texts << L->text();
    S["status"] = Texts.join('|');
  }
  S["clipboard"] = QGuiApplication::clipboard()->text().left(200);
  S["settings"] = QString::number(qHash(TreeStamp("XDG_CONFIG_HOME")));
  S["mail"] = QString::number(qHash(TreeStamp("MAILDIR")));
  return S;
}

QStringList Changed(const TSnapshot& Before, const TSnapshot& After) {
  QStringList Keys;
  for (const auto& [Key, Value] : After) {
    auto It = Before.find(Key);
    if (It == Before.end() || It->second != Value) Keys << Key;
  }
  for (const auto& [Key, Value] : Before)
    if (!After.count(Key)) Keys << Key;
  return Keys;
}

class TSweep {
 public:
  TSweep(QMainWindow* Window, QTextStream& Out)
      : FWindow(Window), FOut(Out), FRecorder(Window),
        FOpened(QString::fromLocal8Bit(qgetenv("KEPFIND_TEST_SWEEP")) + ".opened"),
        FTasks(QString::fromStdString(TCltTaskManager::TaskLogFileName())),
        FLog(QString::fromStdString(TLumEnvironment::Instance().FLogDataPath) + "/KEPFindTempLogFile.txt") {
    for (const QString& Name : QString::fromUtf8(qgetenv("KEPFIND_TEST_SWEEP_SKIP")).split(',', Qt::SkipEmptyParts))
      FSkip.insert(Name.trimmed());
  }

  // Chooses a folder whose list shows messages, after another one so that the navigation
  // history has a step to go back to.
  bool ChooseFolder() {
    FWindow->activateWindow();
    PumpUntil([&] { return QApplication::activeWindow() == FWindow; }, 2000);
    QTreeView* T = FolderTree(FWindow);
    if (!T) return false;
    QAbstractItemModel* M = T->model();
    auto Show = [&](int Row) {
      const QString Before = ListCaption(FWindow);
      T->setFocus();
      T->setCurrentIndex(M->index(Row, 0));
      return PumpUntil([&] { return ListCaption(FWindow) != Before && ListRows(FWindow) > 0; }, 4000);
    };
    for (int R = 0; R + 1 < M->rowCount() && R < 10; ++R) {
      if (Show(R + 1) && Show(R)) {
        FFolder = M->index(R, 0).data().toString();
        FCaption = ListCaption(FWindow);
        return true;
      }
    }
    return false;
  }

  void Run(const char* Context) {
    FContext = Context;
    Establish();
    Actions->UpdateActions();
    FOut << "context\t" << FContext << "\tcontent=" << ContentName(Actions->GetFocusedContentType())
         << "\tselected=" << Actions->SelectedMessageCount() << "\tcaption=" << OneLine(ListCaption(FWindow))
         << "\trows=" << ListRows(FWindow)
         << "\n";
    FOut.flush();
    std::vector<QPointer<QAction>> All;
    for (QAction* A : SweptCommands()) All.emplace_back(A);
    for (const QPointer<QAction>& A : All) {
      if (!A || !Actions) continue;
      QElapsedTimer Clock;
      Clock.start();
      Establish();
      if (auto* Command = qobject_cast<TActAction*>(A.data()))
        Command->Update();
      else
        Actions->UpdateActions();  // the filter group's rules run in the registry's update
      if (!A) continue;
      const bool bVisible = A->isVisible(), bEnabled = A->isEnabled();
      const QString Caption = OneLine(A->text()), Name = A->objectName();
      const char* Content = ContentName(Actions->GetFocusedContentType());
      // Worked first: a control's lines come before its command's.
      const QString Done = bVisible && bEnabled ? Effect(A) : QString();
      FOut << "command\t" << FContext << "\t" << Name << "\t" << Caption << "\t" << int(bVisible) << "\t"
           << int(bEnabled) << "\t" << Content << "\t" << Done << "\t" << Clock.elapsed() << "\n";
      FOut.flush();
    }
  }

  // The window without a catalog: closed through its own command.
  bool CloseCatalog() {
    TActAction* Close = Actions->Find("MFileCloseCatalog");
    if (!Close) return false;
    Close->Update();
    Close->trigger();
    return PumpUntil([] { return Actions && Actions->CatalogOpenState() == zuCatalogClosed; }, 30000);
  }

 private:
  // Puts the window back into the place of the context (a command may have moved the focus,
  // shown another folder or view).
  void Establish() {
    if (FContext == "nocatalog") {
      Pump(0);
      return;
    }
    QTreeView* T = FolderTree(FWindow);
    if (!T || T->currentIndex().data().toString() != FFolder) {
      // A command showed another view or folder: back to the chosen one.
      auto Select = [&] {
        if (!(T = FolderTree(FWindow))) return false;
        const QModelIndexList Found = T->model()->match(T->model()->index(0, 0), Qt::DisplayRole, FFolder, 1,
                                                        Qt::MatchExactly | Qt::MatchRecursive);
        if (Found.isEmpty()) return false;
        if (T->currentIndex() != Found.first()) T->setCurrentIndex(Found.first());
        return true;
      };
      if (!Select()) {
        if (TActAction* View = Actions->Find("MViewCorresp")) View->trigger();
        PumpUntil(Select, 2000);
      }
    }
    if (ListCaption(FWindow) != FCaption || ListRows(FWindow) == 0) {
      // A folder that does not come back is not waited for again.
      if (!PumpUntil([&] { return ListCaption(FWindow) == FCaption && ListRows(FWindow) > 0; }, 4000)) {
        FCaption = ListCaption(FWindow);
        FOut << "lost\t" << FContext << "\t" << OneLine(FCaption) << "\n";
      }
    }
    if (QApplication::activeWindow() != FWindow) {
      FWindow->activateWindow();
      PumpUntil([&] { return QApplication::activeWindow() == FWindow; }, 500);
    }
    QTreeView* List = KfTestListTree(FWindow);
    if (List && List->selectionModel() && List->selectionModel()->selectedRows().isEmpty() && List->model()->rowCount() > 0)
      List->selectionModel()->setCurrentIndex(List->model()->index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (FContext == "list" && List) {
      TabTo(cltContentList);
    } else if (FContext == "folder") {
      TabTo(cltContentView);
    } else if (FContext == "preview") {
      if (Actions->GetFocusedContentType() != cltContentPreview) {
        PumpUntil([&] { return !FWindow->findChildren<QWidget*>("FramePreview").isEmpty(); }, 2000);
        Actions->Context()->FocusPreview();
      }
    }
    Pump(0);
  }

  // Moves the focus with Tab, as a person does, until the pane of Type is the active one.
  static void TabTo(TeCltContentType Type) {
    for (int Step = 0; Step < 5 && Actions->GetFocusedContentType() != Type; ++Step) {
      Actions->Context()->TabStop(true, false);
      Pump(0);
    }
  }

  QString Effect(const QPointer<QAction>& A) {
    const QString Name = A->objectName();
    if (FSkip.contains(Name)) return "skipped";
    if (auto* Widget = qobject_cast<QWidgetAction*>(A.data())) return ControlsEffect(Widget);
    QStringList Effects;
    if (QMenu* Menu = A->menu()) {
      // A flyout's head: its menu is what it offers (the items a person can choose there).
      TActActions::UpdateMenu(Menu);
      int Offered = 0;
      for (QAction* Item : Menu->actions())
        if (Item->isVisible() && !Item->isSeparator()) ++Offered;
      Effects << QString("submenu:%1/%2").arg(Menu->objectName()).arg(Offered);
    }
    FRecorder.Take();
    FOpened.Take();
    FTasks.Take();
    const TSnapshot Before = Snapshot(FWindow);
    const bool bWasChecked = A->isChecked();
    A->trigger();
    Look(Before, Effects);
    if (A && A->isCheckable() && A->isChecked() != bWasChecked) {
      A->trigger();
      Settle();
    }
    return Effects.isEmpty() ? QString("none") : Effects.join("; ");
  }

  // What the work since Before did, added to Effects. A command that seems to do nothing gets
  // a second, longer look: the mail client's actions reach the desktop from their own thread,
  // later on a slow or loaded machine. Ignored names the window's state that the work itself
  // changes without showing anything (a box's own text).
  void Look(const TSnapshot& Before, QStringList& Effects, const QStringList& Ignored = {}) {
    const qsizetype Given = Effects.size();
    for (int WaitMs : {60, 300}) {
      Pump(WaitMs);
      PumpUntil([&] { return !FRecorder.AnyOpen(); }, 5000);
      Effects << FRecorder.Take();
      for (const QString& Url : FOpened.Take()) Effects << "url:" + OneLine(Url, 200);
      for (const QString& Line : FTasks.Take()) {
        const int Start = Line.indexOf("] ");
        if (Start < 0 || !(Line.contains("[Queued]") || Line.contains("[Scheduled]"))) continue;
        QString Task = Line.mid(Start + 2);
        Task = Task.left(Task.lastIndexOf(' '));
        Effects << "task:" + OneLine(Task);
      }
      for (const QString& Line : FLog.Take()) Effects << "log:" + OneLine(Line.mid(Line.indexOf("  ") + 2));
      QStringList State = Changed(Before, Snapshot(FWindow));
      for (const QString& Key : Ignored) State.removeAll(Key);
      if (!State.isEmpty()) Effects << "state:" + State.join(',');
      Effects.removeAll(QString());
      if (Effects.size() > Given) break;
    }
  }

  // After a command was undone: what that showed is not the next command's.
  void Settle() {
    Pump(20);
    PumpUntil([&] { return !FRecorder.AnyOpen(); }, 5000);
    FRecorder.Take();
    FOpened.Take();
    FTasks.Take();
    FLog.Take();
  }

  // A command shown as a control (the age box): the control in each bar or ribbon group that
  // shows it is worked as a person works it, one after the other, and set back. A line
  // "control" per bar says what it is and what working it did; the command's effect is theirs.
  QString ControlsEffect(QWidgetAction* A) {
    QStringList All;
    for (QObject* Place : A->associatedObjects()) {
      auto* Bar = qobject_cast<QToolBar*>(Place);
      if (!Bar) continue;
      QWidget* Control = Bar->widgetForAction(A);
      if (!Control) continue;
      QStringList Effects;
      QString Kind = Control->metaObject()->className();
      FRecorder.Take();
      FOpened.Take();
      FTasks.Take();
      FLog.Take();
      const TSnapshot Before = Snapshot(FWindow);
      auto* Box = qobject_cast<QComboBox*>(Control);
      if (!Box) Box = Control->findChild<QComboBox*>();
      auto* Spin = qobject_cast<QAbstractSpinBox*>(Control);
      if (!Spin) Spin = Control->findChild<QAbstractSpinBox*>();
      auto* Button = qobject_cast<QAbstractButton*>(Control);
      if (Box && Box->count() > 1) {
        // Another entry chosen from its list, then the one it had.
        Kind = Box->metaObject()->className();
        const int Was = Box->currentIndex();
        const int Other = Was == 1 ? 2 % Box->count() : 1;
        Box->setCurrentIndex(Other);
        emit Box->activated(Other);
        Look(Before, Effects, {"boxes"});
        Box->setCurrentIndex(Was < 0 ? 0 : Was);
        emit Box->activated(Was < 0 ? 0 : Was);
        Settle();
      } else if (Spin) {
        Kind = Spin->metaObject()->className();
        Spin->stepBy(1);
        emit Spin->editingFinished();
        Look(Before, Effects, {"boxes"});
        Spin->stepBy(-1);
        emit Spin->editingFinished();
        Settle();
      } else if (Button) {
        const bool bWasChecked = Button->isChecked();
        Button->click();
        Look(Before, Effects);
        if (Button->isCheckable() && Button->isChecked() != bWasChecked) {
          Button->click();
          Settle();
        }
      }
      const QString Effect = Effects.isEmpty() ? QString("none") : Effects.join("; ");
      FOut << "control\t" << FContext << "\t" << A->objectName() << "\t" << Bar->objectName() << "\t" << Kind
           << "\t" << Effect << "\n";
      All << Effect;
    }
    All.removeAll("none");
    return All.isEmpty() ? QString("none") : All.join("; ");
  }

  QMainWindow* FWindow;
  QTextStream& FOut;
  TSweepRecorder FRecorder;
  TFileTail FOpened;
  TFileTail FTasks;
  TFileTail FLog;
  QSet<QString> FSkip;
  QString FContext;
  QString FFolder;
  QString FCaption;
};

}  // namespace

void KfTestSweep(QWidget* Window, const QString& ReportFile, ILumDialogService* Ui, std::function<void()> Done) {
  auto* Main = qobject_cast<QMainWindow*>(Window);
  QFile File(ReportFile);
  if (!Main || !Actions || !File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    Done();
    return;
  }
  QTextStream Out(&File);
  Out.setEncoding(QStringConverter::Utf8);
  ILumDialogService* Headless = TLumDialogService::Register(Ui);
  {
    TSweep Sweep(Main, Out);
    if (!Sweep.ChooseFolder()) {
      Out << "no folder with messages\n";
      for (QTreeView* T : Main->findChildren<QTreeView*>()) {
        Out << "tree " << T->isVisible() << " " << T->metaObject()->className() << " " << (T->model() ? T->model()->rowCount() : -1) << "\n";
        if (T->model()) for (int R = 0; R < T->model()->rowCount() && R < 5; ++R) { QModelIndex I = T->model()->index(R, 0); Out << "  " << I.data().toString() << " " << T->model()->rowCount(I) << "\n"; }
      }
    } else {
      for (const char* Context : {"list", "folder", "preview"}) Sweep.Run(Context);
    }
    if (Sweep.CloseCatalog())
      Sweep.Run("nocatalog");
    else
      Out << "catalog not closed\n";
    Out << "end\n";
  }
  Out.flush();
  File.close();
  TLumDialogService::Register(Headless);
  Done();
}
