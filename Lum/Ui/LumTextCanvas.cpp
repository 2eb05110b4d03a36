/*
 * Measures UTF-16 text with Qt's font metrics, taken once at construction from a font, a widget
 * or, for a null widget, the application.
 */
#include "Lum/Ui/LumTextCanvas.h"

#include <QApplication>
#include <QString>
#include <QWidget>

TLumQtTextCanvas::TLumQtTextCanvas(const QFont& Font) : FMetrics(Font) {}

TLumQtTextCanvas::TLumQtTextCanvas(const QWidget* Widget)
    : FMetrics(Widget ? Widget->font() : QApplication::font()) {}

int TLumQtTextCanvas::TextWidth(std::u16string_view Text) const {
  return FMetrics.horizontalAdvance(
      QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())));
}
