#pragma once
#include <memory>
#include <string>

class TStRegIni;

// The user's permission and contact data for support, kept under HKCU "Software\Morva\Support"
// ("CanContact", "ContactName", "ContactEmail"). Read when made; SaveChanges writes all three
// when a setter changed one. Registry failures propagate.
class TLumSupportInfo {
 public:
  TLumSupportInfo();
  ~TLumSupportInfo();

  bool CanContact() const { return FCanContact; }
  const std::string& ContactName() const { return FContactName; }
  const std::string& ContactEmail() const { return FContactEmail; }
  bool HasChanged() const { return FHasChanged; }

  // Stores and marks changed only when the value differs.
  void SetCanContact(bool Value);
  // Store the text as given (not trimmed), and only when it is not blank and differs: an empty
  // field never clears stored contact data.
  void SetContactName(const std::string& Value);
  void SetContactEmail(const std::string& Value);
  void SaveChanges();

  static constexpr const char* C_SupportKey = "Software\\Morva\\Support";

 private:
  std::unique_ptr<TStRegIni> FRegIni;
  bool FHasChanged = false;
  bool FCanContact = false;
  std::string FContactName;
  std::string FContactEmail;
};
