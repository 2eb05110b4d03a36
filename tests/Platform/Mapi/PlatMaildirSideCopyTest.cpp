// A copy or move whose side data (categories, the receipt state) cannot be written into the
// target store's side database: it fails with the reason, and the message or folder stays
// where it was with its data. Messages without side data go as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiSideDb.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "tests/Platform/Mapi/MapiSideDbFaults.h"
#include "tests/Platform/Mapi/MapiTestEntries.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace fs = std::filesystem;

namespace {

// The property set in which the test asks for the string name "Keywords" when it gives a message
// categories.
constexpr GUID C_SideCopyPublicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Flags for CopyFolder: the first turns the copy into a move, the second takes the subfolders
// along. Without the second, "Work/Sub" and its message S1, the one with side data, would not be
// part of the folder cases.
constexpr ULONG C_SideCopyFolderMove = 0x1, C_SideCopySubfolders = 0x10;

// Folder directory -> unique names of its messages, for a whole tree (tmp/ included under
// "tmp": nothing may be left there).
std::map<std::string, std::set<std::string>> SideCopyHoldings(const fs::path& Root) {
  std::map<std::string, std::set<std::string>> Out;
  for (const auto& E : fs::recursive_directory_iterator(Root)) {
    if (!E.is_regular_file()) continue;
    // For ".Work.Sub/cur/NAME:2,S" Sub is "cur", Dir is ".Work.Sub" and the name kept is NAME. A
    // message in the top folder's cur/ comes under the empty key.
    const fs::path Rel = fs::relative(E.path(), Root);
    const std::string Sub = Rel.parent_path().filename().string();
    const std::string Dir = Rel.parent_path().parent_path().string();
    const std::string Name = E.path().filename().string();
    // Both new/ and cur/ fall under the folder's own key and the flags after the colon are cut
    // off, so a message that is only flagged or taken from new/ to cur/ still compares equal.
    Out[Sub == "tmp" ? "tmp:" + Dir : Dir].insert(Name.substr(0, Name.find(':')));
  }
  return Out;
}

// The unique names of the tree's messages that have side data in the file.
std::set<std::string> SideCopyNamesWithData(const fs::path& Root, const std::string& SideFile) {
  TPlatMapiSideDb Db(SideFile);
  std::string Error;
  // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(Db.Open(Error)) << Error;
  std::set<std::string> Out;
  // Looks through the whole tree and asks by unique name alone, so a message moved to another
  // folder under the same name is still found. Either kind of data, properties or the receipt
  // state, is enough.
  for (const auto& [Dir, Names] : SideCopyHoldings(Root))
    for (const std::string& Unique : Names)
      if (!Db.MessagePropsOf(Unique).empty() || Db.ReceiptSent(Unique)) Out.insert(Unique);
  return Out;
}

class TPlatMaildirSideCopyTest : public TMapiEntryTest {
 protected:
  void SetUp() override {
    // The empty handlers are in place before MAPIInitialize and are taken away only after
    // MAPIUninitialize, so they also receive what is reported during these two calls.
    PlatMapiSetLogHandler([](const std::string&) {});
    PlatMapiSetWarningHandler([](const std::string&) {});
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    MAPIUninitialize();
    PlatMapiSetWarningHandler(nullptr);
    PlatMapiSetLogHandler(nullptr);
  }

  // The stores of the profile by display name.
  static std::map<std::string, std::shared_ptr<IMsgStore>> OpenStores(IMAPISession& Session) {
    std::shared_ptr<IMAPITable> Table;
    EXPECT_EQ(Session.GetMsgStoresTable(0, Table), S_OK);
    // The order of the columns fixes the indexes below: lpProps[0] is the entry id, lpProps[1] the
    // display name.
    SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A};
    SRowSet Rows;
    EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
    std::map<std::string, std::shared_ptr<IMsgStore>> Out;
    for (auto& R : Rows.aRow) {
      std::shared_ptr<IMsgStore> Store;
      EXPECT_EQ(Session.OpenMsgStore(R.lpProps[0].bin, nullptr, MAPI_BEST_ACCESS, Store), S_OK);
      // A second store of the same display name would replace the first, so the names in a profile
      // must differ. A failed open only marks the test as failed; the caller checks the pointers
      // before using them.
      Out[R.lpProps[1].lpszA()] = Store;
    }
    return Out;
  }

  // The entry id of a folder by its path of display names below the top ("Work/Sub").
  static std::string FolderId(IMsgStore& Store, const std::string& Path) {
    // The walk starts at the top of the folder tree, so an empty path gives the id of the top
    // itself.
    std::string Id = Get(Store, PR_IPM_SUBTREE_ENTRYID).bin;
    size_t Start = 0;
    while (Start < Path.size()) {
      // For "Work/Sub" the first pass has Start 0 and End 4, giving "Work". The next starts at 5,
      // finds no slash, takes the path's length 8 as End and gives "Sub"; Start 9 then ends the
      // loop.
      const size_t End = std::min(Path.find('/', Start), Path.size());
      const std::string Name = Path.substr(Start, End - Start);
      auto Folder = Open<IMAPIFolder>(Store, Id);
      std::shared_ptr<IMAPITable> Table;
      EXPECT_EQ(Folder->GetHierarchyTable(0, Table), S_OK);
      SPropTagArray Cols{PR_ENTRYID, PR_DISPLAY_NAME_A};
      SRowSet Rows;
      EXPECT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows), S_OK);
      // Emptied before the search, so that a name not found shows as an empty id rather than as
      // the parent's.
      Id.clear();
      for (auto& R : Rows.aRow)
        if (R.lpProps[1].lpszA() == Name) Id = R.lpProps[0].bin;
      if (Id.empty()) {
        ADD_FAILURE() << "no folder " << Path;
        return Id;
      }
      Start = End + 1;
    }
    return Id;
  }
};

// Runs 48 cases: a message or a folder, copied or moved, within the store or to another, with
// three states of side data and two faults. In 24 of them the operation must fail. Each case has
// its own profile name, session and pair of stores.
TEST_F(TPlatMaildirSideCopyTest, ACopyOrMoveWhoseSideDataCannotBeWrittenFailsAndKeepsTheMessage) {
  enum TeWhat { swMessage, swFolder };
  enum TeData { sdNone, sdCategories, sdReceipt };
  // The first fault is handed to TSideDbFullDisk before the logon; the second is switched on only
  // when the stores are open, just before the copy.
  enum TeFault { sfReadAsItStands, sfFullMeanwhile };
  const char* const WhatNames[] = {"a message", "a folder"};
  const char* const DataNames[] = {"no side data", "categories", "a receipt sent"};
  const char* const FaultNames[] = {"the target's side file read as it stands",
                                    "the target's disk full after the store opened"};
  int Number = 0;
  for (TeWhat What : {swMessage, swFolder})
    for (bool bMove : {false, true})
      for (bool bOtherStore : {false, true})
        for (TeData Data : {sdNone, sdCategories, sdReceipt})
          for (TeFault Fault : {sfReadAsItStands, sfFullMeanwhile}) {
            // A move within a store keeps each unique name, and with it the side data: it
            // writes none. Everything else with side data has some to write.
            const bool bMustFail = Data != sdNone && !(bMove && !bOtherStore);
            const std::string Case = std::string(bMove ? "move of " : "copy of ") + WhatNames[What] +
                                     (bOtherStore ? " to another store" : " within its store") + ", " +
                                     DataNames[Data] + ", " + FaultNames[Fault];
            SCOPED_TRACE(Case);
            // The number makes the profile's and the stores' names new in each case; OpenStores
            // finds the stores by these display names.
            const std::string Profile = "SideCopy" + std::to_string(++Number);
            const std::string SourceName = Profile + "-source", OtherName = Profile + "-other";

            // "Work" holds W1 (no side data) and "Sub", which holds S1 (the one with side data).
            TMapiTestStore Source("sidecopy"), Other("sidecopy-other");
            Source.MakeFolder(".Work");
            Source.MakeFolder(".Work.Sub");
            Source.MakeFolder(".Archive");
            const std::string W1 = TMapiTestStore::UniqueName(1), S1 = TMapiTestStore::UniqueName(2);
            Source.AddMessage(".Work", W1, TMapiTestStore::Message("W1"), "S");
            Source.AddMessage(".Work.Sub", S1, TMapiTestStore::Message("S1"), "S");
            WriteMapiTestProfile(Profile, {{Source.Root().string(), SourceName, true}, {Other.Root().string(), OtherName}});
            TPlatMapiProfile P;
            std::string Error;
            ASSERT_TRUE(TPlatMapiProfile::Load(Profile, P, Error)) << Error;
            ASSERT_EQ(P.FStores.size(), 2u);
            // The index follows the order in which the profile was written: the source first, the
            // other store second. Within one store, source and target share a single side file.
            const std::string SourceSide = P.SideDatabaseFile(P.FStores[0]);
            const std::string TargetSide = bOtherStore ? P.SideDatabaseFile(P.FStores[1]) : SourceSide;
            const fs::path& TargetRoot = bOtherStore ? Other.Root() : Source.Root();
            if (Data != sdNone) {
              // This handle lives only in this block, so it is gone before the fault is set up and
              // before the session opens the same file.
              TPlatMapiSideDb Db(SourceSide);
              ASSERT_TRUE(Db.Open(Error)) << Error;
              SPropValue Categories;
              // The id of a named property is asked from the same database that then stores the
              // value under it.
              Categories.ulPropTag =
                  PROP_TAG(PT_MV_STRING8, Db.NamedPropId(C_SideCopyPublicStrings, MNID_STRING, "Keywords", true));
              Categories.MVszA = {"Red"};
              ASSERT_TRUE(Data == sdCategories ? Db.SetMessageProps(S1, {Categories}) : Db.SetReceiptSent(S1));
            }
            // Taken before the logon, so the comparison after a failure also covers whatever
            // opening the stores does to the files.
            const auto SourceBefore = SideCopyHoldings(Source.Root());
            const auto OtherBefore = SideCopyHoldings(Other.Root());

            // Must stand before the logon, so that the store opens its side file with this in
            // place. Declared ahead of Session and Stores, it is also destroyed after them.
            TSideDbFullDisk Full(TargetSide, Fault == sfReadAsItStands);
            std::shared_ptr<IMAPISession> Session;
            ASSERT_EQ(MAPILogonEx(0, Profile, "", MAPI_EXTENDED | MAPI_NEW_SESSION, Session), S_OK);
            auto Stores = OpenStores(*Session);
            // Looking up a missing name enters a null pointer, which this check catches before the
            // pointers are dereferenced.
            ASSERT_TRUE(Stores[SourceName] && Stores[OtherName]);
            IMsgStore& From = *Stores[SourceName];
            IMsgStore& To = *Stores[OtherName];

            // The message S1 from "Work/Sub" into "Archive" or the other store's Inbox; the
            // folder "Work" with its subfolders into "Archive" or the other store's top.
            auto Run = [&](MAPIERROR& Said) -> HRESULT {
              std::shared_ptr<IMAPIFolder> Caller, Target;
              // Returned when a folder or the message cannot be found. It is neither S_OK nor
              // E_FAIL, so a case that never reached the copy cannot pass for either expected
              // result.
              HRESULT Hr = MAPI_E_NOT_FOUND;
              if (What == swMessage) {
                Caller = Open<IMAPIFolder>(From, FolderId(From, "Work/Sub"));
                if (bOtherStore) {
                  SBinary Inbox;
                  std::string Class;
                  EXPECT_EQ(To.GetReceiveFolder("", 0, Inbox, Class), S_OK);
                  Target = Open<IMAPIFolder>(To, Inbox);
                } else {
                  Target = Open<IMAPIFolder>(From, FolderId(From, "Archive"));
                }
                const auto Ids = Messages(From, FolderId(From, "Work/Sub"));
                if (!Caller || !Target || !Ids.count("S1")) return Hr;
                Hr = Caller->CopyMessages({Ids.at("S1")}, Target.get(), bMove ? MESSAGE_MOVE : 0);
              } else {
                Caller = Open<IMAPIFolder>(From, Get(From, PR_IPM_SUBTREE_ENTRYID).bin);
                Target = bOtherStore ? Open<IMAPIFolder>(To, Get(To, PR_IPM_SUBTREE_ENTRYID).bin)
                                     : Open<IMAPIFolder>(From, FolderId(From, "Archive"));
                if (!Caller || !Target) return Hr;
                Hr = Caller->CopyFolder(FolderId(From, "Work"), Target.get(), u"",
                                        MAPI_UNICODE | C_SideCopySubfolders | (bMove ? C_SideCopyFolderMove : 0));
              }
              // The error text is asked from the folder on which the copy was called, while that
              // folder is still open.
              Caller->GetLastError(Hr, 0, Said);
              return Hr;
            };
            if (Fault == sfFullMeanwhile) Full.SetFull(true);
            MAPIERROR Said;
            const HRESULT Hr = Run(Said);
            // Room is given back before any check, since the checks open the side files
            // themselves.
            Full.SetFull(false);

            if (bMustFail) {
              EXPECT_EQ(Hr, E_FAIL);
              const std::string Text = Said.lpszError;
              // The text must name the target's file: for another store that is the other store's
              // database, not the source's.
              EXPECT_NE(Text.find("Cannot write the side database " + TargetSide + ": "), std::string::npos) << Text;
              EXPECT_NE(Text.find("database or disk is full"), std::string::npos) << Text;
              // The tmp/ directories are part of both snapshots, so a half-written copy would show
              // up as a difference here or in the next check.
              EXPECT_EQ(SideCopyHoldings(Source.Root()), SourceBefore) << "every message where it was";
              EXPECT_EQ(SideCopyHoldings(Other.Root()), OtherBefore) << "no copy, nothing left in tmp/";
              EXPECT_EQ(SideCopyNamesWithData(Source.Root(), SourceSide), std::set<std::string>{S1})
                  << "the original keeps its side data";
            } else {
              EXPECT_EQ(Hr, S_OK) << Said.lpszError;
              // A move within the store keeps S1's name and its data; without data nothing has any.
              const std::set<std::string> Expected =
                  Data == sdNone ? std::set<std::string>{} : std::set<std::string>{S1};
              EXPECT_EQ(SideCopyNamesWithData(Source.Root(), SourceSide), Expected);
              if (bMove) {
                // A folder whose directory is gone gives an empty set here, so the check holds
                // both for an emptied folder and for a removed one. The folder case looks for W1,
                // which lies directly in "Work".
                EXPECT_FALSE(SideCopyHoldings(Source.Root())[What == swMessage ? ".Work.Sub" : ".Work"].count(
                    What == swMessage ? S1 : W1))
                    << "moved away";
              }
            }

            // With room again, the same copy or move carries the side data: the failure left
            // the target's side database writable.
            if (bMustFail && Fault == sfFullMeanwhile) {
              MAPIERROR Again;
              EXPECT_EQ(Run(Again), S_OK) << Again.lpszError;
              const size_t Carriers = SideCopyNamesWithData(TargetRoot, TargetSide).size();
              // A copy within the store leaves S1 and its newly named copy in one tree: 2. With
              // another store as the target only that store's tree is counted, so copy and move
              // both give 1. W1 has no side data and never counts.
              EXPECT_EQ(Carriers, !bMove && !bOtherStore ? 2u : 1u) << "the original and its copy, or the one moved";
            }
            Session->Logoff(0);
          }
}

}  // namespace
