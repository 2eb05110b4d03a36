#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lum/LumRegIni.h"
#include "Lum/LumStRegIni.h"

// The program's settings live under this key of the current user (one sub-key per section);
// two values live under the same path of the local machine.
#define C_ZuRegistryKey "Software\\Morva Software\\KEP Vazo\\4.0"
constexpr const char* C_ZuRegistryKeyKF3 = "Software\\Morva Software\\KEP Vazo\\3.0";
constexpr const char* C_ZuRegistryKeyKF1 = "Software\\Morva Software\\KEP Vazo\\1.0";
constexpr const char* C_ZuInstallHistoryKey = "Software\\Morva Software\\KEP Vazo\\InstallHistory";
constexpr const char* C_ZuInstallHistoryKeyWow =
    "Software\\Wow6432Node\\Morva Software\\KEP Vazo\\InstallHistory";
// The system colour "window text" as a colour value (0x00BBGGRR values are plain colours).
constexpr uint32_t C_ZuColorWindowText = 0xFF000008;
// The pane font size ("KepPaneFontDef"): the range the options dialog offers, the first start
// chooses the screen's size in, and every reader of the setting gets. The panes, dialogs and
// pictures scale by it over 8: a hand-edited 800 made the program take gigabytes and its
// windows leave the screen, and above 16 the main window no longer fits a screen 1,400 pixels
// wide.
constexpr int32_t C_ZuPaneFontSizeMin = 8;
constexpr int32_t C_ZuPaneFontSizeMax = 16;
// The built-in list of unsafe attachment extensions; its first word is the list's version.
extern const char* const C_ZuDefaultAlertExtensionList;

// Closes a file opened by OpenFastSaveAsFile.
struct TZuFileCloser {
  void operator()(std::FILE* F) const {
    if (F) std::fclose(F);
  }
};
using TZuFilePtr = std::unique_ptr<std::FILE, TZuFileCloser>;

// Every registry-backed setting of the program as a typed entry, and the values derived at
// start (version texts, log file names). One instance per process: the global Configuration.
//
// Settings are read on first use; callers set values through the entries and then call Write,
// which stores only the values that changed. Entries are safe to use from any thread (each
// holds its own lock); the version texts are set by Initialize on the main thread before worker
// threads read them.
class TZuConfiguration {
 public:
  // Builds the configuration: carries an older version's settings over when this version has
  // none yet, reads the version resource, creates the entries, and writes the values that must
  // be present for the mail-client add-in. Failures end the construction with the exception.
  TZuConfiguration();
  ~TZuConfiguration();
  TZuConfiguration(const TZuConfiguration&) = delete;
  TZuConfiguration& operator=(const TZuConfiguration&) = delete;

  // The global instance, created on first use; FreeInstance frees it (tests start afresh so).
  static TZuConfiguration& Instance();
  static void FreeInstance();

  // Where the pane-font default comes from: the screen's pixels per inch. Without a provider
  // (no display, engine tests) 96 is used. Set before the configuration is created.
  static void SetScreenPixelsPerInchFunc(std::function<int()> Fn);

  // Stores every entry whose pending value differs from its cached one.
  void Write();
  // Version bookkeeping: the current, the previous run's and the previous installed version.
  void Initialize();
  // Makes the running version the one that "ran last" (pending until the next Write).
  void RememberVersion();
  // Fills List with the unsafe attachment extensions; replaces a stored list of an older
  // version by the built-in one and stores the list at once. Nothing with no list.
  void GetVirusExtensionList(std::vector<std::string>* List);
  // True when the catalog's folder holds no "Catalog.db" but the older record files
  // ("KAD.dat").
  bool CheckUpgradeToSql(const std::string& CatalogName);
  // Carries the settings of version 3 (or else 1) over when this version's key is missing.
  void UpgradeRegistryKFToV4();
  // Copies the values of OldKey (texts, binaries and numbers; other kinds are skipped) and its
  // sub-keys, depth first, to the same places under NewKey, on the registry root RootName.
  static void CopyRegistrySubtree(const std::string& RootName, const std::string& OldKey,
                                  const std::string& NewKey);

  // Compares two dotted version texts part by part as numbers ("04.10.0" > "04.9.0"); a
  // missing part counts as 0 ("04.0" equals "04.0.0"); a part that is not a number compares as
  // text after the numbers. Answers <0, 0 or >0.
  static int CompareVersionStrings(const std::string& A, const std::string& B);

  // The private quick-save commands write to the file named by OptionsFastSaveAsFilename with
  // its extension replaced by Extension ("xml", "txt", "dgn"). The file is made afresh and
  // exclusively (an existing file or link of that name is removed first, and a name that
  // another process puts there meanwhile makes the open fail instead of being followed), mode
  // 0600; the default name lies in the user's private temporary folder. Returns the open file
  // and sets FileName; raises ELumError when the file cannot be made.
  TZuFilePtr OpenFastSaveAsFile(const std::string& Extension, std::string* FileName = nullptr);

  // Derived file names.
  std::string FilesSyncLog() const;
  std::string FilesSyncLogOld() const;
  std::string FilesSupportLog() const;

  // Version values.
  std::string Build() const { return FBuild; }
  std::string BuildInfo() const { return FBuildInfo; }
  std::string FileVersion() const { return FFileVersion; }
  std::string LegalCopyright() const { return FLegalCopyright; }
  uint16_t MajorVersion() const { return FMajorVersion; }
  uint16_t MinorVersion() const { return FMinorVersion; }
  uint16_t MajorBuild() const { return FMajorBuild; }
  uint16_t MinorBuild() const { return FMinorBuild; }
  std::string CurrVersionString() const;
  std::string PrevVersionString() const;
  std::string PrevInstallVersionString() const;

  // The mail-client add-in starts the program from the install folder recorded under HKLM
  // ("Install", "Path"), which an installer writes. A program started from elsewhere records
  // the folder of ProgramFile (the running executable) there when the value is missing or names
  // a folder that holds no file of ProgramFile's name; a folder that does is left as it is.
  // Throws when the value cannot be written.
  void RecordInstallPath(const std::string& ProgramFile);

  TStRegIni& LocalMachine() const { return *FLocalMachine; }
  TStRegIni& CurrentUser() const { return *FCurrentUser; }
  TLumRegIniList& EntryList() { return FEntryList; }

  // ---- The settings (sections of C_ZuRegistryKey under HKCU unless marked HKLM) ----
  // Options
  TLumRegIniEntry& HtmlDefFont() const { return *FHtmlDefFont; }
  TLumRegIniEntry& KepPaneFontDef() const { return *FKepPaneFontDef; }
  TLumRegIniEntry& LayoutsPath() const { return *FLayoutsPath; }
  TLumRegIniEntry& LayoutsPathNew() const { return *FLayoutsPathNew; }
  TLumRegIniEntry& KeepMessageFocus() const { return *FKeepMessageFocus; }
  TLumRegIniEntry& SyncDateLimitActive() const { return *FSyncDateLimitActive; }
  TLumRegIniEntry& SyncDateLimitDate() const { return *FSyncDateLimitDate; }
  TLumRegIniEntry& UpdateWordAfterFullSync() const { return *FUpdateWordAfterFullSync; }
  TLumRegIniEntry& PreviewFontColor() const { return *FPreviewFontColor; }
  TLumRegIniEntry& PreviewFontName() const { return *FPreviewFontName; }
  TLumRegIniEntry& PreviewFontStyle() const { return *FPreviewFontStyle; }
  TLumRegIniEntry& PreviewFontSize() const { return *FPreviewFontSize; }
  TLumRegIniEntry& PreviewFontCharset() const { return *FPreviewFontCharset; }
  TLumRegIniEntry& PreviewSpamItems() const { return *FPreviewSpamItems; }
  TLumRegIniEntry& NoteFontColor() const { return *FNoteFontColor; }
  TLumRegIniEntry& NoteFontName() const { return *FNoteFontName; }
  TLumRegIniEntry& NoteFontStyle() const { return *FNoteFontStyle; }
  TLumRegIniEntry& NoteFontSize() const { return *FNoteFontSize; }
  TLumRegIniEntry& NoteFontCharset() const { return *FNoteFontCharset; }
  TLumRegIniEntry& NoFiledStatus() const { return *FNoFiledStatus; }
  TLumRegIniEntry& ExternalDevices() const { return *FExternalDevices; }
  TLumRegIniEntry& NoResizeColumns() const { return *FNoResizeColumns; }
  TLumRegIniEntry& InboxHotSort() const { return *FInboxHotSort; }
  TLumRegIniEntry& ConversationMatchMode() const { return *FConversationMatchMode; }
  TLumRegIniEntry& ConversationViewActive() const { return *FConversationViewActive; }
  TLumRegIniEntry& UseConversationFileIndex() const { return *FUseConversationFileIndex; }
  TLumRegIniEntry& UseAllFoldersForConv() const { return *FUseAllFoldersForConv; }
  TLumRegIniEntry& ExpandConvOnNewChild() const { return *FExpandConvOnNewChild; }
  TLumRegIniEntry& ConversationIntegrity() const { return *FConversationIntegrity; }
  TLumRegIniEntry& PromoteControl() const { return *FPromoteControl; }
  TLumRegIniEntry& QFFL() const { return *FQFFL; }
  TLumRegIniEntry& OptionsBackspaceMapping() const { return *FOptionsBackspaceMapping; }
  TLumRegIniEntry& OptionsDefaultFolderCount() const { return *FOptionsDefaultFolderCount; }
  TLumRegIniEntry& OptionsCorrespInActiveMail() const { return *FOptionsCorrespInActiveMail; }
  TLumRegIniEntry& OptionsBulkInActiveMail() const { return *FOptionsBulkInActiveMail; }
  TLumRegIniEntry& OptionsOnDeactivateMarkRead() const { return *FOptionsOnDeactivateMarkRead; }
  TLumRegIniEntry& OptionsOnToDoDeactivate() const { return *FOptionsOnToDoDeactivate; }
  TLumRegIniEntry& OptionsOnToDoMarkRead() const { return *FOptionsOnToDoMarkRead; }
  TLumRegIniEntry& OptionsOnMoveDeactivate() const { return *FOptionsOnMoveDeactivate; }
  TLumRegIniEntry& OptionsOnMoveMarkRead() const { return *FOptionsOnMoveMarkRead; }
  TLumRegIniEntry& OptionsOnCategorizeDeactivate() const { return *FOptionsOnCategorizeDeactivate; }
  TLumRegIniEntry& OptionsOnCategorizeMarkRead() const { return *FOptionsOnCategorizeMarkRead; }
  TLumRegIniEntry& OptionsOnFlagDeactivate() const { return *FOptionsOnFlagDeactivate; }
  TLumRegIniEntry& OptionsOnFlagMarkRead() const { return *FOptionsOnFlagMarkRead; }
  TLumRegIniEntry& OptionsOnKeepDeactivate() const { return *FOptionsOnKeepDeactivate; }
  TLumRegIniEntry& OptionsOnKeepMarkRead() const { return *FOptionsOnKeepMarkRead; }
  TLumRegIniEntry& OptionsFastSaveAsFilename() const { return *FOptionsFastSaveAsFilename; }
  TLumRegIniEntry& OptionsAutoSaveAsVobXml() const { return *FOptionsAutoSaveAsVobXml; }
  TLumRegIniEntry& OptionsHtmlViewer() const { return *FOptionsHtmlViewer; }
  TLumRegIniEntry& OptionsIndexFrequency() const { return *FOptionsIndexFrequency; }
  TLumRegIniEntry& OptionsNoDefaultClientCheck() const { return *FOptionsNoDefaultClientCheck; }
  TLumRegIniEntry& OptionsOnOutlookStartup() const { return *FOptionsOnOutlookStartup; }
  TLumRegIniEntry& OptionsCheckForUpdatesOnStartup() const {
    return *FOptionsCheckForUpdatesOnStartup;
  }
  TLumRegIniEntry& OptionsOpenCatalogOnStartup() const { return *FOptionsOpenCatalogOnStartup; }
  TLumRegIniEntry& OptionsShutdownOnOLShutdown() const { return *FOptionsShutdownOnOLShutdown; }
  TLumRegIniEntry& OptionsSyncOnStartup() const { return *FOptionsSyncOnStartup; }
  TLumRegIniEntry& OptionsLaunchCount() const { return *FOptionsLaunchCount; }
  TLumRegIniEntry& OptionsUnreadFolderTimer() const { return *FOptionsUnreadFolderTimer; }
  TLumRegIniEntry& OptionsInactiveYieldPercent() const { return *FOptionsInactiveYieldPercent; }
  TLumRegIniEntry& OptionsGetInternetImages() const { return *FOptionsGetInternetImages; }
  TLumRegIniEntry& OptionsProxyAddress() const { return *FOptionsProxyAddress; }
  TLumRegIniEntry& OptionsProxyPort() const { return *FOptionsProxyPort; }
  TLumRegIniEntry& OptionsUseProxyServer() const { return *FOptionsUseProxyServer; }
  TLumRegIniEntry& OptionsDefaultFlag() const { return *FOptionsDefaultFlag; }
  TLumRegIniEntry& OptionsImportedVersion() const { return *FOptionsImportedVersion; }
  TLumRegIniEntry& OptionsDontStopMKDE() const { return *FOptionsDontStopMKDE; }
  TLumRegIniEntry& OptionsSimulateMoveEvents() const { return *FOptionsSimulateMoveEvents; }
  TLumRegIniEntry& PrintHeader() const { return *FPrintHeader; }
  TLumRegIniEntry& ConflictSyncDelay() const { return *FConflictSyncDelay; }
  TLumRegIniEntry& ResolveMethodReg() const { return *FResolveMethodReg; }
  TLumRegIniEntry& AutoMarkUnread() const { return *FAutoMarkUnread; }
  TLumRegIniEntry& AutoMarkSeconds() const { return *FAutoMarkSeconds; }
  TLumRegIniEntry& AlertExtensionList() const { return *FAlertExtensionList; }
  TLumRegIniEntry& BtrieveClosingDelay() const { return *FBtrieveClosingDelay; }
  TLumRegIniEntry& OutlookKepShortcut() const { return *FOutlookKepShortcut; }
  TLumRegIniEntry& EnableFullLogging() const { return *FEnableFullLogging; }
  // Format
  TLumRegIniEntry& FormatFilterBackgroundColor() const { return *FFormatFilterBackgroundColor; }
  TLumRegIniEntry& FormatFolderNames() const { return *FFormatFolderNames; }
  TLumRegIniEntry& FormatNameSeparator() const { return *FFormatNameSeparator; }
  TLumRegIniEntry& FormatReceivedColor() const { return *FFormatReceivedColor; }
  TLumRegIniEntry& FormatRelativeDates() const { return *FFormatRelativeDates; }
  TLumRegIniEntry& FormatAddStoreName() const { return *FFormatAddStoreName; }
  TLumRegIniEntry& FormatSentColor() const { return *FFormatSentColor; }
  TLumRegIniEntry& FormatSnoozeColor() const { return *FFormatSnoozeColor; }
  TLumRegIniEntry& FormatSnoozeExpireColor() const { return *FFormatSnoozeExpireColor; }
  TLumRegIniEntry& FormatCColorChild() const { return *FFormatCColorChild; }
  TLumRegIniEntry& FormatCColorParent() const { return *FFormatCColorParent; }
  TLumRegIniEntry& FormatStartOfWeek() const { return *FFormatStartOfWeek; }
  TLumRegIniEntry& FormatSummaryNames() const { return *FFormatSummaryNames; }
  // Notify
  TLumRegIniEntry& NotifyIconHot() const { return *FNotifyIconHot; }
  TLumRegIniEntry& NotifyIconCorresp() const { return *FNotifyIconCorresp; }
  TLumRegIniEntry& NotifyIconBulk() const { return *FNotifyIconBulk; }
  TLumRegIniEntry& NotifyPopupHot() const { return *FNotifyPopupHot; }
  TLumRegIniEntry& NotifyPopupCorresp() const { return *FNotifyPopupCorresp; }
  TLumRegIniEntry& NotifyPopupBulk() const { return *FNotifyPopupBulk; }
  TLumRegIniEntry& NotifySoundHot() const { return *FNotifySoundHot; }
  TLumRegIniEntry& NotifySoundCorresp() const { return *FNotifySoundCorresp; }
  TLumRegIniEntry& NotifySoundBulk() const { return *FNotifySoundBulk; }
  TLumRegIniEntry& NotifySoundScheme() const { return *FNotifySoundScheme; }
  TLumRegIniEntry& NotifyDisablePopup() const { return *FNotifyDisablePopup; }
  TLumRegIniEntry& NotifyDisableSounds() const { return *FNotifyDisableSounds; }
  TLumRegIniEntry& NotifyDelaySeconds() const { return *FNotifyDelaySeconds; }
  TLumRegIniEntry& HideOnMinimize() const { return *FHideOnMinimize; }
  TLumRegIniEntry& StartMinimized() const { return *FStartMinimized; }
  // Confirm
  TLumRegIniEntry& ConfirmFolderCombine() const { return *FConfirmFolderCombine; }
  TLumRegIniEntry& ConfirmMessageDelete() const { return *FConfirmMessageDelete; }
  TLumRegIniEntry& ConfirmMessageRecycle() const { return *FConfirmMessageRecycle; }
  TLumRegIniEntry& ConfirmShortcutsAlso() const { return *FConfirmShortcutsAlso; }
  TLumRegIniEntry& ConfirmUnrecycle() const { return *FConfirmUnrecycle; }
  // Database
  TLumRegIniEntry& DbMaxTransactionSize() const { return *FDbMaxTransactionSize; }
  // Filter
  TLumRegIniEntry& FilterDateFrom() const { return *FFilterDateFrom; }
  TLumRegIniEntry& FilterDateTo() const { return *FFilterDateTo; }
  TLumRegIniEntry& FilterNames() const { return *FFilterNames; }
  // Sync
  TLumRegIniEntry& SyncLastStatus() const { return *FSyncLastStatus; }
  TLumRegIniEntry& SyncLogDetails() const { return *FSyncLogDetails; }
  TLumRegIniEntry& SyncMaxLogSize() const { return *FSyncMaxLogSize; }
  TLumRegIniEntry& SyncMaxErrors() const { return *FSyncMaxErrors; }
  // Search
  TLumRegIniEntry& SearchPhraseList() const { return *FSearchPhraseList; }
  // Debug
  TLumRegIniEntry& DebugDeveloper() const { return *FDebugDeveloper; }
  TLumRegIniEntry& DebugUser() const { return *FDebugUser; }
  // UIState
  TLumRegIniEntry& UIStateAborted() const { return *FUIStateAborted; }
  TLumRegIniEntry& UIStateHelpBarVisible() const { return *FUIStateHelpBarVisible; }
  TLumRegIniEntry& UIStateHelpWelcomePage() const { return *FUIStateHelpWelcomePage; }
  TLumRegIniEntry& UIStateSaveAsPath() const { return *FUIStateSaveAsPath; }
  TLumRegIniEntry& UIStateSearchRestrict() const { return *FUIStateSearchRestrict; }
  TLumRegIniEntry& UIStateTabViewImages() const { return *FUIStateTabViewImages; }
  TLumRegIniEntry& UIStateTabViewLocation() const { return *FUIStateTabViewLocation; }
  TLumRegIniEntry& UIStateUsedHelpbarIds() const { return *FUIStateUsedHelpbarIds; }
  TLumRegIniEntry& UseRibbonGUI() const { return *FUseRibbonGUI; }
  TLumRegIniEntry& RibbonColor() const { return *FRibbonColor; }
  TLumRegIniEntry& RibbonStyle() const { return *FRibbonStyle; }
  TLumRegIniEntry& Frame2Settings() const { return *FFrame2Settings; }
  TLumRegIniEntry& CompactLayout() const { return *FCompactLayout; }
  TLumRegIniEntry& NoteBackgroundColor() const { return *FNoteBackgroundColor; }
  TLumRegIniEntry& NoteWordWrap() const { return *FNoteWordWrap; }
  TLumRegIniEntry& ForceAltTabRefresh() const { return *FForceAltTabRefresh; }
  // Uninstall
  TLumRegIniEntry& UninstallStatus() const { return *FUninstallStatus; }
  TLumRegIniEntry& UninstallStatusMsg() const { return *FUninstallStatusMsg; }
  // Version
  TLumRegIniEntry& VersionPrevExecution() const { return *FVersionPrevExecution; }
  // WebTask
  TLumRegIniEntry& WebTaskCheckLastFailure() const { return *FWebTaskCheckLastFailure; }
  TLumRegIniEntry& WebTaskCheckLastSuccess() const { return *FWebTaskCheckLastSuccess; }
  TLumRegIniEntry& WebTaskCheckIgnoreBuild() const { return *FWebTaskCheckIgnoreBuild; }
  // The maker's support site (its address, ending in "/"), whose topic pages the
  // knowledge-base texts of errors link to. Empty by default: this build knows no site, and
  // the texts then carry no link line.
  TLumRegIniEntry& WebTaskSupportSite() const { return *FWebTaskSupportSite; }
  // The web service's address (scheme, host and optional port, e.g. "https://host:8443"); the
  // client appends its interface's path. Empty by default: nothing is sent, no check runs.
  TLumRegIniEntry& WebTaskServiceUrl() const { return *FWebTaskServiceUrl; }
  // HKLM Install
  TLumRegIniEntry& InstallPath() const { return *FInstallPath; }
  // HKLM Software\Btrieve Technologies
  TLumRegIniEntry& BtrieveCacheSize() const { return *FBtrieveCacheSize; }

  // Version values (public: the version bookkeeping reads them, tests set them).
  std::string FBuild;
  std::string FBuildInfo;
  std::string FFileVersion;
  std::string FLegalCopyright;
  uint16_t FMajorVersion = 0;
  uint16_t FMinorVersion = 0;
  uint16_t FMajorBuild = 0;
  uint16_t FMinorBuild = 0;
  // Run-time flags of the catalog's start-up; not stored.
  bool FFirstUpgradeToVersion620 = false;
  bool FUpgradeBtrieveToSQL = false;
  // Cursor of the temporary-file enumeration.
  int32_t FTempFileIndex = 0;

 private:
  // Entry creation: the store and sub-key that Add uses.
  void UseSection(TStRegIni& Store, const std::string& SubKey);
  TLumRegIniEntry* Add(const char* Name, int32_t ValueType, const TLumRegIniValue& Default);
  void CreateEntries();
  void WriteDefaultsWhenAbsent();
  void WritePaneFontWhenAbsent();
  void ReadVersionResource();

  std::unique_ptr<TStRegIni> FLocalMachine;
  std::unique_ptr<TStRegIni> FCurrentUser;
  TLumRegIniList FEntryList;
  TStRegIni* FAddStore = nullptr;
  std::string FAddSubKey;

  mutable std::mutex FVersionLock;
  std::string FCurrVersionString;
  std::string FPrevVersionString;
  std::string FPrevInstallVersionString;

  TLumRegIniEntry* FHtmlDefFont = nullptr;
  TLumRegIniEntry* FKepPaneFontDef = nullptr;
  TLumRegIniEntry* FLayoutsPath = nullptr;
  TLumRegIniEntry* FLayoutsPathNew = nullptr;
  TLumRegIniEntry* FKeepMessageFocus = nullptr;
  TLumRegIniEntry* FSyncDateLimitActive = nullptr;
  TLumRegIniEntry* FSyncDateLimitDate = nullptr;
  TLumRegIniEntry* FUpdateWordAfterFullSync = nullptr;
  TLumRegIniEntry* FPreviewFontColor = nullptr;
  TLumRegIniEntry* FPreviewFontName = nullptr;
  TLumRegIniEntry* FPreviewFontStyle = nullptr;
  TLumRegIniEntry* FPreviewFontSize = nullptr;
  TLumRegIniEntry* FPreviewFontCharset = nullptr;
  TLumRegIniEntry* FPreviewSpamItems = nullptr;
  TLumRegIniEntry* FNoteFontColor = nullptr;
  TLumRegIniEntry* FNoteFontName = nullptr;
  TLumRegIniEntry* FNoteFontStyle = nullptr;
  TLumRegIniEntry* FNoteFontSize = nullptr;
  TLumRegIniEntry* FNoteFontCharset = nullptr;
  TLumRegIniEntry* FNoFiledStatus = nullptr;
  TLumRegIniEntry* FExternalDevices = nullptr;
  TLumRegIniEntry* FNoResizeColumns = nullptr;
  TLumRegIniEntry* FInboxHotSort = nullptr;
  TLumRegIniEntry* FConversationMatchMode = nullptr;
  TLumRegIniEntry* FConversationViewActive = nullptr;
  TLumRegIniEntry* FUseConversationFileIndex = nullptr;
  TLumRegIniEntry* FUseAllFoldersForConv = nullptr;
  TLumRegIniEntry* FExpandConvOnNewChild = nullptr;
  TLumRegIniEntry* FConversationIntegrity = nullptr;
  TLumRegIniEntry* FPromoteControl = nullptr;
  TLumRegIniEntry* FQFFL = nullptr;
  TLumRegIniEntry* FOptionsBackspaceMapping = nullptr;
  TLumRegIniEntry* FOptionsDefaultFolderCount = nullptr;
  TLumRegIniEntry* FOptionsCorrespInActiveMail = nullptr;
  TLumRegIniEntry* FOptionsBulkInActiveMail = nullptr;
  TLumRegIniEntry* FOptionsOnDeactivateMarkRead = nullptr;
  TLumRegIniEntry* FOptionsOnToDoDeactivate = nullptr;
  TLumRegIniEntry* FOptionsOnToDoMarkRead = nullptr;
  TLumRegIniEntry* FOptionsOnMoveDeactivate = nullptr;
  TLumRegIniEntry* FOptionsOnMoveMarkRead = nullptr;
  TLumRegIniEntry* FOptionsOnCategorizeDeactivate = nullptr;
  TLumRegIniEntry* FOptionsOnCategorizeMarkRead = nullptr;
  TLumRegIniEntry* FOptionsOnFlagDeactivate = nullptr;
  TLumRegIniEntry* FOptionsOnFlagMarkRead = nullptr;
  TLumRegIniEntry* FOptionsOnKeepDeactivate = nullptr;
  TLumRegIniEntry* FOptionsOnKeepMarkRead = nullptr;
  TLumRegIniEntry* FOptionsFastSaveAsFilename = nullptr;
  TLumRegIniEntry* FOptionsAutoSaveAsVobXml = nullptr;
  TLumRegIniEntry* FOptionsHtmlViewer = nullptr;
  TLumRegIniEntry* FOptionsIndexFrequency = nullptr;
  TLumRegIniEntry* FOptionsNoDefaultClientCheck = nullptr;
  TLumRegIniEntry* FOptionsOnOutlookStartup = nullptr;
  TLumRegIniEntry* FOptionsCheckForUpdatesOnStartup = nullptr;
  TLumRegIniEntry* FOptionsOpenCatalogOnStartup = nullptr;
  TLumRegIniEntry* FOptionsShutdownOnOLShutdown = nullptr;
  TLumRegIniEntry* FOptionsSyncOnStartup = nullptr;
  TLumRegIniEntry* FOptionsLaunchCount = nullptr;
  TLumRegIniEntry* FOptionsUnreadFolderTimer = nullptr;
  TLumRegIniEntry* FOptionsInactiveYieldPercent = nullptr;
  TLumRegIniEntry* FOptionsGetInternetImages = nullptr;
  TLumRegIniEntry* FOptionsProxyAddress = nullptr;
  TLumRegIniEntry* FOptionsProxyPort = nullptr;
  TLumRegIniEntry* FOptionsUseProxyServer = nullptr;
  TLumRegIniEntry* FOptionsDefaultFlag = nullptr;
  TLumRegIniEntry* FOptionsImportedVersion = nullptr;
  TLumRegIniEntry* FOptionsDontStopMKDE = nullptr;
  TLumRegIniEntry* FOptionsSimulateMoveEvents = nullptr;
  TLumRegIniEntry* FPrintHeader = nullptr;
  TLumRegIniEntry* FConflictSyncDelay = nullptr;
  TLumRegIniEntry* FResolveMethodReg = nullptr;
  TLumRegIniEntry* FAutoMarkUnread = nullptr;
  TLumRegIniEntry* FAutoMarkSeconds = nullptr;
  TLumRegIniEntry* FAlertExtensionList = nullptr;
  TLumRegIniEntry* FBtrieveClosingDelay = nullptr;
  TLumRegIniEntry* FOutlookKepShortcut = nullptr;
  TLumRegIniEntry* FEnableFullLogging = nullptr;
  TLumRegIniEntry* FFormatFilterBackgroundColor = nullptr;
  TLumRegIniEntry* FFormatFolderNames = nullptr;
  TLumRegIniEntry* FFormatNameSeparator = nullptr;
  TLumRegIniEntry* FFormatReceivedColor = nullptr;
  TLumRegIniEntry* FFormatRelativeDates = nullptr;
  TLumRegIniEntry* FFormatAddStoreName = nullptr;
  TLumRegIniEntry* FFormatSentColor = nullptr;
  TLumRegIniEntry* FFormatSnoozeColor = nullptr;
  TLumRegIniEntry* FFormatSnoozeExpireColor = nullptr;
  TLumRegIniEntry* FFormatCColorChild = nullptr;
  TLumRegIniEntry* FFormatCColorParent = nullptr;
  TLumRegIniEntry* FFormatStartOfWeek = nullptr;
  TLumRegIniEntry* FFormatSummaryNames = nullptr;
  TLumRegIniEntry* FNotifyIconHot = nullptr;
  TLumRegIniEntry* FNotifyIconCorresp = nullptr;
  TLumRegIniEntry* FNotifyIconBulk = nullptr;
  TLumRegIniEntry* FNotifyPopupHot = nullptr;
  TLumRegIniEntry* FNotifyPopupCorresp = nullptr;
  TLumRegIniEntry* FNotifyPopupBulk = nullptr;
  TLumRegIniEntry* FNotifySoundHot = nullptr;
  TLumRegIniEntry* FNotifySoundCorresp = nullptr;
  TLumRegIniEntry* FNotifySoundBulk = nullptr;
  TLumRegIniEntry* FNotifySoundScheme = nullptr;
  TLumRegIniEntry* FNotifyDisablePopup = nullptr;
  TLumRegIniEntry* FNotifyDisableSounds = nullptr;
  TLumRegIniEntry* FNotifyDelaySeconds = nullptr;
  TLumRegIniEntry* FHideOnMinimize = nullptr;
  TLumRegIniEntry* FStartMinimized = nullptr;
  TLumRegIniEntry* FConfirmFolderCombine = nullptr;
  TLumRegIniEntry* FConfirmMessageDelete = nullptr;
  TLumRegIniEntry* FConfirmMessageRecycle = nullptr;
  TLumRegIniEntry* FConfirmShortcutsAlso = nullptr;
  TLumRegIniEntry* FConfirmUnrecycle = nullptr;
  TLumRegIniEntry* FDbMaxTransactionSize = nullptr;
  TLumRegIniEntry* FFilterDateFrom = nullptr;
  TLumRegIniEntry* FFilterDateTo = nullptr;
  TLumRegIniEntry* FFilterNames = nullptr;
  TLumRegIniEntry* FSyncLastStatus = nullptr;
  TLumRegIniEntry* FSyncLogDetails = nullptr;
  TLumRegIniEntry* FSyncMaxLogSize = nullptr;
  TLumRegIniEntry* FSyncMaxErrors = nullptr;
  TLumRegIniEntry* FSearchPhraseList = nullptr;
  TLumRegIniEntry* FDebugDeveloper = nullptr;
  TLumRegIniEntry* FDebugUser = nullptr;
  TLumRegIniEntry* FUIStateAborted = nullptr;
  TLumRegIniEntry* FUIStateHelpBarVisible = nullptr;
  TLumRegIniEntry* FUIStateHelpWelcomePage = nullptr;
  TLumRegIniEntry* FUIStateSaveAsPath = nullptr;
  TLumRegIniEntry* FUIStateSearchRestrict = nullptr;
  TLumRegIniEntry* FUIStateTabViewImages = nullptr;
  TLumRegIniEntry* FUIStateTabViewLocation = nullptr;
  TLumRegIniEntry* FUIStateUsedHelpbarIds = nullptr;
  TLumRegIniEntry* FUseRibbonGUI = nullptr;
  TLumRegIniEntry* FRibbonColor = nullptr;
  TLumRegIniEntry* FRibbonStyle = nullptr;
  TLumRegIniEntry* FFrame2Settings = nullptr;
  TLumRegIniEntry* FCompactLayout = nullptr;
  TLumRegIniEntry* FNoteBackgroundColor = nullptr;
  TLumRegIniEntry* FNoteWordWrap = nullptr;
  TLumRegIniEntry* FForceAltTabRefresh = nullptr;
  TLumRegIniEntry* FUninstallStatus = nullptr;
  TLumRegIniEntry* FUninstallStatusMsg = nullptr;
  TLumRegIniEntry* FVersionPrevExecution = nullptr;
  TLumRegIniEntry* FWebTaskCheckLastFailure = nullptr;
  TLumRegIniEntry* FWebTaskCheckLastSuccess = nullptr;
  TLumRegIniEntry* FWebTaskCheckIgnoreBuild = nullptr;
  TLumRegIniEntry* FWebTaskSupportSite = nullptr;
  TLumRegIniEntry* FWebTaskServiceUrl = nullptr;
  TLumRegIniEntry* FInstallPath = nullptr;
  TLumRegIniEntry* FBtrieveCacheSize = nullptr;
};

// The process's configuration; nullptr before InitializeZuConfiguration and after
// FinalizeZuConfiguration.
extern TZuConfiguration* Configuration;

// Unit start-up, called by main and by test fixtures: registers the rule that points the
// Layouts setting at the environment's Layouts folder, and creates Configuration.
void InitializeZuConfiguration();
// Removes the Layouts hook and frees Configuration.
void FinalizeZuConfiguration();
