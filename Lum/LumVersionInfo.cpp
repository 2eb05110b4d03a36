/*
 * Answers version-resource queries from constants compiled into the program instead of reading
 * them from a file. Setting a file name compares it with the running executable and keeps the
 * result in one validity flag. The getters for resource data rest on that flag, directly or
 * through one another, so a different file gives an empty, zero or one-past-the-end answer. The
 * file and product version texts look for a string value first and build one from the fixed
 * numbers when there is none.
 */
#include "Lum/LumVersionInfo.h"

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "KfVersion.h"
#include "Lum/LumFormat.h"
#include "Platform/PlatFolders.h"

namespace {

// Language identifiers in the order the program has always indexed them.
const uint16_t CVersionLanguages[] = {
    0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C,
    0x040D, 0x040E, 0x040F, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418,
    0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0804, 0x0807, 0x0809,
    0x080A, 0x080C, 0x0810, 0x0813, 0x0814, 0x0816, 0x081A, 0x0C0C, 0x100C, 0x0000};
// The -1 matches no resource: GetVersionCharSet widens the 16-bit code page to int32_t, which
// gives 0 to 65,535. Callers hold indexes into this table, so the order of its entries matters.
const int32_t CVersionCharSets[] = {0,    932,  949,  950,  1200, 1250, 1251,
                                    1252, 1253, 1254, 1255, 1256, -1};

// The program's own resource: U.S. English, Windows Latin-1, as the original build wrote it.
constexpr TVersionTranslation COwnTranslation{0x0409, 1252};

// The mask keeps an oversized Low from spilling into the high half. MakeLong(2, 5) gives
// 0x00020005.
constexpr uint32_t MakeLong(uint32_t High, uint32_t Low) { return (High << 16) | (Low & 0xFFFF); }

// File and product version are built from the same four constants, so both getters give equal
// numbers.
constexpr TVSFixedFileInfo COwnFixed{
    MakeLong(KF_VERSION_MAJOR, KF_VERSION_MINOR), MakeLong(KF_VERSION_RELEASE, KF_VERSION_BUILD),
    MakeLong(KF_VERSION_MAJOR, KF_VERSION_MINOR), MakeLong(KF_VERSION_RELEASE, KF_VERSION_BUILD)};

// True when FileName names the running executable (through any link or relative path).
bool IsRunningExecutable(const std::string& FileName) {
  if (FileName.empty()) return false;
  try {
    std::error_code Ec;
    // This overload reports a missing file through Ec instead of throwing. The catch turns
    // whatever else is thrown here into "not the running executable".
    bool Same = std::filesystem::equivalent(FileName, TPlatFolders::ExecutableFile(), Ec);
    return !Ec && Same;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string LongVersionToString(const TLongVersion& Version) {
  return Format("%d.%d.%d.%d",
                {Version.MS >> 16, Version.MS & 0xFFFF, Version.LS >> 16, Version.LS & 0xFFFF});
}

TVersionInfo::TVersionInfo(const std::string& FileName) : FFileName(FileName) { ReadResource(); }

void TVersionInfo::SetFileName(const std::string& FileName) {
  FFileName = FileName;
  FValid = false;
  ReadResource();
}

void TVersionInfo::ReadResource() { FValid = IsRunningExecutable(FFileName); }

std::optional<TVSFixedFileInfo> TVersionInfo::GetFixedFileInfo() const {
  if (!FValid) return std::nullopt;
  return COwnFixed;
}

TLongVersion TVersionInfo::GetFileLongVersion() const {
  auto Fixed = GetFixedFileInfo();
  if (!Fixed) return {};
  return {Fixed->dwFileVersionMS, Fixed->dwFileVersionLS};
}

TLongVersion TVersionInfo::GetProductLongVersion() const {
  auto Fixed = GetFixedFileInfo();
  if (!Fixed) return {};
  return {Fixed->dwProductVersionMS, Fixed->dwProductVersionLS};
}

uint32_t TVersionInfo::GetVersionNum() const { return GetFileLongVersion().MS; }

std::optional<TVersionTranslation> TVersionInfo::GetTranslation() const {
  if (!FValid) return std::nullopt;
  return COwnTranslation;
}

std::string TVersionInfo::GetTranslationString() const {
  auto T = GetTranslation();
  if (!T) return {};
  char Buf[16];
  // The precision pads each half to four digits: 0x0409 and 1252 (0x4E4) give "040904E4", which
  // fits Buf with its terminator.
  std::snprintf(Buf, sizeof Buf, "%.4X%.4X", unsigned(T->Language), unsigned(T->CharSet));
  return Buf;
}

int TVersionInfo::VersionLanguageCount() { return int(std::size(CVersionLanguages)); }
int TVersionInfo::VersionCharSetCount() { return int(std::size(CVersionCharSets)); }

int TVersionInfo::GetVersionLanguage() const {
  auto T = GetTranslation();
  if (!T) return VersionLanguageCount();
  // The program's own 0x0409 is the ninth entry, so it gives 8. Without a resource the answer is
  // the table's size, 46, which must not be used as an index.
  for (int I = 0; I < VersionLanguageCount(); ++I)
    if (CVersionLanguages[I] == T->Language) return I;
  return VersionLanguageCount();
}

int TVersionInfo::GetVersionCharSet() const {
  auto T = GetTranslation();
  if (!T) return VersionCharSetCount();
  for (int I = 0; I < VersionCharSetCount(); ++I)
    if (CVersionCharSets[I] == int32_t(T->CharSet)) return I;
  return VersionCharSetCount();
}

std::string TVersionInfo::GetVerValue(const std::string& Name) const {
  if (!FValid) return {};
  // The string table of the program's resource; names compare as the resource API does,
  // exactly.
  if (Name == "FileVersion") return KF_FILE_VERSION;
  // "ProductVersion" has no entry here, so GetProductVersion goes on to its numeric form.
  if (Name == "ProductName") return KF_PRODUCT_NAME;
  return {};
}

std::string TVersionInfo::GetFileVersion() const {
  std::string S = GetVerValue("FileVersion");
  if (S.empty() && FValid) S = LongVersionToString(GetFileLongVersion());
  return S;
}

std::string TVersionInfo::GetProductVersion() const {
  std::string S = GetVerValue("ProductVersion");
  if (S.empty() && FValid) S = LongVersionToString(GetProductLongVersion());
  return S;
}
