/*
 * Draws a text of any length on one line, cut to the room the label has. Line breaks and tabs
 * become blanks first, and both measuring and cutting work on that one-line form, while text()
 * keeps the original. The size hints use a cached full width capped at a few average characters,
 * and font or style changes discard that cache.
 */
#include "Lum/Ui/LumElidedLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

#include "Lum/Ui/LumUi.h"

namespace {

// The least width asks for this many average characters, the preferred one for at most this
// many: a label must never make its window wider for a long text.
constexpr int C_ElidedLabelMinChars = 3;
constexpr int C_ElidedLabelHintChars = 40;

}  // namespace

TLumElidedLabel::TLumElidedLabel(QWidget* Parent, Qt::TextElideMode Mode) : QLabel(Parent), FMode(Mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Preferred: the layout gives it at least the few characters of its least size.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString TLumElidedLabel::OneLineText() const {
  QString Text = text();
  for (QChar& C : Text)
    if (C == u'\n' || C == u'\r' || C == u'\t' || C == QChar::LineSeparator || C == QChar::ParagraphSeparator)
      C = u' ';
  return Text;
}

int TLumElidedLabel::OneLineWidth() const {
  // The text is the cache's key. An empty key with width 0 is already right for an empty label, so
  // clearing both fields is enough to force a new measurement of any other text.
  if (FMeasuredText != text()) {
    FMeasuredText = text();
    FMeasuredWidth = fontMetrics().horizontalAdvance(OneLineText());
  }
  return FMeasuredWidth;
}

QSize TLumElidedLabel::FrameExtra() const {
  const QMargins M = contentsMargins();
  return QSize(M.left() + M.right() + 2 * margin(), M.top() + M.bottom() + 2 * margin());
}

QString TLumElidedLabel::ShownText() const {
  const QRect Room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // Frame and margins can exceed a very narrow label, which would make the width negative, hence
  // the floor of 0.
  return fontMetrics().elidedText(OneLineText(), FMode, std::max(0, Room.width()));
}

// Compares with the one-line form, so a text that merely had its line breaks replaced does not
// count as cut.
bool TLumElidedLabel::IsElided() const { return !text().isEmpty() && ShownText() != OneLineText(); }

QString TLumElidedLabel::ElidedToolTip() const {
  if (!toolTip().isEmpty()) return toolTip();
  if (!IsElided()) return QString();
  QString Text = OneLineText();
  if (Text.size() > C_ToolTipChars) Text = Text.left(C_ToolTipChars) + QChar(0x2026);
  return LumUiPlainToolTip(Text);
}

QSize TLumElidedLabel::minimumSizeHint() const {
  const QFontMetrics Metrics = fontMetrics();
  // A short text asks only for its own width. With average characters 7 pixels wide, a long one
  // asks for 21 here and 280 in sizeHint, before the frame.
  const int Width = std::min(OneLineWidth(), Metrics.averageCharWidth() * C_ElidedLabelMinChars);
  return QSize(Width, Metrics.height()) + FrameExtra();
}

QSize TLumElidedLabel::sizeHint() const {
  const QFontMetrics Metrics = fontMetrics();
  const int Width = std::min(OneLineWidth(), Metrics.averageCharWidth() * C_ElidedLabelHintChars);
  return QSize(Width, Metrics.height()) + FrameExtra();
}

void TLumElidedLabel::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  drawFrame(&Painter);
  const QRect Room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  // visualAlignment swaps left and right for right-to-left layouts.
  const int Align = QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextSingleLine;
  style()->drawItemText(&Painter, Room, int(Align), palette(), isEnabled(), ShownText(), foregroundRole());
}

bool TLumElidedLabel::event(QEvent* Event) {
  switch (Event->type()) {
    case QEvent::ToolTip: {
      // A tooltip set on the label itself is left to QLabel.
      if (!toolTip().isEmpty()) break;
      auto* Help = static_cast<QHelpEvent*>(Event);
      const QString Tip = ElidedToolTip();
      if (Tip.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(Help->globalPos(), Tip, this);
      return true;
    }
    case QEvent::FontChange:
    case QEvent::StyleChange:
      // The text is unchanged but its width is not, so the cache must go before the layout asks
      // for new hints.
      FMeasuredText.clear();
      FMeasuredWidth = 0;
      updateGeometry();
      break;
    default:
      break;
  }
  return QLabel::event(Event);
}
