#pragma once
#include <string>

// Decides the name parts of a new correspondent folder from the display name that came with
// its address: a display name that looks like an organisation stays the organisation name; one
// that looks like a person's name ("First Last", "First Middle Last", "Last, First Middle")
// is split into its parts. One object per transformation.
class TLumNameTransform {
 public:
  // DisplayName as the mail store gives it; Address the full address text (UTF-8).
  void Transform(const std::u16string& DisplayName, const std::string& Address);

  const std::u16string& First() const { return FFirst; }
  const std::u16string& Middle() const { return FMiddle; }
  const std::u16string& Last() const { return FLast; }
  const std::u16string& Organization() const { return FOrganization; }

  std::u16string FFirst;
  std::u16string FMiddle;
  std::u16string FLast;
  std::u16string FOrganization;

 private:
  void OrganizationToName();
};
