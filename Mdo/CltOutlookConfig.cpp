/*
 * Detects how Outlook is installed and keeps the result in one process-wide object for the rest of
 * the program. Validate drives it: Read finds the version first, because the registry subkey,
 * interface, security flags and mail mode are all derived from it, and then any error or warning
 * goes to the user. The attachment lists and the Exchange version are filled in by separate calls,
 * and LoadAttachSecurity relies on flags that Read has set. Dialogs and services from other layers
 * come in through registered functions, which together with the category cache are process-wide
 * and locked; the object's own fields are not.
 */
#include "Mdo/CltOutlookConfig.h"

#include <filesystem>
#include <mutex>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumText.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/Outlook/PlatOutlook.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRunParameters.h"
#include "Zu/ZuUtils.h"

// Indexed directly by TeCltOutlookVersion, so the order must match the enum: the first entry is
// for versions before 97 and the last for versions not recognised. A new version needs an entry at
// the same place in all three arrays.
const char* const asCltOutlookVersion[11] = {
    "Unsupported Outlook version", "Outlook 97",   "Outlook 98",   "Outlook 2000",
    "Outlook 2002",                "Outlook 2003", "Outlook 2007", "Outlook 2010",
    "Outlook 2013",                "Outlook 2016", "Unknown Outlook version"};
const char* const asCltOutlookVersionShort[11] = {" Unsupported", " 97",   " 98",   " 2000", " 2002",   " 2003",
                                                  " 2007",        " 2010", " 2013", " 2016", " Unknown"};
// Each keyword begins with a blank so that GetSupportKeywords can join them without a separator.
// Both ends of the enum share one keyword.
const char* const asCltOutlookVersionKeyword[11] = {" qOLOth",  " qOL97",   " qOL98",   " qOL2000",
                                                    " qOL2002", " qOL2003", " qOL2007", " qOL2010",
                                                    " qOL2013", " qOL2016", " qOLOth"};
// Indexed by TeCltExchangeVersion, in the same way as the Outlook arrays above.
const char* const asCltExchangeVersion[7] = {"Unsupported Exchange version", "Exchange 5.5",  "Exchange 2000",
                                             "Exchange 2003",                "Exchange 2007", "Exchange 2010",
                                             "Unknown Exchange version"};
const char* const asCltExchangeVersionShort[7] = {"Unsupported", "5.5", "2000", "2003", "2007", "2010", "Unknown"};
const char* const asCltExchangeVersionKeyword[7] = {" qExOth",   " qEx55",   " qEx2000", " qEx2003",
                                                    " qEx2007", " qEx2010", " qExOth"};
const char* const asCltOutlookMailSupport[4] = {"Internet Mail Only", "Corporate & Workgroup", "Standard",
                                                "No Mail Support"};
const char* const asCltOutlookMailSupportKeyword[4] = {" qSupIMO", " qSupCW", " qSupST", " qSupNM"};
const char* const asCltOutlookInterface[3] = {"Unknown interface", "Automation", "VTable"};
const char* const asCltOutlookInterfaceKeyword[3] = {" qComOth", " qComAuto", " qComVTab"};

// Extensions without dots in the form AddAttach splits. LoadAttachSecurity starts Level 1 from
// this list when the security update is installed.
const char* const C_CltAttachLevel1Default =
    "ade,adp,app,bas,bat,chm,cmd,com,cpl,crt,csh,exe,fxp,hlp,hta,inf,ins,isp,js,jse,ksh,lnk,mda,mdb,mde,mdt,mdw,"
    "mdz,msc,msi,msp,mst,ops,pcd,pif,prf,prg,reg,scf,scr,sct,shb,shs,url,vb,vbe,vbs,wsc,wsf,wsh,xsl";

TCltOutlookConfig* OutlookConfig = nullptr;

namespace {

constexpr char rsCltClsidNotFound[] = "Outlook Automation not configured. CLSID not in registry.";
constexpr char rsCltLocalServerNotFound[] = "Outlook Automation not configured. LocalServer32 not in registry.";
constexpr char rsCltOutlookExeNotFound[] = "Invalid Outlook Automation configuration. Outlook.exe not found.";
constexpr char rsCltInvalidVersion[] = "Invalid version resource for %s.";
constexpr char rsCltOutlookNotSupported[] = "Outlook version %d.%d is not supported.";
constexpr char rsCltNoMailSupport[] = "Outlook is not configured with email support.";
constexpr char rsCltNotMailClient[] = "Outlook is not configured as a mail client.";
constexpr char rsCltExchangeNotSupported[] = "Exchange server version %d.%d is not supported.";
constexpr char rsCltExchange2000Sp2[] =
    "Your Exchange 2000 server must be running Service Pack 2 or later for %0:s to function correctly.";
constexpr char rsCltRegistryNotAvailable[] = "Outlook registry not available.";
// Serves as the client's key name under C_ClientsMailKey, as the value WriteDefaultClient stores
// there, and as the text searched for in ReadIsDefaultClient.
constexpr char C_OutlookClient[] = "Microsoft Outlook";
constexpr char C_ClientsMailKey[] = "Software\\Clients\\Mail";

// The process-wide master category list, each name followed by ";".
std::mutex GCategoryLock;
// Empty means "not loaded yet", so an empty or failed read is tried again by the next
// ReadMasterCategories.
std::u16string sOLCategoryList;

// Guards the four registered functions below, which are process-wide and not part of a
// TCltOutlookConfig.
std::mutex GSeamLock;
TCltOutlookConfig::TfConfigErrorForm GConfigErrorForm;
TCltOutlookConfig::TfNotDefaultClientForm GNotDefaultClientForm;
TCltOutlookConfig::TfSupportLogWriter GSupportLogWriter;
TCltOutlookConfig::TfExchangeSecurityQuery GExchangeSecurityQuery;

// Copies a registered function while holding the lock and lets the caller run the copy after the
// lock is released. A form may therefore stay open for long, or register another function itself,
// without blocking on GSeamLock.
template <typename T>
T Seam(const T& Value) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  return Value;
}

TPlatOutlookInstallation& Installation() { return TPlatOutlookInstallation::Instance(); }

// Reads one registration as text: strings as they are, integers in decimal (64 gives "64"). An
// absent value, another kind of value and an exception all give "", so callers need only one test
// for "not there".
std::string InstallText(TePlatOutlookRoot Root, const std::string& Key, const std::string& Name) {
  try {
    auto Value = Installation().ReadValue(Root, Key, Name);
    if (!Value) return std::string();
    if (Value->Kind == prkString || Value->Kind == prkExpandString) return Value->Text;
    if (Value->Kind == prkInteger) return std::to_string(Value->Int);
  } catch (...) {
    // An unreadable registration counts as a missing one.
  }
  return std::string();
}

// Folds ASCII letters only, which is enough for the fixed product name it is used with.
bool ContainsIgnoringCase(const std::string& Text, const std::string& Part) {
  return LumLowerAscii(Text).find(LumLowerAscii(Part)) != std::string::npos;
}

// Starts with ", " because it is appended to a version name: 14.0.4760.1000 gives ",
// 14.0.4760.1000".
std::string VersionText(const TLongVersion& V) {
  return Format(", %d.%d.%d.%d", {int(LongVersionMajorVersion(V)), int(LongVersionMinorVersion(V)),
                                  int(LongVersionMajorBuild(V)), int(LongVersionMinorBuild(V))});
}

}  // namespace

// ---- TCltAttachList -----------------------------------------------------------------------------

void TCltAttachList::AddAttach(const std::string& sList) {
  std::string Word;
  // Drops empty words, so doubled separators do no harm, and words already listed in any case:
  // "exe, bat;;EXE" adds "exe" and "bat".
  auto Flush = [&] {
    if (!Word.empty() && FindAttach(Word) < 0) FItems.push_back(Word);
    Word.clear();
  };
  for (char C : sList) {
    if (C == ',' || C == ';' || C == ' ')
      Flush();
    else
      Word += C;
  }
  // The last word has no separator after it, so it would be lost without this call.
  Flush();
}

std::string TCltAttachList::RemoveAttach(const std::string& sList) {
  // Parsing into a temporary list gives the same splitting as AddAttach and removes repeated
  // words.
  TCltAttachList Words;
  Words.AddAttach(sList);
  std::string Removed;
  for (const std::string& W : Words.FItems) {
    int I = FindAttach(W);
    if (I < 0) continue;
    // Answers the spelling held in the list, not the one asked for. The trailing comma is harmless
    // when the result goes back into AddAttach, as LoadAttachSecurity does.
    Removed += FItems[I] + ",";
    FItems.erase(FItems.begin() + I);
  }
  return Removed;
}

int TCltAttachList::FindAttach(const std::string& sExtension) const {
  std::string Lower = LumLowerAscii(sExtension);
  for (size_t I = 0; I < FItems.size(); ++I)
    if (LumLowerAscii(FItems[I]) == Lower) return static_cast<int>(I);
  return -1;
}

std::string TCltAttachList::CommaText() const {
  std::string S;
  for (size_t I = 0; I < FItems.size(); ++I) S += (I ? "," : "") + FItems[I];
  return S;
}

// ---- TCltOutlookConfig --------------------------------------------------------------------------

TCltOutlookConfig::TCltOutlookConfig()
    : FCurrentUser(std::make_unique<TStRegIni>(TStRegIni::RICUser, false)),
      FLocalMachine(std::make_unique<TStRegIni>(TStRegIni::RIMachine, false)) {}

TCltOutlookConfig::~TCltOutlookConfig() = default;

// Errors and warnings share one message, so the later call replaces the text. The flags stay set
// until ClearError, which Read calls at its start.
void TCltOutlookConfig::SetError(const std::string& Message) {
  FConfigError = true;
  FConfigErrorMessage = Message;
}

void TCltOutlookConfig::SetWarning(const std::string& Message) {
  FConfigWarning = true;
  FConfigErrorMessage = Message;
}

void TCltOutlookConfig::ClearError() {
  FConfigError = false;
  FConfigWarning = false;
  FConfigErrorMessage.clear();
}

// Steps 1 to 5 of the detection: the class, its server, and the version. False after an error.
bool TCltOutlookConfig::ReadVersion() {
  FOutlookCLSID = InstallText(porClassesRoot, "Outlook.Application\\CLSID", "");
  if (FOutlookCLSID.empty()) {
    SetError(rsCltClsidNotFound);
    return false;
  }
  std::string ServerKey = "CLSID\\" + FOutlookCLSID + "\\LocalServer32";
  // On 64-bit Windows a 32-bit server is registered under Wow6432Node. That key is not tested for
  // existence: if it is missing too, the read below gives "" and the error is reported there.
  if (!Installation().KeyExists(porClassesRoot, ServerKey)) ServerKey = "Wow6432Node\\" + ServerKey;
  FOutlookExe = InstallText(porClassesRoot, ServerKey, "");
  if (FOutlookExe.empty()) {
    SetError(rsCltLocalServerNotFound);
    return false;
  }
  if (!Installation().FileExists(FOutlookExe)) {
    SetError(rsCltOutlookExeNotFound);
    return false;
  }
  // The library beside the executable is preferred as the source of the version. FOutllibDll keeps
  // this path even when the file does not exist and the executable's version is used instead.
  FOutllibDll = (std::filesystem::path(FOutlookExe).parent_path() / "Outllib.dll").string();
  std::string VersionFile = FOutllibDll;
  if (Installation().FileExists(FOutllibDll)) {
    TraceStartup("Outllib.dll found");
  } else {
    TraceStartup("Outllib.dll not found; get version from OL.exe");
    VersionFile = FOutlookExe;
  }
  TPlatFileVersion V;
  if (!Installation().ReadFileVersion(VersionFile, V)) {
    SetError(Format(rsCltInvalidVersion, {VersionFile}));
    return false;
  }
  // Stored before the version is judged, so the support information can show the number of a
  // refused version as well.
  FOutlookLongVersion = MakeLongVersion(V.MajorVersion, V.MinorVersion, V.MajorBuild, V.MinorBuild);

  bKEP_x64 = true;
  // Cleared first because Validate can run the detection twice, and the test below only ever sets
  // it.
  bOutlook_x64 = false;
  // Major version 8 covers two products: 8.0 to 8.4 is Outlook 97, and 8.5 is Outlook 98. Numbers
  // from 8 up without a case of their own, such as 13 or 17, count as later versions.
  switch (V.MajorVersion) {
    case 8: FOutlookVersion = V.MinorVersion <= 4 ? cltOutlook97 : cltOutlook98; break;
    case 9: FOutlookVersion = cltOutlook2000; break;
    case 10: FOutlookVersion = cltOutlook2002; break;
    case 11: FOutlookVersion = cltOutlook2003; break;
    case 12: FOutlookVersion = cltOutlook2007; break;
    case 14: FOutlookVersion = cltOutlook2010; break;
    case 15: FOutlookVersion = cltOutlook2013; break;
    case 16: FOutlookVersion = cltOutlook2016; break;
    default: FOutlookVersion = V.MajorVersion < 8 ? cltOutlookEarlier : cltOutlookLater; break;
  }
  // Only an existing key with exactly "x64" in Bitness sets the flag; a missing or different value
  // leaves it false.
  if (V.MajorVersion >= 14 && V.MajorVersion <= 16) {
    const std::string Key = Format("SOFTWARE\\Microsoft\\Office\\%d.0\\Outlook", {int(V.MajorVersion)});
    if (Installation().KeyExists(porLocalMachine, Key) && InstallText(porLocalMachine, Key, "Bitness") == "x64")
      bOutlook_x64 = true;
  }
  TraceStartup(std::string("FOutlookVersion: ") + asCltOutlookVersion[FOutlookVersion]);
  // Only versions before 8 are refused. An unknown later version passes and is treated like the
  // newest one by the comparisons in Read.
  if (FOutlookVersion == cltOutlookEarlier) {
    SetError(Format(rsCltOutlookNotSupported, {int(V.MajorVersion), int(V.MinorVersion)}));
    return false;
  }
  return true;
}

void TCltOutlookConfig::Read() {
  // Read may run again on the same object, so the outcome of the previous run has to go first.
  ClearError();
  FOutlookVersion = cltOutlookEarlier;
  FOutlookLongVersion = TLongVersion();
  // After a failed ReadVersion the remaining fields keep their defaults or the values of an
  // earlier Read.
  if (!ReadVersion()) return;
  const uint16_t MajorBuild = LongVersionMajorBuild(FOutlookLongVersion);
  const uint16_t MinorBuild = LongVersionMinorBuild(FOutlookLongVersion);

  // Versions before 2002 are driven by automation and later ones by VTable, unless a run parameter
  // says otherwise. With both parameters given VTable wins, because it is tested last.
  FOutlookInterface = FOutlookVersion < cltOutlook2002 ? cltOutlookAutomation : cltOutlookVTable;
  if (RunParameters) {
    if (RunParameters->OutlookAutomation()) FOutlookInterface = cltOutlookAutomation;
    if (RunParameters->OutlookVTable()) FOutlookInterface = cltOutlookVTable;
  }

  // Outlook 98 is judged by the third part of the version and Outlook 2000 by the fourth:
  // 8.5.7714.0 and 9.0.0.4105 both count as updated. From 2002 on the flag is always true.
  FSecurityUpdateInstalled = (FOutlookVersion == cltOutlook98 && MajorBuild >= 7714) ||
                             (FOutlookVersion == cltOutlook2000 && MinorBuild >= 4105) ||
                             FOutlookVersion >= cltOutlook2002;
  // For Outlook 2003 the limit is the third part of the version: 11.0.6358 still has the flag,
  // 11.0.6359 does not.
  FHasBrokenOstEvents =
      FOutlookVersion <= cltOutlook2002 || (FOutlookVersion == cltOutlook2003 && MajorBuild < 6359);
  FOL07SP2OstEvents = (FOutlookVersion == cltOutlook2007 && MajorBuild >= 6423) || FOutlookVersion > cltOutlook2007;

  // Ends with a backslash because callers append the subkey name directly: major version 14 gives
  // "Software\Microsoft\Office\14.0\Outlook\", followed for example by "Setup".
  FOutlookSubkey = Format("Software\\Microsoft\\Office\\%d.0\\Outlook\\",
                          {int(LongVersionMajorVersion(FOutlookLongVersion))});

  FMailSupport = cltOutlookStandard;
  if (FOutlookVersion == cltOutlook98 || FOutlookVersion == cltOutlook2000) {
    // Only Outlook 98 and 2000 are asked for a mail mode. The start value 2 means that a missing,
    // unreadable or non-integer setting ends as "no mail support", as does any number other than 0
    // and 1.
    int32_t Mode = 2;
    try {
      auto Value = Installation().ReadValue(porLocalMachine, FOutlookSubkey + "Setup", "MailSupport");
      if (Value && Value->Kind == prkInteger) Mode = static_cast<int32_t>(Value->Int);
    } catch (...) {
    }
    FMailSupport = Mode == 0 ? cltOutlookInternetOnly : Mode == 1 ? cltOutlookCorporateWorkgroup : cltOutlookNoMail;
  }
  // The profile and mail client fields below are not refreshed in this case. On a first Read
  // FIsConfiguredClient stays false, so Validate does not ask the default-client question.
  if (FMailSupport == cltOutlookNoMail) {
    SetWarning(rsCltNoMailSupport);
    return;
  }

  // Any text other than "0" turns the option on; an absent value or a failed read leaves it off.
  // Internet Mail Only ignores the setting.
  std::string Pick = "0";
  try {
    Pick = FCurrentUser->ReadString("Software\\Microsoft\\Exchange\\Client\\Options", "PickLogonProfile", "0");
  } catch (...) {
  }
  FPickLogonProfile = Pick != "0" && FMailSupport != cltOutlookInternetOnly;

  FIsConfiguredClient = !InstallText(porLocalMachine, std::string(C_ClientsMailKey) + "\\" + C_OutlookClient, "").empty();
  ReadIsDefaultClient();
  // Outlook 97 and 98 get no warning here, in line with NeedsDefaultClient, which also begins with
  // 2000.
  if (FOutlookVersion >= cltOutlook2000 && !FIsConfiguredClient) SetWarning(rsCltNotMailClient);
}

// Accepts two forms of registration: the default client's name itself contains the Outlook name,
// or the key of the client named there does, in its own text or in MailAppName. With no default
// client registered the answer is false.
bool TCltOutlookConfig::ReadIsDefaultClient() {
  FIsDefaultClient = false;
  std::string Client = InstallText(porLocalMachine, C_ClientsMailKey, "");
  if (ContainsIgnoringCase(Client, C_OutlookClient)) {
    FIsDefaultClient = true;
  } else if (!Client.empty()) {
    // InstallText answers "" for any failure, which means "not the default" here.
    std::string Key = std::string(C_ClientsMailKey) + "\\" + Client;
    FIsDefaultClient = ContainsIgnoringCase(InstallText(porLocalMachine, Key, ""), C_OutlookClient) ||
                       ContainsIgnoringCase(InstallText(porLocalMachine, Key, "MailAppName"), C_OutlookClient);
  }
  return FIsDefaultClient;
}

void TCltOutlookConfig::WriteDefaultClient() {
  Installation().WriteValue(porLocalMachine, C_ClientsMailKey, "", TPlatRegValue::String(C_OutlookClient));
  // Set only after the write, so an exception from WriteValue leaves the flag as it was.
  FIsDefaultClient = true;
}

bool TCltOutlookConfig::Validate() {
  Read();
  // If the option cannot be read the question is still asked.
  bool NoCheck = false;
  try {
    NoCheck = TZuConfiguration::Instance().OptionsNoDefaultClientCheck().AsBoolean();
  } catch (...) {
  }
  if (NeedsDefaultClient() && FIsConfiguredClient && !FIsDefaultClient && !NoCheck) {
    if (auto Form = Seam(GNotDefaultClientForm)) {
      Form(*this);
      // The form may have called WriteDefaultClient or changed the registration in another way, so
      // everything is detected again before the errors are judged.
      Read();
    }
  }
  if (!FConfigError && !FConfigWarning) return true;
  DisplayConfigError();
  // A warning is shown but does not stop the program; only an error gives false.
  return !FConfigError;
}

void TCltOutlookConfig::DisplayConfigError() {
  if (!FConfigError && !FConfigWarning) return;
  // When both flags are set the message is presented as an error. Without a registered form a
  // plain message box takes its place.
  if (auto Form = Seam(GConfigErrorForm))
    Form(FConfigErrorMessage, FConfigError);
  else
    TLumDialogService::MessageDlg(FConfigErrorMessage, FConfigError ? mtError : mtWarning, {mbOK});
  try {
    if (auto Writer = Seam(GSupportLogWriter)) Writer();
  } catch (...) {
    // The support log is a courtesy for the user's report.
  }
}

// Takes the first active Exchange store and ignores later ones. Without a session or such a store
// the Exchange fields stay unchanged and nothing is shown.
void TCltOutlookConfig::CheckExchangeVersion() {
  if (!TMdoSession::Exists()) return;
  TMdoSession& Session = TMdoSession::Instance();
  for (int I = 0; I < Session.GetStoreCount(); ++I) {
    TMdoStore* Store = Session.GetStore(I);
    if (!Store || !Store->GetIsExchangeStore() || !Store->FIsActive) continue;
    // The store's two version words are the high and low halves of a long version, in that order.
    SetExchangeLongVersion(TLongVersion{Store->FVersion[0], Store->FVersion[1]});
    return;
  }
}

void TCltOutlookConfig::SetExchangeLongVersion(const TLongVersion& Version) {
  FExchangeLongVersion = Version;
  const int Major = LongVersionMajorVersion(Version), Minor = LongVersionMinorVersion(Version);
  const int MajorBuild = LongVersionMajorBuild(Version);
  // Exchange 2000 and 2003 share major version 6 and are told apart by build: 6943 is still 2000,
  // 6944 is 2003. Numbers without a branch of their own, such as 7 or 15, count as later versions
  // and set no message.
  if (Major < 5 || (Major == 5 && Minor < 5))
    FExchangeVersion = cltExchangeEarlier;
  else if (Major == 5 && Minor == 5)
    FExchangeVersion = cltExchange55;
  else if (Major == 6)
    FExchangeVersion = MajorBuild > 6943 ? cltExchange2003 : cltExchange2000;
  else if (Major == 8)
    FExchangeVersion = cltExchange2007;
  else if (Major == 14)
    FExchangeVersion = cltExchange2010;
  else
    FExchangeVersion = cltExchangeLater;
  // Only versions before 5.5 are an error. For Exchange 2000, builds below 5762 give the service
  // pack warning and 5762 itself does not.
  if (FExchangeVersion == cltExchangeEarlier)
    SetError(Format(rsCltExchangeNotSupported, {Major, Minor}));
  else if (FExchangeVersion == cltExchange2000 && MajorBuild < 5762)
    SetWarning(Format(rsCltExchange2000Sp2, {std::string(C_LumProductName)}));
  DisplayConfigError();
}

void TCltOutlookConfig::LoadAttachSecurity() {
  // Filled lists are kept, so repeated calls cost nothing and do not ask the Exchange query again.
  // Read must have run before, since the next test depends on its result.
  if (FAttachLevel1.Count() != 0 || FAttachLevel2.Count() != 0) return;
  // Without the security update Outlook blocks nothing itself, so the program's own list of risky
  // extensions goes into Level 2 and Level 1 stays empty.
  if (!FSecurityUpdateInstalled) {
    std::vector<std::string> Risky;
    try {
      TZuConfiguration::Instance().GetVirusExtensionList(&Risky);
    } catch (...) {
    }
    for (const std::string& E : Risky) FAttachLevel2.AddAttach(E);
    return;
  }
  TCltExchangeSecurity Settings;
  if (auto Query = Seam(GExchangeSecurityQuery)) Settings = Query();
  // Kept even when the settings are not in use. Without a registered query it holds the defaults,
  // with InUse false.
  FExchangeSecurity = Settings;
  FAttachLevel1.AddAttach(C_CltAttachLevel1Default);
  if (!Settings.InUse) return;
  FUseExchangeSecurity = true;
  FAllowAccessToLevel1 = Settings.AllowAccessToLevel1;
  FAttachLevel1.AddAttach(Settings.Level1Add);
  // An extension taken off Level 1 moves to Level 2 instead of becoming unrestricted: Level1Remove
  // "mdb" gives Moved "mdb,". Because the additions come first, an extension in both Level1Add and
  // Level1Remove also ends in Level 2.
  std::string Moved = FAttachLevel1.RemoveAttach(Settings.Level1Remove);
  FAttachLevel2.AddAttach(Moved);
  FAttachLevel2.AddAttach(Settings.Level2Add);
  // Must come last, so that it can also remove what was just moved down. An extension in both
  // Level1Remove and Level2Remove ends on neither list.
  FAttachLevel2.RemoveAttach(Settings.Level2Remove);
}

// Level 1 is searched first and so wins for an extension on both lists; permitted access lowers it
// to Level 2. The extension must come without its dot, and until LoadAttachSecurity has run every
// extension gives cltAttachSafe.
TeCltAttachSecurity TCltOutlookConfig::GetAttachSecurity(const std::string& sExtension) const {
  if (FAttachLevel1.FindAttach(sExtension) >= 0) return FAllowAccessToLevel1 ? cltAttachLevel2 : cltAttachLevel1;
  if (FAttachLevel2.FindAttach(sExtension) >= 0) return cltAttachLevel2;
  return cltAttachSafe;
}

std::string TCltOutlookConfig::GetSupportInfo() const {
  std::string S = asCltOutlookVersion[FOutlookVersion] + VersionText(FOutlookLongVersion);
  // Only these two versions have their mail mode read from the registry, so it is left out for the
  // others.
  if (FOutlookVersion == cltOutlook98 || FOutlookVersion == cltOutlook2000)
    S += std::string(", ") + asCltOutlookMailSupport[FMailSupport];
  return S;
}

std::string TCltOutlookConfig::GetExchangeSupportInfo() const {
  // Two zero halves stand for "no server version known". Without this test the initial
  // cltExchangeEarlier would be reported as an unsupported server.
  if (FExchangeLongVersion.MS == 0 && FExchangeLongVersion.LS == 0) return std::string();
  return asCltExchangeVersion[FExchangeVersion] + VersionText(FExchangeLongVersion);
}

std::string TCltOutlookConfig::GetSecurityInfo() const {
  std::string Security = FSecurityUpdateInstalled ? "Security update installed" : "Security update not installed";
  std::string Settings = "Default settings used";
  // The Exchange outcome is described only when LoadAttachSecurity really applied those settings;
  // otherwise the text speaks of defaults.
  if (FSecurityUpdateInstalled && FUseExchangeSecurity) {
    switch (FExchangeSecurity.Outcome) {
      case TCltExchangeSecurity::cltSecurityFound:
        Settings = Format("Exchange Admin settings from \"%s\"", {FExchangeSecurity.Subject});
        break;
      case TCltExchangeSecurity::cltSecurityReadError:
        Settings = "Error reading Exchange Admin settings - default settings used";
        break;
      default:
        Settings = "Exchange Admin settings not found - default settings used";
        break;
    }
    Settings = Format("%s (User \"%s\")", {Settings, TPlatMapiValue::ToUtf8(FExchangeSecurity.UserName)});
  }
  std::string S = Format("%s, %s", {Security, Settings});
  S += "\r\n     AttachLevel1=" + FAttachLevel1.CommaText();
  S += "\r\n     AttachLevel2=" + FAttachLevel2.CommaText();
  if (FAllowAccessToLevel1) S += "\r\n     Allow access to Level 1 attachments";
  return S;
}

// For Outlook 2010 with its default interface and no known Exchange version the result is "
// qOL2010 qSupST qComVTab qSec".
std::string TCltOutlookConfig::GetSupportKeywords() const {
  std::string S = std::string(asCltOutlookVersionKeyword[FOutlookVersion]) + asCltOutlookMailSupportKeyword[FMailSupport] +
                  asCltOutlookInterfaceKeyword[FOutlookInterface];
  if (FExchangeLongVersion.MS != 0 || FExchangeLongVersion.LS != 0) S += asCltExchangeVersionKeyword[FExchangeVersion];
  if (FSecurityUpdateInstalled) S += " qSec";
  return S;
}

// The object stays owned by this configuration, so callers must not delete it. The read methods
// turn nullptr into their default value, while the write methods raise an error so that a value is
// not lost silently.
TStRegIni* TCltOutlookConfig::GetRegIni(TeCltRegRoot Root) const {
  if (Root == cltHKeyCurrentUser) return FCurrentUser.get();
  if (Root == cltHKeyLocalMachine) return FLocalMachine.get();
  return nullptr;
}

std::string TCltOutlookConfig::ReadOutlookRegistry(TeCltRegRoot Root, const std::string& sSubkey,
                                                   const std::string& sName, const std::string& Default) const {
  TStRegIni* Reg = GetRegIni(Root);
  if (!Reg) return Default;
  // FOutlookSubkey depends on the detected version, so Read must have succeeded before this and
  // the other registry methods are used.
  return Reg->ReadString(FOutlookSubkey + sSubkey, sName, Default);
}

int32_t TCltOutlookConfig::ReadOutlookRegistry(TeCltRegRoot Root, const std::string& sSubkey, const std::string& sName,
                                               int32_t Default) const {
  TStRegIni* Reg = GetRegIni(Root);
  if (!Reg) return Default;
  return Reg->ReadInteger(FOutlookSubkey + sSubkey, sName, Default);
}

void TCltOutlookConfig::WriteOutlookRegistry(TeCltRegRoot Root, const std::string& sSubkey, const std::string& sName,
                                             const std::string& Value) {
  TStRegIni* Reg = GetRegIni(Root);
  if (!Reg) throw ELumError(rsCltRegistryNotAvailable);
  Reg->WriteString(FOutlookSubkey + sSubkey, sName, Value);
}

void TCltOutlookConfig::WriteOutlookRegistry(TeCltRegRoot Root, const std::string& sSubkey, const std::string& sName,
                                             int32_t Value) {
  TStRegIni* Reg = GetRegIni(Root);
  if (!Reg) throw ELumError(rsCltRegistryNotAvailable);
  Reg->WriteInteger(FOutlookSubkey + sSubkey, sName, Value);
}

std::u16string TCltOutlookConfig::ReadMasterCategories() {
  {
    std::lock_guard<std::mutex> Guard(GCategoryLock);
    if (!sOLCategoryList.empty()) return sOLCategoryList;
  }
  std::u16string List;
  // Before Outlook 2007 the list is a registry value of the user; from 2007 on it is read from the
  // mail profile.
  if (FOutlookVersion < cltOutlook2007) {
    try {
      auto Value = FCurrentUser->ReadValue(FOutlookSubkey + "Categories", "MasterList");
      if (Value && (Value->Kind == prkString || Value->Kind == prkExpandString)) {
        List = TPlatMapiValue::ToUtf16(Value->Text);
      } else if (Value && Value->Kind == prkBinary) {
        // The binary form holds UTF-16 with the low byte first: 41 00 becomes "A". Testing I + 1
        // drops an odd last byte and copes with empty data.
        for (size_t I = 0; I + 1 < Value->Data.size(); I += 2)
          List += char16_t(Value->Data[I] | Value->Data[I + 1] << 8);
      }
    } catch (...) {
      List.clear();
    }
  } else {
    try {
      for (const std::u16string& Name : Installation().ReadCategories(MdoProfileNameOrDefault()))
        List += Name + u";";
    } catch (...) {
      // Discards names already collected, so a failure halfway does not leave a partial list in
      // the cache.
      List.clear();
    }
  }
  std::lock_guard<std::mutex> Guard(GCategoryLock);
  sOLCategoryList = List;
  return List;
}

void TCltOutlookConfig::WriteMasterCategories(const std::u16string& swValue, const std::u16string& swCategory,
                                              bool bAdd) {
  {
    std::lock_guard<std::mutex> Guard(GCategoryLock);
    // After anything but an addition the cache is dropped and read afresh next time. An addition
    // is appended only to a loaded cache: in an empty one the single new name would pass for the
    // whole list.
    if (!bAdd)
      sOLCategoryList.clear();
    else if (!sOLCategoryList.empty())
      sOLCategoryList += swCategory + u";";
  }
  if (FOutlookVersion >= cltOutlook2007 && !swCategory.empty())
    Installation().AddCategory(MdoProfileNameOrDefault(), swCategory);

  // The registry value is written for every version, also when the category was just added to the
  // profile.
  const std::string Key = FOutlookSubkey + "Categories";
  std::optional<TPlatRegValue> Old = FCurrentUser->ReadValue(Key, "MasterList");
  // The value keeps its type; a new one (or one of another type) is binary from 2002 on.
  bool AsText = FOutlookVersion < cltOutlook2002;
  if (Old && (Old->Kind == prkString || Old->Kind == prkExpandString)) AsText = true;
  if (Old && Old->Kind == prkBinary) AsText = false;
  if (AsText) {
    FCurrentUser->WriteString(Key, "MasterList", TPlatMapiValue::ToUtf8(swValue));
    return;
  }
  // The binary form always ends with ";" and is written low byte first: "A" is stored as 41 00 3B
  // 00. The text form above is written just as it was passed.
  std::u16string Text = swValue;
  if (Text.empty() || Text.back() != u';') Text += u';';
  std::vector<uint8_t> Data;
  for (char16_t C : Text) {
    Data.push_back(uint8_t(C & 0xFF));
    Data.push_back(uint8_t(C >> 8));
  }
  FCurrentUser->WriteBinaryData(Key, "MasterList", Data);
}

void TCltOutlookConfig::ClearMasterCategoriesCache() {
  std::lock_guard<std::mutex> Guard(GCategoryLock);
  sOLCategoryList.clear();
}

int32_t TCltOutlookConfig::ReadReceiptResponse() const {
  // Versions before 2000 do not consult the registry; for later ones a missing value means that
  // the user is asked.
  if (FOutlookVersion < cltOutlook2000) return C_OutlookReceiptResponseAlways;
  return FCurrentUser->ReadInteger(FOutlookSubkey + "Options\\Mail", "Receipt Response", C_OutlookReceiptResponseAsk);
}

void TCltOutlookConfig::WriteReceiptResponse(int32_t iValue) {
  FCurrentUser->WriteInteger(FOutlookSubkey + "Options\\Mail", "Receipt Response", iValue);
}

// Passing an empty function removes the form, and DisplayConfigError is back to the plain message.
void TCltOutlookConfig::SetConfigErrorForm(TfConfigErrorForm Form) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  GConfigErrorForm = std::move(Form);
}

void TCltOutlookConfig::SetNotDefaultClientForm(TfNotDefaultClientForm Form) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  GNotDefaultClientForm = std::move(Form);
}

void TCltOutlookConfig::SetSupportLogWriter(TfSupportLogWriter Writer) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  GSupportLogWriter = std::move(Writer);
}

// The query is used when LoadAttachSecurity first fills the lists, so it has to be registered
// before that call.
void TCltOutlookConfig::SetExchangeSecurityQuery(TfExchangeSecurityQuery Query) {
  std::lock_guard<std::mutex> Guard(GSeamLock);
  GExchangeSecurityQuery = std::move(Query);
}

void CreateOutlookConfig() {
  if (!OutlookConfig) OutlookConfig = new TCltOutlookConfig();
}

// Can be called without an existing object or twice. Resetting the pointer lets
// CreateOutlookConfig build a new one; pointers from GetRegIni and references from the accessors
// are invalid afterwards.
void DestroyOutlookConfig() {
  delete OutlookConfig;
  OutlookConfig = nullptr;
}
