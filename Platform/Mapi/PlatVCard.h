#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiTable.h"

struct TPlatMaildirStoreData;
struct TPlatMaildirFile;

// Contacts of a store: the vCard files (".vcf", any case) in the contacts folder's cur/ and
// new/ directories, one contact per file (the file's first card), served as contact items.
//
// The reader takes vCard 2.1, 3.0 and 4.0: folded lines (a line that begins with a blank or a
// tab continues the one before), groups ("item1.EMAIL"), parameters in both forms ("TYPE=WORK,
// CELL", "WORK"), QUOTED-PRINTABLE values with their soft line breaks, BASE64 text values,
// CHARSET parameters, and the escapes "\n", "\,", "\;", "\\". Text that is not UTF-8 and names
// no charset is read as Windows-1252. It never fails on a file's content: what it cannot read
// is left out, and a file that holds no card gives an empty contact (Error says why). Files
// are read up to C_PlatVCardMaxBytes; nested cards (2.1's AGENT) are skipped.
struct TPlatVCard {
  std::string FormattedName;  // FN, else made from N
  std::string GivenName, MiddleName, FamilyName;
  std::string Organization;
  std::string BusinessPhone, HomePhone, MobilePhone;
  std::vector<std::string> Emails;  // preferred ones first, then in file order
  // "IPM.Contact"; "IPM.DistList" for a group; "IPM.Organization" for an organisation (KIND).
  std::string MessageClass = "IPM.Contact";
  std::string Note;
};

constexpr size_t C_PlatVCardMaxBytes = 1 << 20;

class TPlatVCardReader {
 public:
  // False (with Error) when the text holds no complete card; Card then holds what was read.
  static bool Parse(std::string_view Text, TPlatVCard& Card, std::string& Error);
  // True for a file the contacts folder serves as a contact.
  static bool IsVCardFile(std::string_view FileName);
};

// The properties of a contact item: entry ids, class, names, company, phones, the name of
// the file as subject and display name when the card has none, times and size of the file,
// and the three e-mail slots of the contact property set (PSETID_Address) as named
// properties, where the store has ids for them.
std::vector<SPropValue> PlatVCardItemProps(TPlatMaildirStoreData& Store, const std::string& FolderPath,
                                           const std::string& FolderEntryId, const TPlatMaildirFile& File,
                                           const std::string& EntryId);
// A contents-table row and a message object of a contact.
std::shared_ptr<TPlatMapiRow> PlatVCardRow(std::vector<SPropValue> Props);
std::shared_ptr<IMessage> PlatVCardMessage(std::vector<SPropValue> Props, const std::string& Name);
