#pragma once
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Zu/ZuCatalogId.h"
#include "ZuD/ZuDMsgProp.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TMdoItem;
class TTxnDataFolder;
class TTxnDataSummary;

// The item the reading pane shows for a message, and how the pane shows it.
struct TrZuDPaneItem {
  TMdoItem* Item = nullptr;  // not owned; null: the pane has no item
  std::string ViewerDescription;
};

// "Message Properties": subject, format, size, times, the folders that show the message (with
// a jump to any of them) and the transport header; hidden keys write the message's support
// diagnostics to "MsgDiagnostics.log" and open it in the log viewer.
class TFormMessageProperties : public QDialog {
 public:
  explicit TFormMessageProperties(QWidget* Parent = nullptr);
  ~TFormMessageProperties() override;

  static void CreateAndShowModal(TTxnDataSummary* Summary);
  // Fills the dialog; raises ELumMessage "MAPI message is not available" without an item.
  void Initialize(TTxnDataSummary* Summary);
  // Writes MsgDiagnostics.log and opens it in the log viewer.
  void ShowMessageDiagnostics(bool ShowBody, bool ShowIndex);

  // The reading pane refreshed with the message at once (none: the docking manager's active
  // item preview).
  using TfPaneItemQuery = std::function<TrZuDPaneItem(TTxnDataSummary* Summary)>;
  static void SetPaneItemQuery(TfPaneItemQuery Query);
  // The log viewer that opens a log file (the support dialogs' TFormLogViewer; none: nothing
  // opens).
  using TfLogViewer = std::function<void(const std::string& FileName)>;
  static void SetLogViewer(TfLogViewer Viewer);
  // Tests replace the diagnostics' sources (none: ZuDBuildMsgDiagnostics).
  using TfDiagnosticsBuilder =
      std::function<TrZuDMsgDiagnostics(const TTxnDataSummary& Summary, TMdoItem& Item, bool ShowBody, bool ShowIndex)>;
  static void SetDiagnosticsBuilder(TfDiagnosticsBuilder Builder);
  // The clock of the snooze rule (none: the system's UTC time).
  static void SetUtcNow(std::function<double()> Now);
  // The message list's focused summary as it is now (none: the active list's).
  using TfFocusedSummaryQuery = std::function<TTxnDataSummary*()>;
  static void SetFocusedSummaryQuery(TfFocusedSummaryQuery Query);

  // The folders that show the message (correspondent, Outlook and search folders), in the
  // order of its shortcuts.
  void BuildLocations(TTxnDataSummary* Summary);
  void JumpToFolder();

  QTabWidget* PageControl = nullptr;
  QWidget *TabGeneral = nullptr, *TabHeader = nullptr;
  QLabel* LabelSubject = nullptr;
  QLabel *LabelFormat = nullptr, *LabelSize = nullptr, *LabelSent = nullptr, *LabelReceived = nullptr;
  QLabel *LabelModified = nullptr, *LabelSnoozed = nullptr;
  QTreeWidget* ListLocations = nullptr;
  QPlainTextEdit* MemoHeader = nullptr;
  QPushButton *ButtonHelp = nullptr, *ButtonOK = nullptr, *ButtonJump = nullptr;
  TrZuDMsgFacts FFacts;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  // The list's row of the message shown, as the list holds it now (the dialog runs the event
  // loop, where the list may read its rows again and free the one the dialog was opened with):
  // its focused row while that is the message shown. Raises ELumMessage "The message was moved
  // or deleted by another program." with Outcome when it is not.
  TTxnDataSummary* ShownSummary(const char* Outcome);
  // The message shown, kept by its id: the row it was opened with is not kept.
  TrZuCid FMessageCid;
  bool FHasMessage = false;
  std::vector<std::unique_ptr<TTxnDataFolder>> FFolderList;
};
