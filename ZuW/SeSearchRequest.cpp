#include "ZuW/SeSearchRequest.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <pugixml.hpp>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "ZuW/SeWordList.h"

namespace {

// The XML writer's own declaration, which the stored form replaces by the UTF-8 one.
constexpr const char* C_PlainDeclaration = "<?xml version=\"1.0\"?>";

std::string TrimAscii(std::string Text) {
  const char* Blank = " \t\r\n";
  const size_t First = Text.find_first_not_of(Blank);
  if (First == std::string::npos) return std::string();
  return Text.substr(First, Text.find_last_not_of(Blank) - First + 1);
}

// The platform's conversion of a text to an integer: an optional sign and decimal digits.
int64_t StrToInt(const std::string& Value, int64_t Low, int64_t High) {
  const std::string Text = TrimAscii(Value);
  const char* First = Text.data();
  const char* Last = First + Text.size();
  if (First != Last && *First == '+') ++First;
  int64_t Result = 0;
  const auto [Ptr, Ec] = std::from_chars(First, Last, Result);
  if (Text.empty() || Ec != std::errc() || Ptr != Last || Result < Low || Result > High)
    throw EConvertError(Format("'%s' is not a valid integer value", {Value}));
  return Result;
}

int32_t ReadInt32(const pugi::xml_node& Node) {
  return int32_t(StrToInt(Node.text().as_string(), std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

// "yyyy-mm-dd" (or "yyyymmdd"): the date at midnight; all zeros: no date.
double ReadDate(const pugi::xml_node& Node) {
  std::string Digits;
  for (char C : std::string(Node.text().as_string()))
    if (C != '-') Digits += C;
  const int64_t Value = StrToInt(Digits, 0, std::numeric_limits<int32_t>::max());
  if (Value == 0) return 0;
  SYSTEMTIME Time;
  Time.wYear = uint16_t(std::min<int64_t>(Value / 10000, 0xFFFF));
  Time.wMonth = uint16_t(Value / 100 % 100);
  Time.wDay = uint16_t(Value % 100);
  return TLumTimestamp::SystemTimeToDateTime(Time);
}

std::string FormatDate(double DateTime) {
  const SYSTEMTIME Time = TLumTimestamp::DateTimeToSystemTime(std::floor(DateTime));
  return Format("%.4d-%.2d-%.2d", {int64_t(Time.wYear), int64_t(Time.wMonth), int64_t(Time.wDay)});
}

struct TStringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* Data, size_t Size) override {
    Text.append(static_cast<const char*>(Data), Size);
  }
};

}  // namespace

TSeSearchRequest::TSeSearchRequest() : FSearchDebug(std::make_unique<TSeSearchDebug>()) {
  SetToDefaultValues();
}

TSeSearchRequest::~TSeSearchRequest() = default;

void TSeSearchRequest::SetToDefaultValues() {
  FSearchPhrase.clear();
  RestrictFolderId = 0;
  SearchFields = teSeBodyFields + teSeSubjectFields + teSeNameAddressFields + teSeAttachmentFields;
  LowDateTime = 0;
  HighDateTime = 0;
  MatchSimilarWords = false;
  FindByTopic = false;
  TopicMessageId = 0;
}

void TSeSearchRequest::SetSearchPhrase(const std::u16string& swSearchPhrase) {
  const std::u16string Phrase = FSearchDebug->ParseSearchPhrase(swSearchPhrase);
  FSearchPhrase.clear();
  if (Phrase.empty() || Phrase.size() > C_MaxPhraseChars) return;
  // The index holds its words lower-cased code point by code point, whatever the locale; a
  // phrase lower-cased any other way ("\u0130" to "i" and a dot, a final sigma, a Turkish
  // dotless i) names words the index never holds.
  FSearchPhrase = Phrase;
  SeLowerCaseW(FSearchPhrase.data(), int(FSearchPhrase.size()), FSearchPhrase.data());
}

std::string TSeSearchRequest::GetAsXML() const {
  pugi::xml_document Document;
  pugi::xml_node Root = Document.append_child(C_Search);
  pugi::xml_node Phrase = Root.append_child(C_Phrase);
  if (!FSearchPhrase.empty()) Phrase.text().set(Utf16ToUtf8(FSearchPhrase).c_str());
  Root.append_child(C_Folder).text().set(std::to_string(RestrictFolderId).c_str());
  pugi::xml_node Fields = Root.append_child(C_Fields);
  for (TeSeField Field : SearchFields.Members())
    Fields.append_child(C_Field).text().set(std::to_string(int(Field)).c_str());
  if (LowDateTime != 0) Root.append_child(C_LowDate).text().set(FormatDate(LowDateTime).c_str());
  if (HighDateTime != 0)
    Root.append_child(C_HighDate).text().set(FormatDate(HighDateTime).c_str());
  if (MatchSimilarWords) Root.append_child(C_MatchSimilar).text().set("1");

  TStringWriter Writer;
  Writer.Text = C_PlainDeclaration;
  Writer.Text += "\r\n";
  Document.save(Writer, "  ", pugi::format_indent | pugi::format_no_declaration,
                pugi::encoding_utf8);
  return Utf8EncodeRapwareXml(Utf8ToUtf16(Writer.Text));
}

void TSeSearchRequest::SetAsXML(const std::string& Value) {
  if (Value.empty()) return;
  SetToDefaultValues();
  if (Value.size() > C_MaxXmlBytes) return;
  const std::string Text = Utf16ToUtf8(Utf8DecodeRapwareXml(Value));

  pugi::xml_document Document;
  // Entities of a document type are never expanded: a document that declares one is refused
  // as a whole, like any text that does not parse.
  const pugi::xml_parse_result Parsed = Document.load_buffer(
      Text.data(), Text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!Parsed) return;
  for (pugi::xml_node Node : Document.children())
    if (Node.type() == pugi::node_doctype) return;

  for (pugi::xml_node Node : Document.document_element().children()) {
    if (Node.type() != pugi::node_element) continue;
    const std::string Name = Node.name();
    if (Name == C_Phrase) {
      FSearchPhrase = Utf8ToUtf16(Node.text().as_string());
    } else if (Name == C_Folder) {
      RestrictFolderId = ReadInt32(Node);
    } else if (Name == C_Fields) {
      SearchFields.Clear();
      for (pugi::xml_node Field : Node.children(C_Field)) {
        const int32_t Number = ReadInt32(Field);
        // Only the indexed fields exist; any other number names nothing to search.
        if (Number >= 0 && Number < int32_t(C_SeFieldCount)) SearchFields.Include(TeSeField(Number));
      }
    } else if (Name == C_LowDate) {
      LowDateTime = ReadDate(Node);
    } else if (Name == C_HighDate) {
      HighDateTime = ReadDate(Node);
    } else if (Name == C_MatchSimilar) {
      MatchSimilarWords = ReadInt32(Node) != 0;
    }
  }
}
