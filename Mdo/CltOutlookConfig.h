#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumStRegIni.h"
#include "Lum/LumVersionInfo.h"
#include "Mdo/MdoGlobal.h"  // bKEP_x64, bOutlook_x64

// How the mail client (Outlook, or the stand-in that answers for it: Platform/Outlook) is
// installed and configured, detected once at start-up and kept for the whole program: its
// automation class and executable, its version and the versions refused, how it is driven,
// the mail support mode, whether it is the default mail client, the Exchange server's version,
// the attachment security lists, and a few of its registry settings that the program reads
// and writes. The installation's registrations (classes root, machine keys, files, version
// resources, the master category list) are asked of TPlatOutlookInstallation, so tests give
// fixture answers there; the user's settings live in the registry stand-in.
//
// One object per process, OutlookConfig. No lock: detection runs on the main thread.

enum TeCltOutlookVersion : uint8_t {
  cltOutlookEarlier,
  cltOutlook97,
  cltOutlook98,
  cltOutlook2000,
  cltOutlook2002,
  cltOutlook2003,
  cltOutlook2007,
  cltOutlook2010,
  cltOutlook2013,
  cltOutlook2016,
  cltOutlookLater
};
enum TeCltOutlookInterface : uint8_t { cltOutlookUnknownInterface, cltOutlookAutomation, cltOutlookVTable };
enum TeCltOutlookMailSupport : uint8_t {
  cltOutlookInternetOnly,
  cltOutlookCorporateWorkgroup,
  cltOutlookStandard,
  cltOutlookNoMail
};
enum TeCltExchangeVersion : uint8_t {
  cltExchangeEarlier,
  cltExchange55,
  cltExchange2000,
  cltExchange2003,
  cltExchange2007,
  cltExchange2010,
  cltExchangeLater
};
enum TeCltAttachSecurity : uint8_t { cltAttachSafe, cltAttachLevel1, cltAttachLevel2 };
// The registry roots the program names (HKEY_...); only the current user's and the machine's
// are kept.
enum TeCltRegRoot : uint8_t { cltHKeyClassesRoot, cltHKeyCurrentUser, cltHKeyLocalMachine, cltHKeyUsers };

extern const char* const asCltOutlookVersion[11];
extern const char* const asCltOutlookVersionShort[11];
extern const char* const asCltOutlookVersionKeyword[11];
extern const char* const asCltExchangeVersion[7];
extern const char* const asCltExchangeVersionShort[7];
extern const char* const asCltExchangeVersionKeyword[7];
extern const char* const asCltOutlookMailSupport[4];
extern const char* const asCltOutlookMailSupportKeyword[4];
extern const char* const asCltOutlookInterface[3];
extern const char* const asCltOutlookInterfaceKeyword[3];

constexpr int32_t C_OutlookReceiptResponseAlways = 0;
constexpr int32_t C_OutlookReceiptResponseNever = 1;
constexpr int32_t C_OutlookReceiptResponseAsk = 2;

extern const char* const C_CltAttachLevel1Default;

// The four 16-bit parts of a long version.
inline uint16_t LongVersionMajorVersion(const TLongVersion& V) { return uint16_t(V.MS >> 16); }
inline uint16_t LongVersionMinorVersion(const TLongVersion& V) { return uint16_t(V.MS & 0xFFFF); }
inline uint16_t LongVersionMajorBuild(const TLongVersion& V) { return uint16_t(V.LS >> 16); }
inline uint16_t LongVersionMinorBuild(const TLongVersion& V) { return uint16_t(V.LS & 0xFFFF); }
inline TLongVersion MakeLongVersion(uint16_t Major, uint16_t Minor, uint16_t MajorBuild, uint16_t MinorBuild) {
  return {uint32_t(Major) << 16 | Minor, uint32_t(MajorBuild) << 16 | MinorBuild};
}

// File extensions (without dots), compared without regard to case.
class TCltAttachList {
 public:
  // Splits at ",", ";" and blanks; adds each non-empty word not yet present.
  void AddAttach(const std::string& sList);
  // Deletes each present word; answers the deleted words, each followed by ",".
  std::string RemoveAttach(const std::string& sList);
  // The position of the extension (case ignored), or -1.
  int FindAttach(const std::string& sExtension) const;
  // The words joined with ",".
  std::string CommaText() const;
  int Count() const { return static_cast<int>(FItems.size()); }
  void Clear() { FItems.clear(); }

  std::vector<std::string> FItems;
};

// What the session's security administration settings (an Exchange public folder's settings
// message) say; asked only when the security update is installed.
struct TCltExchangeSecurity {
  enum TeOutcome : uint8_t { cltSecurityNotAsked, cltSecurityFound, cltSecurityNotFound, cltSecurityReadError };
  TeOutcome Outcome = cltSecurityNotAsked;
  bool InUse = false;  // Exchange settings are in force
  bool AllowAccessToLevel1 = false;
  std::string Level1Add, Level1Remove, Level2Add, Level2Remove;
  std::string Subject;       // of the settings message
  std::u16string UserName;   // the identity's name
};

class TCltOutlookConfig {
 public:
  TCltOutlookConfig();
  ~TCltOutlookConfig();
  TCltOutlookConfig(const TCltOutlookConfig&) = delete;
  TCltOutlookConfig& operator=(const TCltOutlookConfig&) = delete;

  // Detects everything; problems become the error or warning message, never exceptions.
  void Read();
  // Read, the default-client question, and the display of errors and warnings: true unless
  // an error was found.
  bool Validate();
  // Shows the bad-configuration form with the message, then writes the support log.
  void DisplayConfigError();
  bool NeedsDefaultClient() const { return FOutlookVersion > cltOutlook98; }
  bool ReadIsDefaultClient();
  void WriteDefaultClient();

  // The first active Exchange store's server version; nothing without one.
  void CheckExchangeVersion();
  // Classifies an Exchange server version, sets its error or warning and shows it.
  void SetExchangeLongVersion(const TLongVersion& Version);
  void LoadAttachSecurity();
  TeCltAttachSecurity GetAttachSecurity(const std::string& sExtension) const;

  std::string GetSupportInfo() const;
  std::string GetExchangeSupportInfo() const;
  std::string GetSecurityInfo() const;
  std::string GetSupportKeywords() const;

  // The registry object of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE; nullptr for another root.
  TStRegIni* GetRegIni(TeCltRegRoot Root) const;
  // On FOutlookSubkey + sSubkey; the default when the value is absent or the root another.
  std::string ReadOutlookRegistry(TeCltRegRoot Root, const std::string& sSubkey, const std::string& sName,
                                  const std::string& Default) const;
  int32_t ReadOutlookRegistry(TeCltRegRoot Root, const std::string& sSubkey, const std::string& sName,
                              int32_t Default) const;
  // Raise ELumError "Outlook registry not available." for another root.
  void WriteOutlookRegistry(TeCltRegRoot Root, const std::string& sSubkey, const std::string& sName,
                            const std::string& Value);
  void WriteOutlookRegistry(TeCltRegRoot Root, const std::string& sSubkey, const std::string& sName,
                            int32_t Value);

  // The categories, each followed by ";" (cached process-wide).
  std::u16string ReadMasterCategories();
  void WriteMasterCategories(const std::u16string& swValue, const std::u16string& swCategory, bool bAdd);
  static void ClearMasterCategoriesCache();

  int32_t ReadReceiptResponse() const;
  void WriteReceiptResponse(int32_t iValue);

  TeCltOutlookVersion OutlookVersion() const { return FOutlookVersion; }
  const TLongVersion& OutlookLongVersion() const { return FOutlookLongVersion; }
  TeCltOutlookInterface OutlookInterface() const { return FOutlookInterface; }
  TeCltOutlookMailSupport MailSupport() const { return FMailSupport; }
  bool HasBrokenOstEvents() const { return FHasBrokenOstEvents; }
  bool OL07SP2OstEvents() const { return FOL07SP2OstEvents; }
  bool PickLogonProfile() const { return FPickLogonProfile; }
  TeCltExchangeVersion ExchangeVersion() const { return FExchangeVersion; }
  const TLongVersion& ExchangeLongVersion() const { return FExchangeLongVersion; }
  bool SecurityUpdateInstalled() const { return FSecurityUpdateInstalled; }
  const std::string& OutllibDll() const { return FOutllibDll; }
  const std::string& OutlookExe() const { return FOutlookExe; }
  const std::string& OutlookCLSID() const { return FOutlookCLSID; }
  const std::string& OutlookSubkey() const { return FOutlookSubkey; }
  bool IsConfiguredClient() const { return FIsConfiguredClient; }
  bool IsDefaultClient() const { return FIsDefaultClient; }
  bool ConfigError() const { return FConfigError; }
  bool ConfigWarning() const { return FConfigWarning; }
  const std::string& ConfigErrorMessage() const { return FConfigErrorMessage; }

  // The forms and services this unit calls that belong to the dialogs and the client engine.
  // None registered: the bad-configuration form is a plain message through the dialog service;
  // the not-default-client form answers that the client stays as it is; no support log and no
  // Exchange security settings.
  using TfConfigErrorForm = std::function<void(const std::string& Message, bool bError)>;
  using TfNotDefaultClientForm = std::function<void(TCltOutlookConfig& Config)>;
  using TfSupportLogWriter = std::function<void()>;
  using TfExchangeSecurityQuery = std::function<TCltExchangeSecurity()>;
  static void SetConfigErrorForm(TfConfigErrorForm Form);
  static void SetNotDefaultClientForm(TfNotDefaultClientForm Form);
  static void SetSupportLogWriter(TfSupportLogWriter Writer);
  static void SetExchangeSecurityQuery(TfExchangeSecurityQuery Query);

  std::unique_ptr<TStRegIni> FCurrentUser, FLocalMachine;
  std::string FOutlookCLSID;
  std::string FOutlookExe;
  std::string FOutllibDll;
  TeCltOutlookVersion FOutlookVersion = cltOutlookEarlier;
  TLongVersion FOutlookLongVersion;
  std::string FOutlookSubkey;
  TeCltOutlookInterface FOutlookInterface = cltOutlookUnknownInterface;
  TeCltOutlookMailSupport FMailSupport = cltOutlookStandard;
  bool FSecurityUpdateInstalled = false;
  bool FHasBrokenOstEvents = false;
  bool FOL07SP2OstEvents = false;
  bool FPickLogonProfile = false;
  bool FIsConfiguredClient = false;
  bool FIsDefaultClient = false;
  TeCltExchangeVersion FExchangeVersion = cltExchangeEarlier;
  TLongVersion FExchangeLongVersion;
  bool FUseExchangeSecurity = false;
  bool FAllowAccessToLevel1 = false;
  TCltExchangeSecurity FExchangeSecurity;
  TCltAttachList FAttachLevel1, FAttachLevel2;
  bool FConfigError = false;
  bool FConfigWarning = false;
  std::string FConfigErrorMessage;

 private:
  void SetError(const std::string& Message);
  void SetWarning(const std::string& Message);
  void ClearError();
  bool ReadVersion();
};

// The process's configuration; nullptr outside CreateOutlookConfig / DestroyOutlookConfig.
extern TCltOutlookConfig* OutlookConfig;

// Creates OutlookConfig when it does not exist.
void CreateOutlookConfig();
void DestroyOutlookConfig();
