#pragma once
#include <cstdint>
#include <optional>
#include <string>

// A 64-bit version: the most significant half first. As four 16-bit numbers the version reads
// major (high word of MS), minor (low word of MS), release (high word of LS), build (low word
// of LS).
struct TLongVersion {
  uint32_t MS = 0;
  uint32_t LS = 0;
};

// The fixed block of a version resource.
struct TVSFixedFileInfo {
  uint32_t dwFileVersionMS = 0;
  uint32_t dwFileVersionLS = 0;
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
};

// The language and code page of a version resource's string table.
struct TVersionTranslation {
  uint16_t Language = 0;
  uint16_t CharSet = 0;
};

// "major.minor.release.build".
std::string LongVersionToString(const TLongVersion& Version);

// The version resource of an executable. Executables on this platform carry no resources: the
// program's own version is compiled in from the build's version constants, so the running
// executable has a valid resource and every other file has none.
class TVersionInfo {
 public:
  explicit TVersionInfo(const std::string& FileName);

  // Discards the old resource and reads the new file's.
  void SetFileName(const std::string& FileName);
  const std::string& GetFileName() const { return FFileName; }
  bool Valid() const { return FValid; }

  std::optional<TVSFixedFileInfo> GetFixedFileInfo() const;
  TLongVersion GetFileLongVersion() const;
  TLongVersion GetProductLongVersion() const;
  // The file version's most significant half; 0 when there is no resource.
  uint32_t GetVersionNum() const;

  std::optional<TVersionTranslation> GetTranslation() const;
  // Language and code page as 8 upper-case hex digits ("040904E4"); empty when none.
  std::string GetTranslationString() const;
  // Indexes into the tables of known languages and code pages (one past the last entry when
  // the resource's value is not listed or there is no resource).
  int GetVersionLanguage() const;
  int GetVersionCharSet() const;

  // A string value of the resource's first translation; empty when absent.
  std::string GetVerValue(const std::string& Name) const;
  std::string GetComments() const { return GetVerValue("Comments"); }
  std::string GetCompanyName() const { return GetVerValue("CompanyName"); }
  std::string GetFileDescription() const { return GetVerValue("FileDescription"); }
  std::string GetFileVersion() const;
  std::string GetInternalName() const { return GetVerValue("InternalName"); }
  std::string GetLegalCopyright() const { return GetVerValue("LegalCopyright"); }
  std::string GetLegalTrademarks() const { return GetVerValue("LegalTrademarks"); }
  std::string GetOriginalFilename() const { return GetVerValue("OriginalFilename"); }
  std::string GetProductVersion() const;
  std::string GetProductName() const { return GetVerValue("ProductName"); }
  std::string GetSpecialBuild() const { return GetVerValue("SpecialBuild"); }
  std::string GetPrivateBuild() const { return GetVerValue("PrivateBuild"); }

  // The number of entries of the two tables (the "absent" answer of the index getters).
  static int VersionLanguageCount();
  static int VersionCharSetCount();

 private:
  void ReadResource();

  std::string FFileName;
  bool FValid = false;
};
