#pragma once
#include <string_view>

#include <QFont>
#include <QFontMetrics>

#include "Lum/LumUtils.h"

class QWidget;

// Text widths of a font as Qt draws it, for the text shortening of the engine's utilities
// (GetDisplayString, GetDisplayStringW). Main thread only, like every font measure.
class TLumQtTextCanvas : public TLumTextCanvas {
 public:
  explicit TLumQtTextCanvas(const QFont& Font);
  // The widget's own font.
  explicit TLumQtTextCanvas(const QWidget* Widget);

  int TextWidth(std::u16string_view Text) const override;
  const QFontMetrics& Metrics() const { return FMetrics; }

 private:
  QFontMetrics FMetrics;
};
