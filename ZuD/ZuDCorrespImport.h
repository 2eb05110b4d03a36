#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The correspondents import file, free of any widget: text lines of comma-separated fields,
// the first five being the e-mail address, first name, last name, organisation and business
// phone. No header line.

// The fields of one line. Leading blanks and control characters are skipped; a field that
// begins with a double quote runs to its closing quote (a doubled quote inside stands for
// one); any other field runs to the next comma, blank or control character; blanks after a
// field are skipped; a comma ends the field, and a comma at the very end adds an empty field.
// So an unquoted blank separates fields too, and a name with a blank must be quoted.
std::vector<std::string> ZuDSplitImportLine(std::string_view Line);

// The file's text as UTF-8 lines, always valid UTF-8: a byte-order mark chooses UTF-8,
// UTF-16LE or UTF-16BE (an unpaired surrogate becomes U+FFFD). With the UTF-8 mark or none,
// each line is read as UTF-8 where it is strictly valid UTF-8 (no overlong forms, encoded
// surrogates or code points past U+10FFFF) and as Windows-1252 otherwise.
std::vector<std::string> ZuDImportFileLines(const std::string& Bytes);

struct TrZuDImportRow {
  std::string EmailAddress;
  std::string FirstName, LastName, OrganizationName, BusinessPhone;  // UTF-8
};

struct TrZuDImportResult {
  int Imported = 0;
  // One text per line left out ("Line 4: ..."), in file order.
  std::vector<std::string> Skipped;
};

// Imports each usable line through Import, in file order. A blank line, or one with fewer than
// five fields, is left out and said in Skipped; the others go on. An exception of Import
// stops the import there and propagates (the rows before it stay imported).
TrZuDImportResult ZuDImportCorrespondents(const std::vector<std::string>& Lines,
                                          const std::function<void(const TrZuDImportRow&)>& Import);
