#pragma once
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include "Lum/LumLog.h"
#include "Lum/LumSet.h"

// The support log: a plain-text snapshot of the installation that the user sends to support
// (when it was made, system information, the program's folders, Outlook's attachment
// security, selected registry subtrees, the loaded modules).
enum TeCltSupportLogOptions : uint8_t {
  cltSupportLogHeader = 0,
  cltSupportLogSysInfo = 1,
  cltSupportLogPathInfo = 2,
  cltSupportLogRegistryInfo = 3,
  cltSupportLogLoadedModules = 4,
};
using TteCltSupportLogOptions = TLumSet<TeCltSupportLogOptions, 5>;

class TCltSupportLog : public TLumLog {
 public:
  // Deletes an existing "Support.log" first (also when a stream is given; ELumError "Cannot
  // delete file "%0:s"." when that fails), then opens the log on the stream, or without one
  // on the file.
  TCltSupportLog();
  explicit TCltSupportLog(std::ostream& Stream);

  // Writes the chosen sections, in the options' order.
  void Build(const TteCltSupportLogOptions& Options);

  // " qWin<version>", the program file's version keyword and the Outlook configuration's own
  // keywords, trimmed.
  static std::string GetKeywords();
  // "0" for a file without version information; else "<root><major><minor> <root>S<release>
  // <root>B<build>" with the root's blanks kept (" qKep40 qKepS2 qKepB1234").
  static std::string GetVersionKeyword(const std::string& KeywordRoot,
                                       const std::string& ExeFileName);

  // Writes a registry subtree under its title (an empty line for none). Root is a registry
  // root name of TStRegIni; the classes root is not kept by this platform's registry, so its
  // subtrees are written as absent keys. Sub-keys named exactly as one of ExcludeKeys are left
  // out at every depth.
  void CopyRegIniSubtree(const std::string& Title, bool IsIniFile, const std::string& Root,
                         const std::string& RootSubKey,
                         const std::vector<std::string>& ExcludeKeys);

  void LogSystemInfo();
  void LogSecurityInfo();
  void LogRegistryInfo();
  void LogLoadedModules();
  void LogException(const std::exception& E);
  void WriteSeparator();

 private:
  // Deletes the file (see above) and returns its path.
  static std::string DeleteExisting();
  void CopyKey(class TStRegIni& Reg, const std::string& Key, int Depth,
               const std::vector<std::string>& ExcludeKeys);
};

// Unit start-up: the Outlook configuration's check writes the support log through this unit,
// and the catalog's user information takes its keywords from it.
void InitializeCltSupportLog();
void FinalizeCltSupportLog();
