// The search result: documents to messages through the cross reference, deleted and
// out-of-range documents dropped, and the folder restriction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Lum/LumException.h"
#include "ZuS/Db/DbData.h"
#include "ZuW/SeDocList.h"
#include "ZuW/SeSearchRequest.h"
#include "ZuW/SeSearchResult.h"
#include "ZuW/ZuWGlobal.h"
#include "tests/ZuW/SeSearchTestSupport.h"

namespace {

using TItem = std::pair<uint32_t, uint16_t>;

// The documents a recording word-integrity check was called with.
std::vector<uint32_t> sCheckedDocs;
void RecordCheck(TSeSearchDebug&, TDbTables&, uint32_t DocId) { sCheckedDocs.push_back(DocId); }

std::set<TItem> Items(TSeSearchResult& R) {
  std::set<TItem> Result;
  for (TrSeResult* N = R.FirstNode(); N; N = R.NextNode()) Result.insert({N->MessageId, N->AttachmentId});
  return Result;
}

class TSeSearchResultTest : public TZuWCatalogTest {
 protected:
  void Xref(uint32_t DocId, int32_t MessageId, uint16_t Attachment, double Date,
            bool bDeleted = false) {
    TSeTestDoc D;
    D.DocId = DocId;
    D.MessageId = MessageId;
    D.AttachmentId = Attachment;
    D.DocDateTime = Date;
    D.IsDeleted = bDeleted;
    TSeTestIndex::WriteXref(Tables(), D);
  }
  void Shortcut(int32_t FolderId, int32_t MessageId, uint16_t Attachment) {
    TDbDataShortcut S;
    S.FolderId = FolderId;
    S.MessageId = MessageId;
    S.AttachmentId = Attachment;
    Tables().Shortcut->Add(S, dbShortcutMessageKey);
    Tables().Shortcut->CheckResult();
  }
  static void Docs(TSeDocList& List, std::initializer_list<uint32_t> Ids) {
    for (uint32_t Id : Ids) List.CreateNode(Id);
    List.FIsDirty = true;
  }

};

}  // namespace

TEST_F(TSeSearchResultTest, PlainAndInvertedListsThroughTheCrossReference) {
  Xref(1, 100, 0, 45001);
  Xref(2, 100, 1, 45001);   // an attachment of message 100
  Xref(3, 101, 0, 45003, true);  // deleted
  Xref(4, 102, 0, 45004);
  Xref(5, 103, 0, 45005);
  Xref(6, 104, 0, 45006);

  TSeDocList List(nullptr, 4999);
  Docs(List, {1, 2, 3, 4, 77});
  {
    TSeSearchResult R(4999);
    R.AddDocList(Tables(), List, 0, 0);
    EXPECT_EQ(Items(R), (std::set<TItem>{{100, 0}, {100, 1}, {102, 0}}));
    EXPECT_EQ(R.FNotFoundErrorCount, 1);  // document 77 has no cross-reference row
  }
  {
    TSeSearchResult R(4999);
    R.AddDocList(Tables(), List, 45004, 45004);  // both bounds inclusive
    EXPECT_EQ(Items(R), (std::set<TItem>{{102, 0}}));
  }
  List.InvertDocuments();  // every document but 1, 2, 3, 4 (and 77)
  {
    TSeSearchResult R(4999);
    R.AddDocList(Tables(), List, 0, 0);
    EXPECT_EQ(Items(R), (std::set<TItem>{{103, 0}, {104, 0}}));
  }
  {
    TSeSearchResult R(4999);
    R.AddDocList(Tables(), List, 0, 45005);
    EXPECT_EQ(Items(R), (std::set<TItem>{{103, 0}}));
  }
  TSeDocList Nothing(nullptr, 4999);
  Nothing.InvertDocuments();  // not of a word found nowhere: every live document
  TSeSearchResult All(4999);
  All.AddDocList(Tables(), Nothing, 0, 0);
  EXPECT_EQ(All.GetCount(), 5);
}

TEST_F(TSeSearchResultTest, NotSearchOverAnEmptyCrossReferenceFindsNothing) {
  TSeDocList List(nullptr, 4999);
  Docs(List, {1});
  List.InvertDocuments();
  TSeSearchResult R(4999);
  R.AddDocList(Tables(), List, 0, 0);
  EXPECT_EQ(R.GetCount(), 0);
}

TEST_F(TSeSearchResultTest, FolderRestrictionKeepsTheFoldersMessagesOnly) {
  Xref(1, 100, 0, 45001);
  Xref(2, 100, 1, 45001);
  Xref(3, 101, 0, 45002);
  Shortcut(5000, 100, 0);
  Shortcut(5001, 101, 0);
  TSeDocList List(nullptr, 4999);
  Docs(List, {1, 2, 3});
  for (int32_t Folder : {0, -1, 5000}) {
    TSeSearchResult R(4999);
    R.AddDocList(Tables(), List, 0, 0);
    TSeSearchRequest Request;
    Request.RestrictFolderId = Folder;
    R.RestrictToFolder(Tables(), Request);
    const std::set<TItem> Expected =
        Folder > 0 ? std::set<TItem>{{100, 0}} : std::set<TItem>{{100, 0}, {100, 1}, {101, 0}};
    EXPECT_EQ(Items(R), Expected) << Folder;
  }
}

TEST_F(TSeSearchResultTest, EntriesAreUniqueAndClearingKeepsTheError) {
  TSeSearchResult R(7);
  R.AddDoc(5, 0, 1.5);
  R.AddDoc(5, 2, 2.5);
  EXPECT_THROW(R.CreateNode(5, 0), ELumException);
  ASSERT_TRUE(R.FindNode(5, 2));
  EXPECT_EQ(R.FindNode(5, 2)->DocDateTime, 2.5);
  EXPECT_FALSE(R.FindNode(6, 0));
  R.RestrictItem(5, 2);  // marks the message's own entry, whatever the attachment
  EXPECT_TRUE(R.FindNode(5, 0)->IsRestricted);
  EXPECT_FALSE(R.FindNode(5, 2)->IsRestricted);
  TrSeResult Stranger{};
  Stranger.MessageId = 9;
  EXPECT_THROW(R.DeleteNode(&Stranger), ELumException);

  R.FHasError = true;
  R.FErrorMessage = "Missing word";
  R.FTopic = u"topic";
  R.Clear();
  EXPECT_EQ(R.GetCount(), 0);
  EXPECT_TRUE(R.FHasError);
  EXPECT_EQ(R.FErrorMessage, "Missing word");
  EXPECT_EQ(R.FTopic, u"topic");
}

// The word-integrity trace runs whatever check the word index's start-up registered, for every
// document found; a search that asks for it in a program that registered none (one that only
// searches) fails instead of finding without the trace.
TEST_F(TSeSearchResultTest, WordIntegrityTraceRunsTheRegisteredCheckOrFails) {
  struct TRestore {
    ~TRestore() { InitializeZuW(); }
  } Restore;
  Xref(1, 100, 0, 45001);
  Xref(2, 101, 0, 45002);
  TSeDocList List(nullptr, 4999);
  Docs(List, {1, 2});
  const std::filesystem::path LogFile = Catalog->Folder() / "WordIntegrity.log";
  auto Search = [&](bool bTrace) {
    TSeSearchDebug Debug;
    Debug.FDebugStream = std::make_unique<std::ofstream>(LogFile, std::ios::binary);
    if (bTrace) Debug.DebugFlags.Include(seDebugWordIntegrity);
    TSeSearchResult R(4999);
    R.FSearchDebug = &Debug;
    R.AddDocList(Tables(), List, 0, 0);
    EXPECT_EQ(Items(R), (std::set<TItem>{{100, 0}, {101, 0}}));
  };
  auto Log = [&] {
    std::ifstream In(LogFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  };

  // InitializeZuW (the catalog's start-up) registered the engine's trace, which finds no
  // document rows behind these cross references.
  Search(true);
  EXPECT_NE(Log().find("\r\nDoc 1 - IndexDoc not found"), std::string::npos) << Log();
  EXPECT_NE(Log().find("\r\nDoc 2 - IndexDoc not found"), std::string::npos) << Log();

  TSeSearchResult::SetWordIntegrityCheck(RecordCheck);
  sCheckedDocs.clear();
  Search(true);
  EXPECT_EQ(sCheckedDocs, (std::vector<uint32_t>{1, 2}));
  sCheckedDocs.clear();
  Search(false);
  EXPECT_TRUE(sCheckedDocs.empty());

  TSeSearchResult::SetWordIntegrityCheck(nullptr);
  Search(false);  // no trace asked for: the search needs no check
  EXPECT_THROW(Search(true), ELumException);
  InitializeZuWTables();  // the search-only start-up registers none either
  EXPECT_THROW(Search(true), ELumException);
}
