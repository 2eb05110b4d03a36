#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include "ZuC/CltTrayManager.h"

// The alert pop-up: a small window at the bottom right corner of the screen's work area that
// lists the senders of new mail, slides up into place when first shown, stays on top and goes
// away by itself after 30 seconds. Every link the user clicks, and the time-out, reaches the
// owner as a link text: a message id, "close" or "timer". Main thread only.

// The images of the tray image list (TeActImagesTray, and the plain icon at 8), drawn by the
// program itself.
const std::vector<QIcon>& CltTrayIcons();
QImage CltTrayImage(int Index);

// An HTML label whose images "idx:N" are the tray images and whose links are reported.
// "<IND x=\"n\">" indents by n pixels.
class TCltTrayHTMLabel : public QWidget {
  Q_OBJECT
 public:
  explicit TCltTrayHTMLabel(QWidget* Parent);
  void SetHTMLText(const std::string& Html);
  const std::string& HTMLText() const { return FHtml; }
  // Sizes the height to the text at the current width (and the width too when AutoSize).
  void FitToText();
  bool FAutoSize = false;
  std::function<void(const std::string& Link)> FOnAnchorClick;
  // The link under a point of the label; empty when none.
  std::string AnchorAt(const QPoint& Point) const;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  std::unique_ptr<QTextDocument> FDocument;
  std::string FHtml;
};

class TCltTrayWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TCltTrayWindow(QWidget* Owner);
  ~TCltTrayWindow() override;

  // Width from the title, height from the main label.
  void ResizeToLabels();
  // The close button stays at the right edge, the main label as wide as the window allows.
  void AnchorLabels();
  void LabelAnchorClick(const std::string& Link);
  void TimerTimer();
  // A size of the design in pixels, scaled by the pane font option.
  static int Scaled(int Pixels);

  std::function<void(const std::string& Link)> FOnAnchorClick;
  int FBorderSize = 4;
  bool FAlwaysOnTop = true;
  QLabel* FLabelTitle = nullptr;
  TCltTrayHTMLabel* FLabelClose = nullptr;
  TCltTrayHTMLabel* FLabelMain = nullptr;
  QTimer FTimer;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
};

class TCltTrayPopup : public ICltTrayPopup {
 public:
  // Owner: the main form (may be null). No window until first needed.
  explicit TCltTrayPopup(QWidget* Owner);
  ~TCltTrayPopup() override;

  void Show(const std::string& Html) override;
  void Hide() override;
  std::u16string GetDisplayString(const std::string& Name, const std::string& CountText) override;

  TCltTrayWindow* Window() const { return FWindow.get(); }
  // One step of the slide into place (a step every 30 ms while the window is below its
  // place); false once it is in place and the display time runs.
  bool SlideStep();
  bool Sliding() const { return FSlideTimer.isActive(); }
  // The screen's area without panels; tests may fix it.
  static void SetWorkAreaFunc(std::function<QRect()> Func);

 private:
  void CreateWindow();
  QRect WorkArea() const;

  QPointer<QWidget> FOwner;
  std::unique_ptr<TCltTrayWindow> FWindow;
  QTimer FSlideTimer;
  QRect FWorkArea;
};
