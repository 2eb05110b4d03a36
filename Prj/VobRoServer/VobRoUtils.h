#pragma once
#include <string>

// The character between report id and signature in the validated text; the service
// recomputes the digest with the same one.
inline constexpr char C_VobValidationSeparator = '|';

// The validation value that accompanies every report: the 16 raw bytes of the MD5 digest of
// report id, separator and signature (8-bit text, not hexadecimal). The service accepts only
// reports whose value it can recompute.
std::string ReportError_Validation(const std::string& ReportId, const std::string& Signature);
