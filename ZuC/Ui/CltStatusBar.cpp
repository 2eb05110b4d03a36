/*
 * Shows the view, message, task and synchronisation state in four panels, fed by worker threads as
 * well as the main thread. A setter compares and stores its value under GLock, then posts a queued
 * call; on the main thread the matching handler lays the panels out and asks for a repaint, and
 * each panel paints by calling back into DrawPanel. A finished task arms a one-shot timer that
 * hides the task panel, unless a running report disarms it first. Engine reports arrive through
 * WithBar, which takes GInstanceLock before GLock, so code holding GLock must not take
 * GInstanceLock.
 */
#include "ZuC/Ui/CltStatusBar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "Zu/ZuConfiguration.h"
#include "ZuC/CltMapiEventThread.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltFolderPromote.h"
#include "ZuC/CltWordIndex.h"
#include "ZuC/Ui/FormImages.h"

TCltStatusBar* StatusBar = nullptr;

// One panel of the bar: owner-drawn by the bar.
class TCltStatusPanel : public QWidget {
 public:
  TCltStatusPanel(TCltStatusBar* Bar, TCltStatusBar::TPanel Panel)
      : QWidget(Bar), FBar(Bar), FPanel(Panel) {
    // Qt erases the background before the paint event. DrawPanel relies on this, because it fills
    // the panel only when FColor differs from the palette.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    FBar->DrawPanel(FPanel, P, rect());
  }

 private:
  TCltStatusBar* FBar;
  TCltStatusBar::TPanel FPanel;
};

namespace {

// Guards the stored texts, percentage, flags and frame against the setters of worker threads
// and the painting. Re-entrant: a layout change made under it on the main thread may paint.
std::recursive_mutex GLock;
// Guards StatusBar for the engine's reports, so that a worker never reaches a bar being freed.
std::mutex GInstanceLock;

class TQtStatusTimer : public TCltStatusTimer {
 public:
  TQtStatusTimer(int IntervalMs, std::function<void()> Tick) : FTimer(new QTimer) {
    FTimer->setSingleShot(true);
    // The callable is stored in the connection and lives as long as the QTimer, so a tick that
    // destroys this wrapper still runs to its end.
    QObject::connect(FTimer, &QTimer::timeout, FTimer, std::move(Tick));
    FTimer->start(IntervalMs);
  }
  // The tick may free its own timer: the Qt object goes once its signal has returned.
  ~TQtStatusTimer() override {
    // Stopping at once keeps another tick from firing before the deferred deletion takes place.
    FTimer->stop();
    FTimer->deleteLater();
  }

 private:
  QTimer* FTimer;
};

class TQtStatusClock : public TCltStatusClock {
 public:
  // Steady time has an arbitrary start, so only differences between two readings mean anything; a
  // change of the system time cannot stall the animation.
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::unique_ptr<TCltStatusTimer> StartTimer(int IntervalMs, std::function<void()> Tick) override {
    return std::make_unique<TQtStatusTimer>(IntervalMs, std::move(Tick));
  }
};

// Falls back to 8 without a configuration or for a size of zero or less, since QFont accepts only
// positive point sizes.
int PaneFontSize() {
  if (!Configuration) return 8;
  const int Size = TZuConfiguration::Instance().KepPaneFontDef().AsInteger();
  return Size > 0 ? Size : 8;
}

// Keeps GInstanceLock for the whole call, so the destructor, which needs the same lock to clear
// StatusBar, waits until the report is stored. Without a bar the report is dropped. The mutex is
// not recursive: Call must not come back here.
template <typename F>
void WithBar(F&& Call) {
  std::lock_guard Guard(GInstanceLock);
  if (StatusBar) Call(*StatusBar);
}

}  // namespace

TCltProgressBar::TCltProgressBar(QWidget* Parent) : QProgressBar(Parent) {
  // The same range as the clamp in DisplayTaskStatus, so a percentage is used as the position
  // without scaling.
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

void TCltProgressBar::SetLocalPosition(int32_t Value) {
  if (Value == FLocalPosition) return;
  FLocalPosition = Value;
  setValue(Value);
}

TCltStatusBar::TCltStatusBar(QWidget* Owner, std::shared_ptr<TCltStatusClock> Clock)
    : QStatusBar(Owner), FClock(Clock ? std::move(Clock) : std::make_shared<TQtStatusClock>()) {
  setObjectName("StatusBar");
  FColor = palette().color(QPalette::Button);
  setSizeGripEnabled(true);
  // The pane font: the default UI font at the pane font size.
  QFont Font = font();
  Font.setPointSize(PaneFontSize());
  setFont(Font);
  // For example, a font 15 pixels high at 8 points gives a minimum height of 23, from which the
  // progress bar below gets a height of 15.
  setMinimumHeight(QFontMetrics(Font).height() + Font.pointSize());

  // Created in the order of TPanel, so that the enum values index FPanels.
  for (int I = 0; I < 4; ++I) FPanels[I] = new TCltStatusPanel(this, TPanel(I));
  FPanels[spView]->setFixedWidth(100);
  FPanels[spTask]->setFixedWidth(0);
  FPanels[spTask]->hide();
  FPanels[spSync]->setFixedWidth(40);
  addWidget(FPanels[spView], 0);
  // The stretch of 1 gives the message panel the width that the fixed panels leave over.
  addWidget(FPanels[spMessage], 1);
  addPermanentWidget(FPanels[spTask], 0);
  addPermanentWidget(FPanels[spSync], 0);

  FProgressBar = new TCltProgressBar(FPanels[spTask]);
  FProgressBar->setObjectName("TaskProgress");
  FProgressBar->setFixedSize(85, std::max(8, minimumHeight() - 8));
  FProgressBar->hide();
  FImagePopup = new QLabel(FPanels[spTask]);
  FImagePopup->setObjectName("TaskMenuButton");
  FImagePopup->setFixedSize(16, 16);
  FImagePopup->setScaledContents(true);
  FImagePopup->setPixmap(TFormImages::Instance().ImagesOtherCorrectDPI.Pixmap(0));
  FImagePopup->setCursor(Qt::PointingHandCursor);
  FImagePopup->setToolTip(tr("Tasks"));
  // A QLabel has no click signal; eventFilter turns the mouse release into TaskMenuRequested.
  FImagePopup->installEventFilter(this);
  FImagePopup->hide();

  // Published last, so that a worker cannot report to a bar whose panels are not built yet.
  std::lock_guard Guard(GInstanceLock);
  StatusBar = this;
}

TCltStatusBar::~TCltStatusBar() {
  {
    std::lock_guard Guard(GInstanceLock);
    // A newer bar may have taken the pointer over; then it stays as it is.
    if (StatusBar == this) StatusBar = nullptr;
  }
  std::lock_guard Guard(GLock);
  // The timer's callback holds this bar's address, so the timer must go before the bar does.
  FCompletionTimer.reset();
}

// WParam is 1 for a changed text with ZUMTaskStatus, and 1 for completed or 0 for still running
// with ZUMTaskComplete. The bar is the context object of the call, so Qt runs it in the bar's
// thread and discards it if the bar is destroyed first.
void TCltStatusBar::Post(TPost Message, int WParam) {
  ++FPostCount;
  // Posted, never sent: a worker that holds the lock must not wait for the main thread.
  QMetaObject::invokeMethod(
      this,
      [this, Message, WParam] {
        switch (Message) {
          case ZUMTaskStatus:
            OnTaskStatus(WParam);
            break;
          case ZUMTaskComplete:
            OnTaskComplete(WParam);
            break;
          case CM_INVALIDATE:
            OnInvalidate();
            break;
        }
      },
      Qt::QueuedConnection);
}

void TCltStatusBar::DisplayViewStatus(const std::string& Text) {
  try {
    std::lock_guard Guard(GLock);
    if (Text == FViewText) return;
    FViewText = Text;
    Post(CM_INVALIDATE, 0);
  } catch (...) {
  }
}

// The leading flag character is part of the comparison, so the same words with another flag count
// as a new message.
void TCltStatusBar::DisplayStatus(const std::string& Text) {
  try {
    std::lock_guard Guard(GLock);
    if (Text == FMessageText) return;
    FMessageText = Text;
    Post(CM_INVALIDATE, 0);
  } catch (...) {
  }
}

// Stores the values and posts up to two calls: the status first, then the completion or its
// cancelling, which the queue keeps in that order. A percentage of 150 is stored as 100 and one of
// -5 as 0. Exceptions end here, so a failed report does not disturb the task that made it.
void TCltStatusBar::DisplayTaskStatus(const std::string& Text, int32_t PercentDone,
                                      bool Completed) {
  try {
    bool bPosted = false;
    bool bArmed = false;
    {
      std::lock_guard Guard(GLock);
      const uint32_t Percent = static_cast<uint32_t>(std::clamp(PercentDone, 0, 100));
      // A hidden panel needs a post even for unchanged values, otherwise the same report would not
      // bring it back.
      if (Text != FTaskText || Percent != FTaskPercentDone || !FTaskPanelVisible) {
        const bool bTextChanged = Text != FTaskText;
        FTaskText = Text;
        FTaskPercentDone = Percent;
        Post(ZUMTaskStatus, bTextChanged ? 1 : 0);
        bPosted = true;
      }
      // Read under the lock but used after it: a running report that finds the timer armed posts a
      // 0 to disarm it.
      bArmed = FCompletionArmed;
    }
    // Lets the main thread paint before the worker goes on.
    if (bPosted) std::this_thread::yield();
    if (Completed)
      Post(ZUMTaskComplete, 1);
    else if (bArmed)
      Post(ZUMTaskComplete, 0);
  } catch (...) {
  }
}

void TCltStatusBar::DisplayEventQueue(int32_t QueueLength) {
  try {
    std::lock_guard Guard(GLock);
    const int64_t Now = FClock->NowMs();
    if (QueueLength > 0) {
      // The first event after an idle period starts the animation at once. After a frame at 1000
      // ms, a report at 1300 is skipped and one at 1301 advances.
      if (FSyncImageIndex != 0 && Now - FSyncDateTime <= C_SyncFrameMs) return;
      FSyncDateTime = Now;
      // Frames count from 1 to C_SyncImageCount and wrap to 1; 0 is kept for "nothing drawn".
      FSyncImageIndex = FSyncImageIndex >= TFormImages::C_SyncImageCount ? 1 : FSyncImageIndex + 1;
      Post(CM_INVALIDATE, 0);
    } else if (FSyncImageIndex != 0) {
      FSyncImageIndex = 0;
      FSyncDateTime = 0;
      Post(CM_INVALIDATE, 0);
    }
  } catch (...) {
  }
}

// Reads the stored values, not ones carried by the post, so several queued calls all show the
// newest state.
void TCltStatusBar::OnTaskStatus(int WParam) {
  std::lock_guard Guard(GLock);
  FTaskPanelVisible = true;
  FProgressBar->show();
  FProgressBar->SetLocalPosition(static_cast<int32_t>(FTaskPercentDone));
  FImagePopup->show();
  ResizePanels();
  if (WParam == 1) OnInvalidate();
}

// Any earlier timer is dropped first, so a second completion starts the full C_CompletionMs again.
// With 0 the task is running, and ResizePanels brings the progress bar back.
void TCltStatusBar::OnTaskComplete(int WParam) {
  std::lock_guard Guard(GLock);
  FCompletionTimer.reset();
  FCompletionArmed = false;
  if (WParam == 1) {
    FCompletionTimer = FClock->StartTimer(C_CompletionMs, [this] { CompletionTimerTick(); });
    FCompletionArmed = true;
  }
  ResizePanels();
}

void TCltStatusBar::OnInvalidate() {
  std::lock_guard Guard(GLock);
  ResizePanels();
  for (TCltStatusPanel* Panel : FPanels) Panel->update();
}

// Without the tick nothing hides the task panel, so it keeps its last text until a later
// completion.
void TCltStatusBar::ClearCompletionTimer() {
  std::lock_guard Guard(GLock);
  FCompletionTimer.reset();
  FCompletionArmed = false;
}

void TCltStatusBar::CompletionTimerTick() {
  std::lock_guard Guard(GLock);
  // This destroys the timer whose tick is running, which TCltStatusClock::StartTimer allows.
  FCompletionTimer.reset();
  FCompletionArmed = false;
  if (!FTaskPanelVisible) return;
  FTaskPanelVisible = false;
  FProgressBar->hide();
  FProgressBar->SetLocalPosition(0);
  FTaskPercentDone = 0;
  FImagePopup->hide();
  FTaskText.clear();
  OnInvalidate();
}

int TCltStatusBar::TextWidth(const std::string& Text) const {
  return fontMetrics().horizontalAdvance(QString::fromStdString(Text));
}

// Used for the panel's width and for the elision in DrawPanel; both must use the same limit or the
// text would run under the controls.
int TCltStatusBar::TaskTextRoom() const {
  // A task's text may name stores and folders: its panel is fixed to its width, and a panel
  // wider than the screen would widen the main window with it.
  return std::min(TextWidth(FTaskText), fontMetrics().averageCharWidth() * C_TaskTextMaxChars);
}

void TCltStatusBar::ResizePanels() {
  std::lock_guard Guard(GLock);
  // The view panel grows to its text and never narrows.
  const int ViewWidth = TextWidth(FViewText) + 5;
  // setFixedWidth also sets the maximum width, which therefore serves as the stored width. A text
  // of 96 pixels needs 101 and widens the initial 100.
  if (ViewWidth > FPanels[spView]->maximumWidth()) FPanels[spView]->setFixedWidth(ViewWidth);

  TCltStatusPanel* Task = FPanels[spTask];
  if (FTaskPanelVisible) {
    // From the right: 5 pixels, the menu button, then (while the task runs) 3 pixels and the
    // progress bar; the text before them, 3 pixels in, with 9 to spare.
    const int ImageWidth = FImagePopup->width();
    int Controls = 5 + ImageWidth;
    if (FCompletionArmed) {
      FProgressBar->hide();
    } else {
      FProgressBar->show();
      Controls += 3 + FProgressBar->width();
    }
    // With a 16 pixel button, an 85 pixel progress bar and 100 pixels of text: 5 + 16 + 3 + 85 +
    // 12 + 100 = 221. The button then starts at 200 and the bar at 112, 9 pixels after the text
    // ends at 103. Once completed the width is 133.
    const int Width = Controls + 12 + TaskTextRoom();
    Task->setFixedWidth(Width);
    Task->show();
    const int Height = std::max(Task->height(), minimumHeight() - 4);
    const int ImageLeft = Width - 5 - ImageWidth;
    FImagePopup->move(ImageLeft, std::max(0, (Height - FImagePopup->height()) / 2));
    FProgressBar->move(ImageLeft - 3 - FProgressBar->width(),
                       std::max(0, (Height - FProgressBar->height()) / 2));
  } else {
    Task->setFixedWidth(0);
    Task->hide();
  }
}

// The message panel is computed as the remainder: a bar of 800 with panels of 100, 0 and 40 gives
// 660. The calls to itself need the re-entrant lock.
int TCltStatusBar::PanelWidth(TPanel Panel) const {
  std::lock_guard Guard(GLock);
  if (Panel == spMessage)
    return width() - PanelWidth(spView) - PanelWidth(spTask) - PanelWidth(spSync);
  if (Panel == spTask && !FTaskPanelVisible) return 0;
  return FPanels[Panel]->maximumWidth();
}

std::string TCltStatusBar::TaskText() const {
  std::lock_guard Guard(GLock);
  return FTaskText;
}

uint32_t TCltStatusBar::TaskPercentDone() const {
  std::lock_guard Guard(GLock);
  return FTaskPercentDone;
}

bool TCltStatusBar::TaskPanelVisible() const {
  std::lock_guard Guard(GLock);
  return FTaskPanelVisible;
}

bool TCltStatusBar::CompletionTimerArmed() const {
  std::lock_guard Guard(GLock);
  return FCompletionArmed;
}

int32_t TCltStatusBar::SyncImageIndex() const {
  std::lock_guard Guard(GLock);
  return FSyncImageIndex;
}

std::string TCltStatusBar::MessageDisplayText() const {
  std::lock_guard Guard(GLock);
  // The cast matters where char is signed: a leading UTF-8 byte of 128 or more would be negative
  // and be cut off as a flag.
  if (!FMessageText.empty() && static_cast<unsigned char>(FMessageText[0]) <= 31)
    return FMessageText.substr(1);
  return FMessageText;
}

QColor TCltStatusBar::MessageColor() const {
  std::lock_guard Guard(GLock);
  if (!FMessageText.empty() && FMessageText[0] == '\x01') return QColor(Qt::red);
  return palette().color(QPalette::WindowText);
}

void TCltStatusBar::DrawPanel(TPanel Panel, QPainter& P, const QRect& Rect) {
  std::lock_guard Guard(GLock);
  if (FColor != palette().color(QPalette::Button)) P.fillRect(Rect, FColor);
  P.setFont(font());
  // A thin line parts each panel from the one on its left.
  if (Panel != spView && Rect.width() > 0) {
    P.setPen(palette().color(QPalette::Mid));
    P.drawLine(Rect.topLeft() + QPoint(0, 2), Rect.bottomLeft() - QPoint(0, 2));
  }
  const int Flags = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine;
  switch (Panel) {
    case spView:
      P.setPen(palette().color(QPalette::WindowText));
      P.drawText(Rect.adjusted(4, 0, 0, 0), Flags, QString::fromStdString(FViewText));
      break;
    case spMessage: {
      P.setPen(MessageColor());
      const QRect R = Rect.adjusted(4, 0, -2, 0);
      const QString Text = fontMetrics().elidedText(QString::fromStdString(MessageDisplayText()),
                                                    Qt::ElideRight, R.width());
      P.drawText(R, Flags, Text);
      break;
    }
    case spTask:
      P.setPen(palette().color(QPalette::WindowText));
      P.drawText(Rect.adjusted(3, 0, 0, 0), Flags,
                 fontMetrics().elidedText(QString::fromStdString(FTaskText), Qt::ElideRight, TaskTextRoom()));
      break;
    case spSync:
      if (FSyncImageIndex > 0) {
        const TFormImageList& Images = TFormImages::Instance().ImagesSyncCorrectDPI;
        const int Top = std::max(0, (Rect.height() - Images.Height()) / 2);
        // Rect.right() is the last pixel inside, hence the + 1: in a panel 40 wide the image
        // starts at 6. The frame number counts from 1, the image list from 0.
        Images.Draw(P, QPoint(Rect.right() - 34 + 1, Rect.top() + Top), FSyncImageIndex - 1);
      }
      break;
  }
}

void TCltStatusBar::resizeEvent(QResizeEvent* Event) {
  QStatusBar::resizeEvent(Event);
  std::lock_guard Guard(GLock);
  ResizePanels();
}

void TCltStatusBar::changeEvent(QEvent* Event) {
  QStatusBar::changeEvent(Event);
  // A new colour scheme: the panels follow the button face again.
  if (Event->type() == QEvent::PaletteChange) {
    {
      std::lock_guard Guard(GLock);
      FColor = palette().color(QPalette::Button);
    }
    Post(CM_INVALIDATE, 0);
  }
}

bool TCltStatusBar::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FImagePopup && Event->type() == QEvent::MouseButtonRelease) {
    // Passes the button's top left corner, not the mouse position, so the menu opens at the same
    // place for each click.
    emit TaskMenuRequested(FImagePopup->mapToGlobal(QPoint(0, 0)));
    return true;
  }
  return QStatusBar::eventFilter(Watched, Event);
}

// The callbacks hold no bar but look up StatusBar on each report, so they may be installed before
// a bar exists and may outlive one.
void TCltStatusBar::RegisterSeams() {
  const auto Task = [](const std::string& Text, int32_t Percent, bool Completed) {
    WithBar([&](TCltStatusBar& Bar) { Bar.DisplayTaskStatus(Text, Percent, Completed); });
  };
  TCltSyncTask::SetStatusPanel(Task);
  TCltWordIndexTask::SetStatusPanel(Task);
  TCltFolderPromoteTask::SetStatusPanel(Task);
  TCltMapiEventThread::SetStatusDisplay([](const std::string& Text) {
    WithBar([&](TCltStatusBar& Bar) { Bar.DisplayStatus(Text); });
  });
  TCltMapiEventThread::SetEventQueueDisplay([](int32_t Count) {
    WithBar([&](TCltStatusBar& Bar) { Bar.DisplayEventQueue(Count); });
  });
}

void TCltStatusBar::UnregisterSeams() {
  TCltSyncTask::SetStatusPanel(nullptr);
  TCltWordIndexTask::SetStatusPanel(nullptr);
  TCltFolderPromoteTask::SetStatusPanel(nullptr);
  TCltMapiEventThread::SetStatusDisplay(nullptr);
  TCltMapiEventThread::SetEventQueueDisplay(nullptr);
}
