/*
 * Hashes the joined text and returns the digest with an explicit length, so zero bytes in it
 * survive.
 */
#include "Prj/VobRoServer/VobRoUtils.h"

#include "Prj/VobRoServer/MD5.h"

std::string ReportError_Validation(const std::string& ReportId, const std::string& Signature) {
  std::string Text = ReportId + C_VobValidationSeparator + Signature;
  TMD5Digest Digest = HashMD5(Text.data(), Text.size());
  return std::string(reinterpret_cast<const char*>(Digest.data()), Digest.size());
}
