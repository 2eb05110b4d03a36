#pragma once
#include <QLabel>
#include <QString>

// A one-line label for a text that comes from outside the program: a folder name (a sender's
// display name becomes a correspondent folder's name), a sender, a subject, a path of folders.
// Such a text may be thousands of characters long, and a plain QLabel asks its layout for the
// whole text's width as its least width: the window around it then grew past the screen. This
// label asks for little room, shows the text cut with "..." to the width it is given, and shows
// the whole text (up to C_ToolTipChars characters) as its tooltip while it is cut.
//
// The text is plain (never read as markup) and drawn on one line: line breaks show as blanks.
// text() answers the whole text; ShownText() what is drawn. Main thread only.
class TLumElidedLabel : public QLabel {
 public:
  // A tooltip of a whole 10,000-character name would be a window of its own past the screen.
  static constexpr int C_ToolTipChars = 1000;

  explicit TLumElidedLabel(QWidget* Parent = nullptr, Qt::TextElideMode Mode = Qt::ElideRight);

  // The text as drawn at the label's present width.
  QString ShownText() const;
  // Whether the text is cut at the present width.
  bool IsElided() const;
  // The tooltip shown while the text is cut (the label's own tooltip, when set, instead).
  QString ElidedToolTip() const;

  // Room for a few characters; the preferred width is at most about forty characters.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  bool event(QEvent* Event) override;

 private:
  QString OneLineText() const;
  int OneLineWidth() const;
  QSize FrameExtra() const;

  Qt::TextElideMode FMode;
  // The width of the last text measured: layouts ask for the hints often, and measuring a
  // long text each time would cost.
  mutable QString FMeasuredText;
  mutable int FMeasuredWidth = 0;
};
