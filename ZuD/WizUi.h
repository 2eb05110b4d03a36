#pragma once
#include <functional>
#include <string>

#include <QPushButton>
#include <QString>

#include "ZuD/WizClasses.h"

// Small helpers the wizard's and identity dialogs share.

inline QString WizQ(const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); }
inline std::string WizS(const QString& s) { return s.toUtf8().toStdString(); }

// Runs a user action; what it raises goes to the program's exception handler (an event
// handler must not let an exception reach the event loop).
void WizGuard(const std::function<void()>& Action);

// Whether nobody can answer the wizard (the offscreen and minimal platforms): it then takes
// the default answer of every page, as a person pressing Enter would.
bool WizNobodyToAsk();

// A QPushButton as the wizard engine drives it.
class TWizQtButton : public IWizButton {
 public:
  explicit TWizQtButton(QPushButton* Button);
  void SetCaption(const std::string& sCaption) override;
  std::string Caption() const override;
  void SetEnabled(bool bEnabled) override;
  bool Enabled() const override;
  void SetOnClick(std::function<void()> OnClick) override;

 private:
  QPushButton* FButton;
  std::function<void()> FOnClick;
};
