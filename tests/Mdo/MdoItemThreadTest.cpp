// Items of one store read from several threads at once: the synchronisation reads ahead on a
// few threads and the word index reads bodies beside it, so every thread must see each item as
// a lone reader sees it.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoAttachment.h"
#include "tests/Mdo/MdoItemTestStore.h"

namespace {

namespace fs = std::filesystem;

// What a reader of an item sees: identity, class, times, flags, addresses and attachments.
std::string Describe(TMdoStore* Store, const std::string& EntryId) {
  std::ostringstream Out;
  std::unique_ptr<TMdoItem> Item;
  try {
    Item = TMdoItem::Read(Store, EntryId, MdoReadFlag(mdoReadOnly));
  } catch (const std::exception& E) {
    return std::string("raised: ") + E.what();
  }
  Out << Item->ClassName() << '|' << Item->FMessageClass << '|' << Utf16ToUtf8(Item->FSubject) << '|'
      << Utf16ToUtf8(Item->FSubjectPrefix) << '|' << Item->FSize << '|' << Item->FCreateDateTime << '|'
      << Item->FModifyDateTime << '|' << Item->FFolderEntryIdString.size() << '|' << int(Item->FFlag) << '|'
      << Item->GetIsSynchronized() << '|' << Utf16ToUtf8(Item->FormatCategories(u",")) << '|'
      << Item->GetIdentityCrc();
  if (auto* Msg = dynamic_cast<TMdoMessage*>(Item.get()))
    Out << "|dir " << int(Msg->FDirection) << " status " << Msg->FMessageStatus << " sent " << Msg->FSendDateTime
        << " received " << Msg->FReceiveDateTime << " topic " << Utf16ToUtf8(Msg->FThreadTopic);
  TMdoAttachments& Attachments = Item->GetAttachments();
  Out << "|attachments " << Attachments.GetCount() << ' ' << Attachments.HasAttachment();
  for (int i = 0; i < Attachments.GetCount(); ++i) {
    TMdoAttachment* A = Attachments.GetAttachment(i);
    Out << " [" << Utf16ToUtf8(A->GetName()) << ' ' << Utf16ToUtf8(A->GetFilename()) << ']';
  }
  TMdoAddresses& Addresses = Item->GetAddresses();
  for (const auto& A : Addresses.FAddressList)
    Out << "|" << int(A->FAddressRole) << ' ' << A->FNameSpace << ':' << A->FAddress << ' ' << Utf16ToUtf8(A->FName);
  return Out.str();
}

class TMdoItemThreadTest : public TMdoItemTest {};

TEST_F(TMdoItemThreadTest, SeveralThreadsReadingOneStoreSeeWhatOneThreadSees) {
  TMapiTestStore Tree("threads");
  Tree.MakeFolder(".Archive");
  int N = 0;
  for (const auto& E : fs::recursive_directory_iterator(fs::path(KEPFIND_CORPORA) / "default")) {
    const std::string Parent = E.path().parent_path().filename().string();
    if (!E.is_regular_file() || (Parent != "cur" && Parent != "new")) continue;
    Tree.CopyCorpusMessage(N % 2 ? ".Archive" : "", TMapiTestStore::UniqueName(N), E.path());
    ++N;
  }
  ASSERT_GE(N, 20);
  TMdoStore* Store = Logon(Tree, "Threads");
  std::vector<std::string> EntryIds;
  for (const auto& [Subject, Id] : Ids(Store, Store->FInboxEntryIdString)) EntryIds.push_back(Id);
  ASSERT_GE(EntryIds.size(), 10u);

  std::vector<std::string> Expected;
  for (const std::string& Id : EntryIds) Expected.push_back(Describe(Store, Id));

  // Each thread reads every item a few times, starting at its own place, so that the threads
  // read the same items and different ones at the same moments.
  constexpr int C_Threads = 4, C_Rounds = 3;
  std::mutex Lock;
  std::vector<std::string> Mismatches;
  std::vector<std::thread> Threads;
  for (int T = 0; T < C_Threads; ++T)
    Threads.emplace_back([&, T] {
      for (int Round = 0; Round < C_Rounds; ++Round)
        for (size_t k = 0; k < EntryIds.size(); ++k) {
          const size_t i = (k + T * EntryIds.size() / C_Threads) % EntryIds.size();
          const std::string Seen = Describe(Store, EntryIds[i]);
          if (Seen != Expected[i]) {
            std::lock_guard Guard(Lock);
            Mismatches.push_back("thread " + std::to_string(T) + " item " + std::to_string(i) + ":\n  " + Seen +
                                 "\n  expected " + Expected[i]);
          }
        }
    });
  for (auto& T : Threads) T.join();
  EXPECT_TRUE(Mismatches.empty()) << Mismatches.size() << " mismatches, first: " << Mismatches.front();
}

}  // namespace
