/*
 * Fills the window with a copy of the task manager's rows and offers to cancel the active one.
 * Initialize takes the manager's notify slot; each notification is posted to the window's thread,
 * where LoadTasks rebuilds the list and the cancel button from one new snapshot. The slot has to
 * be given back before the window goes, and FTaskManager being null marks that this is done.
 */
#include "ZuC/Ui/FormTaskStatus.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lum/LumFormat.h"
#include "Zu/ZuUtils.h"

TFormTaskStatus::TFormTaskStatus(QWidget* Parent) : QDialog(Parent) {
  auto* Layout = new QVBoxLayout(this);
  PanelTop = new QWidget(this);
  auto* TopLayout = new QVBoxLayout(PanelTop);
  TopLayout->setContentsMargins(0, 0, 0, 0);
  LabelTop = new QLabel(PanelTop);
  LabelTop->setTextFormat(Qt::RichText);
  LabelTop->setWordWrap(true);
  TopLayout->addWidget(LabelTop);
  Layout->addWidget(PanelTop);

  TreeTasks = new QTreeWidget(this);
  TreeTasks->setColumnCount(2);
  TreeTasks->setHeaderLabels({"Task", "State"});
  TreeTasks->setRootIsDecorated(false);
  TreeTasks->header()->setStretchLastSection(false);
  TreeTasks->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  TreeTasks->setMinimumSize(380, 140);
  Layout->addWidget(TreeTasks, 1);

  auto* Buttons = new QHBoxLayout;
  ButtonCancelTask = new QPushButton("Cancel Active Task", this);
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setDefault(true);
  Buttons->addWidget(ButtonCancelTask);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonOK);
  Layout->addLayout(Buttons);
  connect(ButtonCancelTask, &QPushButton::clicked, this, [this] { ButtonCancelTaskClick(); });
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
}

// Covers a window that was initialized without CreateAndShowModal. A null FTaskManager means the
// listener was never set or is already removed, so the slot is left alone.
TFormTaskStatus::~TFormTaskStatus() {
  if (FTaskManager) FTaskManager->SetOnNotify(nullptr);
}

// The form lives on the stack and exec blocks until it is closed, so the listener is removed
// before the form is destroyed. Clearing FTaskManager keeps the destructor from resetting the slot
// a second time.
void TFormTaskStatus::CreateAndShowModal(const std::string& sMessage) {
  TFormTaskStatus Form;
  Form.Initialize(sMessage);
  Form.exec();
  TCltTaskManager::Instance().SetOnNotify(nullptr);
  Form.FTaskManager = nullptr;
}

void TFormTaskStatus::Initialize(const std::string& sMessage) {
  setWindowTitle(QString::fromStdString(FormatProductName("%0:s - Tasks")));
  LabelTop->setText(sMessage.empty() ? QString()
                                     : QString::fromStdString(FormatProductName(sMessage)));
  // Without a message the whole panel is hidden, so the list gets its space.
  PanelTop->setVisible(!sMessage.empty());
  FTaskManager = &TCltTaskManager::Instance();
  QPointer<TFormTaskStatus> Self(this);
  FTaskManager->SetOnNotify([Self](TCltTaskManager*) {
    // May run on a worker: the window reloads on its own thread.
    if (Self) QMetaObject::invokeMethod(Self.data(), [Self] { if (Self) Self->LoadTasks(); },
                                        Qt::QueuedConnection);
  });
  // The first load comes after the listener is set: a change between the two posts another reload
  // instead of being missed.
  LoadTasks();
}

void TFormTaskStatus::TaskManagerNotify() {
  QMetaObject::invokeMethod(this, [this] { LoadTasks(); }, Qt::QueuedConnection);
}

// Runs on the window's thread and rebuilds every row, so a selection is not kept. Without a
// manager the list is simply empty.
void TFormTaskStatus::LoadTasks() {
  ++FLoadCount;
  FRows = FTaskManager ? FTaskManager->SnapshotRows() : std::vector<TrCltTaskRow>{};
  TreeTasks->clear();
  TreeTasks->clearSelection();
  for (const TrCltTaskRow& Row : FRows) {
    auto* Item = new QTreeWidgetItem(TreeTasks);
    Item->setText(0, QString::fromStdString(Row.Name));
    Item->setText(1, QString::fromStdString(asCltTaskState[Row.State]));
    Item->setIcon(0, style()->standardIcon(Row.State == cltTaskActive ? QStyle::SP_MediaPlay
                                                                     : QStyle::SP_MediaPause));
  }
  // The first row stands for the active task, so it alone decides whether the button can be
  // pressed; an empty list disables it.
  ButtonCancelTask->setEnabled(!FRows.empty() && FRows.front().CanCancel);
}

// Takes a new snapshot instead of using FRows, because the task may have ended since the last
// load. The catch keeps exceptions from passing through Qt's signal delivery, which does not
// support them.
void TFormTaskStatus::ButtonCancelTaskClick() {
  try {
    if (!FTaskManager) return;
    const std::vector<TrCltTaskRow> Rows = FTaskManager->SnapshotRows();
    if (Rows.empty() || !Rows.front().CanCancel) return;
    FTaskManager->CancelActiveTask();
    // The cancel notifies nobody: reload now, so the row shows the new state.
    LoadTasks();
  } catch (...) {
  }
}
