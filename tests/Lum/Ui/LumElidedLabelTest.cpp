// The one-line label for texts from outside: a long text never widens its window, is cut with
// "..." to the room given, and shows whole (up to a limit) in its tooltip.
#include "Lum/Ui/LumElidedLabel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include <string>

namespace {

// A dialog-like window: the label beside a button, in a row, as the program's captions sit.
struct TElidedLabelWindow {
  QWidget Window;
  TLumElidedLabel* Label;
  explicit TElidedLabelWindow(Qt::TextElideMode Mode = Qt::ElideRight) {
    auto* Row = new QHBoxLayout(&Window);
    Label = new TLumElidedLabel(&Window, Mode);
    Row->addWidget(Label, 1);
    Row->addWidget(new QLabel("Search", &Window));
    Window.resize(400, 40);
    Window.show();
    QApplication::processEvents();
  }
};

}  // namespace

TEST(TLumElidedLabel, ALongTextNeitherWidensItsWindowNorShowsPastIt) {
  struct Case {
    QString Text;
    Qt::TextElideMode Mode;
    const char* Why;
  };
  QString Words;
  for (int I = 0; Words.size() < 10000; ++I) Words += QString("Sender%1 ").arg(I);
  const Case Cases[] = {
      {Words, Qt::ElideRight, "a display name of 10,000 characters in words"},
      {QString(10000, 'W'), Qt::ElideRight, "one word of 10,000 characters"},
      {"Inbox/" + QString(3000, 'x') + "/Work", Qt::ElideMiddle, "a long path, cut in its middle"},
  };
  for (const Case& C : Cases) {
    TElidedLabelWindow W(C.Mode);
    const QSize Before = W.Window.size();
    W.Label->setText(C.Text);
    QApplication::processEvents();
    EXPECT_EQ(W.Window.size(), Before) << C.Why;
    EXPECT_LT(W.Window.minimumSizeHint().width(), 200) << C.Why;
    EXPECT_LT(W.Label->sizeHint().width(), 400) << C.Why;
    EXPECT_EQ(W.Label->text(), C.Text) << C.Why << ": the whole text stays the label's";
    EXPECT_TRUE(W.Label->IsElided()) << C.Why;
    const QString Shown = W.Label->ShownText();
    EXPECT_LE(W.Label->fontMetrics().horizontalAdvance(Shown), W.Label->width()) << C.Why;
    EXPECT_TRUE(Shown.contains(QChar(0x2026))) << C.Why;
    if (C.Mode == Qt::ElideMiddle) {
      EXPECT_TRUE(Shown.startsWith("Inbox/")) << Shown.toStdString();
      EXPECT_TRUE(Shown.endsWith("/Work")) << Shown.toStdString();
    }
    // The tooltip holds the text, cut short where it would be a window of its own.
    const QString Tip = W.Label->ElidedToolTip();
    EXPECT_TRUE(C.Text.startsWith(Tip.left(Tip.size() - 1))) << C.Why;
    EXPECT_LE(Tip.size(), TLumElidedLabel::C_ToolTipChars + 1) << C.Why;
  }
}

TEST(TLumElidedLabel, AShortTextShowsWholeAsPlainTextOnOneLine) {
  TElidedLabelWindow W;
  W.Label->setText("<b>Ann</b> & Co");
  QApplication::processEvents();
  EXPECT_EQ(W.Label->ShownText(), "<b>Ann</b> & Co") << "never read as markup";
  EXPECT_FALSE(W.Label->IsElided());
  EXPECT_TRUE(W.Label->ElidedToolTip().isEmpty()) << "no tooltip for a text shown whole";
  W.Label->setText("two\nlines");
  QApplication::processEvents();
  EXPECT_EQ(W.Label->ShownText(), "two lines");
  EXPECT_EQ(W.Label->sizeHint().height(), W.Label->fontMetrics().height());
  // A tooltip of the label's own is kept.
  W.Label->setText(QString(500, 'x'));
  W.Label->setToolTip("own");
  EXPECT_EQ(W.Label->ElidedToolTip(), "own");
}

TEST(TLumElidedLabel, TheToolTipShowsTheCutTextWhenAsked) {
  TElidedLabelWindow W;
  W.Label->setText("Long name " + QString(2000, 'n'));
  QApplication::processEvents();
  QHelpEvent Ask(QEvent::ToolTip, QPoint(5, 5), W.Label->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(W.Label, &Ask);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_TRUE(QToolTip::text().startsWith("Long name nnn")) << QToolTip::text().left(40).toStdString();
  QToolTip::hideText();
}
