/*
 * Answers the program's questions without a person, except those a test wants left standing, and
 * reports which dialogs are up. The service filters in front of another one: a message request
 * either goes on to that one or is answered and logged on the spot. The report works apart from
 * it, on a timer that looks at the application's visible top-level dialogs.
 */
#include "app/KfTestBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QSaveFile>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

#include <string>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"

namespace {

class TKfLeaveOpenService : public ILumDialogService {
 public:
  TKfLeaveOpenService(std::string Text, ILumDialogService* Shown) : FText(std::move(Text)), FShown(Shown) {}

  TModalResult MessageDialog(const TLumMessageRequest& Request) override {
    if (FShown && Request.Message.find(FText) != std::string::npos) return FShown->MessageDialog(Request);
    const TModalResult Answer = LumUnattendedAnswer(Request);
    TLumExceptionHandler::Instance().LogText(TLumDialogService::UnansweredText(Request, Answer), "Dialog");
    return Answer;
  }
  TLumExceptionDialogAnswer ExceptionDialog(const TLumExceptionDialogRequest& Request) override {
    TLumExceptionDialogAnswer Answer;
    Answer.Expanded = Request.Expanded;
    return Answer;
  }

 private:
  const std::string FText;
  // Not owned, so it must outlive this object. With nullptr even a question that holds FText is
  // answered unattended.
  ILumDialogService* const FShown;
};

// A dialog's line: its title, then every text it shows, in the order of its children.
QString KfTestBoxLine(const QDialog* Box) {
  QStringList Parts{Box->windowTitle()};
  for (const QWidget* W : Box->findChildren<QWidget*>()) {
    if (!W->isVisible()) continue;
    QString Text;
    if (const auto* Label = qobject_cast<const QLabel*>(W)) Text = Label->text();
    else if (const auto* Edit = qobject_cast<const QTextEdit*>(W)) Text = Edit->toPlainText();
    else if (const auto* Button = qobject_cast<const QAbstractButton*>(W)) Text = Button->text();
    // A line break inside a text becomes a space, so the text cannot split its dialog's line.
    Text = Text.simplified();
    if (!Text.isEmpty()) Parts << Text;
  }
  return Parts.join(" | ");
}

}  // namespace

std::unique_ptr<ILumDialogService> KfTestLeaveOpenService(const QString& Text, ILumDialogService* Shown) {
  return std::make_unique<TKfLeaveOpenService>(Text.toStdString(), Shown);
}

void KfTestReportBoxes(const QString& File) {
  auto* Timer = new QTimer(qApp);
  auto Last = std::make_shared<QString>();
  QObject::connect(Timer, &QTimer::timeout, qApp, [File, Last] {
    QStringList Lines;
    for (QWidget* Window : QApplication::topLevelWidgets())
      if (auto* Box = qobject_cast<QDialog*>(Window); Box && Box->isVisible()) Lines << KfTestBoxLine(Box);
    // Qt promises no order for the top-level widgets; sorted, the same dialogs give the same
    // report and cause no rewrite.
    Lines.sort();
    const QString Report = Lines.join('\n');
    // Last starts empty, so no file appears before the first dialog does. When the last dialog
    // closes, the file shrinks to a single line break.
    if (Report == *Last) return;
    *Last = Report;
    // Whole or not at all: the test reads it while it changes.
    QSaveFile Out(File);
    if (!Out.open(QIODevice::WriteOnly)) return;
    Out.write((Report + '\n').toUtf8());
    Out.commit();
  });
  Timer->start(50);
}
