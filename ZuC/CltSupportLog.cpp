/*
 * Builds a text log by taking lines from the exception handler, the catalog, the Outlook
 * configuration and the registry and writing them through the log base class. Build picks the
 * sections by option; the registry section goes through CopyRegIniSubtree, which opens a root and
 * lets CopyKey walk the tree below it. Constructing the object already removes the file of the
 * previous log, so an instance stands for one fresh log. The start-up function hands the writer
 * and the keyword text to the Outlook configuration and the catalog as callbacks, and the closing
 * function takes them back.
 */
#include "ZuC/CltSupportLog.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumStRegIni.h"
#include "Lum/LumText.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtils.h"
#include "Lum/LumVersionInfo.h"
#include "Mdo/CltOutlookConfig.h"
#include "Platform/PlatFolders.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "ZuC/CltCatalog.h"

namespace {

// A name that is none of the four roots comes back unchanged, so the path line still shows what
// was asked for.
std::string RootFullName(const std::string& Root) {
  if (Root == TStRegIni::RIRoot) return "HKEY_CLASSES_ROOT";
  if (Root == TStRegIni::RIMachine) return "HKEY_LOCAL_MACHINE";
  if (Root == TStRegIni::RICUser) return "HKEY_CURRENT_USER";
  if (Root == TStRegIni::RIUsers) return "HKEY_USERS";
  return Root;
}

// A kind without a case here gives empty text, so CopyKey still writes the value's name followed
// by an equals sign.
std::string ValueText(const TPlatRegValue& V) {
  switch (V.Kind) {
    case prkInteger: return std::to_string(V.Int);
    case prkString:
    case prkExpandString: return V.Text;
    case prkMultiString: {
      std::string s;
      // The comma goes in front of each string but the first: "a" and "b" give "a, b", and an
      // empty list gives empty text.
      for (size_t i = 0; i < V.Strings.size(); ++i) s += (i ? ", " : "") + V.Strings[i];
      return s;
    }
    case prkBinary: {
      static const char Hex[] = "0123456789ABCDEF";
      std::string s;
      for (size_t i = 0; i < V.Data.size(); ++i) {
        if (i) s += ' ';
        // High half first, then the low half: byte 0x4F gives index 4 and index 15, hence "4F".
        s += Hex[V.Data[i] >> 4];
        s += Hex[V.Data[i] & 15];
      }
      return s;
    }
    default: return "";
  }
}

}  // namespace

std::string TCltSupportLog::DeleteExisting() {
  const std::string FileName = TZuConfiguration::Instance().FilesSupportLog();
  std::error_code Ec;
  // The folder is created before the log is opened in it, since on a first run it may not exist
  // yet.
  std::filesystem::create_directories(std::filesystem::path(FileName).parent_path(), Ec);
  // remove also returns false when there was nothing to remove, so existence is tested first; a
  // missing file is no error.
  if (std::filesystem::exists(FileName, Ec) && !std::filesystem::remove(FileName, Ec))
    throw ELumError(Format("Cannot delete file \"%0:s\".", {FileName}));
  // An error left here comes from the existence test itself: it could not tell whether the file is
  // there.
  if (Ec) throw ELumError(Format("Cannot delete file \"%0:s\".", {FileName}));
  return FileName;
}

// DeleteExisting is static, so it can run as an argument of the base constructor: the old file is
// gone before the base opens the new one.
TCltSupportLog::TCltSupportLog() : TLumLog(DeleteExisting(), "", 0, "") {}

// The inner parentheses make this a comma expression: the deletion runs for its effect, its path
// is dropped, and the base receives the stream as its one argument.
TCltSupportLog::TCltSupportLog(std::ostream& Stream) : TLumLog((DeleteExisting(), Stream)) {}

void TCltSupportLog::WriteSeparator() { WriteLine(TLumExceptionHandler::GetReportSeparator()); }

void TCltSupportLog::Build(const TteCltSupportLogOptions& Options) {
  if (Options.Contains(cltSupportLogHeader)) {
    WriteLine(Format("Support Log created %s",
                     {LumFormatDateTime("yyyy-mm-dd hh:nn:ss", ZuNow())}));
    WriteSeparator();
  }
  if (Options.Contains(cltSupportLogSysInfo)) LogSystemInfo();
  if (Options.Contains(cltSupportLogPathInfo)) {
    auto Quoted = [](const std::string& s) { return "\"" + s + "\""; };
    WriteLine("Application Path " + Quoted(ApplicationPath()));
    // Without an open catalog the line is still written, with empty quotes, so the section keeps
    // the same lines.
    WriteLine("Catalog Path " + Quoted(Catalog ? Catalog->CatalogPath() : ""));
    WriteLine("Catalog Backup Path " + Quoted(Catalog ? Catalog->CatalogPathBackup() : ""));
    WriteLine("Local Data Path " + Quoted(TLumEnvironment::Instance().FProductDataPath));
    LogSecurityInfo();
    WriteSeparator();
  }
  if (Options.Contains(cltSupportLogRegistryInfo)) LogRegistryInfo();
  if (Options.Contains(cltSupportLogLoadedModules)) LogLoadedModules();
}

void TCltSupportLog::LogSystemInfo() {
  if (Catalog) Catalog->AddEnvironmentUserInfo();
  std::vector<std::string> Lines;
  TLumExceptionHandler::Instance().AppendSystemInfo(Lines);
  for (const std::string& L : Lines) WriteLine(L);
}

void TCltSupportLog::LogSecurityInfo() {
  if (!OutlookConfig) return;
  WriteTextWithPrefix(OutlookConfig->GetSecurityInfo(), "", "");
}

void TCltSupportLog::LogLoadedModules() {
  std::vector<std::string> Lines;
  TLumExceptionHandler::Instance().AppendModuleList(Lines);
  for (const std::string& L : Lines) WriteLine(L);
}

void TCltSupportLog::LogException(const std::exception& E) {
  WriteLine("");
  WriteTextWithPrefix(E.what(), " ", " ");
}

// Walks depth first: the key's values, then each sub-key's name followed by its own content one
// level deeper. The indent is eight blanks per level, so values of the top key (depth 1) stand at
// column 8 and those of its sub-keys at 16.
void TCltSupportLog::CopyKey(TStRegIni& Reg, const std::string& Key, int Depth,
                             const std::vector<std::string>& ExcludeKeys) {
  const std::string Indent(size_t(8 * Depth), ' ');
  std::vector<std::string> Values = Reg.GetValues(Key);
  // Sorted so that the order does not depend on how the registry lists the names, which lets two
  // logs be compared line by line.
  std::sort(Values.begin(), Values.end());
  for (const std::string& Name : Values) {
    auto V = Reg.ReadValue(Key, Name);
    WriteLine(Indent + Name + "=" + (V ? ValueText(*V) : std::string()));
  }
  std::vector<std::string> SubKeys = Reg.GetSubKeys(Key);
  std::sort(SubKeys.begin(), SubKeys.end());
  for (const std::string& Sub : SubKeys) {
    // Left out by exact name: a key that differs in letter case is another key's business.
    if (std::find(ExcludeKeys.begin(), ExcludeKeys.end(), Sub) != ExcludeKeys.end()) continue;
    WriteLine(Indent + Sub);
    CopyKey(Reg, Key + "\\" + Sub, Depth + 1, ExcludeKeys);
  }
}

// Title and path are written before any test, so an absent subtree leaves just these two lines as
// the sign that it was looked for.
void TCltSupportLog::CopyRegIniSubtree(const std::string& Title, bool IsIniFile,
                                       const std::string& Root, const std::string& RootSubKey,
                                       const std::vector<std::string>& ExcludeKeys) {
  WriteLine(Title);
  WriteLine(" " + RootFullName(Root) + "\\" + RootSubKey);
  // This platform's registry keeps no classes root: its keys are absent.
  if (!IsIniFile && Root == TStRegIni::RIRoot) return;
  // An error while opening or walking is written into the log and ends this subtree alone; lines
  // already written stay, and the next subtrees follow.
  try {
    TStRegIni Reg(Root, IsIniFile);
    if (!Reg.KeyExists(RootSubKey)) return;
    CopyKey(Reg, RootSubKey, 1, ExcludeKeys);
  } catch (const std::exception& E) {
    LogException(E);
  }
}

void TCltSupportLog::LogRegistryInfo() {
  const std::string Program = C_ZuRegistryKey;
  // On 64-bit Windows the Software keys of 32-bit programs are kept under Wow6432Node, so the
  // subtrees of the local machine are looked up in both places.
  const std::string ProgramWow = "Software\\Wow6432Node\\Morva Software\\KEP Vazo\\4.0";
  const std::vector<std::string> Pervasive = {"Communications Requester", "Control Center",
                                              "Database Names", "Monitor Utility",
                                              "Rebuild Utility"};
  CopyRegIniSubtree(std::string("Registry - ") + C_LumProductAbbreviation, false,
                    TStRegIni::RICUser, Program,
                    {"Toolbars", "UIState", "Search", "TemporaryFiles"});
  CopyRegIniSubtree("", false, TStRegIni::RIMachine, Program, {});
  CopyRegIniSubtree("", false, TStRegIni::RIMachine, ProgramWow, {});
  WriteSeparator();
  CopyRegIniSubtree("Registry - Btrieve", false, TStRegIni::RIMachine,
                    "Software\\Btrieve Technologies", {});
  CopyRegIniSubtree("Registry - Btrieve", false, TStRegIni::RIMachine,
                    "Software\\Wow6432Node\\Btrieve Technologies", {});
  CopyRegIniSubtree("Registry - Pervasive Software", false, TStRegIni::RIMachine,
                    "Software\\Pervasive Software", Pervasive);
  CopyRegIniSubtree("Registry - Pervasive Software", false, TStRegIni::RIMachine,
                    "Software\\Wow6432Node\\Pervasive Software", Pervasive);
  WriteSeparator();
  CopyRegIniSubtree("Registry - Command Extensions", false, TStRegIni::RIMachine,
                    "Software\\Microsoft\\Exchange\\Client\\Extensions", {});
  CopyRegIniSubtree("Registry - Command Extensions", false, TStRegIni::RIMachine,
                    "Software\\Wow6432Node\\Microsoft\\Exchange\\Client\\Extensions", {});
  WriteSeparator();
  CopyRegIniSubtree("Registry - Outlook Object Library", false, TStRegIni::RIRoot,
                    "Outlook.Application", {});
  WriteSeparator();
  CopyRegIniSubtree("Registry - Web Browser", false, TStRegIni::RIRoot, "http\\shell", {});
  WriteSeparator();
}

std::string TCltSupportLog::GetVersionKeyword(const std::string& KeywordRoot,
                                              const std::string& ExeFileName) {
  TVersionInfo Info(ExeFileName);
  auto Fixed = Info.GetFixedFileInfo();
  if (!Fixed) return "0";
  // Each 32-bit half holds two 16-bit numbers, the first in the upper bits. Version 4.0.2.1234 has
  // MS 0x00040000, giving 4 and 0, and LS 0x000204D2, giving 2 and 1234.
  const uint32_t MS = Fixed->dwFileVersionMS, LS = Fixed->dwFileVersionLS;
  return Format("%s%d%d%sS%d%sB%d", {KeywordRoot, int(MS >> 16), int(MS & 0xFFFF), KeywordRoot,
                                     int(LS >> 16), KeywordRoot, int(LS & 0xFFFF)});
}

std::string TCltSupportLog::GetKeywords() {
  // The blanks in front of the keywords separate them once they are joined; the final trim takes
  // off the very first one. The abbreviation table is indexed by the system's enum value, so both
  // must keep the same order.
  std::string s = std::string(" qWin") + asLumOSAbbrev[size_t(GetOS())] +
                  GetVersionKeyword(" qKep", TPlatFolders::ExecutableFile());
  if (OutlookConfig) s += OutlookConfig->GetSupportKeywords();
  return LumTrim(s);
}

void InitializeCltSupportLog() {
  TCltOutlookConfig::SetSupportLogWriter([] {
    // The constructor without a stream is used, so each call replaces the log file with a new one
    // holding the five sections.
    TCltSupportLog Log;
    Log.Build({cltSupportLogHeader, cltSupportLogSysInfo, cltSupportLogPathInfo,
               cltSupportLogRegistryInfo, cltSupportLogLoadedModules});
    Log.Close();
  });
  TCltCatalog::SetKeywordsText(&TCltSupportLog::GetKeywords);
}

// Takes both callbacks out again, so that neither the Outlook configuration nor the catalog calls
// into this unit afterwards.
void FinalizeCltSupportLog() {
  TCltOutlookConfig::SetSupportLogWriter(nullptr);
  TCltCatalog::SetKeywordsText(nullptr);
}
