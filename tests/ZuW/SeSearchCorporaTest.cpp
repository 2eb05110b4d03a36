// Searches over an index of the mail corpora, each answer checked against the test's own scan
// of the words of the same texts (never the indexer's word list, whose faults would then agree
// with themselves): real texts give long posting streams over every slot tier, documents far
// apart and words in several fields. Words are searched as the mail writes them, in upper
// case, and under a locale with its own letter i.
#include <gtest/gtest.h>

#include <strings.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "ZuS/Db/DbData.h"
#include "ZuW/MdoHtmlToUnicode.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeWordList.h"
#include "tests/ZuW/SeSearchTestSupport.h"

namespace {

// The Subject header as written (folded lines joined), or nothing.
std::u16string SubjectOf(const std::string& Block) {
  std::string Subject;
  bool bIn = false;
  size_t Start = 0;
  while (Start < Block.size()) {
    size_t End = Block.find('\n', Start);
    if (End == std::string::npos) End = Block.size();
    std::string Line = Block.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Start = End + 1;
    if (bIn && !Line.empty() && (Line[0] == ' ' || Line[0] == '\t')) {
      Subject += Line;
      continue;
    }
    bIn = false;
    if (Line.size() >= 8 && strncasecmp(Line.c_str(), "subject:", 8) == 0 && Subject.empty()) {
      Subject = Line.substr(8);
      bIn = true;
    }
  }
  return Utf8ToUtf16(Subject);
}

// The words of a text in order, each lower-cased code point by code point: a word is a run of
// letters, digits and combining marks (a soft hyphen or an invisible joiner inside it does not
// end it); each ideograph is a word of its own. The index holds no word longer than
// C_MaxWordChars units, and such a word takes no place in the text.
std::vector<std::u16string> ScanWords(const std::u16string& Text) {
  std::vector<std::u16string> Words;
  std::u16string Word;
  auto End = [&] {
    if (!Word.empty() && Word.size() <= size_t(TSeWordList::C_MaxWordChars)) Words.push_back(Word);
    Word.clear();
  };
  const int32_t Length = int32_t(Text.size());
  int32_t i = 0;
  while (i < Length) {
    UChar32 C;
    U16_NEXT(Text.data(), i, Length, C);
    if (C == 0xAD || C == 0x200C || C == 0x200D || C == 0x034F) continue;
    if (u_hasBinaryProperty(C, UCHAR_IDEOGRAPHIC)) {
      End();
      Word += char16_t(C);
      End();
    } else if (C <= 0xFFFF && (u_isalpha(C) || u_charType(C) == U_DECIMAL_DIGIT_NUMBER ||
                               (U_GET_GC_MASK(C) & U_GC_M_MASK))) {
      Word += char16_t(u_tolower(C));
    } else {
      End();
    }
  }
  End();
  return Words;
}

// The word in capitals, code point by code point.
std::u16string Upper(const std::u16string& Word) {
  std::u16string Result;
  for (char16_t C : Word) Result += char16_t(u_toupper(C));
  return Result;
}

bool IsPlainWord(const std::u16string& Word) {
  return Word.size() > 3 && std::all_of(Word.begin(), Word.end(), [](char16_t C) {
           return C >= u'a' && C <= u'z';
         });
}

class TSeSearchCorporaTest : public TZuWTest {
 protected:
  static constexpr int32_t C_Folder = 5000;

  void SetUp() override {
    TZuWTest::SetUp();
    LoadWideCharMap(false);
    TPlatMaildirMessage::InitializeGMime();
    Catalog = std::make_unique<TZuWCatalog>();
    std::vector<std::string> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(KEPFIND_CORPORA))
      if (Entry.is_regular_file() && Entry.path().filename() != "README.md")
        Files.push_back(Entry.path().string());
    std::sort(Files.begin(), Files.end());
    std::vector<TSeTestDoc> Docs;
    uint32_t DocId = 1;
    for (const std::string& File : Files) {
      TSeTestDoc D;
      // Gaps of every size between document ids: 2-byte deltas and absolute ids.
      DocId += Docs.size() % 3 == 0 ? 5000 : 1 + uint32_t(Docs.size() % 7);
      D.DocId = DocId;
      D.MessageId = int32_t(Docs.size() + 1);
      D.DocDateTime = 45000 + double(Docs.size());
      std::string Block, Error;
      if (TPlatMaildirMessage::ReadHeaderBlock(File, Block, Error)) {
        D.Fields[seFieldSubject] = SubjectOf(Block);
        TPlatMaildirHeaders Headers;
        TPlatMaildirMessage::ParseHeaders(Block, Headers);
        D.Fields[seFieldAddresses] = Utf8ToUtf16(Headers.FromAddress);
      }
      TPlatMaildirBody Body;
      if (TPlatMaildirMessage::ParseBody(File, Body, Error)) {
        if (Body.HasText) {
          D.Fields[seFieldBody] = Utf8ToUtf16(Body.Text);
        } else if (Body.HasHtml) {
          TPlatMapiMemoryStream Html(Body.Html);
          TMdoHtmlToUnicode Converter;
          std::u16string Text;
          Converter.ConvertToUnicode(&Html, 65001, Text, false);
          D.Fields[seFieldBody] = Text;
        }
      }
      for (const auto& [Field, Text] : D.Fields) Scan[D.DocId][Field] = ScanWords(Text);
      Docs.push_back(D);
    }
    Index.Write(Catalog->Tables(), Docs);
    // Every other message has a shortcut in the folder.
    for (const TSeTestDoc& D : Docs) {
      if (D.MessageId % 2) continue;
      TDbDataShortcut S;
      S.FolderId = C_Folder;
      S.MessageId = D.MessageId;
      Catalog->Tables().Shortcut->Add(S, dbShortcutMessageKey);
      Catalog->Tables().Shortcut->CheckResult();
    }
  }
  void TearDown() override {
    Catalog.reset();
    FreeWideCharMap();
    TZuWTest::TearDown();
  }

  // Whether the word is in one of the fields of the document.
  bool Has(uint32_t Doc, const std::u16string& Word, const TteSeFields& Fields) const {
    return Any(Doc, Fields, [&](const std::u16string& W) { return W == Word; });
  }
  bool HasPrefix(uint32_t Doc, const std::u16string& Prefix, const TteSeFields& Fields) const {
    return Any(Doc, Fields, [&](const std::u16string& W) { return W.starts_with(Prefix); });
  }
  bool Any(uint32_t Doc, const TteSeFields& Fields,
           const std::function<bool(const std::u16string&)>& Match) const {
    const auto D = Scan.find(Doc);
    if (D == Scan.end()) return false;
    for (const auto& [Field, Words] : D->second)
      if (Fields.Contains(Field) && std::any_of(Words.begin(), Words.end(), Match)) return true;
    return false;
  }
  // The second word right after the first, in one field.
  bool HasPair(uint32_t Doc, const std::u16string& First, const std::u16string& Second,
               const TteSeFields& Fields) const {
    const auto D = Scan.find(Doc);
    if (D == Scan.end()) return false;
    for (const auto& [Field, Words] : D->second)
      if (Fields.Contains(Field))
        for (size_t i = 0; i + 1 < Words.size(); ++i)
          if (Words[i] == First && Words[i + 1] == Second) return true;
    return false;
  }
  std::set<int32_t> Expected(const std::function<bool(uint32_t)>& Match, bool bInFolder = false) {
    std::set<int32_t> Result;
    for (const auto& [DocId, Doc] : Index.FDocs)
      if (Match(DocId) && (!bInFolder || Doc.MessageId % 2 == 0)) Result.insert(Doc.MessageId);
    return Result;
  }
  // The plain body word (Take allowing) whose share of documents is nearest to Share.
  std::u16string WordOfShare(double Share, const std::u16string& Other,
                             const std::function<bool(const std::u16string&)>& Take =
                                 nullptr) const {
    std::map<std::u16string, int> Count;
    for (const auto& [DocId, Fields] : Scan) {
      if (!Fields.count(seFieldBody)) continue;
      const std::vector<std::u16string>& Body = Fields.at(seFieldBody);
      for (const std::u16string& Word : std::set<std::u16string>(Body.begin(), Body.end()))
        if (IsPlainWord(Word) && (!Take || Take(Word))) ++Count[Word];
    }
    std::u16string Best;
    double BestGap = 2;
    for (const auto& [Word, N] : Count) {
      const double Gap = std::abs(double(N) / double(Index.FDocs.size()) - Share);
      if (Word != Other && Gap < BestGap) {
        Best = Word;
        BestGap = Gap;
      }
    }
    return Best;
  }

  std::unique_ptr<TZuWCatalog> Catalog;
  TSeTestIndex Index;
  // Per document id, per field, the test's own reading of the words.
  std::map<uint32_t, std::map<TeSeField, std::vector<std::u16string>>> Scan;
};

}  // namespace

TEST_F(TSeSearchCorporaTest, SearchesAgreeWithAScanOfTheTexts) {
  ASSERT_GT(Index.FDocs.size(), 50u);
  const TteSeFields Default = TteSeFields{seFieldBody, seFieldAddresses, seFieldNames,
                                          seFieldSubject, seFieldAttachmentInfo};
  const TteSeFields Subject{seFieldSubject};
  const std::u16string A = WordOfShare(0.4, u"");
  const std::u16string B = WordOfShare(0.25, A);
  ASSERT_FALSE(A.empty());
  ASSERT_FALSE(B.empty());
  // The most frequent pair of adjacent plain body words.
  std::map<std::pair<std::u16string, std::u16string>, int> Pairs;
  for (const auto& [DocId, Fields] : Scan) {
    if (!Fields.count(seFieldBody)) continue;
    const std::vector<std::u16string>& Body = Fields.at(seFieldBody);
    std::set<std::pair<std::u16string, std::u16string>> Seen;
    for (size_t i = 0; i + 1 < Body.size(); ++i)
      if (IsPlainWord(Body[i]) && IsPlainWord(Body[i + 1])) Seen.insert({Body[i], Body[i + 1]});
    for (const auto& Pair : Seen) ++Pairs[Pair];
  }
  const auto Phrase = std::max_element(Pairs.begin(), Pairs.end(), [](const auto& x, const auto& y) {
                        return x.second < y.second;
                      })->first;
  const std::u16string Prefix = A.substr(0, 3);
  // A word with the letter i, whose capital a Turkish lower case makes a dotless i.
  const std::u16string I =
      WordOfShare(0.2, u"", [](const std::u16string& W) { return W.find(u'i') != W.npos; });
  ASSERT_FALSE(I.empty());

  struct Case {
    std::u16string Search;
    TteSeFields Fields;
    bool bFolder;
    std::function<bool(uint32_t, const TteSeFields&)> Match;
    const char* Locale = "en_US";
  };
  auto H = [this](const std::u16string& W) {
    return [this, W](uint32_t D, const TteSeFields& F) { return Has(D, W, F); };
  };
  const Case Cases[] = {
      {A, Default, false, H(A)},
      {B, Default, false, H(B)},
      {u"\"" + Phrase.first + u" " + Phrase.second + u"\"", Default, false,
       [&](uint32_t D, const TteSeFields& F) { return HasPair(D, Phrase.first, Phrase.second, F); }},
      {Prefix + u"*", Default, false,
       [&](uint32_t D, const TteSeFields& F) { return HasPrefix(D, Prefix, F); }},
      {A + u" " + B, Default, false,
       [&](uint32_t D, const TteSeFields& F) { return Has(D, A, F) && Has(D, B, F); }},
      {A + u" -" + B, Default, false,
       [&](uint32_t D, const TteSeFields& F) { return Has(D, A, F) && !Has(D, B, F); }},
      {u"-" + A + u" -" + B, Default, false,
       [&](uint32_t D, const TteSeFields& F) { return !Has(D, A, F) && !Has(D, B, F); }},
      {A + u" or -" + B, Default, false,
       [&](uint32_t D, const TteSeFields& F) { return Has(D, A, F) || !Has(D, B, F); }},
      {u"-" + A + u" or -" + B, Default, false,
       [&](uint32_t D, const TteSeFields& F) { return !Has(D, A, F) || !Has(D, B, F); }},
      {A, Subject, false, H(A)},
      {A + u" or " + B, TteSeFields{seFieldBody}, false,
       [&](uint32_t D, const TteSeFields& F) { return Has(D, A, F) || Has(D, B, F); }},
      {A, Default, true, H(A)},
      {A + u" -" + B, Default, true,
       [&](uint32_t D, const TteSeFields& F) { return Has(D, A, F) && !Has(D, B, F); }},
      {Upper(A), Default, false, H(A)},
      {Upper(A.substr(0, 1)) + A.substr(1) + u" " + Upper(B), Default, false,
       [&](uint32_t D, const TteSeFields& F) { return Has(D, A, F) && Has(D, B, F); }},
      {Upper(I), Default, false, H(I)},
      {Upper(I), Default, false, H(I), "tr_TR"},
      {u"\"" + Upper(Phrase.first) + u" " + Upper(Phrase.second) + u"\"", Default, false,
       [&](uint32_t D, const TteSeFields& F) { return HasPair(D, Phrase.first, Phrase.second, F); },
       "az_AZ"},
  };
  const std::string Saved = uloc_getDefault();
  for (const Case& C : Cases) {
    UErrorCode Status = U_ZERO_ERROR;
    uloc_setDefault(C.Locale, &Status);
    const TSeTestSearch Found = RunSearch(Catalog->Tables(), C.Search, [&](TSeSearchRequest& R) {
      R.SearchFields = C.Fields;
      if (C.bFolder) R.RestrictFolderId = C_Folder;
    });
    ASSERT_FALSE(Found.HasError) << Utf16ToUtf8(C.Search) << ": " << Found.ErrorMessage;
    const std::set<int32_t> Want =
        Expected([&](uint32_t D) { return C.Match(D, C.Fields); }, C.bFolder);
    EXPECT_EQ(Found.MessageIds, Want) << Utf16ToUtf8(C.Search) << (C.bFolder ? " in the folder" : "")
                                      << " under " << C.Locale;
    EXPECT_FALSE(Want.empty() && Found.MessageIds.empty() && !C.bFolder)
        << Utf16ToUtf8(C.Search) << " finds nothing: the case checks little";
  }
  UErrorCode Status = U_ZERO_ERROR;
  uloc_setDefault(Saved.c_str(), &Status);
}
