/*
 * Connects the wizard engine's button interface to Qt and runs each click through WizGuard, which
 * ends silently on EAbort and hands any other exception to the program's handler.
 */
#include "ZuD/WizUi.h"

#include <QGuiApplication>

#include "Lum/LumException.h"

void WizGuard(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EAbort&) {
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
  }
}

bool WizNobodyToAsk() {
  const QString Platform = QGuiApplication::platformName();
  return Platform == "offscreen" || Platform == "minimal";
}

TWizQtButton::TWizQtButton(QPushButton* Button) : FButton(Button) {
  QObject::connect(FButton, &QPushButton::clicked, FButton, [this] {
    // FOnClick is read at each click, so SetOnClick can replace the action without connecting
    // again.
    if (FOnClick) WizGuard(FOnClick);
  });
}

void TWizQtButton::SetCaption(const std::string& sCaption) { FButton->setText(WizQ(sCaption)); }
std::string TWizQtButton::Caption() const { return WizS(FButton->text()); }
void TWizQtButton::SetEnabled(bool bEnabled) { FButton->setEnabled(bEnabled); }
bool TWizQtButton::Enabled() const { return FButton->isEnabled(); }
void TWizQtButton::SetOnClick(std::function<void()> OnClick) { FOnClick = std::move(OnClick); }
