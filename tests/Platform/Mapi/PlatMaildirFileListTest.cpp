// The store keeps every file name of its tree in memory while it is open: a folder's names
// packed into one list, and one index of unique names over all the lists. These tests hold the
// index to the answers of the map of names it replaced, at the edges of its own layout (empty
// folders, which share their first file number with the next; a name that becomes shared, or
// stops being shared, at a rebuild; probe runs that wrap), and the store to its memory.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirFileList.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes allocated and not freed (its
// sanitizer/allocator_interface.h is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using THolder = TPlatMaildirNameIndex::THolder;

// The heap in use by the process: the sanitizers' allocator in the sanitizer build, glibc's
// (its main arena, where the calling thread allocates, and its mapped blocks) elsewhere.
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 M = ::mallinfo2();
  return M.uordblks + M.hblkhd;
#endif
}

TPlatMaildirFileList MakeList(const std::vector<std::string>& Names) {
  TPlatMaildirFileList L;
  for (const std::string& N : Names) EXPECT_TRUE(L.Add(N, N.find(':') == std::string::npos));
  return L;
}

// What the map of names answered: the folders holding a name in the order of the lists,
// each with the index of its first file of the name; "-" when none holds it.
std::string Holders(const TPlatMaildirNameIndex& Index, const std::string& Unique) {
  THolder First;
  std::span<const THolder> More;
  if (!Index.Find(Unique, First, More)) return "-";
  std::string Out = std::to_string(First.Folder) + "@" + std::to_string(First.Index);
  for (const THolder& H : More) Out += " " + std::to_string(H.Folder) + "@" + std::to_string(H.Index);
  return Out;
}

TEST(TPlatMaildirNameIndex, FindsEveryFolderHoldingANameWithItsFirstFile) {
  // Lists as the store lists folders: files of one unique name adjacent, in new/ without
  // flags and in cur/ with them; empty folders between and at both ends.
  const std::vector<std::vector<std::string>> Folders = {
      {},
      {"1.a", "2.b:2,S", "2.b:2,FS", "3.c:2,"},
      {},
      {},
      {"2.b:2,", "4.d", "5.e:2,T"},
      {"2.b", "2.b:2,R", "5.e", "6.f"},
      {"1.a:2,S"},
      {},
  };
  std::vector<TPlatMaildirFileList> Lists;
  for (const auto& F : Folders) Lists.push_back(MakeList(F));
  std::vector<const TPlatMaildirFileList*> Pointers;
  for (const auto& L : Lists) Pointers.push_back(&L);
  TPlatMaildirNameIndex Index;
  Index.Build(Pointers);
  struct Case {
    const char* Unique;
    const char* Holders;
    const char* Why;
  };
  const Case Cases[] = {
      {"1.a", "1@0 6@0", "the first file of the first list with files; the last list's only file"},
      {"2.b", "1@1 4@0 5@0", "twice in one folder (one holder, its first file), then in two more"},
      {"3.c", "1@3", "in one folder, after a name held twice"},
      {"4.d", "4@1", "after two empty folders: the number its folder shares with them"},
      {"5.e", "4@2 5@2", "shared by two folders that are next to each other"},
      {"6.f", "5@3", "the last file of all"},
      {"2", "-", "the front of a name"},
      {"2.b:2,S", "-", "a file name is not a unique name"},
      {"", "-", "nothing"},
      {"7.g", "-", "a name no folder holds"},
  };
  for (const Case& C : Cases) EXPECT_EQ(Holders(Index, C.Unique), C.Holders) << C.Why;
  EXPECT_EQ(Index.Names(), 6u);

  TPlatMaildirNameIndex Empty;
  EXPECT_EQ(Holders(Empty, "1.a"), "-") << "never built";
  Empty.Build({});
  EXPECT_EQ(Holders(Empty, "1.a"), "-") << "no folders";
  const TPlatMaildirFileList None;
  Empty.Build({&None, &None});
  EXPECT_EQ(Holders(Empty, "1.a"), "-") << "empty folders only";
}

// The store builds the index again whenever a folder is read again: nothing of the last build
// may answer for the new one.
TEST(TPlatMaildirNameIndex, ARebuildAnswersForTheNewListsAlone) {
  TPlatMaildirFileList InboxBefore = MakeList({"1.a:2,S", "2.b:2,"});
  TPlatMaildirFileList ArchiveBefore = MakeList({"2.b:2,", "3.c:2,"});
  TPlatMaildirNameIndex Index;
  Index.Build({&InboxBefore, &ArchiveBefore});
  ASSERT_EQ(Holders(Index, "2.b"), "0@1 1@0");
  ASSERT_EQ(Holders(Index, "3.c"), "1@1");

  // Another program removed the archive's copy of 2.b (the name is held once again), renamed
  // 3.c to the name 1.a that the inbox holds (two holders of 1.a now), and removed 1.a's flag.
  TPlatMaildirFileList InboxAfter = MakeList({"1.a:2,", "2.b:2,"});
  TPlatMaildirFileList ArchiveAfter = MakeList({"1.a:2,"});
  Index.Build({&ArchiveAfter, &InboxAfter});
  EXPECT_EQ(Holders(Index, "2.b"), "1@1") << "no longer shared";
  EXPECT_EQ(Holders(Index, "1.a"), "0@0 1@0") << "a rename into a name another folder holds";
  EXPECT_EQ(Holders(Index, "3.c"), "-") << "a name renamed away";
  EXPECT_EQ(Index.Names(), 2u);

  Index.Clear();
  EXPECT_EQ(Holders(Index, "1.a"), "-") << "cleared";
}

// Enough names that probe runs meet and wrap around the table's end, in lists of uneven sizes
// (empty ones among them); every name is found at its own place and near misses are not.
TEST(TPlatMaildirNameIndex, ManyNamesAreEachFoundAtTheirPlace) {
  // The last list holds every seventh name of the one before it as well.
  const size_t Sizes[] = {0, 1, 40000, 0, 0, 7, 25000, 1, 0, 30000, 30000};
  std::vector<TPlatMaildirFileList> Lists;
  int N = 0;
  for (size_t Folder = 0; Folder < std::size(Sizes); ++Folder) {
    TPlatMaildirFileList L;
    const int Start = N;
    for (size_t I = 0; I < Sizes[Folder]; ++I) {
      const bool Shared = Folder == std::size(Sizes) - 1 && I % 7 == 3;
      const std::string Unique = TMapiTestStore::UniqueName(Shared ? Start - 30000 + static_cast<int>(I) : N++);
      ASSERT_TRUE(L.Add(Unique + ":2,S", false));
    }
    Lists.push_back(std::move(L));
  }
  std::vector<const TPlatMaildirFileList*> Pointers;
  for (const auto& L : Lists) Pointers.push_back(&L);
  TPlatMaildirNameIndex Index;
  Index.Build(Pointers);
  // What the map of names held.
  std::map<std::string, std::string> Expected;
  for (size_t Folder = 0; Folder < Lists.size(); ++Folder)
    for (size_t I = 0; I < Lists[Folder].size(); ++I) {
      std::string& E = Expected[std::string(Lists[Folder].Unique(I))];
      E += (E.empty() ? "" : " ") + std::to_string(Folder) + "@" + std::to_string(I);
    }
  size_t SharedNames = 0;
  for (const auto& [Unique, Where] : Expected) {
    SharedNames += Where.find(' ') != std::string::npos;
    ASSERT_EQ(Holders(Index, Unique), Where) << Unique;
    ASSERT_EQ(Holders(Index, Unique + "x"), "-") << Unique;
    ASSERT_EQ(Holders(Index, Unique.substr(1)), "-") << Unique;
  }
  EXPECT_EQ(SharedNames, 30000u / 7 + 1);
  EXPECT_EQ(Index.Names(), Expected.size());
}

// A store of a million messages holds the names of all its files for as long as it is open.
// As a string and a map node per file they cost about 160 bytes a file, which took a first
// index of a million messages past its memory; packed, about 45 (names of 30 bytes here).
TEST(TPlatMaildirNameIndex, AStoreHoldsItsFileNamesInUnderEightyBytesAFile) {
  TMapiTestStore S("filelist-memory");
  const int Files = 10000;
  const std::filesystem::path Cur = S.Root() / "cur";
  for (int I = 0; I < Files; ++I) std::ofstream(Cur / (TMapiTestStore::UniqueName(I) + ":2,S"));
  WriteMapiTestProfile("FileListMemory", {{S.Root().string(), "FileListMemory", true}});
  TPlatMapiProfile Profile;
  std::string Error;
  ASSERT_TRUE(TPlatMapiProfile::Load("FileListMemory", Profile, Error)) << Error;
  ASSERT_EQ(Profile.FStores.size(), 1u);
  TPlatMaildirStoreData Store(Profile, Profile.FStores[0]);
  ASSERT_EQ(Store.Open(Error), S_OK) << Error;
  const auto Folders = Store.SharedFolders();
  ASSERT_GE(Folders->size(), 2u);
  const TPlatMaildirFolder& Inbox = (*Folders)[1];
  // The first listing reads and indexes every folder; a look-up afterwards keeps them.
  const size_t Before = LiveHeapBytes();
  {
    const TPlatMaildirStoreData::TListing Listing = Store.ListMessages(Inbox);
    ASSERT_EQ(Listing.Files->size(), static_cast<size_t>(Files));
    int FolderIndex = -1;
    TPlatMaildirFile File;
    ASSERT_TRUE(Store.LocateMessage(*Folders, TMapiTestStore::UniqueName(Files / 2), FolderIndex, File));
    EXPECT_EQ(File.FileName, TMapiTestStore::UniqueName(Files / 2) + ":2,S");
  }
  const size_t After = LiveHeapBytes();
  const double PerFile = After > Before ? double(After - Before) / Files : 0.0;
  EXPECT_GT(PerFile, 30.0) << "the names themselves are 30 bytes: the measure missed the listing";
  EXPECT_LT(PerFile, 80.0);
}

class TIgnoringSink : public IMAPIAdviseSink {
 public:
  ULONG OnNotify(const std::vector<NOTIFICATION>&) override { return 0; }
};

// While the program watches a store (its notifications are on from start-up, through a first
// index too), the watch knows each folder's files by name: with a map of names that was about
// 50 bytes more for every file of the store; the listing it keeps is the store's own.
TEST(TPlatMaildirNameIndex, WatchingAStoreAddsUnderTwentyBytesAFile) {
  MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
  ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  PlatMapiSetLogHandler([](const std::string&) {});
  {
    TMapiTestStore Tree("filelist-watch");
    const int Files = 10000;
    for (int I = 0; I < Files; ++I) std::ofstream(Tree.Root() / "cur" / (TMapiTestStore::UniqueName(I) + ":2,S"));
    std::shared_ptr<IMAPISession> Session;
    std::shared_ptr<IMsgStore> Store = LogonMapiTestStore(Tree, "FileListWatch", Session);
    ASSERT_TRUE(Store);
    std::shared_ptr<IMAPITable> Table = InboxContentsTable(*Store);
    ASSERT_TRUE(Table);
    ULONG Rows = 0;
    ASSERT_EQ(Table->GetRowCount(0, Rows), S_OK);
    ASSERT_EQ(Rows, static_cast<ULONG>(Files));
    Table.reset();
    const size_t Before = LiveHeapBytes();
    ULONG Connection = 0;
    ASSERT_EQ(Store->Advise("", fnevObjectCreated | fnevObjectDeleted, std::make_shared<TIgnoringSink>(), Connection),
              S_OK);
    const size_t After = LiveHeapBytes();
    const double PerFile = After > Before ? double(After - Before) / Files : 0.0;
    EXPECT_LT(PerFile, 20.0);
    ASSERT_EQ(Store->Unadvise(Connection), S_OK);
  }
  PlatMapiSetLogHandler(nullptr);
  MAPIUninitialize();
}

// Starting to watch a store lists each of its folders. Each listing read the whole store again
// (every folder's directories and the index of names over all of its files), which for a store
// of thousands of folders kept the catalog's open waiting for minutes: the folders are read
// once, all together, and the name index is built once.
TEST(TPlatMaildirNameIndex, WatchingAStoreOfManyFoldersReadsItOnce) {
  MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
  ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  PlatMapiSetLogHandler([](const std::string&) {});
  {
    TMapiTestStore Tree("filelist-folders");
    const int Folders = 120;
    for (int I = 0; I < Folders; ++I) {
      const std::string Dir = ".F" + std::to_string(I);
      Tree.MakeFolder(Dir);
      std::ofstream(Tree.Root() / Dir / "cur" / (TMapiTestStore::UniqueName(I) + ":2,S"));
    }
    std::shared_ptr<IMAPISession> Session;
    std::shared_ptr<IMsgStore> Store = LogonMapiTestStore(Tree, "FileListFolders", Session);
    ASSERT_TRUE(Store);
    const uint64_t Before = TPlatMaildirNameIndex::BuildCount();
    ULONG Connection = 0;
    ASSERT_EQ(Store->Advise("", fnevObjectCreated | fnevObjectDeleted, std::make_shared<TIgnoringSink>(), Connection),
              S_OK);
    EXPECT_LE(TPlatMaildirNameIndex::BuildCount() - Before, 2u) << "not one for each of " << Folders << " folders";
    ASSERT_EQ(Store->Unadvise(Connection), S_OK);
  }
  PlatMapiSetLogHandler(nullptr);
  MAPIUninitialize();
}

}  // namespace
