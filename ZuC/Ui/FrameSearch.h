#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TCltFolder;
class TFrameFolderTree;
class TSeSearchRequest;

// The search panel above the Search view's folder tree: it turns the phrase and the choices
// into a search request, runs it into the focused search folder (or the current search folder
// when the Search root is focused), clears it, saves it as a saved search folder, and shows the
// stored criteria of the search folder that gets the focus. All its state is in the controls
// and the folder restriction. Main thread.
class TFrameSearch : public QWidget {
  Q_OBJECT
 public:
  // The help window on a context (none: nothing opens); the search help is context 185.
  static void SetHelpHook(std::function<void(int32_t)> Hook);
  static constexpr int32_t C_HelpContext = 185;

  explicit TFrameSearch(TFrameFolderTree* Frame);

  void PopulateSearchRequest(TSeSearchRequest& Request);
  void PopulateSearchFields(const TSeSearchRequest& Request);
  void PopulateSearchFieldsFromXML(const std::string& sXml);
  void PopulateSearchRestrictFolder(int32_t iRestriction);
  void SetSearchFieldsEnabled(bool bEnabled);
  // Runs the search (topic 0: a phrase search) and returns the conversation topic found. Raises
  // ELumMessage "Search : ..." for a phrase the compiler refuses.
  std::u16string ExecuteSearch(uint32_t iTopicMessageId);
  // Clear: a new search in the current search folder.
  void NewSearch();
  void SearchInFolder(TCltFolder* Folder);
  void SearchConversation(uint32_t iMessageId);
  void Save();
  void MoveFocusFromSearchRoot();
  // A folder of the Search view got the focus: its criteria come into the panel.
  void FolderFocused(TCltFolder* Folder);
  void FocusPhrase();
  void SelectPhraseText();
  bool GetIsSearchPhraseFocused() const;
  // The menu entries of the restriction button: 0, -1, then one per view (its root folder).
  void ChooseRestriction(int32_t iChoice);

  TFrameFolderTree* FFrame;
  int32_t FSearchRestrictFolderId = 0;
  // After a run the keyboard focus goes to the message list (the owner does it).
  std::function<void()> FOnFocusList;
  // The enter step of the search controls (the owner shows the Search view, remembers focus).
  std::function<void()> FOnEnter;

  QComboBox* ComboSearchPhrase = nullptr;
  QPushButton* ButtonSearchGo = nullptr;
  QPushButton* ButtonSearchErase = nullptr;
  QToolButton* ButtonSearchSave = nullptr;
  QLabel* LabelSearchIn = nullptr;
  QCheckBox* CheckSearchInSubject = nullptr;
  QCheckBox* CheckSearchInBody = nullptr;
  QCheckBox* CheckSearchInAddresses = nullptr;
  QCheckBox* CheckSearchInAttachment = nullptr;
  QLabel* LabelSearchDate = nullptr;
  QRadioButton* RadioSearchDateAll = nullptr;
  QRadioButton* RadioSearchDateRecent = nullptr;
  QLabel* LabelSearchMatch = nullptr;
  QCheckBox* CheckSearchMatchSimilar = nullptr;
  QLabel* LabelSearchFolder = nullptr;
  QLineEdit* EditSearchFolder = nullptr;
  QToolButton* ButtonSearchFolder = nullptr;
  QToolButton* ButtonSearchIndex = nullptr;
  QToolButton* ButtonSearchHelp = nullptr;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void GoClick();
  TCltFolder* FocusedFolder() const;
};
