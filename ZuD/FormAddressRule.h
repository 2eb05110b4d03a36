#pragma once
#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "ZuS/Txn/TxnAddress.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class TFrameFolderList;
class TMdoMailUser;

// The check run on OK of the rule dialog: the address text, the rule and the looked-up
// address-book entry (may be null); it clears bIsValid to keep the dialog open.
using TEditAddressRuleEvent =
    std::function<void(const std::string& sText, TeZuAddressRule eRule, TMdoMailUser* MailUser, bool& bIsValid)>;

// " Address or Pattern": adds or changes one address rule of a correspondent or bulk folder.
// An Exchange address shows its name in the edit and its full path in a memo below.
class TFormAddressRule : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAddressRule(QWidget* Parent = nullptr);
  ~TFormAddressRule() override;
  // The address is the caller's; OK leaves the decision to OnEdit.
  void Initialize(TTxnDataAddress* Address);
  void LookupUserClick();
  void OkClick();

  TEditAddressRuleEvent OnEdit;
  QLineEdit* EditAddress = nullptr;
  QLabel* HeadingExchange = nullptr;
  QPlainTextEdit* MemoExchange = nullptr;
  QRadioButton* RadioDirect = nullptr;
  QRadioButton* RadioSubscription = nullptr;
  QPushButton* ButtonLookup = nullptr;
  QLabel* LabelHelp = nullptr;

 private:
  void ShowAddress(const std::string& sNameSpace, const std::u16string& Name, const std::string& sAddress);
  TTxnDataAddress* FAddress = nullptr;
  std::unique_ptr<TMdoMailUser> FMailUser;
  QString FEditAddressOrigValue;
  bool FSettingText = false;
};

// "Duplicate Address or Pattern": the folders whose addresses the entered one already matches.
class TFormAddressDuplicates : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAddressDuplicates(QWidget* Parent = nullptr);
  // Accepted when nothing else matches or the user answers "Yes"; Rejected for "No".
  static int CreateAndShowModalIfDuplicates(const std::string& sAddress, int32_t iExcludeFolderId);
  // Fills the dialog; false when nothing matches.
  bool Initialize(const std::string& sAddress, int32_t iExcludeFolderId);

  QLabel* LabelUpper = nullptr;
  TFrameFolderList* FolderList = nullptr;
  QPushButton* ButtonYes = nullptr;
  QPushButton* ButtonNo = nullptr;
  QPushButton* ButtonProperties = nullptr;

 private:
  TTxnDataAddressList FDuplicates;
};

// "Select Address": one or several addresses of a folder, and the folder's default address.
class TFormSelectFolderAddress : public QDialog {
  Q_OBJECT
 public:
  explicit TFormSelectFolderAddress(QWidget* Parent = nullptr);
  // The list is the caller's; "Set as Default" may replace its items.
  void Initialize(TTxnDataAddressList* AddressList, bool bMultiSelect);
  void SetDefaultClick();
  void OkClick();
  // The folder pane's single choice: the chosen index, -1 when cancelled.
  static int SelectOne(const TTxnDataAddressList& Addresses);

  QListWidget* ListAddresses = nullptr;
  QPushButton* ButtonSetDefault = nullptr;
  std::string FSelectedAddress;
  std::string FSelectedAddresses;
  bool FHasDefault = false;

 private:
  TTxnDataAddressList* FAddressList = nullptr;
  bool FMultiSelect = false;
  TrZuCid FFolderCid;
};
