#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Platform/PlatError.h"

// An INI file: sections of "name=value" lines. Section and value names compare
// case-insensitively (ASCII). Values are UTF-8 text; a value is one line (a line break in a
// written value is refused with EPlatError, as it would split the entry).
//
// Concurrency and durability as the registry stand-in: every call locks the file (processes)
// and a mutex (threads), re-reads it when it changed, and a changing call writes a temporary
// file and renames it over the old one. A missing file reads as empty and is created by the
// first write (with its missing parent folders). Failures to read or write raise EPlatError.
class TPlatIniFile {
 public:
  explicit TPlatIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }
  std::optional<std::string> ReadString(const std::string& Section, const std::string& Name) const;
  void WriteString(const std::string& Section, const std::string& Name, const std::string& Value);
  bool DeleteValue(const std::string& Section, const std::string& Name);
  bool EraseSection(const std::string& Section);
  bool SectionExists(const std::string& Section) const;
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> ValueNames(const std::string& Section) const;

 private:
  std::string FFileName;
};
