#pragma once
#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;
class TTxnDataFolderReadCorresp;

using TZuDCorrespList = std::vector<TTxnDataFolderReadCorresp*>;  // entries not owned

// "Select Folder" (the message list titles it "Select Correspondent"): one of a message's
// correspondent folders. FSelected is the chosen row, -1 when cancelled.
class TFormSelectFolder : public QDialog {
 public:
  explicit TFormSelectFolder(QWidget* Parent = nullptr);
  void Initialize(const TZuDCorrespList& List);
  // Selects the first row of the primary correspondent.
  void SelectPrimaryCorresp();

  int FSelected = -1;
  QListWidget* ListFolders = nullptr;
  QPushButton *ButtonOK = nullptr, *ButtonCancel = nullptr;

 private:
  void Choose();
  TZuDCorrespList FList;
};

// "Select Addresses": some of a message's addresses as one address string ("; " between
// them, "Name [address]" where the name differs), and the row under the caret.
class TFormSelectMessageAddresses : public QDialog {
 public:
  explicit TFormSelectMessageAddresses(QWidget* Parent = nullptr);
  void Initialize(const TZuDCorrespList& List, bool MultiSelect);

  std::string FSelectedAddresses;
  int FSelectedFolder = -1;
  QListWidget* ListAddresses = nullptr;
  QPushButton *ButtonOK = nullptr, *ButtonCancel = nullptr;

 private:
  void Choose();
  TZuDCorrespList FList;
};

// "%s [%s]" with the name and the address when the two differ, else the address.
std::string ZuDOutlookAddressString(const std::string& Name, const std::string& Address);
