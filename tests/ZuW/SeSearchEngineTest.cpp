// The search evaluator over a small word index: every phrase's documents checked against a
// brute-force reading of the same texts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unicode/uloc.h>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "ZuW/SeSearchEngine.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "tests/ZuW/SeSearchTestSupport.h"

namespace {

// Runs search phrases against a small index and compares the message ids found with sets worked
// out another way. The texts go to the catalog's tables and to an in-memory word map in one write,
// so a test can search the tables and read the map for the answer. Boolean phrases are judged by a
// C++ expression per document; the other tests list their ids by hand. A derived fixture adds ten
// fixed documents for wildcards, nearness, fields, dates, similarity and cancelling. The last
// tests drive compiler and engine directly to see the engine's own state.
class TSeSearchEngineTest : public TZuWTest {
 protected:
  void SetUp() override {
    TZuWTest::SetUp();
    // Loaded ahead of any text being written or searched, and freed in TearDown only after the
    // catalog is gone.
    LoadWideCharMap(false);
    Catalog = std::make_unique<TZuWCatalog>();
  }
  void TearDown() override {
    // Released by hand because a member would otherwise live until the fixture's destructor, which
    // runs after TearDown and so after the base class has cleaned up.
    Catalog.reset();
    FreeWideCharMap();
    TZuWTest::TearDown();
  }
  TDbTables& Tables() { return Catalog->Tables(); }

  // The message ids of the live documents for which Has holds.
  std::set<int32_t> Expected(const std::function<bool(uint32_t DocId)>& Has) const {
    std::set<int32_t> Result;
    // Deleted documents are dropped before Has is asked, so a negated condition such as !a cannot
    // bring them back in. The result is a set, so the order in which the search delivers its hits
    // plays no part.
    for (const auto& [DocId, Doc] : Index.FDocs)
      if (!Doc.IsDeleted && Has(DocId)) Result.insert(Doc.MessageId);
    return Result;
  }
  // Whether the document has the word in one of the fields (every field: empty set).
  bool HasWord(uint32_t DocId, const std::u16string& Word, const TteSeFields& Fields = {}) const {
    const auto Doc = Index.FWords.find(DocId);
    // An unknown document or word is a plain "no", which a negated phrase then counts as a match.
    if (Doc == Index.FWords.end()) return false;
    const auto W = Doc->second.find(Word);
    if (W == Doc->second.end()) return false;
    // A field entry with no positions does not count as holding the word.
    for (const auto& [Field, Positions] : W->second)
      if (!Positions.empty() && (Fields.Empty() || Fields.Contains(Field))) return true;
    return false;
  }

  std::unique_ptr<TZuWCatalog> Catalog;
  // Its FDocs and FWords are the reference side of the comparison; Expected and HasWord read them
  // and never touch the tables.
  TSeTestIndex Index;
};

// Every combination of three words present or absent, two documents each (one with the words
// in the body, one in the subject), and a deleted document that holds them all.
TEST_F(TSeSearchEngineTest, NegationTruthTable) {
  std::vector<TSeTestDoc> Docs;
  for (uint32_t Mask = 0; Mask < 8; ++Mask) {
    for (int Copy = 0; Copy < 2; ++Copy) {
      // Gives the document for Mask 0 a word of its own, and puts a known word directly before
      // "alpha", so that the quoted phrase "filler alpha" is true exactly where alpha is.
      std::u16string Text = u"filler";
      if (Mask & 1) Text += u" alpha";
      if (Mask & 2) Text += u" bravo";
      if (Mask & 4) Text += u" charlie";
      TSeTestDoc D;
      // Mask 5 with Copy 1 gives document 1511, message 111 and the subject "filler alpha
      // charlie". Document and message numbers differ throughout, so a mix-up of the two shows in
      // the result.
      D.DocId = 10 + Mask * 300 + uint32_t(Copy);
      D.MessageId = int32_t(100 + Mask * 2 + uint32_t(Copy));
      D.Fields[Copy ? seFieldSubject : seFieldBody] = Text;
      Docs.push_back(D);
    }
  }
  TSeTestDoc Deleted;
  // Matches every positive phrase by its words, so message 999 turns up in a result as soon as the
  // deleted mark is overlooked.
  Deleted.DocId = 5000;
  Deleted.MessageId = 999;
  Deleted.IsDeleted = true;
  Deleted.Fields[seFieldBody] = u"alpha bravo charlie";
  Docs.push_back(Deleted);
  Index.Write(Tables(), Docs);

  using TLogic = std::function<bool(bool a, bool b, bool c)>;
  // A blank (and) and "or" rank equally and are taken from left to right; only parentheses change
  // that. "-alpha or -bravo charlie" is therefore (!a || !b) && c: the document with none of the
  // three words fails it, though it would pass if "and" bound tighter.
  const struct {
    std::u16string Phrase;
    TLogic Logic;
  } Cases[] = {
      {u"alpha", [](bool a, bool, bool) { return a; }},
      {u"alpha bravo", [](bool a, bool b, bool) { return a && b; }},
      {u"alpha -bravo", [](bool a, bool b, bool) { return a && !b; }},
      {u"-alpha bravo", [](bool a, bool b, bool) { return !a && b; }},
      {u"-alpha -bravo", [](bool a, bool b, bool) { return !a && !b; }},
      {u"not alpha not bravo", [](bool a, bool b, bool) { return !a && !b; }},
      {u"alpha or bravo", [](bool a, bool b, bool) { return a || b; }},
      {u"alpha or -bravo", [](bool a, bool b, bool) { return a || !b; }},
      {u"-alpha or bravo", [](bool a, bool b, bool) { return !a || b; }},
      {u"-alpha or -bravo", [](bool a, bool b, bool) { return !a || !b; }},
      {u"-alpha", [](bool a, bool, bool) { return !a; }},
      {u"not alpha", [](bool a, bool, bool) { return !a; }},
      {u"-alpha -bravo -charlie", [](bool a, bool b, bool c) { return !a && !b && !c; }},
      {u"-alpha or -bravo or -charlie", [](bool a, bool b, bool c) { return !a || !b || !c; }},
      {u"-alpha -bravo or charlie", [](bool a, bool b, bool c) { return (!a && !b) || c; }},
      {u"-alpha or -bravo charlie", [](bool a, bool b, bool c) { return (!a || !b) && c; }},
      {u"alpha -bravo or charlie", [](bool a, bool b, bool c) { return (a && !b) || c; }},
      {u"alpha or bravo -charlie", [](bool a, bool b, bool c) { return (a || b) && !c; }},
      {u"-(alpha or bravo)", [](bool a, bool b, bool) { return !(a || b); }},
      {u"-(alpha bravo) charlie", [](bool a, bool b, bool c) { return !(a && b) && c; }},
      {u"-alpha or (bravo -charlie)", [](bool a, bool b, bool c) { return !a || (b && !c); }},
      {u"(alpha or -bravo) ( -alpha or charlie)",
       [](bool a, bool b, bool c) { return (a || !b) && (!a || c); }},
      {u"( -alpha or -bravo) or ( -bravo -charlie)",
       [](bool a, bool b, bool c) { return !a || !b || (!b && !c); }},
      {u"-( -alpha -bravo)", [](bool a, bool b, bool) { return a || b; }},
      // A sign right after "(" is an operator as after a blank.
      {u"-(-alpha -bravo)", [](bool a, bool b, bool) { return a || b; }},
      {u"(-alpha or bravo)", [](bool a, bool b, bool) { return !a || b; }},
      {u"-alpha or \"filler alpha\"", [](bool a, bool, bool) { return !a || a; }},
      {u"-\"filler alpha\" bravo", [](bool a, bool b, bool) { return !a && b; }},
  };
  for (const auto& C : Cases) {
    const TSeTestSearch Found = RunSearch(Tables(), C.Phrase);
    // Stops the test at a phrase that does not compile, while a wrong result below is reported and
    // the next phrase still runs.
    ASSERT_FALSE(Found.HasError) << Utf16ToUtf8(C.Phrase) << ": " << Found.ErrorMessage;
    // HasWord is asked without fields, meaning every field. That equals the search's default here
    // because the texts are only in body and subject.
    EXPECT_EQ(Found.MessageIds, Expected([&](uint32_t Doc) {
                return C.Logic(HasWord(Doc, u"alpha"), HasWord(Doc, u"bravo"),
                               HasWord(Doc, u"charlie"));
              }))
        << Utf16ToUtf8(C.Phrase);
  }
}

// The phrase is lower-cased as the index lower-cases its words, whatever the user's locale: a
// full or Turkish lower case turns these phrases into words the index does not hold.
TEST_F(TSeSearchEngineTest, PhrasesFindWordsWrittenInAnyCaseUnderAnyLocale) {
  std::vector<TSeTestDoc> Docs;
  const std::u16string Texts[] = {u"trip to \u0130stanbul", u"\u03a3\u039f\u03a6\u039f\u03a3 text",
                                  u"Linux kernel", u"istanbul linux"};
  for (int i = 0; i < 4; ++i) {
    TSeTestDoc D;
    D.DocId = uint32_t(10 + i);
    D.MessageId = 1 + i;
    D.Fields[seFieldBody] = Texts[i];
    Docs.push_back(D);
  }
  Index.Write(Tables(), Docs);
  struct Case { const char* Locale; std::u16string Phrase; std::set<int32_t> Want; const char* Why; };
  const Case Cases[] = {
      {"en_US", u"\u0130stanbul", {1, 4}, "a capital dotted I is a plain i in the index"},
      {"en_US", u"ISTANBUL", {1, 4}, "upper case"},
      {"en_US", u"\u03a3\u039f\u03a6\u039f\u03a3", {2}, "a closing capital sigma is no final sigma"},
      {"en_US", u"\u03c3\u03bf\u03c6\u03bf\u03c3", {2}, "as the index holds it"},
      {"tr_TR", u"LINUX", {3, 4}, "a Turkish capital I is still an i"},
      {"tr_TR", u"\u0130stanbul", {1, 4}, "the Turkish dotted capital"},
      {"az", u"Linux OR ISTANBUL", {1, 3, 4}, "another locale with its own i, and an operator"},
  };
  // Copied into a string, since the pointer ICU returns should not be relied on once the default
  // locale changes.
  const std::string Saved = uloc_getDefault();
  for (const Case& C : Cases) {
    // Fresh for each case: ICU functions return without doing anything when they are handed a
    // status that already holds a failure.
    UErrorCode Status = U_ZERO_ERROR;
    uloc_setDefault(C.Locale, &Status);
    ASSERT_TRUE(U_SUCCESS(Status)) << C.Locale;
    const TSeTestSearch Found = RunSearch(Tables(), C.Phrase);
    EXPECT_FALSE(Found.HasError) << C.Why << ": " << Found.ErrorMessage;
    EXPECT_EQ(Found.MessageIds, C.Want) << C.Why << " (" << C.Locale << ")";
  }
  UErrorCode Status = U_ZERO_ERROR;
  // The default locale belongs to the whole process, so the saved name is set again for whatever
  // runs next.
  uloc_setDefault(Saved.c_str(), &Status);
}

// Each document's number, message id and date offset agree: document 4 is message 4, dated 45004.
// An id in the expected sets below can thus be looked up directly in SetUp.
class TSeSearchExamplesTest : public TSeSearchEngineTest {
 protected:
  void SetUp() override {
    TSeSearchEngineTest::SetUp();
    std::vector<TSeTestDoc> Docs;
    auto Add = [&](int32_t Id, std::u16string Body, std::u16string Subject = u"",
                   double Date = 45000) {
      TSeTestDoc D;
      D.DocId = uint32_t(Id);
      D.MessageId = Id;
      D.DocDateTime = Date;
      // An empty text leaves the field out of the document altogether instead of storing an empty
      // one.
      if (!Body.empty()) D.Fields[seFieldBody] = Body;
      if (!Subject.empty()) D.Fields[seFieldSubject] = Subject;
      Docs.push_back(D);
    };
    Add(1, u"The annual budget report for finance", u"Budget", 45001);
    Add(2, u"Budgets are tight this year", u"", 45002);
    Add(3, u"An annual meeting about the budget", u"", 45003);
    // Has both words of "annual budget", but in different fields: it matches neither the quoted
    // phrase nor the search limited to the body.
    Add(4, u"budget is here", u"Annual", 45004);
    // Eight words in between put beta 9 positions after alpha, the widest gap that is still near.
    // Document 6 has nine in between, a distance of 10, and fails; document 7 has the words in
    // separate fields.
    Add(5, u"alpha w w w w w w w w beta", u"", 45005);
    Add(6, u"alpha w w w w w w w w w beta", u"", 45006);
    Add(7, u"beta", u"alpha", 45007);
    Add(8, u"budgie memo", u"", 45008);
    Add(9, u"memo", u"", 45009);
    // Built by hand because Add fills only body and subject. It is the one document whose "budget"
    // a default search must miss, so "not budget" lists it.
    TSeTestDoc Notes;
    Notes.DocId = 10;
    Notes.MessageId = 10;
    Notes.DocDateTime = 45010;
    Notes.Fields[seFieldNotes] = u"budget";
    Docs.push_back(Notes);
    Index.Write(Tables(), Docs);
  }
};

TEST_F(TSeSearchExamplesTest, PhrasesFindTheirDocuments) {
  const TteSeFields Body{seFieldBody};
  // Some rows pin down leniency: a stray closing parenthesis is ignored, and so is anything after
  // the asterisk, so "budg*xyz" finds what "budg*" finds.
  const struct {
    std::u16string Phrase;
    std::set<int32_t> Ids;
  } Cases[] = {
      {u"budget", {1, 3, 4}},  // the notes field is not searched by default
      {u"(budget)", {1, 3, 4}},
      {u"budget)", {1, 3, 4}},
      {u"Budget", {1, 3, 4}},
      {u"budg*", {1, 2, 3, 4, 8}},
      {u"budg*xyz", {1, 2, 3, 4, 8}},
      {u"budgets*", {2}},
      {u"\"annual budget\"", {1}},
      {u"'annual budget'", {1}},
      {u"\"budget annual\"", {}},
      {u"\"annual budget report\"", {1}},
      {u"\"annual report\"", {}},
      {u"alpha near beta", {5}},  // 9 apart; 10 apart and across fields are not near
      {u"beta near alpha", {5}},
      {u"annual and budget near report", {1}},
      {u"memo -budgie", {9}},
      {u"not budget", {2, 5, 6, 7, 8, 9, 10}},
      {u"unknownword", {}},
      {u"unknownword or memo", {8, 9}},
      {u"-unknownword", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {u"budget.memo", {}},
      {u"a.b -(x)", {}},
  };
  for (const auto& C : Cases) {
    const TSeTestSearch Found = RunSearch(Tables(), C.Phrase);
    ASSERT_FALSE(Found.HasError) << Utf16ToUtf8(C.Phrase) << ": " << Found.ErrorMessage;
    EXPECT_EQ(Found.MessageIds, C.Ids) << Utf16ToUtf8(C.Phrase);
  }
  // The brute-force reading of the index agrees with the table for the plain words.
  EXPECT_EQ(RunSearch(Tables(), u"memo").MessageIds,
            Expected([&](uint32_t Doc) { return HasWord(Doc, u"memo"); }));
  // The default fields are spelled out, as an empty set would make HasWord look in the notes too
  // and add message 10.
  EXPECT_EQ(RunSearch(Tables(), u"budget").MessageIds, Expected([&](uint32_t Doc) {
              return HasWord(Doc, u"budget", TteSeFields::Range(seFieldBody, seFieldSubject) +
                                                 TteSeFields{seFieldAttachmentInfo});
            }));
}

TEST_F(TSeSearchExamplesTest, FieldsRestrictEveryKindOfTerm) {
  // The restriction applies to each term before the terms are combined. "annual budget" in the
  // subject finds nothing, since document 1 has only "Budget" there and document 4 only "Annual";
  // "not budget" in the subject leaves out document 1 alone.
  const struct {
    std::u16string Phrase;
    TteSeFields Fields;
    std::set<int32_t> Ids;
  } Cases[] = {
      {u"budget", TteSeFields{seFieldSubject}, {1}},
      {u"budget", TteSeFields{seFieldBody}, {1, 3, 4}},
      {u"budget", TteSeFields{seFieldNotes}, {10}},
      {u"budget", TteSeFields(), {1, 3, 4, 10}},  // no field: every field
      {u"annual budget", TteSeFields{seFieldSubject}, {}},
      {u"annual budget", TteSeFields{seFieldBody}, {1, 3}},
      {u"\"annual budget\"", TteSeFields{seFieldSubject}, {}},
      {u"alpha near beta", TteSeFields{seFieldSubject}, {}},
      {u"not budget", TteSeFields{seFieldSubject}, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {u"budg*", TteSeFields{seFieldSubject}, {1}},
  };
  for (const auto& C : Cases) {
    const TSeTestSearch Found =
        RunSearch(Tables(), C.Phrase, [&](TSeSearchRequest& R) { R.SearchFields = C.Fields; });
    EXPECT_EQ(Found.MessageIds, C.Ids) << Utf16ToUtf8(C.Phrase);
  }
}

TEST_F(TSeSearchExamplesTest, DatesBoundTheDocumentsInclusively) {
  // A bound of 0 means no bound on that side. "budget" matches documents dated 45001, 45003 and
  // 45004, so a low bound of 45003 keeps 3 and 4, and one of 45005 keeps none.
  const struct {
    double Low, High;
    std::set<int32_t> Ids;
  } Cases[] = {
      {0, 0, {1, 3, 4}},
      {45003, 0, {3, 4}},
      {0, 45003, {1, 3}},
      {45003, 45003, {3}},
      {45005, 0, {}},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(RunSearch(Tables(), u"budget",
                        [&](TSeSearchRequest& R) {
                          R.LowDateTime = C.Low;
                          R.HighDateTime = C.High;
                        })
                  .MessageIds,
              C.Ids)
        << C.Low << " " << C.High;
  }
  // The bounds also limit a negated phrase: of all the documents without "budget", only the one
  // dated 45008 remains.
  EXPECT_EQ(RunSearch(Tables(), u"not budget",
                      [](TSeSearchRequest& R) { R.LowDateTime = R.HighDateTime = 45008; })
                .MessageIds,
            (std::set<int32_t>{8}));
}

TEST_F(TSeSearchExamplesTest, SimilarWordsAndWildcards) {
  auto Similar = [](TSeSearchRequest& R) { R.MatchSimilarWords = true; };
  // "budget" is close enough to "budgets" to count, which adds 1, 3 and 4 to the exact hit 2.
  // "budgie" in document 8 is not.
  EXPECT_EQ(RunSearch(Tables(), u"budgets", Similar).MessageIds, (std::set<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(RunSearch(Tables(), u"budgets").MessageIds, (std::set<int32_t>{2}));
  EXPECT_EQ(RunSearch(Tables(), u"w", Similar).MessageIds, (std::set<int32_t>{5, 6}));

  EXPECT_EQ(TSeSearchEngine::Similarity("budget", "budget"), 100);
  // The values fit the longer length less the edits, as a percentage of that length, rounded down:
  // one edit in 7 letters gives 600 / 7 = 85, and two in 6 give 400 / 6 = 66.
  EXPECT_EQ(TSeSearchEngine::Similarity("budget", "budgets"), 85);
  EXPECT_EQ(TSeSearchEngine::Similarity("budget", "budgie"), 66);
  EXPECT_EQ(TSeSearchEngine::Similarity("r\xc3\xa9sum\xc3\xa9", "resume"), 66);  // by character
  // Two empty strings count as equal, although there is no length to divide by.
  EXPECT_EQ(TSeSearchEngine::Similarity("", ""), 100);
  EXPECT_EQ(TSeSearchEngine::Similarity("abc", ""), 0);

  // A leading wildcard is reported by an exception, unlike the incomplete phrase further down,
  // which comes back as an error in the result.
  try {
    RunSearch(Tables(), u"*dget");
    FAIL() << "a leading wildcard was accepted";
  } catch (const ELumMessage& E) {
    EXPECT_STREQ(E.what(), "Invalid search phrase - a wildcard starting with \"*\" is not supported.");
  }
  const TSeTestSearch Error = RunSearch(Tables(), u"budget and");
  EXPECT_TRUE(Error.HasError);
  EXPECT_EQ(Error.ErrorMessage, "Missing word");
}

TEST_F(TSeSearchExamplesTest, ACancelledSearchFindsNothing) {
  // "not budget" matters most here: negating a word list that was never read would find every
  // document. "memo or budget" shows that the second word is not begun after the cancel.
  for (const std::u16string Phrase : {u"budget", u"not budget", u"memo or budget"}) {
    TSeSearchRequest Request;
    Request.SetSearchPhrase(Phrase);
    TSeSearchResult Result(4999);
    TSeCompileResult Compiled(4095);
    TSeCompiler().Compile(Request.SearchPhrase(), Compiled, Result);
    TSeSearchEngine Engine;
    int Calls = 0;
    Engine.Execute(Request, Compiled, Result, Tables(),
                   [&](int32_t, float, const std::string&, TeZuCancel& Cancel) {
                     ++Calls;
                     // Cancel is passed by reference, and setting it is how the callback asks the
                     // engine to stop; the single call counted below shows that it is not called
                     // again.
                     Cancel = zuCancelled;
                   });
    EXPECT_EQ(Result.GetCount(), 0) << Utf16ToUtf8(Phrase);
    EXPECT_EQ(Calls, 1) << Utf16ToUtf8(Phrase);
    EXPECT_TRUE(Engine.FMatchWordList.empty());
  }
  // Without cancelling, the callback hears of each word and of the end.
  TSeSearchRequest Request;
  Request.SetSearchPhrase(u"memo or budget");
  TSeSearchResult Result(4999);
  TSeCompileResult Compiled(4095);
  TSeCompiler().Compile(Request.SearchPhrase(), Compiled, Result);
  TSeSearchEngine Engine;
  int Calls = 0;
  Engine.Execute(Request, Compiled, Result, Tables(),
                 [&](int32_t, float, const std::string&, TeZuCancel&) { ++Calls; });
  // Two words and the final call make 3. The 5 results are messages 8 and 9 for "memo" plus 1, 3
  // and 4 for "budget".
  EXPECT_EQ(Calls, 3);
  EXPECT_EQ(Result.GetCount(), 5);
}

TEST_F(TSeSearchExamplesTest, LogicTraceShowsTheProgramAndTheWords) {
  TSeSearchRequest Request;
  Request.SetSearchPhrase(u"memo -budgie");
  Request.SearchDebug().DebugFlags.Include(seDebugSearchLogic);
  TSeSearchResult Result(4999);
  TSeCompileResult Compiled(4095);
  TSeCompiler().Compile(Request.SearchPhrase(), Compiled, Result);
  TSeSearchEngine Engine;
  Engine.Execute(Request, Compiled, Result, Tables(), nullptr);
  // The program is in postfix order: NOT applies to the list just read for "budgie", then AND
  // joins it with the one for "memo".
  EXPECT_EQ(Engine.FExecuteTrace, " [memo] [budgie] NOT AND");
  // Fatal on a wrong size, because the next lines index the list.
  ASSERT_EQ(Engine.FMatchWordList.size(), 2u);
  // The count is of documents that hold the word, before NOT is applied: "budgie" is in document 8
  // only, "memo" in 8 and 9. The list does not follow the order of the phrase.
  EXPECT_EQ(Engine.FMatchWordList[0], (std::pair<std::u16string, int32_t>{u"budgie", 1}));
  EXPECT_EQ(Engine.FMatchWordList[1], (std::pair<std::u16string, int32_t>{u"memo", 2}));
}

}  // namespace
