#include "ZuC/Ui/CltOutlookUi.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFormat>

#include <memory>

#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumRichTextResources.h"
#include "ZuC/Ui/FormStatus.h"
#include "ZuC/Ui/MdvRtfDocument.h"
#include "ZuW/MdvHtmlBound.h"
#include "ZuW/MdvRtfReader.h"

namespace {

QString Escaped(const std::string& S) { return QString::fromUtf8(S).toHtmlEscaped(); }

// Eats the user's input while it is installed, but for a modal window opened since: the
// operation's own error box (or a question) runs its event loop inside the wait, and must answer
// its keys and clicks. Qt itself keeps the input from the windows under that modal window.
class TInputEater : public QObject {
 public:
  TInputEater() : FModalBefore(QApplication::activeModalWidget()) {}

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::ContextMenu:
        return !ModalOpenedSince();
      default:
        return QObject::eventFilter(Watched, Event);
    }
  }

 private:
  bool ModalOpenedSince() const {
    QWidget* Modal = QApplication::activeModalWidget();
    return Modal && Modal != FModalBefore;
  }

  QPointer<QWidget> FModalBefore;  // the modal window of the moment the wait began, if any
};

bool NobodyToAsk() {
  const QString Platform = QGuiApplication::platformName();
  return Platform == "offscreen" || Platform == "minimal";
}

}  // namespace

void CltOutlookProcessMessages() {
  // Paint and serve the workers, but drop the user's clicks and keys while the mail client
  // works for us: they were meant for a program that could not answer them. A box the work
  // shows meanwhile (its failure) gets its input.
  if (QCoreApplication* App = QCoreApplication::instance()) {
    TInputEater Eater;
    App->installEventFilter(&Eater);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    App->removeEventFilter(&Eater);
  }
  TLumMainThread::Drain();
}

QTextDocument* CltOutlookPrintDocument(const TCltOutlookPrintJob& Job) {
  // The body is the message's markup: a plain QTextDocument would read the local files it
  // names (images, backgrounds, style sheets) while laying out and printing the page.
  auto* Doc = new TLumLocalFreeDocument;
  QString Head = "<h2>" + Escaped(Job.Subject) + "</h2><table>";
  auto Row = [&](const char* Label, const std::string& Value) {
    if (!Value.empty()) Head += QString("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(Label, Escaped(Value));
  };
  Row("From:", Job.From);
  Row("To:", Job.To);
  Row("Cc:", Job.Cc);
  Row("Date:", Job.Date);
  Head += "</table><hr/>";
  if (Job.Html.empty() && Job.Text.empty() && !Job.Rtf.empty()) {
    // A rich-text body alone prints as the reading pane shows it: read by the pane's own reader
    // and bounded as its rich-text viewer bounds it. What is no RTF at all prints as text.
    TrMdvRtfDocument Rtf = TMdvRtfReader::Read(Job.Rtf);
    if (!Rtf.StartsAsRtf) {
      Doc->setHtml(Head + "<pre>" + Escaped(Job.Rtf) + "</pre>");
      return Doc;
    }
    MdvBoundRtf(Rtf, MdvInternalTextLimit, MdvInternalLineLimit);
    // The body goes into a document of its own and is then put under the heading as a whole,
    // with its formats: the heading's markup is not read again.
    TLumLocalFreeDocument Body;
    Body.setDefaultFont(Doc->defaultFont());
    MdvRtfFillDocument(&Body, Rtf);
    Doc->setHtml(Head);
    QTextCursor End(Doc);
    End.movePosition(QTextCursor::End);
    End.insertBlock(QTextBlockFormat(), QTextCharFormat());
    End.insertFragment(QTextDocumentFragment(&Body));
    return Doc;
  }
  if (Job.Html.empty()) {
    Doc->setHtml(Head + "<pre>" + Escaped(Job.Text) + "</pre>");
    return Doc;
  }
  // The message's HTML is shown as rich text only: the document runs no script and loads
  // nothing, from outside or from the disk. The document is laid out in the window's thread,
  // as in the reading pane's internal viewer, with its bounds: a body past 2 MB is cut, one
  // nested too deeply or too costly to lay out prints as its text (ZuW/MdvHtmlBound.h).
  const TrMdvHtmlShown Shown = MdvBoundHtml(Job.Html, MdvInternalHtmlLimits);
  if (!Shown.IsText) {
    Doc->setHtml(Head + QString::fromUtf8(Shown.Content.empty() ? Job.Html : Shown.Content));
    return Doc;
  }
  Doc->setHtml(Head);
  // The notice on a line of its own above the text, as the viewer shows it; the text goes in
  // as text (each line a block of its own), never through the HTML parser. The page wraps a
  // line inside a word too, which takes Qt time in the square of a long word's length: the
  // text's long lines are broken as a text body's are.
  std::u16string Text = QString::fromUtf8(Shown.Content).toStdU16String();
  const TrMdvLinesShown Lines = MdvBreakLongLines(Text);
  QTextCursor End(Doc);
  End.movePosition(QTextCursor::End);
  QTextCharFormat Notice;
  Notice.setFontItalic(true);
  for (const std::string* Said : {&Shown.Notice, &Lines.Notice}) {
    if (Said->empty()) continue;
    End.insertBlock(QTextBlockFormat(), Notice);
    End.insertText(QString::fromStdString(*Said), Notice);
  }
  End.insertBlock(QTextBlockFormat(), QTextCharFormat());
  End.insertText(QString::fromStdU16String(Text), QTextCharFormat());
  return Doc;
}

void CltOutlookPrintTo(const TCltOutlookPrintJob& Job, QPrinter& Printer) {
  std::unique_ptr<QTextDocument> Doc(CltOutlookPrintDocument(Job));
  Doc->print(&Printer);
}

void CltOutlookPrintWithDialog(const TCltOutlookPrintJob& Job) {
  if (NobodyToAsk()) {
    TLumLog::WriteLogFile("Print dialog not shown (no user interface): \"" + Job.Subject + "\"");
    return;
  }
  QPrinter Printer;
  QPrintDialog Dialog(&Printer);
  Dialog.setWindowTitle("Print");
  if (Dialog.exec() != QDialog::Accepted) return;
  CltOutlookPrintTo(Job, Printer);
}

void InitializeCltOutlookUi() {
  TCltOutlookHooks Hooks;
  Hooks.ProcessMessages = &CltOutlookProcessMessages;
  Hooks.ShowStatus = [](const std::string& Text) {
    TFormStatus::CreateAndShow();
    TFormStatus::ShowState(Text);
  };
  Hooks.CloseStatus = [] { TFormStatus::CloseAndFree(); };
  Hooks.Print = &CltOutlookPrintWithDialog;
  TCltOutlook::SetHooks(Hooks);
}

void FinalizeCltOutlookUi() { TCltOutlook::ResetHooks(); }
