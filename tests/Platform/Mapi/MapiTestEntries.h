#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiValue.h"

// The entry and property reads the store-writing tests make of a logged-on store: a fixture
// derives from this for them, and keeps its own set-up.
class TMapiEntryTest : public testing::Test {
 protected:
  // The object of EntryId, opened for change; the open must give Expected.
  template <class T>
  static std::shared_ptr<T> Open(IMsgStore& Store, const std::string& EntryId, HRESULT Expected = S_OK) {
    ULONG Type = 0;
    LPUNKNOWN Object;
    EXPECT_EQ(Store.OpenEntry(EntryId, nullptr, MAPI_MODIFY, Type, Object), Expected);
    return std::dynamic_pointer_cast<T>(Object);
  }

  // One property of Object; a property that cannot be read comes back as its error value.
  static SPropValue Get(IMAPIProp& Object, ULONG Tag) {
    SPropValue V;
    HRESULT Hr = HrGetOneProp(&Object, Tag, V);
    if (FAILED(Hr)) V = SPropValue::Error(Tag, Hr);
    return V;
  }

  // Subject -> entry id of a folder's messages.
  static std::map<std::string, std::string> Messages(IMsgStore& Store, const std::string& FolderId) {
    std::map<std::string, std::string> Out;
    auto Folder = Open<IMAPIFolder>(Store, FolderId);
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Folder->GetContentsTable(0, Table), S_OK);
    SPropTagArray Cols{PR_ENTRYID, PR_SUBJECT_A};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    for (auto& R : Rows.aRow) Out[R.lpProps[1].lpszA()] = R.lpProps[0].bin;
    return Out;
  }
};
