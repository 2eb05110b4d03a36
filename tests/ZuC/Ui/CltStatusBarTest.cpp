/*
 * Tests the status bar inside a small real window, with a clock moved by hand in place of real
 * time. Reports go in through the bar's Display calls, some of them from worker threads, and the
 * panels follow once the event loop has run, so a test calls Drain between a report and its look
 * at the panels. Timeouts are driven by Advance, which runs due ticks on the calling thread, so
 * ten seconds pass without waiting. The fixture shares one clock between the test and the bar,
 * which lets a test check both what is shown and which timers are still pending.
 */
#include "ZuC/Ui/CltStatusBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZuC/Ui/FormImages.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

// Time moves only when the test says so; due timers fire inside Advance.
class TManualStatusClock : public TCltStatusClock {
 public:
  // Shared by the clock's list and the handle given to the bar, so either may go first. Alive
  // turns false when the timer fires or its handle is destroyed.
  struct TEntry {
    int64_t Due;
    std::function<void()> Tick;
    bool Alive = true;
  };
  class THandle : public TCltStatusTimer {
   public:
    explicit THandle(std::shared_ptr<TEntry> Entry) : FEntry(std::move(Entry)) {}
    // Destroying the handle is how a timer is cancelled: the entry stays in FTimers, but Advance
    // skips it and later erases it.
    ~THandle() override { FEntry->Alive = false; }
    std::shared_ptr<TEntry> FEntry;
  };

  int64_t NowMs() override { return FNow.load(); }
  // Due is absolute: 10,000 ms asked for at 5,000,000 falls due at 5,010,000. The timer fires
  // once; a repeat needs a new StartTimer.
  std::unique_ptr<TCltStatusTimer> StartTimer(int IntervalMs, std::function<void()> Tick) override {
    auto Entry = std::make_shared<TEntry>(TEntry{FNow + IntervalMs, std::move(Tick)});
    FTimers.push_back(Entry);
    return std::make_unique<THandle>(Entry);
  }
  // Time jumps by the whole of Ms before any tick runs, so each tick sees the final time, and due
  // timers fire in the order they were started, not by due time.
  void Advance(int64_t Ms) {
    FNow += Ms;
    // Goes by index and holds its own pointer to the entry, because a tick may start a timer and
    // the push_back could move the vector's storage.
    for (size_t I = 0; I < FTimers.size(); ++I) {
      auto Entry = FTimers[I];
      if (!Entry->Alive || Entry->Due > FNow) continue;
      // Cleared before the tick runs, so a tick that looks at LiveTimers or calls Advance again
      // does not meet its own timer as pending.
      Entry->Alive = false;
      auto Tick = Entry->Tick;
      Tick();
    }
    std::erase_if(FTimers, [](const auto& E) { return !E->Alive; });
  }
  // Counts the flags rather than the entries, since cancelled ones stay in the list until the next
  // Advance.
  int LiveTimers() const {
    int N = 0;
    for (const auto& E : FTimers) N += E->Alive;
    return N;
  }

 private:
  // Atomic, so the time can be read from worker threads; FTimers has no lock, so timers must be
  // started and advanced on one thread.
  std::atomic<int64_t> FNow{5'000'000};
  std::vector<std::shared_ptr<TEntry>> FTimers;
};

class CltStatusBarTest : public testing::Test {
 protected:
  void SetUp() override {
    FClock = std::make_shared<TManualStatusClock>();
    FWindow = std::make_unique<QMainWindow>();
    // The window owns the bar once setStatusBar has run; FBar is only a borrowed pointer and
    // dangles after TearDown resets the window.
    FBar = new TCltStatusBar(FWindow.get(), FClock);
    FWindow->setStatusBar(FBar);
    FWindow->setCentralWidget(new QLabel("KepFind"));
    FWindow->resize(720, 120);
    FWindow->show();
    Drain();
  }
  void TearDown() override {
    // Deletes the bar and its panels first, so no widget of the window is left when the shared
    // images are freed.
    FWindow.reset();
    TFormImages::FreeInstance();
  }
  // Several passes, because handling one event may post others, such as layouts and paints.
  static void Drain() {
    for (int I = 0; I < 3; ++I) QApplication::processEvents();
  }
  // Pixels of the bar, inside the message panel, in a strong red.
  int RedPixelsInMessagePanel() {
    const QImage Shot = FBar->grab().toImage();
    // The message panel starts where the view panel ends. Widths are asked for at each call
    // because they change with the reports.
    const int Left = FBar->PanelWidth(TCltStatusBar::spView);
    const int Right = Left + FBar->PanelWidth(TCltStatusBar::spMessage);
    int Red = 0;
    for (int Y = 0; Y < Shot.height(); ++Y)
      for (int X = Left; X < std::min(Right, Shot.width()); ++X) {
        const QColor C = Shot.pixelColor(X, Y);
        // Adds 1 for a match. Pure red counts, while a glyph's edge half blended with white (255,
        // 128, 128) does not, as its green is not below 90.
        Red += C.red() > 180 && C.green() < 90 && C.blue() < 90;
      }
    return Red;
  }

  std::shared_ptr<TManualStatusClock> FClock;
  std::unique_ptr<QMainWindow> FWindow;
  TCltStatusBar* FBar = nullptr;
};

}  // namespace

TEST_F(CltStatusBarTest, WorkerReportReachesTheTaskPanelThroughTheEventLoop) {
  EXPECT_EQ(StatusBar, FBar);
  EXPECT_EQ(FBar->PanelWidth(TCltStatusBar::spTask), 0);
  std::thread Worker([this] { FBar->DisplayTaskStatus("Indexing words", 40, false); });
  // Joined before the checks, so the report has certainly been made, while no event has been
  // handled on this thread yet.
  Worker.join();
  // The worker only stored and posted: nothing on screen has changed yet.
  EXPECT_FALSE(FBar->TaskPanelVisible());
  EXPECT_FALSE(FBar->ProgressBar()->isVisible());
  Drain();
  EXPECT_TRUE(FBar->TaskPanelVisible());
  EXPECT_EQ(FBar->TaskText(), "Indexing words");
  EXPECT_TRUE(FBar->ProgressBar()->isVisible());
  EXPECT_EQ(FBar->ProgressBar()->value(), 40);
  EXPECT_TRUE(FBar->ImagePopup()->isVisible());
  EXPECT_GT(FBar->PanelWidth(TCltStatusBar::spTask),
            FBar->ProgressBar()->width() + FBar->ImagePopup()->width());
  EXPECT_EQ(FBar->PanelWidth(TCltStatusBar::spSync), 40);
  // The message panel takes what the view, task and 40-pixel sync panels leave.
  EXPECT_EQ(FBar->PanelWidth(TCltStatusBar::spMessage),
            FBar->width() - FBar->PanelWidth(TCltStatusBar::spView) -
                FBar->PanelWidth(TCltStatusBar::spTask) - 40);
  FBar->DisplayStatus("Synchronizing Inbox");
  Drain();
  LumUiSavePicture(FWindow.get(), "StatusBarTaskRunning.png");
}

TEST_F(CltStatusBarTest, ALongTaskTextNeitherWidensTheWindowNorLeavesTheBar) {
  // A step's caption may name a store and its folders.
  const QSize Before = FWindow->size();
  FBar->DisplayTaskStatus("Synchronizing " + std::string(5000, 'F'), 40, false);
  Drain();
  ASSERT_TRUE(FBar->TaskPanelVisible());
  EXPECT_EQ(FWindow->size(), Before) << "the window grew with the task's text";
  // The minimum matters as well as the size: a wide hint would stop the user from making the
  // window narrower.
  EXPECT_LT(FWindow->minimumSizeHint().width(), Before.width());
  EXPECT_GE(FBar->PanelWidth(TCltStatusBar::spMessage), FBar->width() / 4) << "the message panel keeps room";
  EXPECT_EQ(FBar->TaskText(), "Synchronizing " + std::string(5000, 'F')) << "the text itself is kept";
  LumUiSavePicture(FWindow.get(), "StatusBarLongTaskText.png");
}

TEST_F(CltStatusBarTest, TheSameReportTwicePostsNothing) {
  FBar->DisplayTaskStatus("Synchronizing", 10, false);
  Drain();
  const int Posts = FBar->PostCount();
  FBar->DisplayTaskStatus("Synchronizing", 10, false);
  EXPECT_EQ(FBar->PostCount(), Posts) << "same text and percentage";
  FBar->DisplayTaskStatus("Synchronizing", 11, false);
  EXPECT_EQ(FBar->PostCount(), Posts + 1) << "a new percentage";
  Drain();
  EXPECT_EQ(FBar->ProgressBar()->LocalPosition(), 11);
  FBar->DisplayStatus("Ready");
  // Counted after the first "Ready", whose text is new; the two calls that follow change nothing
  // and must leave the count as it is.
  const int AfterText = FBar->PostCount();
  FBar->DisplayStatus("Ready");
  FBar->DisplayViewStatus("");  // the view text is empty already
  EXPECT_EQ(FBar->PostCount(), AfterText);
}

TEST_F(CltStatusBarTest, CompletedTaskStaysTenSecondsUnlessANewReportComes) {
  FBar->DisplayTaskStatus("Synchronizing", 60, false);
  // Replaces the 60 percent report before the event loop has run, so Drain shows only the
  // completed state.
  FBar->DisplayTaskStatus("Synchronization completed", 100, true);
  Drain();
  EXPECT_TRUE(FBar->CompletionTimerArmed());
  EXPECT_FALSE(FBar->ProgressBar()->isVisible()) << "no progress bar after completion";
  EXPECT_TRUE(FBar->ImagePopup()->isVisible());
  LumUiSavePicture(FWindow.get(), "StatusBarTaskCompleted.png");

  // A new report within the ten seconds cancels the timer and keeps the panel.
  FClock->Advance(9'000);
  FBar->DisplayTaskStatus("Indexing words", 5, false);
  Drain();
  EXPECT_FALSE(FBar->CompletionTimerArmed());
  EXPECT_EQ(FClock->LiveTimers(), 0);
  // Now 14 seconds after the completion, past the time the first timer was due: had it survived,
  // it would have cleared the new task's panel.
  FClock->Advance(5'000);
  EXPECT_TRUE(FBar->TaskPanelVisible());
  EXPECT_TRUE(FBar->ProgressBar()->isVisible());
  EXPECT_EQ(FBar->TaskText(), "Indexing words");

  FBar->DisplayTaskStatus("Indexing completed", 100, true);
  Drain();
  // Stops one millisecond short; the further Advance(1) lands exactly on the due time, which
  // counts as due.
  FClock->Advance(TCltStatusBar::C_CompletionMs - 1);
  EXPECT_TRUE(FBar->TaskPanelVisible()) << "one millisecond early";
  EXPECT_EQ(FBar->TaskText(), "Indexing completed");
  FClock->Advance(1);
  Drain();
  EXPECT_FALSE(FBar->TaskPanelVisible());
  EXPECT_EQ(FBar->PanelWidth(TCltStatusBar::spTask), 0);
  EXPECT_EQ(FBar->TaskText(), "");
  EXPECT_EQ(FBar->TaskPercentDone(), 0u);
  EXPECT_EQ(FBar->ProgressBar()->LocalPosition(), 0);
  EXPECT_FALSE(FBar->ProgressBar()->isVisible());
  EXPECT_FALSE(FBar->ImagePopup()->isVisible());
}

TEST_F(CltStatusBarTest, MessageFlagsAreNotDrawnAndCode1IsRed) {
  struct Case {
    const char* Text;
    const char* Shown;
    bool Red;
    const char* Why;
  };
  // The flag is a literal of its own because a hex escape takes in every hex digit after it: in
  // "\x01Cannot" the "Ca" would become part of the escape.
  const Case Cases[] = {
      {"\x01" "Cannot open the store", "Cannot open the store", true, "code 1: an error"},
      {"\x02" "Store opened", "Store opened", false, "another flag: normal colour"},
      {"Store opened", "Store opened", false, "no flag"},
      {"\x01", "", true, "a flag alone shows nothing"},
  };
  for (const Case& C : Cases) {
    FBar->DisplayStatus(C.Text);
    Drain();
    EXPECT_EQ(FBar->MessageDisplayText(), C.Shown) << C.Why;
    EXPECT_EQ(FBar->MessageColor() == QColor(Qt::red), C.Red) << C.Why;
    const int Red = RedPixelsInMessagePanel();
    // A flag alone sets the colour to red but leaves no text to draw, so red pixels are expected
    // only where the shown text is not empty.
    EXPECT_EQ(Red > 0, C.Red && *C.Shown) << C.Why << ": " << Red << " red pixels";
    if (C.Red && *C.Shown) {
      // Only for the picture, and after the pixels are counted. The task panel stays for the cases
      // that follow.
      FBar->DisplayTaskStatus("Synchronization failed", 100, true);
      Drain();
      LumUiSavePicture(FWindow.get(), "StatusBarError.png");
    }
  }
}

TEST_F(CltStatusBarTest, SyncAnimationAdvancesAtMostEveryThreeTenths) {
  std::vector<std::pair<int64_t, int32_t>> Changes;  // time, new frame
  int32_t Last = FBar->SyncImageIndex();
  for (int I = 0; I < 30; ++I) {
    // The frame is read straight after the call, without Drain, so it must be chosen inside the
    // call and not when the event is handled.
    FBar->DisplayEventQueue(7);
    if (FBar->SyncImageIndex() != Last) {
      Last = FBar->SyncImageIndex();
      Changes.emplace_back(FClock->NowMs(), Last);
    }
    FClock->Advance(100);
  }
  ASSERT_GE(Changes.size(), 5u);
  for (size_t I = 1; I < Changes.size(); ++I) {
    // Strictly more than the frame time: with 300 ms and calls 100 ms apart, the next change comes
    // after 400 ms at the earliest.
    EXPECT_GT(Changes[I].first - Changes[I - 1].first, TCltStatusBar::C_SyncFrameMs);
    // With four images, frame 1 is followed by 1 % 4 + 1 = 2 and frame 4 by 4 % 4 + 1 = 1; 0 is
    // left to mean that no frame is shown.
    EXPECT_EQ(Changes[I].second, Changes[I - 1].second % TFormImages::C_SyncImageCount + 1)
        << "frames go round 1 to 4";
  }
  Drain();
  LumUiSavePicture(FBar, "StatusBarSyncFrame.png");
  FBar->DisplayEventQueue(0);
  EXPECT_EQ(FBar->SyncImageIndex(), 0);
  const int Posts = FBar->PostCount();
  FBar->DisplayEventQueue(0);
  EXPECT_EQ(FBar->PostCount(), Posts) << "an empty queue with no frame shown posts nothing";
}

TEST_F(CltStatusBarTest, ViewPanelWidensButNeverNarrows) {
  EXPECT_EQ(FBar->PanelWidth(TCltStatusBar::spView), 100);
  FBar->DisplayViewStatus("Inbox: 12,345 messages, 321 unread, 3 flagged");
  Drain();
  const int Wide = FBar->PanelWidth(TCltStatusBar::spView);
  EXPECT_GT(Wide, 100);
  // A much shorter text, which would need less room than the panel has now.
  FBar->DisplayViewStatus("Inbox");
  Drain();
  EXPECT_EQ(FBar->PanelWidth(TCltStatusBar::spView), Wide);
}

TEST_F(CltStatusBarTest, ReportsFromManyThreadsWhileTheBarPaintsEndInTheLastState) {
  std::atomic<bool> Go{false};
  std::vector<std::thread> Workers;
  for (int T = 0; T < 4; ++T)
    Workers.emplace_back([this, T, &Go] {
      while (!Go) std::this_thread::yield();
      // Percentages run from 0 to 100 and start over, and odd steps carry the error flag, so
      // nearly every call changes something.
      for (int I = 0; I < 300; ++I) {
        FBar->DisplayTaskStatus("Worker " + std::to_string(T), I % 101, false);
        FBar->DisplayStatus(std::string(I % 2 ? "\x01" : "") + "Step " + std::to_string(I));
        FBar->DisplayEventQueue(I % 3);
      }
    });
  Go = true;
  // The main thread keeps painting meanwhile; no setter may wait for it.
  for (int I = 0; I < 50; ++I) {
    FBar->repaint();
    QApplication::processEvents();
  }
  for (std::thread& W : Workers) W.join();
  // Made after the joins, so these reports are certainly the last. Without them the task text
  // would be that of whichever worker finished last, and the queue would stand at 299 % 3 = 2.
  FBar->DisplayTaskStatus("Done", 100, false);
  FBar->DisplayEventQueue(0);
  Drain();
  EXPECT_EQ(FBar->TaskText(), "Done");
  EXPECT_EQ(FBar->ProgressBar()->value(), 100);
  EXPECT_EQ(FBar->SyncImageIndex(), 0);
  // Needs no closing report: the last message stored is some worker's final one, and all four end
  // with step 299, whose flag is not shown.
  EXPECT_EQ(FBar->MessageDisplayText(), "Step 299");
}
