#pragma once
#include <QColor>
#include <QProgressBar>
#include <QStatusBar>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class TCltStatusPanel;

// A one-shot timer of the status bar's clock; destroying it stops it.
class TCltStatusTimer {
 public:
  virtual ~TCltStatusTimer() = default;
};

// The status bar's time: the animation's "now" and the completion timer. The program uses the
// steady clock and a Qt timer; tests drive a manual clock. Main thread, except NowMs (any).
class TCltStatusClock {
 public:
  virtual ~TCltStatusClock() = default;
  virtual int64_t NowMs() = 0;
  // Calls Tick once on the main thread, IntervalMs from now, unless the timer is destroyed
  // first. Tick may destroy the timer.
  virtual std::unique_ptr<TCltStatusTimer> StartTimer(int IntervalMs,
                                                      std::function<void()> Tick) = 0;
};

// The task panel's progress bar: setting the position it already shows changes nothing, so
// repeated reports of the same percentage cause no repaint.
class TCltProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TCltProgressBar(QWidget* Parent = nullptr);
  int32_t LocalPosition() const { return FLocalPosition; }
  void SetLocalPosition(int32_t Value);

  int32_t FLocalPosition = 0;
};

// The status bar at the bottom of the main window, with four panels: view (what the active
// folder view shows), message (one line, red when flagged as an error), task (the running
// background task's text, a progress bar and a button for the task menu) and synchronisation
// (an animation while store notifications are processed).
//
// Worker threads report through it: the Display... setters only store the values under the
// unit's lock and post a queued call to the bar; the controls change and paint on the main
// thread. A setter never waits for the main thread. The one bar is reachable through StatusBar
// while it exists.
class TCltStatusBar : public QStatusBar {
  Q_OBJECT
 public:
  // The task panel's last text stays this long after its task completed.
  static constexpr int C_CompletionMs = 10000;
  // The sync animation advances at most this often.
  static constexpr int64_t C_SyncFrameMs = 300;
  enum TPanel : uint8_t { spView, spMessage, spTask, spSync };

  // Clock: none = the steady clock and Qt timers.
  explicit TCltStatusBar(QWidget* Owner, std::shared_ptr<TCltStatusClock> Clock = nullptr);
  ~TCltStatusBar() override;

  // Main thread: the view panel's text.
  void DisplayViewStatus(const std::string& Text);
  // Any thread: the message panel's text. A first character of code 1 draws the rest in red;
  // any other code up to 31 is a flag that is not drawn either.
  void DisplayStatus(const std::string& Text);
  // Any thread: a running (Completed false) or finished task's text and percentage.
  void DisplayTaskStatus(const std::string& Text, int32_t PercentDone, bool Completed);
  // Any thread: the number of store events still queued; drives the sync animation.
  void DisplayEventQueue(int32_t QueueLength);
  // Stops the completion timer when armed (main thread).
  void ClearCompletionTimer();
  // Lays the panels out. REQUIRES: main thread, the unit's lock held.
  void ResizePanels();

  // What the panels show (main thread; for the views and tests).
  int PanelWidth(TPanel Panel) const;
  std::string TaskText() const;
  uint32_t TaskPercentDone() const;
  bool TaskPanelVisible() const;
  bool CompletionTimerArmed() const;
  int32_t SyncImageIndex() const;
  // The message as drawn (without its flag) and its colour.
  std::string MessageDisplayText() const;
  QColor MessageColor() const;
  TCltProgressBar* ProgressBar() const { return FProgressBar; }
  QLabel* ImagePopup() const { return FImagePopup; }
  // Queued calls posted since the bar was made.
  int PostCount() const { return FPostCount.load(); }

  // Routes the engine's status reports (sync and word-index tasks, the store event thread)
  // to the bar of the moment; UnregisterSeams removes them.
  static void RegisterSeams();
  static void UnregisterSeams();

  // Draws one panel (the panels' paint events). Main thread.
  void DrawPanel(TPanel Panel, QPainter& P, const QRect& Rect);

 signals:
  // The task button was clicked: the task menu opens at the global position.
  void TaskMenuRequested(const QPoint& GlobalPos);

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  enum TPost : uint8_t { ZUMTaskStatus, ZUMTaskComplete, CM_INVALIDATE };
  void Post(TPost Message, int WParam);
  void OnTaskStatus(int WParam);
  void OnTaskComplete(int WParam);
  void OnInvalidate();
  void CompletionTimerTick();
  int TextWidth(const std::string& Text) const;
  // The task text's width in its panel: its own, at most C_TaskTextMaxChars average characters.
  static constexpr int C_TaskTextMaxChars = 40;
  int TaskTextRoom() const;

  std::shared_ptr<TCltStatusClock> FClock;
  TCltStatusPanel* FPanels[4] = {};
  TCltProgressBar* FProgressBar = nullptr;
  QLabel* FImagePopup = nullptr;
  std::unique_ptr<TCltStatusTimer> FCompletionTimer;
  bool FCompletionArmed = false;  // read by worker threads under the lock
  int32_t FSyncImageIndex = 0;
  int64_t FSyncDateTime = 0;
  std::string FViewText;
  std::string FMessageText;
  std::string FTaskText;
  uint32_t FTaskPercentDone = 0;
  bool FTaskPanelVisible = false;
  QColor FColor;
  std::atomic<int> FPostCount{0};
};

// The one status bar while it exists (main window's); nullptr otherwise.
extern TCltStatusBar* StatusBar;
