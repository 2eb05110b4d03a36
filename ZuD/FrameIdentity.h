#pragma once
#include <functional>
#include <string>

#include <QDialog>
#include <QWidget>

#include "ZuD/WizIdentity.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "Enter Email Address": one address typed by the user. OK trims the text and asks the close
// query (when set) whether the dialog may close.
class TFormEnterEmailAddress : public QDialog {
  Q_OBJECT

 public:
  explicit TFormEnterEmailAddress(QWidget* Parent = nullptr);
  void accept() override;

  std::function<bool(const std::string& sAddress)> FCloseQuery;
  std::string FAddress;
  QLineEdit* EditAddress = nullptr;
  QPushButton* ButtonOK = nullptr;
};

// The identity frame: the check list of the user's own addresses ("Address"), with "&Add..."
// and "&Remove". Typed addresses are bold, newly found ones highlighted. The rules are
// TWizIdentity's.
class TFrameIdentity : public QWidget {
  Q_OBJECT

 public:
  explicit TFrameIdentity(QWidget* Parent = nullptr);

  void Reload();
  void ButtonAddClick();
  void ButtonRemoveClick();
  // The focused row's index in the list, -1 when none.
  int32_t FocusedRow() const;

  TWizIdentity FIdentity;
  QTreeWidget* Tree = nullptr;
  QPushButton* ButtonAdd = nullptr;
  QPushButton* ButtonRemove = nullptr;

 private:
  void ItemChanged(QTreeWidgetItem* Item);
  bool FLoading = false;
};
