#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZuS/Srv/ZuEvent.h"

// The queue inside transactions: an abort gives back exactly the queue of the begin, whatever
// the transaction superseded or pushed to the head; an end keeps what it did.

namespace {

TDbDataFolder FolderOf(int32_t Id) {
  TDbDataFolder Row;
  Row.FolderId = Id;
  return Row;
}

// "<kind>/<folder id>" (0 for an event of no folder).
std::string Describe(const TZuEvent& E) {
  const auto* F = dynamic_cast<const TZuFolderEvent*>(&E);
  return std::to_string(int(E.Event)) + "/" + std::to_string(F ? F->Data->FolderId : 0);
}

std::string Queued(const TZuEventQueue& Q) {
  std::string Result;
  for (size_t I = 0; I < Q.Count(); ++I) Result += (I ? " " : "") + Describe(*Q.At(I));
  return Result;
}

// Runs a script of space-separated steps:
//   E<k> QueueEvent, H<k> QueueEventAtHead, U<k> QueueUniqueEvent,
//   F<k>/<id> QueueFolderEvent, G<k>/<id> QueueUniqueFolderEvent,
//   B begin, C end (commit), A abort, P PopHead.
void RunScript(TZuEventQueue& Q, const std::string& Script) {
  std::istringstream In(Script);
  std::string Step;
  while (In >> Step) {
    const char Op = Step[0];
    const int Kind = Step.size() > 1 ? std::stoi(Step.substr(1)) : 0;
    const size_t Slash = Step.find('/');
    const int32_t Folder = Slash == std::string::npos ? 0 : std::stoi(Step.substr(Slash + 1));
    const auto eKind = static_cast<TeZuEvent>(Kind);
    switch (Op) {
      case 'E': Q.QueueEvent(eKind); break;
      case 'H': Q.QueueEventAtHead(eKind); break;
      case 'U': Q.QueueUniqueEvent(eKind); break;
      case 'F': Q.QueueFolderEvent(eKind, FolderOf(Folder)); break;
      case 'G': Q.QueueUniqueFolderEvent(eKind, FolderOf(Folder)); break;
      case 'B': Q.BeginTransaction(); break;
      case 'C': Q.EndTransaction(); break;
      case 'A': Q.AbortTransaction(); break;
      case 'P': Q.PopHead(); break;
      default: FAIL() << "bad step " << Step;
    }
  }
}

// Kinds: 1 folder add, 2 folder delete, 3 folder modify, 4 folder move, 6 new mail,
// 12 begin update, 17 filter change, 18 summary refresh.
struct TCase {
  const char* Why;
  const char* Before;  // run before the transaction
  const char* During;  // run inside it
  const char* Ended;   // the queue after it ends
};

const TCase Cases[] = {
    {"plain events", "E6 F3/7", "E6 F1/8", "6/0 3/7 6/0 1/8"},
    {"a unique folder event replaces a committed one", "F3/7 E6", "G3/7", "6/0 3/7"},
    {"a folder deletion replaces every kind of its folder and goes to the head",
     "F3/7 E6 F4/7 F3/8", "G2/7", "2/7 6/0 3/8"},
    {"a unique event replaces committed ones of its kind", "U18 E6 E18", "U18", "6/0 18/0"},
    {"an event to the head", "E6 F3/7", "H12", "12/0 6/0 3/7"},
    {"the transaction replaces its own event and an older one", "F3/7", "G3/7 E6 G3/7",
     "6/0 3/7"},
    {"an event of the transaction taken at once", "E6 F3/7", "H12 P G3/7", "6/0 3/7"},
    {"everything at once", "H12 F3/7 U18 F4/7 E6", "G2/7 U18 H12 G3/9 F1/7",
     "12/0 2/7 12/0 6/0 18/0 3/9 1/7"},
    {"a transaction on an empty queue", "", "G3/7 H12 U18", "12/0 3/7 18/0"},
};

}  // namespace

TEST(TZuEventQueueTransaction, AbortGivesBackTheQueueOfTheBegin) {
  for (const TCase& C : Cases) {
    TZuEventQueue Q(true);
    RunScript(Q, C.Before);
    const std::string AtBegin = Queued(Q);
    const std::string HeadAtBegin = Q.Head() ? Describe(*Q.Head()) : "";
    Q.BeginTransaction();
    RunScript(Q, C.During);
    Q.AbortTransaction();
    EXPECT_EQ(Queued(Q), AtBegin) << C.Why;
    EXPECT_EQ(Q.Head() ? Describe(*Q.Head()) : "", HeadAtBegin) << C.Why;
    // What came back is found again by the next replacement.
    Q.QueueUniqueFolderEvent(zuEventFolderDelete, FolderOf(7));
    Q.QueueUniqueEvent(zuEventSummaryRefresh);
    std::string Drained;
    while (auto E = Q.TakeHead()) {
      Drained += Describe(*E) + " ";
      EXPECT_TRUE(Describe(*E) != "3/7" && Describe(*E) != "4/7") << C.Why;
    }
    EXPECT_EQ(Drained.find("18/0"), Drained.rfind("18/0")) << C.Why << ": " << Drained;
    EXPECT_TRUE(Q.Empty()) << C.Why;
  }
}

TEST(TZuEventQueueTransaction, EndKeepsWhatTheTransactionDid) {
  for (const TCase& C : Cases) {
    TZuEventQueue Q(true);
    RunScript(Q, C.Before);
    Q.BeginTransaction();
    RunScript(Q, C.During);
    Q.EndTransaction();
    EXPECT_EQ(Queued(Q), C.Ended) << C.Why;
    // Ended for good: a stray abort takes nothing back, and nothing superseded returns.
    Q.AbortTransaction();
    EXPECT_EQ(Queued(Q), C.Ended) << C.Why;
  }
}

TEST(TZuEventQueueTransaction, BatchOfItemsWithOneFailingInTheMiddle) {
  // Each filing of a batch is a transaction of its own: the failed one's events, and the
  // folder counts it carried, vanish, and the committed folder event it replaced comes back.
  TZuEventQueue Q(true);
  Q.QueueEvent(zuEventBatchUpdateBegin);
  RunScript(Q, "B E6 G3/7 G3/1 C");
  RunScript(Q, "B E6 G3/7 G3/1 C");
  const std::string AfterTwo = Queued(Q);
  EXPECT_EQ(AfterTwo, "14/0 6/0 6/0 3/7 3/1");
  RunScript(Q, "B E6 G3/7 G2/1 U18 A");
  EXPECT_EQ(Queued(Q), AfterTwo);
  RunScript(Q, "B E6 G3/7 G3/1 C");
  EXPECT_EQ(Queued(Q), "14/0 6/0 6/0 6/0 3/7 3/1");
  EXPECT_EQ(Q.Count(), 6u);
  // A transaction begun while another is open ends that one: only the newer one is aborted.
  RunScript(Q, "B E6 B E17 G3/7 A");
  EXPECT_EQ(Queued(Q), "14/0 6/0 6/0 6/0 3/7 3/1 6/0");
  Q.Clear();
  EXPECT_EQ(Q.Count(), 0u);
  EXPECT_EQ(Q.Head(), nullptr);
  EXPECT_THROW(Q.At(0), std::out_of_range);
}

TEST(TZuEventQueueTransaction, AgreesWithACopyOfTheQueueTakenAtBegin) {
  // Random scripts against a plain model: the queue as a list, copied at the begin and put
  // back on an abort.
  using TModelEvent = std::pair<int, int32_t>;
  std::mt19937 Random(20261213);
  const TeZuEvent Kinds[] = {zuEventFolderAdd,  zuEventFolderDelete, zuEventFolderModify,
                             zuEventFolderMove, zuEventNewMail,      zuEventSummaryRefresh};
  for (int Round = 0; Round < 200; ++Round) {
    TZuEventQueue Q(true);
    std::vector<TModelEvent> Model, Saved;
    bool bOpen = false;
    std::string Script;
    for (int Step = 0; Step < 60; ++Step) {
      const int Op = int(Random() % 9);
      const TeZuEvent eKind = Kinds[Random() % 6];
      const int32_t Folder = int32_t(Random() % 3) + 1;
      const bool bFolderKind = eKind <= zuEventFolderRefresh;
      const TModelEvent Event{eKind, bFolderKind ? Folder : 0};
      switch (Op) {
        case 0:
          Q.BeginTransaction();
          Saved = Model;
          bOpen = true;
          Script += "B ";
          break;
        case 1:
          Q.EndTransaction();
          bOpen = false;
          Script += "C ";
          break;
        case 2:
          Q.AbortTransaction();
          if (bOpen) Model = Saved;
          bOpen = false;
          Script += "A ";
          break;
        case 3:
          // Events are delivered, and so taken, only between transactions.
          if (bOpen) break;
          Q.PopHead();
          if (!Model.empty()) Model.erase(Model.begin());
          Script += "P ";
          break;
        case 4:
          Q.QueueUniqueEvent(eKind);
          std::erase_if(Model, [&](const TModelEvent& E) { return E.first == eKind; });
          Model.push_back({eKind, 0});
          Script += "U" + std::to_string(eKind) + " ";
          break;
        case 5:
          Q.QueueEventAtHead(eKind);
          Model.insert(Model.begin(), {eKind, 0});
          Script += "H" + std::to_string(eKind) + " ";
          break;
        default:
          if (!bFolderKind) {
            Q.QueueEvent(eKind);
            Model.push_back(Event);
            Script += "E" + std::to_string(eKind) + " ";
            break;
          }
          if (Op >= 7) {
            std::erase_if(Model, [&](const TModelEvent& E) {
              return E.second == Folder &&
                     (eKind == zuEventFolderDelete || E.first == eKind);
            });
            Q.QueueUniqueFolderEvent(eKind, FolderOf(Folder));
          } else {
            Q.QueueFolderEvent(eKind, FolderOf(Folder));
          }
          if (eKind == zuEventFolderDelete)
            Model.insert(Model.begin(), Event);
          else
            Model.push_back(Event);
          Script += (Op >= 7 ? "G" : "F") + std::to_string(eKind) + "/" +
                    std::to_string(Folder) + " ";
      }
      std::string Expected;
      for (size_t I = 0; I < Model.size(); ++I)
        Expected += (I ? " " : "") + std::to_string(Model[I].first) + "/" +
                    std::to_string(Model[I].second);
      ASSERT_EQ(Queued(Q), Expected) << "after " << Script;
      ASSERT_EQ(Q.Head() ? Describe(*Q.Head()) : "", Expected.substr(0, Expected.find(' ')))
          << "after " << Script;
    }
  }
}
