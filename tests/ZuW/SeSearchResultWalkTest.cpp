// A document list reaches its messages through the cross reference either by one walk along
// it (a list dense in its id range) or by one read per document (a sparse list). Both ways
// must give the same items, drop the same deleted and out-of-range documents and count the
// same missing rows.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "ZuS/Db/DbData.h"
#include "ZuW/SeDocList.h"
#include "ZuW/SeSearchResult.h"
#include "tests/ZuW/SeSearchTestSupport.h"

namespace {

class TSeSearchResultWalkTest : public TZuWCatalogTest {
 protected:
  void SetUp() override {
    TZuWCatalogTest::SetUp();
    // Documents 1 to 400 but every 7th (no row); every 5th deleted; dates 45000 + id.
    for (uint32_t Id = 1; Id <= 400; ++Id) {
      if (Id % 7 == 0) continue;
      TSeTestDoc D;
      D.DocId = Id;
      D.MessageId = static_cast<int32_t>(1000 + Id);
      D.DocDateTime = 45000 + Id;
      D.IsDeleted = Id % 5 == 0;
      TSeTestIndex::WriteXref(Catalog->Tables(), D);
    }
  }
};

TEST_F(TSeSearchResultWalkTest, DenseAndSparseListsGiveTheSameItems) {
  struct TCase {
    std::vector<uint32_t> Ids;
    double Low, High;
    const char* Why;
  };
  std::vector<uint32_t> Dense, Sparse, Tail;
  for (uint32_t Id = 10; Id <= 300; ++Id) Dense.push_back(Id);
  for (uint32_t Id = 3; Id <= 400; Id += 97) Sparse.push_back(Id);
  for (uint32_t Id = 390; Id <= 420; ++Id) Tail.push_back(Id);  // runs past the last row
  const TCase Cases[] = {
      {Dense, 0, 0, "dense: one walk"},
      {Sparse, 0, 0, "sparse: one read per document"},
      {Dense, 45050, 45100, "dense within dates"},
      {Sparse, 45100, 0, "sparse from a date"},
      {Tail, 0, 0, "ids beyond the cross reference"},
      {{7, 14, 21}, 0, 0, "only missing rows"},
  };
  for (const TCase& C : Cases) {
    TSeDocList List(nullptr, 4999);
    for (uint32_t Id : C.Ids) List.CreateNode(Id);
    List.FIsDirty = true;
    TSeSearchResult Result(4999);
    Result.AddDocList(Catalog->Tables(), List, C.Low, C.High);

    std::set<uint32_t> Expected;
    int32_t Missing = 0;
    for (uint32_t Id : C.Ids) {
      if (Id % 7 == 0 || Id > 400) {
        ++Missing;
        continue;
      }
      const double Date = 45000 + Id;
      if (Id % 5 == 0 || (C.Low != 0 && Date < C.Low) || (C.High != 0 && Date > C.High)) continue;
      Expected.insert(1000 + Id);
    }
    std::set<uint32_t> Found;
    for (TrSeResult* N = Result.FirstNode(); N; N = Result.NextNode()) Found.insert(N->MessageId);
    EXPECT_EQ(Found, Expected) << C.Why;
    EXPECT_EQ(Result.FNotFoundErrorCount, Missing) << C.Why;
  }
}

}  // namespace
