// Showing a message in the reading pane: for each of the largest HTML messages of a Maildir
// tree, the time from the pane's refresh with the message's summary (as a click in the message
// list gives it) until the internal HTML viewer holds the loaded document, against the floor:
// a plain GMime parse of the same file plus setHtml of its HTML part into a text browser, in
// the same run. The medians of both and their ratio are printed (target: at most 2 times).
//
// Run: build/bench/PaneBench [--messages=N] [--corpus=DIR] [--count=200] [--rounds=3]
//   --messages: size of the tree made by shared/tools/make-corpus (default 5000), in a
//               temporary folder removed at the end; --corpus: an existing Maildir++ tree.
//   --count:    the number of largest HTML messages shown; --rounds: passes over them (the
//               medians are taken over every showing of every pass).
// Runs offscreen unless a display is set.

#include <fcntl.h>
#include <gmime/gmime.h>

#include <QApplication>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoBody.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Mdv/CltItemPreview.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Zu/ZuCatalogId.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuW/ZuWGlobal.h"
#include "bench/BenchSupport.h"

namespace {

struct TMessage {
  std::string EntryId;
  std::string File;
  uint64_t Size = 0;
};

class TDocking : public ICltDockingControl {
 public:
  TeCltContentId ContentId() const override { return cltPanePreview; }
  TeCltContentType ContentType() const override { return cltContentPreview; }
  std::u16string Name() const override { return u"Reading Pane"; }
  bool IsHiddenOrMinimized() const override { return false; }
};

// The text of the first text/html part of a parsed message.
void FindHtml(GMimeObject*, GMimeObject* Part, gpointer Data) {
  auto* Html = static_cast<std::string*>(Data);
  if (!Html->empty() || !GMIME_IS_TEXT_PART(Part)) return;
  GMimeContentType* Type = g_mime_object_get_content_type(Part);
  if (!g_mime_content_type_is_type(Type, "text", "html")) return;
  if (char* T = g_mime_text_part_get_text(GMIME_TEXT_PART(Part))) {
    *Html = T;
    g_free(T);
  }
}

std::string ParseHtmlPart(const std::string& File) {
  std::string Html;
  const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return Html;
  GMimeStream* Stream = g_mime_stream_fs_new(Fd);
  GMimeParser* Parser = g_mime_parser_new_with_stream(Stream);
  if (GMimeMessage* Msg = g_mime_parser_construct_message(Parser, nullptr)) {
    g_mime_message_foreach(Msg, FindHtml, &Html);
    g_object_unref(Msg);
  }
  g_object_unref(Parser);
  g_object_unref(Stream);
  return Html;
}

// Every message of the store with its file (the entry id's message key is the file's unique
// name), the HTML ones kept.
std::vector<TMessage> HtmlMessages(TMdoStore* Store, const std::string& Root) {
  std::map<std::string, std::string> FileOfKey;
  for (const std::string& F : BenchMessageFiles(Root)) {
    const std::string Name = std::filesystem::path(F).filename().string();
    FileOfKey[Name.substr(0, Name.find(':'))] = F;
  }
  std::vector<TMessage> Out;
  SPropValue Subtree;
  HrGetOneProp(Store->FMapiMsgStore.get(), PR_IPM_SUBTREE_ENTRYID, Subtree);
  auto Walk = [&](auto& Self, const std::string& FolderId) -> void {
    ULONG Type = 0;
    LPUNKNOWN Object;
    if (Store->FMapiMsgStore->OpenEntry(FolderId, nullptr, MAPI_DEFERRED_ERRORS, Type, Object) != S_OK) return;
    auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object);
    std::shared_ptr<IMAPITable> Contents;
    if (Folder->GetContentsTable(MAPI_DEFERRED_ERRORS, Contents) == S_OK) {
      SRowSet Rows;
      SPropTagArray Cols{PR_ENTRYID};
      HrQueryAllRows(Contents.get(), &Cols, nullptr, nullptr, 0, Rows);
      for (auto& R : Rows.aRow) {
        char Kind = 0;
        GUID Guid{};
        std::string Key;
        if (!TPlatMapiEntryId::Parse(R.lpProps[0].bin, Kind, Guid, Key)) continue;
        auto F = FileOfKey.find(Key.substr(0, Key.find('/')));
        if (F == FileOfKey.end()) continue;
        TMessage M{R.lpProps[0].bin, F->second, std::filesystem::file_size(F->second)};
        try {
          auto Item = TMdoItem::Read(Store, M.EntryId, MdoReadFlag(mdoReadOnly), mdoItemMessage);
          if (Item->GetBody().GetBodyType() == mdoBodyHtml) Out.push_back(M);
        } catch (const std::exception&) {
        }
      }
    }
    std::shared_ptr<IMAPITable> Children;
    if (Folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, Children) != S_OK) return;
    SRowSet ChildRows;
    SPropTagArray ChildCols{PR_ENTRYID};
    HrQueryAllRows(Children.get(), &ChildCols, nullptr, nullptr, 0, ChildRows);
    for (auto& R : ChildRows.aRow) Self(Self, R.lpProps[0].bin);
  };
  Walk(Walk, Subtree.bin);
  return Out;
}

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

double Since(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

int main(int argc, char** argv) {
  TBenchArgs Args(argc, argv);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int64_t Messages = Args.IntOption("messages", 5000);
  const size_t Count = static_cast<size_t>(Args.IntOption("count", 200));
  const int Rounds = static_cast<int>(Args.IntOption("rounds", 3));
  std::string Corpus = Args.Option("corpus");
  TBenchEnv Env("pane");
  if (Corpus.empty()) {
    Corpus = Env.Root() + "/Maildir";
    if (!BenchMakeCorpus(Corpus, Messages)) {
      std::fprintf(stderr, "make-corpus failed for %s\n", Corpus.c_str());
      return 1;
    }
  }
  int QtArgc = 1;
  char* QtArgv[] = {argv[0], nullptr};
  QApplication App(QtArgc, QtArgv);
  BenchWriteProfile("Bench", Corpus);
  PlatMapiSetLogHandler([](const std::string&) {});
  TPlatMaildirMessage::InitializeGMime();
  InitializeZuW();
  InitializeMdo();
  TMdoSession::Instance().Logon("Bench", false, true);
  if (TMdoSession::Instance().GetStoreCount() == 0) {
    std::fprintf(stderr, "no store in the profile\n");
    return 1;
  }
  TMdoStore* Store = TMdoSession::Instance().GetStore(0);
  Store->SetIsActive(true);
  Store->SetStoreId(1);

  std::vector<TMessage> Html = HtmlMessages(Store, Corpus);
  std::sort(Html.begin(), Html.end(), [](const TMessage& A, const TMessage& B) { return A.Size > B.Size; });
  if (Html.size() > Count) Html.resize(Count);
  std::printf("%zu HTML messages of %s shown, largest %llu bytes, smallest %llu bytes\n", Html.size(),
              Corpus.c_str(), Html.empty() ? 0ULL : static_cast<unsigned long long>(Html.front().Size),
              Html.empty() ? 0ULL : static_cast<unsigned long long>(Html.back().Size));

  // The pane as the program shows it, and the floor's text browser of the same size.
  QWidget Window;
  Window.resize(900, 700);
  auto* Layout = new QHBoxLayout(&Window);
  TDocking Docking;
  auto Pane = std::unique_ptr<TCltItemPreview>(static_cast<TCltItemPreview*>(TCltItemPreview::Factory(&Docking).release()));
  QTextBrowser Floor;
  Layout->addWidget(Pane->Widget());
  Layout->addWidget(&Floor);
  Window.show();
  QApplication::processEvents();

  std::vector<TTxnDataSummary> Summaries(Html.size());
  for (size_t I = 0; I < Html.size(); ++I) {
    TTxnDataSummary& S = Summaries[I];
    S.StoreId = 1;
    S.ItemType = mdoItemMessage;
    S.ShortcutCid = BuildCid(zuShortcutCid, 1, {1, static_cast<int32_t>(I + 1)});
    S.rEntryId = {static_cast<uint32_t>(Html[I].EntryId.size()), reinterpret_cast<uint8_t*>(Html[I].EntryId.data())};
  }
  std::vector<double> PaneMs, FloorMs;
  for (int Round = 0; Round < Rounds; ++Round)
    for (size_t I = 0; I < Html.size(); ++I) {
      // Interleaved, so both see the same state of the machine.
      auto Start = std::chrono::steady_clock::now();
      const std::string Part = ParseHtmlPart(Html[I].File);
      Floor.setHtml(QString::fromUtf8(Part.data(), static_cast<qsizetype>(Part.size())));
      FloorMs.push_back(Since(Start));
      Start = std::chrono::steady_clock::now();
      Pane->Refresh(nullptr, &Summaries[I], cltImmediateRefresh, false);
      PaneMs.push_back(Since(Start));
      QApplication::processEvents();
    }
  const double P = Median(PaneMs), F = Median(FloorMs);
  std::printf("pane (refresh to loaded document) median %8.3f ms\n", P);
  std::printf("GMime parse + setHtml        median %8.3f ms\n", F);
  std::printf("ratio %.2fx (target: at most 2x)\n", F > 0 ? P / F : 0.0);
  Pane.reset();
  TMdoSession::FreeSingleton();
  return 0;
}
