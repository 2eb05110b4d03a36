/*
 * Asks whether to take messages out of the Active Mail folder and runs the reset as a transaction.
 * Initialize has to come before ShowModal, because it stores the values YesClick copies into the
 * transaction and picks the wording. A failed reset is held in FFailure and rethrown by ShowModal
 * after exec returns, since an exception must not travel through Qt's event loop.
 */
#include "ZuD/FormResetNewSince.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltGlobal.h"
#include "ZuS/Txn/TxnFolderMessages.h"

TFormResetNewSince::TFormResetNewSince(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormResetNewSince");
  auto* Icon = new QLabel(this);
  Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  LabelText = new QLabel(this);
  LabelText->setObjectName("LabelText");
  LabelText->setWordWrap(true);
  CheckMarkRead = new QCheckBox("&Mark them Read?", this);
  CheckMarkRead->setObjectName("CheckMarkRead");
  auto* Buttons = new QDialogButtonBox(this);
  QPushButton* Yes = Buttons->addButton("&Yes", QDialogButtonBox::YesRole);
  Yes->setObjectName("ButtonYes");
  Yes->setDefault(true);
  QPushButton* No = Buttons->addButton("&No", QDialogButtonBox::NoRole);
  No->setObjectName("ButtonNo");
  connect(Yes, &QPushButton::clicked, this, [this] { YesClick(); });
  connect(No, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  auto* Top = new QHBoxLayout;
  Top->addWidget(Icon, 0, Qt::AlignTop);
  auto* Right = new QVBoxLayout;
  Right->addWidget(LabelText);
  Right->addWidget(CheckMarkRead);
  Top->addLayout(Right, 1);
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Top);
  Layout->addWidget(Buttons);
}

void TFormResetNewSince::Initialize(double MruDateTime, bool bResetCorresp, bool bResetBulkMail) {
  FMruDateTime = MruDateTime;
  FResetCorresp = bResetCorresp;
  FResetBulkMail = bResetBulkMail;
  bool bMarkRead = false;
  // An option that cannot be read is no reason to refuse the dialog; the box then starts
  // unchecked.
  try {
    bMarkRead = TZuConfiguration::Instance().OptionsOnDeactivateMarkRead().AsBoolean();
  } catch (...) {
  }
  CheckMarkRead->setChecked(bMarkRead);
  const char* Caption = "All";
  const char* Words = "all";
  // Only one flag alone narrows the wording: true and false give "Reset Correspondent Active
  // Mail", while two equal flags keep "Reset All Active Mail".
  if (bResetCorresp && !bResetBulkMail) {
    Caption = "Correspondent";
    Words = "all Correspondent";
  } else if (bResetBulkMail && !bResetCorresp) {
    Caption = "Bulk";
    Words = "all Bulk Mail";
  }
  setWindowTitle(QString::fromStdString(Format("Reset %s Active Mail", {Caption})));
  LabelText->setText(QString::fromStdString(Format("Remove %s messages from your Active Mail folder?", {Words})));
}

void TFormResetNewSince::YesClick() {
  {
    TLumBusyCursor Busy;
    try {
      TTxnNewSinceFolderReset Txn;
      Txn.MruDateTime = FMruDateTime;
      Txn.ResetCorresp = FResetCorresp;
      Txn.ResetBulkMail = FResetBulkMail;
      Txn.MarkRead = CheckMarkRead->isChecked();
      Txn.ResetFolderId = C_NewSinceFolderId;
      // Thrown inside the try, so a missing session reaches the caller through ShowModal like any
      // other failure.
      if (!MainSession) throw ELumException("No catalog is open");
      Txn.Process(MainSession, zuImmediateEvents);
    } catch (...) {
      FFailure = std::current_exception();
    }
  }
  // Reached after success and failure alike, once the busy cursor's scope has ended.
  done(QDialog::Accepted);
}

int TFormResetNewSince::ShowModal() {
  FFailure = nullptr;
  const int Result = exec();
  // The exchange empties the member before the throw, so the form does not hold on to a failure
  // already raised.
  if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
  return Result;
}
