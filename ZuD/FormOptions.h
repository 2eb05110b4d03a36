#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDialog>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TLumRegIniEntry;
class TTxn;
class TZuSession;

// The page the options dialog opens on.
enum TeDlgOptionsTab : uint8_t {
  dlgOptionsTabDefault = 0,
  dlgOptionsTabGeneral = 1,
  dlgOptionsTabWorkflow = 2,
  dlgOptionsTabNotification = 3,
  dlgOptionsTabFormat = 4,
  dlgOptionsTabReadingPane = 5,
  dlgOptionsTabMisc = 6,
  dlgOptionsTabHiddenOptions = 7,
};

// What the options dialog does to the rest of the program when OK applies the changes. Each
// member has a default that reaches the real neighbour; tests replace some.
struct TrZuDOptionsServices {
  // Runs a request on the dialog's session with its events delivered at once.
  std::function<void(TZuSession* Session, TTxn& Txn)> RunRequest;
  // Queues a full background synchronisation now; asks for a word-index run when WordIndex.
  std::function<void(bool WordIndex)> QueueFullSync;
  // Gives the active reading pane the HTML text size (the pane stores it); false when there
  // is no reading pane.
  std::function<bool(int32_t Size)> PreviewFontSize;
  // Reloads the active message list (the viewer changed); nothing without one.
  std::function<void()> RefreshActiveList;
  // Sets the active message tree's read-timer interval (0: off); nothing without one.
  std::function<void(int32_t Seconds)> SetReadTimerInterval;
  // The filter background colour changed: the filter commands refresh both filters (none:
  // nothing).
  std::function<void()> FilterColorChanged;
  // The docked contents repaint (none: nothing).
  std::function<void()> InvalidateContents;
  // Asks the program to start again (sets the restart flag, closes the main window).
  std::function<void()> Restart;
  // The view commands' Font command (none: nothing).
  std::function<void()> PlainTextFont;
  // The your-addresses dialog (none: the dialog registry's "YourAddresses").
  std::function<void()> YourAddresses;
  // Prepares the custom sound entries (none: the tray manager's).
  std::function<void()> CustomSounds;
  // Whether the mail client is older than its 2007 version (none: the configuration's).
  std::function<bool()> OutlookBefore2007;
  // Whether the web-browser viewer is available (none: the reading pane's rule).
  std::function<bool()> BrowserViewerAvailable;
};

// A drop-down of colours: named entries with a swatch, the stored colour added as "Custom"
// when it is none of them. Values are colour numbers ($00BBGGRR, or a system colour).
class TZuDColorBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TZuDColorBox(QWidget* Parent);
  void AddColor(const QString& Name, uint32_t Value);
  // Selects the entry of the value (adding "Custom" for an unknown one).
  void SelectColor(uint32_t Value);
  uint32_t SelectedColor() const;
  static QColor ToQColor(uint32_t Value);
};

// The program-wide "Options" dialog: user settings of the configuration on tabbed pages. OK
// checks every typed value first (a value that is not a whole number is refused with a message
// naming its field, and nothing is stored), then stores the values, writes the changed ones
// and carries out what the changes need at once. Main thread only.
class TFormOptions : public QDialog {
  Q_OBJECT

 public:
  explicit TFormOptions(QWidget* Parent);
  ~TFormOptions() override;

  static void CreateAndShowModal(TZuSession* Session, TeDlgOptionsTab Tab);
  static void SetServices(const TrZuDOptionsServices& Services);
  static void ResetServices();

  // Grows the dialog with the pane font size (designed for 8 points), never past the
  // screen's height.
  void ScaleByPaneFont();
  // Loads the controls and selects the page.
  void Initialize(TZuSession* Session, TeDlgOptionsTab Tab);
  // Checks, stores and applies (see the class comment); the dialog closes unless a typed value
  // was refused.
  void ButtonOKClick();
  // Stores the colours at once, as OK does.
  void ButtonApplyColorClick();
  // Whether the last OK refused a value (then nothing was stored and the dialog stays open).
  bool Refused() const { return FRefused; }
  // The six name formats offered and the texts a combo shows for them.
  static const std::vector<std::string>& NameFormats();
  static QString NameFormatText(const std::string& Format);
  // The format a name combo's text stands for (see the reading rule).
  static std::string ReadNameFormat(const QComboBox* Combo);

  QTabWidget* Tabs = nullptr;
  QWidget* PageGeneral = nullptr;
  QWidget* PageReadingPane = nullptr;
  QWidget* PageFormat = nullptr;
  QWidget* PageMisc = nullptr;
  QWidget* PagePrivate = nullptr;
  QWidget* PageWorkflow = nullptr;
  QWidget* PageAlerts = nullptr;

  // General
  QLineEdit* EditOptionsIndexFrequency = nullptr;
  QCheckBox* CheckForUpdatesOnStartup = nullptr;
  QCheckBox* CheckOpenMruCatalogOnStartup = nullptr;
  QCheckBox* CheckOptionsOnOutlookStartup = nullptr;
  QCheckBox* CheckOptionsSyncOnStartup = nullptr;
  QCheckBox* ShutdownOnOLShutdown = nullptr;
  QCheckBox* CheckConfirmMessageDelete = nullptr;
  QCheckBox* CheckConfirmFolderCombine = nullptr;
  QPushButton* ButtonYourAddresses = nullptr;
  QCheckBox* CheckUseRibbonGUI = nullptr;
  // Reading pane
  QCheckBox* CheckHtmlViewer = nullptr;
  QCheckBox* CheckUseProxyServer = nullptr;
  QLineEdit* EditProxyAddress = nullptr;
  QLineEdit* EditProxyPort = nullptr;
  QCheckBox* CheckGetInternetImages = nullptr;
  QComboBox* ComboHtmlFontSize = nullptr;
  QPushButton* ButtonPlainTextFont = nullptr;
  QRadioButton* RadioCompactAuto = nullptr;
  QRadioButton* RadioCompactAlways = nullptr;
  QRadioButton* RadioCompactNever = nullptr;
  QComboBox* cbFontSizeKepPanes = nullptr;
  QCheckBox* CheckBoxEnableExcludedItems = nullptr;
  // Format
  TZuDColorBox* ComboSentColor = nullptr;
  TZuDColorBox* ComboReceivedColor = nullptr;
  TZuDColorBox* ComboFilterBackgroundColor = nullptr;
  TZuDColorBox* ComboCParentColor = nullptr;
  TZuDColorBox* ComboCChildColor = nullptr;
  TZuDColorBox* ComboSnoozeColor = nullptr;
  TZuDColorBox* ComboSnoozeExpireColor = nullptr;
  QPushButton* ButtonApplyColor = nullptr;
  QRadioButton* RadioRelativeDates = nullptr;
  QRadioButton* RadioAbsoluteDates = nullptr;
  QComboBox* ComboWeekBegin = nullptr;
  QComboBox* ComboFormatFolderNames = nullptr;
  QComboBox* ComboFormatSummaryNames = nullptr;
  QRadioButton* RadioUnreadDefault = nullptr;
  QRadioButton* RadioTotalDefault = nullptr;
  QRadioButton* RadioBothDefault = nullptr;
  QPushButton* btDefaultCountToAllFolders = nullptr;
  QCheckBox* CheckBoxAddStoreName = nullptr;
  // Miscellaneous
  QCheckBox* cbSyncTimeLimit = nullptr;
  QDateEdit* dtSyncTimeLimit = nullptr;
  QCheckBox* cbWordIndAfter = nullptr;
  QCheckBox* cbHideOnMinimize = nullptr;
  QCheckBox* cbStartMinimized = nullptr;
  QCheckBox* cbMessageFocus = nullptr;
  QCheckBox* CheckUnreadFolderDelay = nullptr;
  QCheckBox* CheckExternalDevices = nullptr;
  QCheckBox* CheckUseAllFolders = nullptr;
  QCheckBox* CheckConvIntegrity = nullptr;
  QCheckBox* cbNoFiledStatus = nullptr;
  // Hidden page "P..."
  QCheckBox* cbFullLogging = nullptr;
  // Hidden Workflow page
  std::vector<std::pair<QCheckBox*, TLumRegIniEntry*>> FWorkflowChecks;
  QRadioButton* RadioBackspaceQuickFile = nullptr;
  QRadioButton* RadioBackspaceRecent = nullptr;
  QRadioButton* RadioBackspaceInactive = nullptr;
  QCheckBox* CheckAutoMarkUnread = nullptr;
  QSpinBox* EditAutoMarkSeconds = nullptr;
  // Hidden New Mail Alerts page
  std::vector<std::pair<QCheckBox*, TLumRegIniEntry*>> FAlertChecks;
  QComboBox* ComboSoundScheme = nullptr;

  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QPushButton* ButtonHelp = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildGeneral();
  void BuildReadingPane();
  void BuildFormat();
  void BuildMisc();
  void BuildHidden();
  void LoadControls();
  void ViewerRules();
  void SyncLimitRules();
  void IntervalFocusOut();
  void DefaultCountToAllFolders();
  void SoundSchemeChanged();
  // The typed values, read and checked before anything is stored; false after the refusal.
  bool ReadTypedValues(int32_t& Interval, int32_t& PaneFont);
  void ApplyChanges(int32_t Interval, int32_t PaneFont);
  void ShowHelp();

  TZuSession* FSession = nullptr;
  double FLastSyncDate = 0;
  bool FUseSyncDate = false;
  bool FInitialized = false;
  bool FRefused = false;
};
