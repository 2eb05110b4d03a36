/*
 * Keeps the support contact settings in memory between one read of the registry, at construction,
 * and a write on demand; the setters alter only the copies and raise the flag that SaveChanges
 * tests.
 */
#include "Lum/LumSupportInfo.h"

#include "Lum/LumStRegIni.h"

namespace {

// npos comes back for an empty string too, so empty and whitespace-only text both count as blank.
bool IsBlank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

TLumSupportInfo::TLumSupportInfo()
    : FRegIni(std::make_unique<TStRegIni>(TStRegIni::RICUser, false)) {
  FCanContact = FRegIni->ReadBoolean(C_SupportKey, "CanContact", false);
  FContactName = FRegIni->ReadString(C_SupportKey, "ContactName", "");
  FContactEmail = FRegIni->ReadString(C_SupportKey, "ContactEmail", "");
}

TLumSupportInfo::~TLumSupportInfo() = default;

void TLumSupportInfo::SetCanContact(bool Value) {
  if (Value == FCanContact) return;
  FCanContact = Value;
  FHasChanged = true;
}

void TLumSupportInfo::SetContactName(const std::string& Value) {
  if (IsBlank(Value) || Value == FContactName) return;
  FContactName = Value;
  FHasChanged = true;
}

void TLumSupportInfo::SetContactEmail(const std::string& Value) {
  if (IsBlank(Value) || Value == FContactEmail) return;
  FContactEmail = Value;
  FHasChanged = true;
}

void TLumSupportInfo::SaveChanges() {
  if (!FHasChanged) return;
  FRegIni->WriteBoolean(C_SupportKey, "CanContact", FCanContact);
  FRegIni->WriteString(C_SupportKey, "ContactName", FContactName);
  FRegIni->WriteString(C_SupportKey, "ContactEmail", FContactEmail);
  // Cleared only after all three writes: if one throws, the flag stays set and the next
  // SaveChanges writes them again.
  FHasChanged = false;
}
