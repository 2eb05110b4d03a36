#pragma once
#include <string>
#include <vector>

#include <QDialog>

#include "ZuC/CltTaskManager.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QWidget;

// The modal Tasks window: the active task and the queued ones, with a button that cancels the
// active task. While shown it is the task manager's one listener; a change reaches it as a
// queued call (the listener may run on a worker), and every load copies the names and states
// under the manager's lock, so no row ever refers to a task a worker may free.
class TFormTaskStatus : public QDialog {
  Q_OBJECT

 public:
  explicit TFormTaskStatus(QWidget* Parent = nullptr);
  ~TFormTaskStatus() override;

  // Shows the window modally with the message (HTML; "%0:s" is the product name).
  static void CreateAndShowModal(const std::string& sMessage);

  void Initialize(const std::string& sMessage);
  void LoadTasks();
  void ButtonCancelTaskClick();
  // The listener: only asks the window's own thread to reload.
  void TaskManagerNotify();

  QWidget* PanelTop = nullptr;
  QLabel* LabelTop = nullptr;
  QTreeWidget* TreeTasks = nullptr;
  QPushButton* ButtonCancelTask = nullptr;
  QPushButton* ButtonOK = nullptr;
  TCltTaskManager* FTaskManager = nullptr;
  std::vector<TrCltTaskRow> FRows;
  int FLoadCount = 0;  // loads so far (tests watch the posted reload)
};
