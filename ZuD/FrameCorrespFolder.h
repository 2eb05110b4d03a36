#pragma once
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "ZuD/FormPropFolder.h"
#include "ZuD/ZuDAddressRules.h"
#include "ZuS/Txn/TxnAddress.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TMdoMailUser;

// The property page of the name folders (correspondent and the five bulk folders): the name
// parts and phones, what the message list shows in its Name column, the count display, the
// priority flag, and the folder's address rules. Address edits stay pending in the page and
// are applied on save; then the address queue re-files the messages of every touched address.
class TFrameCorrespFolder : public QWidget, public IFramePropFolder {
  Q_OBJECT
 public:
  static constexpr int C_ActionLinks = 6;
  explicit TFrameCorrespFolder(TFormPropFolder* Form);
  ~TFrameCorrespFolder() override;

  void FolderChanged() override;
  void SetDefaultFocus() override;
  void SaveChanges() override;

  // Opens the rule dialog on a copy of the node's address (nullptr: a new address).
  void EditAddress(QTreeWidgetItem* Node, std::unique_ptr<TTxnDataAddress> Address);
  // The rule dialog's check: validates and stores the address as the node's pending change.
  void EditAddressRule(const std::string& sText, TeZuAddressRule eRule, TMdoMailUser* MailUser, bool& bIsValid);
  void AddClick();
  void ChangeClick();
  void RemoveClick();
  void MoveClick();
  void LookupClick();
  void SaveAddressChanges();
  // The first visible node whose address equals the text, ASCII case ignored.
  QTreeWidgetItem* FindAddress(const std::string& sAddress) const;
  TrAddressNode* NodeOf(QTreeWidgetItem* Item) const;
  TTxnDataAddress* GetAddress(QTreeWidgetItem* Item) const;

  QLabel* LabelType = nullptr;
  QLabel* LabelItems = nullptr;
  QLabel* LabelUpdated = nullptr;
  QLabel* LabelIsHot = nullptr;
  QLabel* HeadingActions = nullptr;
  std::vector<QLabel*> FActions;
  std::vector<TeCltFolderAction> FLinkAction;
  int FActionCount = 0;
  QLineEdit* EditFirstName = nullptr;
  QLineEdit* EditMiddleName = nullptr;
  QLineEdit* EditLastName = nullptr;
  QLineEdit* EditOrganizationName = nullptr;
  QLineEdit* EditBusinessPhone = nullptr;
  QLineEdit* EditHomePhone = nullptr;
  QLineEdit* EditMobilePhone = nullptr;
  QWidget* PanelNames = nullptr;
  QTreeWidget* Tree = nullptr;
  QPushButton* ButtonAdd = nullptr;
  QPushButton* ButtonChange = nullptr;
  QPushButton* ButtonRemove = nullptr;
  QPushButton* ButtonMove = nullptr;
  QWidget* PanelOutlookContact = nullptr;
  QLabel* LinkLookup = nullptr;
  QRadioButton* RadioUnread = nullptr;
  QRadioButton* RadioTotal = nullptr;
  QRadioButton* RadioBoth = nullptr;
  QCheckBox* CheckFolderName = nullptr;
  QCheckBox* CheckOriginalName = nullptr;
  QCheckBox* CheckPriority = nullptr;

 private:
  void ActionClick(int Index);
  void LoadAddresses();
  QTreeWidgetItem* AddNode(std::unique_ptr<TrAddressNode> Node);
  void DrawNode(QTreeWidgetItem* Item);
  void HideAndSelectNeighbour(QTreeWidgetItem* Item);
  void UpdateButtons();
  std::vector<QTreeWidgetItem*> VisibleItems() const;

  TFormPropFolder* FForm = nullptr;
  TCltFolder* FFolder = nullptr;
  std::unique_ptr<TTxnDataFolderDetail> FFolderDetail;
  std::vector<std::unique_ptr<TTxnDataAddress>> FAddresses;  // every address object of the page
  std::vector<std::unique_ptr<TrAddressNode>> FNodes;
  QTreeWidgetItem* FEditNode = nullptr;
  std::unique_ptr<TTxnDataAddress> FEditAddress;
};
