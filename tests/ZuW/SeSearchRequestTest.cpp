// The search request and its XML form (a search folder's criteria).
#include <gtest/gtest.h>

#include <string>

#include "Lum/LumException.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtf.h"
#include "ZuW/SeSearchRequest.h"
#include "tests/ZuW/ZuWTestSupport.h"

namespace {

const std::string C_Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

double Date(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour = 0) {
  SYSTEMTIME T;
  T.wYear = Year;
  T.wMonth = Month;
  T.wDay = Day;
  T.wHour = Hour;
  return TLumTimestamp::SystemTimeToDateTime(T);
}

TteSeFields DefaultFields() {
  return TteSeFields{seFieldBody, seFieldAddresses, seFieldNames, seFieldSubject,
                     seFieldAttachmentInfo};
}

// The element texts of the root's children in order, "name=text;".
std::string Elements(const std::string& Xml) {
  std::string Text;
  size_t i = Xml.find("<search>");
  if (i == std::string::npos) return "no root";
  for (;;) {
    i = Xml.find('<', i + 1);
    if (i == std::string::npos || Xml.compare(i, 9, "</search>") == 0) break;
    const size_t End = Xml.find('>', i);
    std::string Tag = Xml.substr(i + 1, End - i - 1);
    if (Tag[0] == '/') continue;
    const bool bEmpty = Tag.back() == '/';
    while (!Tag.empty() && (Tag.back() == '/' || Tag.back() == ' ')) Tag.pop_back();
    std::string Value;
    if (!bEmpty) Value = Xml.substr(End + 1, Xml.find('<', End) - End - 1);
    if (Value.find('\n') != std::string::npos) Value.clear();
    Text += Tag + "=" + Value + ";";
    i = End;
  }
  return Text;
}

class TSeSearchRequestTest : public TZuWTest {};

}  // namespace

TEST_F(TSeSearchRequestTest, NewRequestSearchesEveryFieldButNotes) {
  TSeSearchRequest R;
  EXPECT_EQ(R.SearchFields, DefaultFields());
  EXPECT_FALSE(R.SearchFields.Contains(seFieldNotes));
  EXPECT_EQ(R.RestrictFolderId, 0);
  EXPECT_TRUE(R.SearchPhrase().empty());
  EXPECT_EQ(R.LowDateTime, 0);
  EXPECT_FALSE(R.MatchSimilarWords);
}

TEST_F(TSeSearchRequestTest, PhraseIsLowerCasedOnlyWhenTyped) {
  TSeSearchRequest R;
  R.SetSearchPhrase(u"Budget REPORT \u00c9T\u00c9");
  EXPECT_EQ(R.SearchPhrase(), u"budget report \u00e9t\u00e9");
  R.SetSearchPhrase(std::u16string(4097, u'a'));
  EXPECT_TRUE(R.SearchPhrase().empty());
  R.SetAsXML(C_Declaration + "<search><phrase>Budget</phrase></search>");
  EXPECT_EQ(R.SearchPhrase(), u"Budget");
}

TEST_F(TSeSearchRequestTest, SavedCriteriaHoldTheirElementsInOrder) {
  TSeSearchRequest R;
  R.SetSearchPhrase(u"budget & <memo>");
  R.RestrictFolderId = -1;
  R.SearchFields = TteSeFields{seFieldSubject};
  R.LowDateTime = Date(2024, 3, 2, 15);
  R.MatchSimilarWords = true;
  const std::string Xml = R.GetAsXML();
  EXPECT_EQ(Xml.substr(0, 39), C_Declaration);
  EXPECT_EQ(Elements(Xml),
            "phrase=budget &amp; &lt;memo&gt;;folder=-1;fields=;field=3;low_date=2024-03-02;"
            "match_similar=1;");

  TSeSearchRequest Back;
  Back.SetAsXML(Xml);
  EXPECT_EQ(Back.SearchPhrase(), u"budget & <memo>");
  EXPECT_EQ(Back.RestrictFolderId, -1);
  EXPECT_EQ(Back.SearchFields, TteSeFields{seFieldSubject});
  EXPECT_EQ(Back.LowDateTime, Date(2024, 3, 2));  // midnight: no time of day is kept
  EXPECT_EQ(Back.HighDateTime, 0);
  EXPECT_TRUE(Back.MatchSimilarWords);
}

TEST_F(TSeSearchRequestTest, RoundTripsKeepEveryStoredValue) {
  struct Case {
    const char* Why;
    std::u16string Phrase;
    int32_t Folder;
    TteSeFields Fields;
    double Low, High;
    bool Similar;
  };
  const Case Cases[] = {
      {"defaults", u"", 0, DefaultFields(), 0, 0, false},
      {"every field and both dates", u"\"annual budget\" -memo", 1234,
       TteSeFields::Range(seFieldBody, seFieldAttachmentInfo), Date(1999, 12, 31),
       Date(2030, 1, 1), false},
      {"no field means all", u"r\u00e9sum\u00e9 \u6f22\u5b57 'x'", 7, TteSeFields(), 0,
       Date(2001, 2, 3), true},
  };
  for (const Case& C : Cases) {
    TSeSearchRequest R;
    R.FSearchPhrase = C.Phrase;
    R.RestrictFolderId = C.Folder;
    R.SearchFields = C.Fields;
    R.LowDateTime = C.Low;
    R.HighDateTime = C.High;
    R.MatchSimilarWords = C.Similar;
    TSeSearchRequest Back;
    Back.RestrictFolderId = 99;
    Back.SetAsXML(R.GetAsXML());
    EXPECT_EQ(Back.SearchPhrase(), C.Phrase) << C.Why;
    EXPECT_EQ(Back.RestrictFolderId, C.Folder) << C.Why;
    EXPECT_EQ(Back.SearchFields, C.Fields) << C.Why;
    EXPECT_EQ(Back.LowDateTime, C.Low) << C.Why;
    EXPECT_EQ(Back.HighDateTime, C.High) << C.Why;
    EXPECT_EQ(Back.MatchSimilarWords, C.Similar) << C.Why;
    EXPECT_EQ(Back.GetAsXML(), R.GetAsXML()) << C.Why;
  }
}

TEST_F(TSeSearchRequestTest, LoadingReadsWhatItKnowsAndDefaultsTheRest) {
  struct Case {
    const char* Why;
    std::string Xml;
    TteSeFields Fields;
    double Low;
  };
  const Case Cases[] = {
      {"a root without children gives the defaults", "<search/>", DefaultFields(), 0},
      {"an empty fields element searches every field", "<search><fields/></search>",
       TteSeFields(), 0},
      {"only the indexed fields exist",
       "<search><fields><field>6</field><field>7</field><field>5</field><field>-1</field>"
       "<field>255</field><other>1</other></fields></search>",
       TteSeFields{seFieldAttachmentInfo}, 0},
      {"dates without hyphens", "<search><low_date>20240302</low_date></search>",
       DefaultFields(), Date(2024, 3, 2)},
      {"a date of zeros is no date", "<search><low_date>0000-00-00</low_date></search>",
       DefaultFields(), 0},
      {"unknown elements are ignored", "<search><colour>red</colour></search>", DefaultFields(),
       0},
      {"text in the ANSI code page", "<?xml version=\"1.0\"?><search/>", DefaultFields(), 0},
  };
  for (const Case& C : Cases) {
    TSeSearchRequest R;
    R.RestrictFolderId = 5;
    R.SetAsXML(C.Xml);
    EXPECT_EQ(R.SearchFields, C.Fields) << C.Why;
    EXPECT_EQ(R.LowDateTime, C.Low) << C.Why;
    EXPECT_EQ(R.RestrictFolderId, 0) << C.Why;
  }
  TSeSearchRequest Unchanged;
  Unchanged.RestrictFolderId = 5;
  Unchanged.SetAsXML("");
  EXPECT_EQ(Unchanged.RestrictFolderId, 5);
}

TEST_F(TSeSearchRequestTest, InvalidNumbersFailAfterTheValuesBeforeThem) {
  for (const char* Bad : {"x", "", "1.5", "99999999999", "12a"}) {
    TSeSearchRequest R;
    EXPECT_THROW(R.SetAsXML(std::string("<search><phrase>kept</phrase><folder>") + Bad +
                            "</folder><match_similar>1</match_similar></search>"),
                 EConvertError)
        << Bad;
    EXPECT_EQ(R.SearchPhrase(), u"kept") << Bad;
    EXPECT_FALSE(R.MatchSimilarWords) << Bad;
  }
  TSeSearchRequest R;
  EXPECT_THROW(R.SetAsXML("<search><low_date>2024-13-45</low_date></search>"), EConvertError);
  EXPECT_THROW(R.SetAsXML("<search><fields><field>body</field></fields></search>"),
               EConvertError);
}

// Criteria come from a catalog that may have been tampered with: nothing in them may reach
// outside the text, expand, or be taken in part.
TEST_F(TSeSearchRequestTest, HostileCriteriaAreRefusedWhole) {
  const std::string BillionLaughs =
      "<?xml version=\"1.0\"?><!DOCTYPE search [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
      "<search><phrase>&c;</phrase><folder>3</folder></search>";
  const std::string External =
      "<!DOCTYPE search [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<search><phrase>&x;</phrase><folder>3</folder></search>";
  const std::string DoctypeOnly =
      "<!DOCTYPE search SYSTEM \"http://example.invalid/s.dtd\"><search><folder>3</folder></search>";
  std::string Huge = "<search><folder>3</folder><phrase>";
  Huge += std::string(TSeSearchRequest::C_MaxXmlBytes, 'a');
  Huge += "</phrase></search>";
  std::string Deep = "<search><folder>3</folder>";
  for (int i = 0; i < 50000; ++i) Deep += "<a>";
  const struct {
    const char* Why;
    std::string Xml;
  } Cases[] = {
      {"entity expansion", BillionLaughs},
      {"external entity", External},
      {"document type", DoctypeOnly},
      {"larger than any saved search", Huge},
      {"not well-formed (deep and unclosed)", Deep},
      {"not XML", "search folder=3"},
  };
  for (const auto& C : Cases) {
    TSeSearchRequest R;
    R.RestrictFolderId = 5;
    R.MatchSimilarWords = true;
    EXPECT_NO_THROW(R.SetAsXML(C.Xml)) << C.Why;
    EXPECT_EQ(R.RestrictFolderId, 0) << C.Why;
    EXPECT_TRUE(R.SearchPhrase().empty()) << C.Why;
    EXPECT_FALSE(R.MatchSimilarWords) << C.Why;
    EXPECT_EQ(R.SearchFields, DefaultFields()) << C.Why;
  }
  // An undeclared entity is never resolved: it stays text.
  TSeSearchRequest R;
  R.SetAsXML("<search><phrase>&x; &amp; &#x41;</phrase></search>");
  EXPECT_EQ(R.SearchPhrase(), u"&x; & A");
}
