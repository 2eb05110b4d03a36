// Searches over an index of the mail corpora, each answer checked against a scan of the words
// of the same texts: real texts give long posting streams over every slot tier, documents far
// apart and words in several fields.
#include <gtest/gtest.h>

#include <strings.h>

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
    const auto& Words = Index.FWords.at(Doc);
    const auto W = Words.find(Word);
    if (W == Words.end()) return false;
    for (const auto& [Field, Positions] : W->second)
      if (!Positions.empty() && Fields.Contains(Field)) return true;
    return false;
  }
  bool HasPrefix(uint32_t Doc, const std::u16string& Prefix, const TteSeFields& Fields) const {
    for (const auto& [Word, Positions] : Index.FWords.at(Doc))
      if (Word.compare(0, Prefix.size(), Prefix) == 0 && Has(Doc, Word, Fields)) return true;
    return false;
  }
  // The second word right after the first, in one field.
  bool HasPair(uint32_t Doc, const std::u16string& First, const std::u16string& Second,
               const TteSeFields& Fields) const {
    const auto& Words = Index.FWords.at(Doc);
    const auto A = Words.find(First), B = Words.find(Second);
    if (A == Words.end() || B == Words.end()) return false;
    for (const auto& [Field, Positions] : A->second) {
      if (!Fields.Contains(Field) || !B->second.count(Field)) continue;
      const auto& Next = B->second.at(Field);
      for (uint32_t P : Positions)
        if (std::find(Next.begin(), Next.end(), P + 1) != Next.end()) return true;
    }
    return false;
  }
  std::set<int32_t> Expected(const std::function<bool(uint32_t)>& Match, bool bInFolder = false) {
    std::set<int32_t> Result;
    for (const auto& [DocId, Doc] : Index.FDocs)
      if (Match(DocId) && (!bInFolder || Doc.MessageId % 2 == 0)) Result.insert(Doc.MessageId);
    return Result;
  }
  // The body word whose share of documents is nearest to Share.
  std::u16string WordOfShare(double Share, const std::u16string& Other) const {
    std::map<std::u16string, int> Count;
    for (const auto& [DocId, Words] : Index.FWords)
      for (const auto& [Word, Fields] : Words)
        if (Fields.count(seFieldBody) && Word.size() > 3) ++Count[Word];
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
  // The most frequent pair of adjacent body words.
  std::map<std::pair<std::u16string, std::u16string>, int> Pairs;
  for (const auto& [DocId, Words] : Index.FWords) {
    std::map<uint32_t, std::u16string> ByPosition;
    for (const auto& [Word, Fields] : Words)
      if (Fields.count(seFieldBody))
        for (uint32_t P : Fields.at(seFieldBody)) ByPosition[P] = Word;
    std::set<std::pair<std::u16string, std::u16string>> Seen;
    for (const auto& [P, Word] : ByPosition)
      if (ByPosition.count(P + 1) && Word.size() > 2 && ByPosition.at(P + 1).size() > 2)
        Seen.insert({Word, ByPosition.at(P + 1)});
    for (const auto& Pair : Seen) ++Pairs[Pair];
  }
  const auto Phrase = std::max_element(Pairs.begin(), Pairs.end(), [](const auto& x, const auto& y) {
                        return x.second < y.second;
                      })->first;
  const std::u16string Prefix = A.substr(0, 3);

  struct Case {
    std::u16string Search;
    TteSeFields Fields;
    bool bFolder;
    std::function<bool(uint32_t, const TteSeFields&)> Match;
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
  };
  for (const Case& C : Cases) {
    const TSeTestSearch Found = RunSearch(Catalog->Tables(), C.Search, [&](TSeSearchRequest& R) {
      R.SearchFields = C.Fields;
      if (C.bFolder) R.RestrictFolderId = C_Folder;
    });
    ASSERT_FALSE(Found.HasError) << Utf16ToUtf8(C.Search) << ": " << Found.ErrorMessage;
    const std::set<int32_t> Want =
        Expected([&](uint32_t D) { return C.Match(D, C.Fields); }, C.bFolder);
    EXPECT_EQ(Found.MessageIds, Want) << Utf16ToUtf8(C.Search) << (C.bFolder ? " in the folder" : "");
    EXPECT_FALSE(Want.empty() && Found.MessageIds.empty() && !C.bFolder)
        << Utf16ToUtf8(C.Search) << " finds nothing: the case checks little";
  }
}
