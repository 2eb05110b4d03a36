/*
 * Builds and owns the program's one settings object, a list of typed registry entries grouped by
 * section and backed by a user store and a machine store. Construction copies the keys of an older
 * version if needed, reads the executable's version numbers, creates the entries and writes the
 * values that must be present from the first start on. InitializeZuConfiguration registers the
 * Layouts hook before it builds the instance, and FinalizeZuConfiguration undoes both in the same
 * order. Initialize then works out the current and previous version strings, which RememberVersion
 * needs. The rest answers questions from the entries: blocked extensions, log file names, catalog
 * upgrades and the quick-save file.
 */
#include "Zu/ZuConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumText.h"
#include "Lum/LumUrl.h"
#include "Lum/LumVersionInfo.h"
#include "Platform/PlatFolders.h"
#include "Zu/ZuUtils.h"

// Null until the first Instance() succeeds and again after FreeInstance. Code that reads the
// pointer directly takes no lock, so it must run between InitializeZuConfiguration and
// FinalizeZuConfiguration.
TZuConfiguration* Configuration = nullptr;

// The leading 2 is the list's version, not an extension. GetVirusExtensionList compares it with a
// literal "2", so both must change together: with a 3 here alone, each call would find a mismatch
// and replace the stored list with this one, losing the user's own entries.
const char* const C_ZuDefaultAlertExtensionList =
    "2,ade,adp,app,bas,bat,chm,cmd,com,cpl,crt,csh,exe,fxp,hlp,hta,inf,ins,isp,js,jse,ksh,lnk,"
    "mda,mdb,mde,mdt,mdw,mdz,msc,msi,msp,mst,ops,pcd,pif,prf,prg,reg,scf,scr,sct,shb,shs,url,vb,"
    "vbe,vbs,wsc,wsf,wsh,xsl";

namespace {

using V = TLumRegIniValue;

// A function-local static exists from its first use on, so the lock works even when called during
// another unit's static initialization. It is not recursive: code that runs while the
// configuration is being built must not call Instance() on the same thread.
std::mutex& InstanceLock() {
  static std::mutex M;
  return M;
}

// The configuration that is fully built, for the Layouts rule, which may run from another
// thread or while the configuration is still being built (then it is not here yet).
std::atomic<TZuConfiguration*> GReady{nullptr};

std::mutex& PixelsPerInchLock() {
  static std::mutex M;
  return M;
}

// Callers hold PixelsPerInchLock for as long as they use the returned reference, including while
// they call the function in it.
std::function<int()>& PixelsPerInchFunc() {
  static std::function<int()> Fn;
  return Fn;
}

// Takes the code as an argument because errno can be changed by any later library call; a caller
// that does other work first must save errno and pass the saved value.
std::string ErrnoText(int Code) { return std::error_code(Code, std::generic_category()).message(); }

// The quick-save file lies in the user's private temporary folder by default: a fixed name in
// a folder that others can write to could be planted in advance as a link to another file.
std::string DefaultFastSaveAsFilename() {
  // CreateEntries uses this text as a default value. An exception passing through here would stop
  // the whole configuration from being built just because quick saves have no folder.
  try {
    return TPlatFolders::PrivateTempFolder() + "/Message.xml";
  } catch (const EPlatError&) {
    return {};  // OpenFastSaveAsFile reports the missing folder when a save is asked for
  }
}

// Joins the words from First up to, but not including, Last. A Last beyond the end is cut to the
// list's size, and a First beyond it gives an empty text, so a version text with few words needs
// no check by the caller.
std::string JoinWords(const std::vector<std::string>& Words, size_t First, size_t Last) {
  std::string Text;
  for (size_t I = First; I < Last && I < Words.size(); ++I) {
    if (!Text.empty()) Text += ' ';
    Text += Words[I];
  }
  return Text;
}

// An empty text is not a number, so CompareVersionStrings compares it as text.
bool IsDecimal(const std::string& S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// Two decimal texts as numbers of any length.
int CompareDecimal(const std::string& A, const std::string& B) {
  // Without leading zeros the longer text is the larger number, and texts of equal length compare
  // digit by digit. "010" and "9" become "10" and "9", and two digits beat one; "000" and "0" both
  // become empty and are equal. Nothing is converted to an integer, so no length overflows.
  auto Strip = [](const std::string& S) {
    size_t I = S.find_first_not_of('0');
    return I == std::string::npos ? std::string() : S.substr(I);
  };
  std::string X = Strip(A);
  std::string Y = Strip(B);
  if (X.size() != Y.size()) return X.size() < Y.size() ? -1 : 1;
  int C = X.compare(Y);
  return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

// Windows' MulDiv: Number * Numerator / Denominator rounded to the nearest (for a positive
// denominator, as used here).
int MulDiv(int Number, int Numerator, int Denominator) {
  // Guards the division below; the only caller passes 96.
  if (Denominator <= 0) return -1;
  // The product is formed in 64 bits because two int factors can exceed 32. Half the denominator
  // is added before the division cuts off: 8 * 115 / 96 is 920 + 48 = 968, divided by 96 gives 10,
  // where plain division would give 9. A negative product is rounded by its magnitude, so halves
  // go away from zero.
  int64_t P = int64_t(Number) * Numerator;
  int64_t Half = Denominator / 2;
  return static_cast<int>(P >= 0 ? (P + Half) / Denominator : -((-P + Half) / Denominator));
}

// Copies the values of one key and then, by recursion, the keys below it; nothing is removed from
// OldKey. NewKey must not lie below OldKey, because the recursion would then find the keys it has
// just made and go on without end.
void CopyKey(TStRegIni& From, TStRegIni& To, const std::string& OldKey, const std::string& NewKey) {
  To.CreateKey(NewKey);
  for (const std::string& Name : From.GetValues(OldKey)) {
    auto Value = From.ReadValue(OldKey, Name);
    // A value that is listed but yields nothing when read is skipped, so one such value does not
    // end the copy.
    if (!Value) continue;
    // The kind decides which write call is used, so numbers and binary data keep their type.
    // Expandable strings are written by the same call as plain ones.
    switch (Value->Kind) {
      case prkString:
      case prkExpandString:
        To.WriteString(NewKey, Name, Value->Text);
        break;
      case prkBinary:
        To.WriteBinaryData(NewKey, Name, Value->Data);
        break;
      case prkInteger:
        To.WriteInteger(NewKey, Name, static_cast<int32_t>(Value->Int));
        break;
      default:
        break;  // string lists and other kinds are not carried over
    }
  }
  for (const std::string& Sub : From.GetSubKeys(OldKey))
    CopyKey(From, To, OldKey + "\\" + Sub, NewKey + "\\" + Sub);
}

// The Layouts setting follows the environment's Layouts folder until the user chooses another.
void ApplyLayoutsPath(TLumRegIniEntry& Entry, const std::string& LayoutsPath,
                      const std::function<void()>& WriteBack) {
  // The lock is held from the test to the write-back, so that no other holder of it can store a
  // choice in between that would then be overwritten. "DefaultValue" is the default that
  // CreateEntries gives LayoutsPathNew and means that no folder has been stored. Once a real path
  // is there, later calls leave it alone.
  auto Hold = Entry.Lock();
  if (!Entry.Exists() || Entry.AsString() == "DefaultValue") {
    Entry.SetAsString(LayoutsPath);
    WriteBack();
  }
}

void ApplyLayoutsSetting(const std::string& LayoutsPath) {
  // Reads GReady instead of calling Instance(): during construction the same thread already holds
  // InstanceLock, and locking it again would hang or worse.
  if (TZuConfiguration* C = GReady.load()) {
    ApplyLayoutsPath(C->LayoutsPathNew(), LayoutsPath, [C] { C->Write(); });
    return;
  }
  // The environment may be set up while the configuration is being built (its start-up trace
  // needs the Logs folder): then the rule works on the stored value directly, which the
  // configuration's entry reads when it is first used.
  TStRegIni Store(TStRegIni::RICUser, false);
  // Key, name, type and default must match the LayoutsPathNew entry made in CreateEntries, or the
  // two would disagree about when the setting counts as absent. Store is declared first because
  // Entry points to it and must be destroyed before it.
  TLumRegIniEntry Entry(C_ZuRegistryKey "\\Options", "LayoutsPathNew", varString,
                        V::String("DefaultValue"), &Store);
  ApplyLayoutsPath(Entry, LayoutsPath, [&Entry] { Entry.Write(); });
}

}  // namespace

// ---- Life cycle ----

TZuConfiguration::TZuConfiguration() {
  // Both stores must exist before the steps below: the upgrade uses the user store, and each entry
  // keeps a pointer to one of the two.
  FLocalMachine = std::make_unique<TStRegIni>(TStRegIni::RIMachine, false);
  FCurrentUser = std::make_unique<TStRegIni>(TStRegIni::RICUser, false);
  try {
    // Comes before any entry is created or written, because the upgrade does nothing once this
    // version's key exists. A default written earlier would create that key and leave the older
    // version's settings behind.
    UpgradeRegistryKFToV4();
    ReadVersionResource();
    CreateEntries();
    // First start: no launch has been counted yet, so the add-in starts the program with
    // Outlook from now on.
    if (FOptionsLaunchCount->AsInteger() == 1) {
      FOptionsOnOutlookStartup->SetAsBoolean(true);
      Write();
    }
    WriteDefaultsWhenAbsent();
    WritePaneFontWhenAbsent();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the entries made so
    // far are freed here before the error goes on.
    FEntryList.FreeData();
    throw;
  }
}

// The entries point to the stores FCurrentUser and FLocalMachine. They are freed in the body
// because members are destroyed only after it, so the stores are still there. Changed values are
// not written here; that takes a call of Write().
TZuConfiguration::~TZuConfiguration() { FEntryList.FreeData(); }

// Builds the configuration on the first call, under the lock, so threads that arrive together get
// the same object. If the constructor throws, Configuration stays null and the next call tries
// again. The reference is valid until FreeInstance.
TZuConfiguration& TZuConfiguration::Instance() {
  std::lock_guard<std::mutex> G(InstanceLock());
  if (!Configuration) {
    Configuration = new TZuConfiguration();
    // Published only after the constructor has returned, so the Layouts rule never works on
    // entries that do not exist yet.
    GReady.store(Configuration);
  }
  return *Configuration;
}

void TZuConfiguration::FreeInstance() {
  std::lock_guard<std::mutex> G(InstanceLock());
  // Cleared before the delete, so a Layouts call that looks from now on finds no configuration and
  // works on the stored value instead.
  GReady.store(nullptr);
  delete Configuration;
  Configuration = nullptr;
}

// Must be called before the first Instance() to have an effect, since the value is asked for only
// during construction. Fn runs with PixelsPerInchLock held and, on that path, InstanceLock too, so
// it must call neither this method nor Instance().
void TZuConfiguration::SetScreenPixelsPerInchFunc(std::function<int()> Fn) {
  std::lock_guard<std::mutex> G(PixelsPerInchLock());
  PixelsPerInchFunc() = std::move(Fn);
}

void InitializeZuConfiguration() {
  // Registered before the instance is built, because construction itself can set up the
  // environment, and the hook must already be there to store the Layouts folder.
  TLumEnvironment::SetLayoutsSettingHook(ApplyLayoutsSetting);
  TZuConfiguration::Instance();
  // The file-link safety check refuses the extensions the user's alert list names.
  std::vector<std::string> Extensions;
  Configuration->GetVirusExtensionList(&Extensions);
  TLumUrl::SetAlertExtensions(Extensions);
}

void FinalizeZuConfiguration() {
  // The hook belongs to this start-up: an environment made after the end (a test, the
  // next start in the same process) must not write through it.
  TLumEnvironment::SetLayoutsSettingHook(nullptr);
  TZuConfiguration::FreeInstance();
}

// ---- Construction steps ----

void TZuConfiguration::UseSection(TStRegIni& Store, const std::string& SubKey) {
  // Add takes its store and key from here, so each call applies to all the Add calls after it
  // until the next one. An Add moved across a UseSection line would read and write its value under
  // another key.
  FAddStore = &Store;
  FAddSubKey = SubKey;
}

// The list owns the new entry and frees it in FreeData; the returned pointer, kept in a member, is
// only borrowed. Default is the value meant for a missing registry value and is not written by
// this method.
TLumRegIniEntry* TZuConfiguration::Add(const char* Name, int32_t ValueType,
                                       const TLumRegIniValue& Default) {
  auto* Entry = new TLumRegIniEntry(FAddSubKey, Name, ValueType, Default, FAddStore);
  FEntryList.Add(Entry);
  return Entry;
}

// Runs its copy at most once per user: as soon as this version's key exists, it returns. Version 3
// is tried before version 1, so a user who has both keeps the newer settings. The old keys stay
// where they are.
void TZuConfiguration::UpgradeRegistryKFToV4() {
  if (FCurrentUser->KeyExists(C_ZuRegistryKey)) return;
  if (FCurrentUser->KeyExists(C_ZuRegistryKeyKF3)) {
    TraceStartup("Copying registry keys from KF3 to KF4");
    CopyRegistrySubtree(TStRegIni::RICUser, C_ZuRegistryKeyKF3, C_ZuRegistryKey);
    return;
  }
  TraceStartup("Copying registry keys from KF1 to KF4");
  if (FCurrentUser->KeyExists(C_ZuRegistryKeyKF1)) {
    CopyRegistrySubtree(TStRegIni::RICUser, C_ZuRegistryKeyKF1, C_ZuRegistryKey);
    // Tool bars and window state of version 1 do not fit this version's windows.
    for (const char* Sub : {"Toolbars", "UIState"}) {
      std::string Key = std::string(C_ZuRegistryKey) + "\\" + Sub;
      if (FCurrentUser->KeyExists(Key)) FCurrentUser->DeleteKey(Key, true);
    }
  }
}

void TZuConfiguration::CopyRegistrySubtree(const std::string& RootName, const std::string& OldKey,
                                           const std::string& NewKey) {
  TStRegIni From(RootName, false);
  TStRegIni To(RootName, false);
  CopyKey(From, To, OldKey, NewKey);
}

// Without a valid version resource the version fields keep their initial values. Initialize builds
// the current version string from the numbers read here.
void TZuConfiguration::ReadVersionResource() {
  TVersionInfo Info(TPlatFolders::ExecutableFile());
  if (!Info.Valid()) return;
  FFileVersion = Info.GetFileVersion();
  FLegalCopyright = Info.GetLegalCopyright();
  // "4.04 Bld 4261 beta 2": the first word is the version, the next two the build, the rest
  // describes the build.
  std::vector<std::string> Words = LumSplitWords(FFileVersion, " ", false);
  // For the text above the words are "4.04", "Bld", "4261", "beta" and "2": words 1 and 2 give
  // "Bld 4261", and words 3 and 4 give "beta 2". A text of one word leaves both empty.
  FBuild = JoinWords(Words, 1, 3);
  FBuildInfo = JoinWords(Words, 3, Words.size());
  TLongVersion Version = Info.GetFileLongVersion();
  // Each 32-bit half packs two 16-bit numbers, the more significant one in the upper bits: an MS
  // of 0x00040004 gives major 4 and minor 4.
  FMajorVersion = static_cast<uint16_t>(Version.MS >> 16);
  FMinorVersion = static_cast<uint16_t>(Version.MS & 0xFFFF);
  FMajorBuild = static_cast<uint16_t>(Version.LS >> 16);
  FMinorBuild = static_cast<uint16_t>(Version.LS & 0xFFFF);
}

void TZuConfiguration::CreateEntries() {
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Options");
  FHtmlDefFont = Add("HtmlDefFont", varInteger, V::Integer(2));
  FKepPaneFontDef = Add("KepPaneFontDef", varInteger, V::Integer(8));
  // The same two bounds clamp the first size that WritePaneFontWhenAbsent stores.
  FKepPaneFontDef->SetIntegerRange(C_ZuPaneFontSizeMin, C_ZuPaneFontSizeMax);
  FLayoutsPath =
      Add("LayoutsPath", varString, V::String(TPlatFolders::ProgramFolder() + "/Layouts/"));
  // ApplyLayoutsPath looks for exactly this text to tell that no folder has been stored yet;
  // changing it here alone would break that test.
  FLayoutsPathNew = Add("LayoutsPathNew", varString, V::String("DefaultValue"));
  FKeepMessageFocus = Add("MessageFocus", varBoolean, V::Boolean(false));
  FSyncDateLimitActive = Add("SyncDateLimitActive", varBoolean, V::Boolean(false));
  FSyncDateLimitDate = Add("SyncDateLimitDate", varDate, V::DateTime(0));
  FUpdateWordAfterFullSync = Add("UpdateWordIndAfterFullSync", varBoolean, V::Boolean(false));
  FPreviewFontColor = Add("PreviewFontColor", varLongWord, V::Color(C_ZuColorWindowText));
  FPreviewFontName = Add("PreviewFontName", varString, V::String("Courier New"));
  FPreviewFontStyle = Add("PreviewFontStyle", varInteger, V::Integer(0));
  FPreviewFontSize = Add("PreviewFontSize", varInteger, V::Integer(9));
  FPreviewFontCharset = Add("PreviewFontCharset", varInteger, V::Integer(0));
  FPreviewSpamItems = Add("PreviewExcludedFolderItems", varBoolean, V::Boolean(false));
  FNoteFontColor = Add("NoteFontColor", varLongWord, V::Color(C_ZuColorWindowText));
  FNoteFontName = Add("NoteFontName", varString, V::String("Tahoma"));
  FNoteFontStyle = Add("NoteFontStyle", varInteger, V::Integer(0));
  FNoteFontSize = Add("NoteFontSize", varInteger, V::Integer(8));
  FNoteFontCharset = Add("NoteFontCharset", varInteger, V::Integer(0));
  FNoFiledStatus = Add("NoFiledStatusInbox", varBoolean, V::Boolean(true));
  FExternalDevices = Add("ExternalDevices", varBoolean, V::Boolean(false));
  FNoResizeColumns = Add("NoResizeColumns", varBoolean, V::Boolean(false));
  FInboxHotSort = Add("InboxHotSort", varInteger, V::Integer(1));
  FConversationMatchMode = Add("ConversationMatchMode", varInteger, V::Integer(3));
  FConversationViewActive = Add("ConversationView", varBoolean, V::Boolean(false));
  FUseConversationFileIndex = Add("UseConversationFileIndex", varBoolean, V::Boolean(false));
  FUseAllFoldersForConv = Add("UseAllFoldersForConversation", varBoolean, V::Boolean(true));
  FExpandConvOnNewChild = Add("ExpandConversationOnNewChild", varBoolean, V::Boolean(false));
  FConversationIntegrity = Add("ConversationIntegrity", varBoolean, V::Boolean(true));
  FPromoteControl = Add("PromoteControl", varBoolean, V::Boolean(false));
  FQFFL = Add("QFFL", varBoolean, V::Boolean(true));
  FOptionsBackspaceMapping = Add("BackspaceMapping", varInteger, V::Integer(0));
  FOptionsDefaultFolderCount = Add("DefaultFolderCount", varInteger, V::Integer(0));
  FOptionsCorrespInActiveMail = Add("CorrespInActiveMail", varBoolean, V::Boolean(false));
  FOptionsBulkInActiveMail = Add("BulkInActiveMail", varBoolean, V::Boolean(false));
  FOptionsOnDeactivateMarkRead = Add("OnDeactivateMarkRead", varBoolean, V::Boolean(false));
  FOptionsOnToDoDeactivate = Add("OnToDoDeactivate", varBoolean, V::Boolean(false));
  FOptionsOnToDoMarkRead = Add("OnToDoMarkRead", varBoolean, V::Boolean(false));
  FOptionsOnMoveDeactivate = Add("OnMoveDeactivate", varBoolean, V::Boolean(false));
  FOptionsOnMoveMarkRead = Add("OnMoveMarkRead", varBoolean, V::Boolean(false));
  FOptionsOnCategorizeDeactivate = Add("OnCategorizeDeactivate", varBoolean, V::Boolean(false));
  FOptionsOnCategorizeMarkRead = Add("OnCategorizeMarkRead", varBoolean, V::Boolean(false));
  FOptionsOnFlagDeactivate = Add("OnFlagDeactivate", varBoolean, V::Boolean(false));
  FOptionsOnFlagMarkRead = Add("OnFlagMarkRead", varBoolean, V::Boolean(false));
  FOptionsOnKeepDeactivate = Add("OnKeepDeactivate", varBoolean, V::Boolean(false));
  FOptionsOnKeepMarkRead = Add("OnKeepMarkRead", varBoolean, V::Boolean(false));
  FOptionsFastSaveAsFilename =
      Add("FastSaveAsFilename", varString, V::String(DefaultFastSaveAsFilename()));
  FOptionsAutoSaveAsVobXml = Add("AutoSaveAsVobXml", varBoolean, V::Boolean(false));
  FOptionsHtmlViewer = Add("HtmlViewer", varInteger, V::Integer(0));
  FOptionsIndexFrequency = Add("IndexMaxTimeout", varInteger, V::Integer(60));
  FOptionsNoDefaultClientCheck = Add("NoDefaultClientCheck", varBoolean, V::Boolean(false));
  FOptionsOnOutlookStartup = Add("OnOutlookStartup", varBoolean, V::Boolean(false));
  FOptionsCheckForUpdatesOnStartup = Add("CheckForUpdatesOnStartup", varBoolean, V::Boolean(true));
  FOptionsOpenCatalogOnStartup = Add("OpenCatalogOnStartup", varInteger, V::Integer(1));
  FOptionsShutdownOnOLShutdown = Add("CloseKepOnOutlookClose", varBoolean, V::Boolean(true));
  FOptionsSyncOnStartup = Add("SyncOnStartup", varBoolean, V::Boolean(true));
  // The default of 1 is what the constructor's first-start test relies on: a user without a stored
  // count reads as 1.
  FOptionsLaunchCount = Add("TipControl", varInteger, V::Integer(1));
  FOptionsUnreadFolderTimer = Add("UnreadFolderTimer", varInteger, V::Integer(0));
  FOptionsInactiveYieldPercent = Add("InactiveYieldPercent", varInteger, V::Integer(200));
  // Off: a remote image tells its sender that and when the message was read.
  FOptionsGetInternetImages = Add("GetInternetImages", varBoolean, V::Boolean(false));
  FOptionsProxyAddress = Add("ProxyAddress", varString, V::String(""));
  FOptionsProxyPort = Add("ProxyPort", varString, V::String(""));
  FOptionsUseProxyServer = Add("UseProxyServer", varBoolean, V::Boolean(false));
  FOptionsDefaultFlag = Add("DefaultFlag", varInteger, V::Integer(2));
  FOptionsImportedVersion = Add("ImportedVersion", varInteger, V::Integer(0));
  FOptionsDontStopMKDE = Add("DontStopMKDE", varBoolean, V::Boolean(false));
  FOptionsSimulateMoveEvents = Add("SimulateMoveEvents", varBoolean, V::Boolean(true));
  FPrintHeader = Add("PrintHeader", varString, V::String(""));
  FConflictSyncDelay = Add("ConflictSyncDelay", varInteger, V::Integer(0));
  FResolveMethodReg = Add("ResolveMethodReg", varBoolean, V::Boolean(true));
  FAutoMarkUnread = Add("AutoMarkUnread", varBoolean, V::Boolean(false));
  FAutoMarkSeconds = Add("AutoMarkSeconds", varInteger, V::Integer(5));
  FAlertExtensionList =
      Add("AlertExtensionList", varString, V::String(C_ZuDefaultAlertExtensionList));
  FBtrieveClosingDelay = Add("BtrieveClosingDelay", varString, V::String("200"));
  FOutlookKepShortcut = Add("OutlookKepShortcut", varBoolean, V::Boolean(true));
  FEnableFullLogging = Add("SupportOnly", varBoolean, V::Boolean(false));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Format");
  FFormatFilterBackgroundColor = Add("FilterBackgroundColor", varLongWord, V::Color(0xF9EDE3));
  FFormatFolderNames = Add("FolderNames", varString, V::String("+2, 0 1 - 3"));
  FFormatNameSeparator = Add("NameSeparator", varString, V::String(";"));
  FFormatReceivedColor = Add("ReceivedColor", varLongWord, V::Color(0xFF0000));
  FFormatRelativeDates = Add("RelativeDates", varBoolean, V::Boolean(true));
  FFormatAddStoreName = Add("AddStoreName", varBoolean, V::Boolean(true));
  FFormatSentColor = Add("SentColor", varLongWord, V::Color(C_ZuColorWindowText));
  FFormatSnoozeColor = Add("SnoozeColor", varLongWord, V::Color(0x3375FF));
  FFormatSnoozeExpireColor = Add("SnoozeExpireColor", varLongWord, V::Color(0x008000));
  FFormatCColorChild = Add("ConversColorChild", varLongWord, V::Color(0xB4D5FC));
  FFormatCColorParent = Add("ConversColorParent", varLongWord, V::Color(0x90C0FA));
  FFormatStartOfWeek = Add("StartOfWeek", varInteger, V::Integer(0));
  FFormatSummaryNames = Add("SummaryNames", varString, V::String("-0 1 2 - 3"));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Notify");
  FNotifyIconHot = Add("IconHot", varBoolean, V::Boolean(false));
  FNotifyIconCorresp = Add("IconCorresp", varBoolean, V::Boolean(false));
  FNotifyIconBulk = Add("IconBulk", varBoolean, V::Boolean(false));
  FNotifyPopupHot = Add("BalloonHot", varBoolean, V::Boolean(true));
  FNotifyPopupCorresp = Add("BalloonCorresp", varBoolean, V::Boolean(true));
  FNotifyPopupBulk = Add("BalloonBulk", varBoolean, V::Boolean(true));
  FNotifySoundHot = Add("SoundHot", varBoolean, V::Boolean(true));
  FNotifySoundCorresp = Add("SoundCorresp", varBoolean, V::Boolean(true));
  FNotifySoundBulk = Add("SoundBulk", varBoolean, V::Boolean(true));
  FNotifySoundScheme = Add("SoundScheme", varString, V::String("Bells"));
  FNotifyDisablePopup = Add("DisableBalloon", varBoolean, V::Boolean(true));
  FNotifyDisableSounds = Add("DisableSounds", varBoolean, V::Boolean(true));
  FNotifyDelaySeconds = Add("DelaySeconds", varInteger, V::Integer(2));
  FHideOnMinimize = Add("HideOnMinimize", varBoolean, V::Boolean(false));
  FStartMinimized = Add("StartMinimized", varBoolean, V::Boolean(false));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Confirm");
  FConfirmFolderCombine = Add("FolderCombine", varBoolean, V::Boolean(true));
  FConfirmMessageDelete = Add("MessageDelete", varBoolean, V::Boolean(true));
  FConfirmMessageRecycle = Add("MessageRecycle", varBoolean, V::Boolean(true));
  FConfirmShortcutsAlso = Add("ShortcutsAlso", varBoolean, V::Boolean(true));
  FConfirmUnrecycle = Add("Unrecycle", varBoolean, V::Boolean(true));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Database");
  FDbMaxTransactionSize = Add("MaxTransactionSize", varInteger, V::Integer(100));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Filter");
  FFilterDateFrom = Add("FilterDateFrom", varDate, V::DateTime(0));
  FFilterDateTo = Add("FilterDateTo", varDate, V::DateTime(0));
  FFilterNames = Add("Names", varInteger, V::Integer(1));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Sync");
  FSyncLastStatus = Add("LastStatus", varInteger, V::Integer(0));
  FSyncLogDetails = Add("LogDetails", varBoolean, V::Boolean(true));
  FSyncMaxLogSize = Add("MaxLogSize", varInteger, V::Integer(32768));
  FSyncMaxErrors = Add("MaxErrors", varInteger, V::Integer(500));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Search");
  FSearchPhraseList = Add("Phrase", varString, V::String(""));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Debug");
  FDebugDeveloper = Add("Developer", varBoolean, V::Boolean(false));
  FDebugUser = Add("User", varBoolean, V::Boolean(false));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\UIState");
  FUIStateAborted = Add("Aborted", varBoolean, V::Boolean(false));
  FUIStateHelpBarVisible = Add("HelpBarVisible", varBoolean, V::Boolean(true));
  FUIStateHelpWelcomePage = Add("HelpWelcomePage", varBoolean, V::Boolean(true));
  FUIStateSaveAsPath = Add("SaveAsPath", varString, V::String(TPlatFolders::Home() + "/"));
  FUIStateSearchRestrict = Add("SearchRestrict", varInteger, V::Integer(0));
  FUIStateTabViewImages = Add("TabViewImages", varBoolean, V::Boolean(true));
  FUIStateTabViewLocation = Add("TabViewLocation", varInteger, V::Integer(1));
  FUIStateUsedHelpbarIds = Add("UsedHelpBarIds", varString, V::String(""));
  FUseRibbonGUI = Add("UseRibbonGUI", varBoolean, V::Boolean(true));
  FRibbonColor = Add("RibbonColor", varString, V::String("Blue"));
  FRibbonStyle = Add("RibbonStyle", varString, V::String("rs2013"));
  FFrame2Settings = Add("Frame2Settings", varString, V::String("Y=0"));
  FCompactLayout = Add("CompactLayout", varInteger, V::Integer(0));
  FNoteBackgroundColor = Add("NoteBackgroundColor", varInteger, V::Integer(0xCCFFFF));
  FNoteWordWrap = Add("NoteWordWrap", varBoolean, V::Boolean(true));
  FForceAltTabRefresh = Add("ForceAltTabTitleRefresh", varBoolean, V::Boolean(true));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Uninstall");
  FUninstallStatus = Add("Status", varInteger, V());
  FUninstallStatusMsg = Add("StatusMsg", varString, V::String(""));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\Version");
  FVersionPrevExecution = Add("PrevExecution", varString, V::String(""));
  UseSection(*FCurrentUser, C_ZuRegistryKey "\\WebTask");
  FWebTaskCheckLastFailure = Add("CheckLastFailure", varDate, V::DateTime(0));
  FWebTaskCheckLastSuccess = Add("CheckLastSuccess", varDate, V::DateTime(0));
  FWebTaskCheckIgnoreBuild = Add("CheckIgnoreBuild", varInteger, V::Integer(0));
  FWebTaskSupportSite = Add("SupportSite", varString, V::String(""));
  FWebTaskServiceUrl = Add("ServiceUrl", varString, V::String(""));
  // From here on the entries belong to the machine store, so they are shared by all users of the
  // computer.
  UseSection(*FLocalMachine, C_ZuRegistryKey "\\Install");
  FInstallPath = Add("Path", varString, V::String(""));
  UseSection(*FLocalMachine, "Software\\Btrieve Technologies");
  FBtrieveCacheSize = Add("Cache Size", varInteger, V::Integer(1048576));
}

// Keeps the recorded folder as long as it still holds a file with the running program's name. With
// "/opt/a" recorded and the program started from "/opt/b", the record stays while "/opt/a" has
// that file and becomes "/opt/b" once it is gone. A failed look-up counts as gone, because the
// error code form does not throw.
void TZuConfiguration::RecordInstallPath(const std::string& ProgramFile) {
  const std::filesystem::path Program(ProgramFile);
  const std::string Recorded = FInstallPath->AsString();
  std::error_code Ec;
  if (!Recorded.empty() && std::filesystem::is_regular_file(std::filesystem::path(Recorded) / Program.filename(), Ec))
    return;
  FInstallPath->SetAsString(Program.parent_path().string());
  FInstallPath->Write();
}

// The helpers write a value only when none is stored, so the user's choices and the settings
// copied by the upgrade are kept. This must therefore run after the upgrade and after
// CreateEntries.
void TZuConfiguration::WriteDefaultsWhenAbsent() {
  // The mail-client add-in reads some of these values itself and takes a missing one as
  // false, so they must be present from the first start on.
  auto Bool = [](TLumRegIniEntry* E, bool Value) {
    if (E->Exists()) return;
    E->SetAsBoolean(Value);
    E->Write();
  };
  auto Int = [](TLumRegIniEntry* E, int32_t Value) {
    if (E->Exists()) return;
    E->SetAsInteger(Value);
    E->Write();
  };
  auto Text = [](TLumRegIniEntry* E, const char* Value) {
    if (E->Exists()) return;
    E->SetAsString(Value);
    E->Write();
  };
  Bool(FNoResizeColumns, false);
  Int(FInboxHotSort, 1);
  Bool(FPromoteControl, false);
  Bool(FQFFL, true);
  Int(FConversationMatchMode, 3);
  Bool(FUseConversationFileIndex, false);
  Bool(FExpandConvOnNewChild, false);
  Bool(FConversationIntegrity, true);
  Bool(FUseRibbonGUI, true);
  Text(FRibbonColor, "Blue");
  Text(FFrame2Settings, "Y=0");
  Bool(FForceAltTabRefresh, true);
  Int(FNoteBackgroundColor, 0xCCFFFF);
  Bool(FNoteWordWrap, true);
  // Stores 120, although the entry's own default in CreateEntries is 0; the 0 applies only if the
  // value is missing later. BtrieveClosingDelay below differs in the same way, with "-1" stored
  // and "200" as the default.
  Int(FConflictSyncDelay, 120);
  Bool(FResolveMethodReg, true);
  Text(FBtrieveClosingDelay, "-1");
  Bool(FOutlookKepShortcut, true);
  Bool(FOptionsShutdownOnOLShutdown, true);
}

void TZuConfiguration::WritePaneFontWhenAbsent() {
  try {
    if (FKepPaneFontDef->Exists()) return;
    int PixelsPerInch = 96;
    {
      std::lock_guard<std::mutex> G(PixelsPerInchLock());
      if (PixelsPerInchFunc()) PixelsPerInch = PixelsPerInchFunc()();
    }
    // Scales 8 points at 96 pixels per inch to the screen: 120 gives 10 and 144 gives 12, before
    // the limits are applied. A reported 0 gives 0 and is raised to the minimum.
    int Size = std::clamp(MulDiv(8, PixelsPerInch, 96), C_ZuPaneFontSizeMin, C_ZuPaneFontSizeMax);
    FKepPaneFontDef->SetAsInteger(Size);
    FKepPaneFontDef->Write();
  } catch (...) {
    // The pane font falls back to its default; nothing else depends on this step.
  }
}

// ---- Operations ----

void TZuConfiguration::Write() { FEntryList.WriteIfChanged(); }

// Computes the three version strings from the version resource, the installer's history and the
// last recorded run. Call it before RememberVersion, which replaces the recorded run that is read
// here.
void TZuConfiguration::Initialize() {
  std::string Curr =
      Format("%2.2d.%1.1d.%1.1d", {int(FMajorVersion), int(FMinorVersion), int(FMajorBuild)});

  // The Wow6432Node key wins when it exists; the two histories are not merged.
  const char* HistoryKey = FLocalMachine->KeyExists(C_ZuInstallHistoryKeyWow)
                               ? C_ZuInstallHistoryKeyWow
                               : C_ZuInstallHistoryKey;
  std::vector<std::string> Names;
  try {
    // An unreadable history counts as an empty one, so the previous installation then falls back
    // to the current version.
    Names = FLocalMachine->GetValues(HistoryKey);
  } catch (...) {
    Names.clear();
  }
  // Versions are ordered as numbers: as text, 4.10 would sort below 4.9.
  std::stable_sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
    int C = CompareVersionStrings(A, B);
    return C != 0 ? C < 0 : A < B;
  });
  // Stays the current version when the history has nothing older, as after a first installation.
  std::string PrevInstall = Curr;
  for (auto It = Names.rbegin(); It != Names.rend(); ++It) {
    std::string Name = *It;
    // The names are walked from the newest down, and the first one below the current version is
    // taken. A name with one dot gets a third part, so "4.9" is reported as "4.9.0". With "04.4.0"
    // running, a "4.4" in the history becomes "4.4.0", compares equal and is passed over.
    if (std::count(Name.begin(), Name.end(), '.') == 1) Name += ".0";
    if (CompareVersionStrings(Name, Curr) < 0) {
      PrevInstall = Name;
      break;
    }
  }

  std::string Prev = FVersionPrevExecution->AsString();
  if (Prev.empty()) Prev = "0.0.0.0";

  // The registry work above is done without the lock. It covers only the three assignments, so a
  // single getter never sees a half-written string.
  std::lock_guard<std::mutex> G(FVersionLock);
  FCurrVersionString = Curr;
  FPrevInstallVersionString = PrevInstall;
  FPrevVersionString = Prev;
}

// Changes only the entry; the registry follows with the next Write(). Initialize must have run,
// since it fills the string stored here.
void TZuConfiguration::RememberVersion() {
  FVersionPrevExecution->SetAsString(CurrVersionString());
}

// Returns a copy made under the lock, as the two getters below do, so the text stays valid if
// Initialize runs again. It is filled by Initialize.
std::string TZuConfiguration::CurrVersionString() const {
  std::lock_guard<std::mutex> G(FVersionLock);
  return FCurrVersionString;
}

std::string TZuConfiguration::PrevVersionString() const {
  std::lock_guard<std::mutex> G(FVersionLock);
  return FPrevVersionString;
}

std::string TZuConfiguration::PrevInstallVersionString() const {
  std::lock_guard<std::mutex> G(FVersionLock);
  return FPrevInstallVersionString;
}

int TZuConfiguration::CompareVersionStrings(const std::string& A, const std::string& B) {
  std::vector<std::string> X = LumSplitWords(A, ".", true);
  std::vector<std::string> Y = LumSplitWords(B, ".", true);
  size_t N = std::max(X.size(), Y.size());
  for (size_t I = 0; I < N; ++I) {
    // A missing part counts as 0, so "4.9" equals "4.9.0", and "04.4" equals "4.4" because leading
    // zeros are ignored.
    std::string P = I < X.size() ? X[I] : "0";
    std::string Q = I < Y.size() ? Y[I] : "0";
    bool PNum = IsDecimal(P);
    bool QNum = IsDecimal(Q);
    int C = 0;
    if (PNum && QNum)
      C = CompareDecimal(P, Q);
    else if (PNum != QNum)
      C = PNum ? -1 : 1;
    else
      C = P.compare(Q) < 0 ? -1 : (P.compare(Q) > 0 ? 1 : 0);
    if (C != 0) return C;
  }
  return 0;
}

// Appends to List without clearing it, and does nothing at all for a null List. As a side effect
// the list in use is written back, so a user with an outdated list gets the current default in the
// registry.
void TZuConfiguration::GetVirusExtensionList(std::vector<std::string>* List) {
  if (!List) return;
  std::string Text = FAlertExtensionList->AsString();
  std::vector<std::string> Words = LumSplitWords(Text, ", ", true);
  // The first word is the list's version: an older list lacks extensions added since.
  if (Words.empty() || Words[0] != "2") {
    Text = C_ZuDefaultAlertExtensionList;
    Words = LumSplitWords(Text, ", ", true);
  }
  // Starts at 1 to leave out the version word: "2,ade,adp" yields "ade" and "adp".
  for (size_t I = 1; I < Words.size(); ++I)
    if (!Words[I].empty()) List->push_back(Words[I]);
  FAlertExtensionList->SetAsString(Text);
  FAlertExtensionList->Write();
}

bool TZuConfiguration::CheckUpgradeToSql(const std::string& CatalogName) {
  std::string Folder =
      FCurrentUser->ReadString(C_ZuRegistryKey "\\Catalogs\\" + CatalogName, "Path", "");
  // An empty path would make both look-ups below relative to the current folder.
  if (Folder.empty()) return false;
  std::error_code Ec;
  std::filesystem::path Path(Folder);
  return !std::filesystem::exists(Path / "Catalog.db", Ec) &&
         std::filesystem::exists(Path / "KAD.dat", Ec);
}

std::string TZuConfiguration::FilesSyncLog() const {
  return TLumEnvironment::Instance().FLogDataPath + "/Synchronize.log";
}

std::string TZuConfiguration::FilesSyncLogOld() const {
  // The name is passed with its leading slash, so no separator is added between folder and name
  // here.
  return TLumEnvironment::Instance().FLogDataPath + TLumLog::OldLogFilename("/Synchronize.log");
}

std::string TZuConfiguration::FilesSupportLog() const {
  return TLumEnvironment::Instance().FLogDataPath + "/Support.log";
}

// Returns a newly created, empty file, open for binary writing, that the caller owns through the
// TZuFilePtr. Failures raise ELumError. FileName, when given, is set before the file is touched,
// so it holds the name even if the open then fails.
TZuFilePtr TZuConfiguration::OpenFastSaveAsFile(const std::string& Extension,
                                                std::string* FileName) {
  std::string Configured = FOptionsFastSaveAsFilename->AsString();
  std::string Default = DefaultFastSaveAsFilename();
  if (Configured.empty()) Configured = Default;
  if (Configured.empty())
    throw ELumError("The file for quick saves cannot be made: no private temporary folder.");
  std::filesystem::path Path(Configured);
  // Replaces whatever extension the setting has, so "Message.xml" with the extension "html"
  // becomes "Message.html"; a leading dot in Extension makes no difference.
  Path.replace_extension(Extension);
  const std::string Name = Path.string();
  if (FileName) *FileName = Name;

  // The default folder is made (mode 0700) and checked again at each save.
  if (!Default.empty() && Path.parent_path() == std::filesystem::path(Default).parent_path()) {
    try {
      TPlatFolders::PrivateTempFolder();
    } catch (const EPlatError& E) {
      throw ELumError(E.what());
    }
  }

  // Each save makes a new file. Whatever has the name now (an older save, or a link someone
  // put there) is removed, never written through; O_EXCL and O_NOFOLLOW make the open fail
  // instead should anything take the name again in between.
  struct stat St {};
  // lstat looks at the name itself and not at a link's target. A link to a folder is thus removed
  // like a file, while a real folder is refused with a message of its own.
  if (lstat(Name.c_str(), &St) == 0) {
    if (S_ISDIR(St.st_mode))
      throw ELumError(Format("Cannot write the file \"%s\": it is a folder.", {Name}));
    if (unlink(Name.c_str()) != 0)
      throw ELumError(Format("Cannot replace the file \"%s\": %s", {Name, ErrnoText(errno)}));
  }
  // Mode 0600 lets only the owner read the saved message, and O_CLOEXEC keeps the descriptor out
  // of programs started while the file is open.
  int Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0)
    throw ELumError(Format("Cannot create the file \"%s\": %s", {Name, ErrnoText(errno)}));
  // On success the stream owns the descriptor, and closing the stream closes it. On failure it is
  // still ours and must be closed here; errno is saved first because close may change it.
  std::FILE* F = fdopen(Fd, "wb");
  if (!F) {
    int Code = errno;
    close(Fd);
    throw ELumError(Format("Cannot create the file \"%s\": %s", {Name, ErrnoText(Code)}));
  }
  return TZuFilePtr(F);
}
