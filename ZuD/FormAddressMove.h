#pragma once
#include <QDialog>

#include <functional>
#include <memory>

#include "ZuD/ZuDAddressMove.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class TCltFolder;
class TFrameFolderList;
class TMdoAddresses;
class TTxnDataSummary;
class TTxnMessageFolders;

// "Move Address to %s": the user picks one of the message's addresses, the behaviour of its
// new rule and the destination folder; the move rewrites the address's rules and queues the
// affected messages, which "Reorganize Now" files at once and "Queue for Later" leaves queued.
class TFormAddressMove : public QDialog {
 public:
  explicit TFormAddressMove(QWidget* Parent = nullptr);
  ~TFormAddressMove() override;

  // The modal result: Accepted when a move was made or the user's own addresses changed.
  // Raises ELumError "Invalid mail class." when neither the class nor the target decides one.
  static int CreateAndShowModal(TTxnDataSummary* Summary, TCltFolder* Target, TeZuMailClass MailClass);
  void Initialize(TTxnDataSummary* Summary, TCltFolder* Target, TeZuMailClass MailClass);
  void SetTarget(TCltFolder* Folder);
  void AdjustControls();
  // "Reorganize Now" (ProcessNow) and "Queue for Later".
  void Move(bool ProcessNow);

  // The user's own enabled addresses (none: the catalog configuration's identities).
  using TfIsMine = std::function<bool(const TrZuDMoveRow& Row)>;
  static void SetIsMineQuery(TfIsMine Query);

  TrZuDMoveState FState;
  TrZuDBehaviour FBehaviour;
  TTxnDataSummary* FSummary = nullptr;
  TCltFolder* FTarget = nullptr;
  TeZuMailClass FMailClass = zuMailClassUnknown;
  int32_t FRootFolderId = 0, FSystemFolderId = 0;
  bool FProcessAllFolders = false;

  QTreeWidget* TreeAddresses = nullptr;
  QRadioButton *RadioDirect = nullptr, *RadioSubscription = nullptr;
  QLabel* LabelDestination = nullptr;
  QPushButton *ButtonSelect = nullptr, *ButtonCreateNew = nullptr, *ButtonAdvanced = nullptr;
  QPushButton *ButtonNow = nullptr, *ButtonLater = nullptr, *ButtonCancel = nullptr, *ButtonHelp = nullptr;

 private:
  void SelectDestination();
  void CreateNewDestination();
  void Advanced();
  void FocusFirstUsable();
  int FocusedRow() const;
};

// "Move Address - Advanced": whether reorganising may be optimised (only the message's own
// folders re-filed) and the way to the user's own addresses.
class TFormAddressMoveAdvanced : public QDialog {
 public:
  explicit TFormAddressMoveAdvanced(QWidget* Parent = nullptr);
  static int CreateAndShowModal(bool& ProcessAllFolders, bool& YourAddressesChanged);

  QCheckBox* CheckOptimize = nullptr;
  QPushButton *ButtonYourAddresses = nullptr, *ButtonOK = nullptr, *ButtonCancel = nullptr;
  bool FYourAddressesChanged = false;
};

// "Reorganize Message": where the message is organised now, and the way to move one of its
// addresses to a correspondent or bulk-mail folder.
class TFormReorganizeMessage : public QDialog {
 public:
  explicit TFormReorganizeMessage(QWidget* Parent = nullptr);
  ~TFormReorganizeMessage() override;
  static void CreateAndShowModal(TTxnDataSummary& Summary, TCltFolder* Target);
  void Initialize(TTxnDataSummary& Summary, TCltFolder* Target);
  void OpenAddressMove(TeZuMailClass MailClass);

  TFrameFolderList* FolderList = nullptr;
  QLabel* LabelSubject = nullptr;
  QPushButton *ButtonProperties = nullptr, *ButtonCorresp = nullptr, *ButtonBulk = nullptr;
  QPushButton *ButtonCancel = nullptr, *ButtonHelp = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  TTxnDataSummary* FSummary = nullptr;
  TCltFolder* FTarget = nullptr;
  bool FTargetOpened = false;
  std::unique_ptr<TTxnMessageFolders> FFoldersTxn;
};
