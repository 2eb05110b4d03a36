/*
 * Checks the log viewer form both as a running modal dialog and as an object built directly and
 * never shown. The modal calls block until the form closes, so each script is set up before the
 * call, copies what it sees into locals and closes the form itself. The checks on those copies run
 * after the call has returned.
 */
#include "Lum/Ui/LumLogViewerForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "tests/Lum/Ui/LumUiTestEnv.h"

TEST(LumLogViewerForm, ShowsEveryListInOrderUnderItsHeader) {
  std::string Caption, Header, Text;
  bool CloseIsDefault = false;
  TModalScript Script({[&](QWidget* W) {
    auto* V = qobject_cast<TLumLogViewerForm*>(W);
    ASSERT_NE(V, nullptr);
    Caption = V->windowTitle().toStdString();
    Header = V->LabelTop->text().toStdString();
    Text = V->MemoReport->toPlainText().toStdString();
    CloseIsDefault = V->ButtonClose->isDefault();
    // Esc closes it (the Close button is the cancel button too).
    QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(V, &Esc);
  }});
  TLumLogViewerForm::CreateAndShowModal("Synchronize.log", "<B>Last synchronisation</B>",
                                        {{"old 1", "old 2"}, {}, {"new 1"}});
  EXPECT_TRUE(Script.Finished());
  EXPECT_EQ(Caption, "Synchronize.log");
  EXPECT_EQ(Header, "<B>Last synchronisation</B>");
  // The lists are joined line by line, and the empty middle one leaves no blank line: two lines,
  // none and one give three.
  EXPECT_EQ(Text, "old 1\nold 2\nnew 1");
  EXPECT_TRUE(CloseIsDefault);
}

TEST(LumLogViewerForm, CopiesTheWholeTextWhereverTheFocusIs) {
  TLumLogViewerForm V(nullptr);
  V.Initialize("Log Viewer", "", {{"first line", "second line"}});
  QApplication::clipboard()->clear();

  // Ctrl+C in the memo copies everything, not only a selection.
  QTextCursor C = V.MemoReport->textCursor();
  // With only "first" selected, an ordinary memo copy would put that single word on the clipboard,
  // so the check below can tell the two apart.
  C.select(QTextCursor::WordUnderCursor);
  V.MemoReport->setTextCursor(C);
  QKeyEvent CtrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(V.MemoReport, &CtrlC);
  LumUiReleaseKeys(V.MemoReport);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond line"));

  // Emptied again so that the text left by the key press cannot satisfy the check on the button.
  QApplication::clipboard()->clear();
  V.ButtonCopy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond line"));
}

TEST(LumLogViewerForm, ErrorReportViewerSaysWhatTheReportHolds) {
  std::string Caption, Header;
  TModalScript Script({[&](QWidget* W) {
    auto* V = qobject_cast<TLumLogViewerForm*>(W);
    ASSERT_NE(V, nullptr);
    Caption = V->windowTitle().toStdString();
    Header = V->LabelTop->text().toStdString();
    V->ButtonClose->click();
  }});
  LumViewErrorReport({{"Summary"}});
  EXPECT_EQ(Caption, "Error Report Contents");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that leaves the rest of the header open.
  EXPECT_EQ(Header.rfind("This error report contains information about KEP Vazo and its", 0), 0u)
      << Header;
  EXPECT_NE(Header.find("<B>The following information will be reported:</B>"),
            std::string::npos);
}
