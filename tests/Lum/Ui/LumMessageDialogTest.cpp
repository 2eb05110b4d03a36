/*
 * Tests the plain and HTML message dialogs: the order of their buttons, what Enter, Esc and each
 * button answer, how the forms are measured and placed, and how links, help and calls from a
 * worker thread behave. Many tests build a form with LumCreateMessageDialog and inspect it without
 * running it. Those that need a modal loop set up a TModalScript first, because the loop blocks
 * until the script closes the form. Settings shared by the whole program, such as the URL
 * services, the main form and the pane font function, are restored or cleared by the test that
 * changes them.
 */
#include "Lum/Ui/LumMessageDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <atomic>
#include <thread>

#include "Lum/LumDialogScript.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUrl.h"
#include "Lum/Ui/LumHtmlMessageDialog.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

// The buttons of a form from left to right, by their control names.
std::string ButtonRow(const TLumMessageForm& Form) {
  QList<QPushButton*> Buttons = Form.findChildren<QPushButton*>();
  // The list comes in child order, which need not match the places on the form, so it is sorted by
  // x. The form must therefore be laid out already when this is called.
  std::sort(Buttons.begin(), Buttons.end(),
            [](QPushButton* A, QPushButton* B) { return A->x() < B->x(); });
  std::string Row;
  for (QPushButton* B : Buttons) Row += (Row.empty() ? "" : " ") + B->objectName().toStdString();
  return Row;
}

// A dash stands for a null button, so the table can state "no default" and "no cancel" as ordinary
// text.
std::string NameOf(const QPushButton* B) { return B ? B->objectName().toStdString() : "-"; }

// Presses a key on the form (not on one of its buttons) and returns the modal result it closed
// with (mrNone when the form stayed open).
TModalResult PressKey(TLumMessageForm& Form, int Key) {
  TModalResult Result = mrNone;
  TModalScript Script({[&](QWidget* Dialog) {
    QKeyEvent Press(QEvent::KeyPress, Key, Qt::NoModifier);
    QApplication::sendEvent(Dialog, &Press);
    // A key that closes nothing would leave exec running for good, so a form that is still visible
    // is ended here with mrNone. If the key did close it, the form is hidden by now and its own
    // result stands.
    if (Dialog->isVisible()) static_cast<QDialog*>(Dialog)->done(mrNone);
  }});
  Result = Form.exec();
  EXPECT_TRUE(Script.Finished());
  return Result;
}

// One set of buttons with what is expected of it: the names from left to right, the names of the
// default and cancel buttons ("-" for none), and the answers to Enter and Esc. An Enter of mrNone
// means that the key is not pressed and the test checks instead that no button is marked as
// default. Why appears in the trace of a failed check.
struct TButtonCase {
  TMsgDlgButtons Buttons;
  const char* Row;
  const char* Default;
  const char* Cancel;
  TModalResult Enter;
  TModalResult Esc;
  const char* Why;
};

// Taken together the rows give the screen order Yes, No, OK, Cancel, Retry, whatever order the set
// is written in: Retry and Cancel come out as "Cancel Retry". Esc goes to Cancel, then No, then
// OK, so a lone OK serves both keys, while Abort with Ignore has neither a default nor a cancel
// button.
const TButtonCase CButtonCases[] = {
    {{mbYes, mbNo}, "Yes No", "Yes", "No", mrYes, mrNo, "a confirmation"},
    {{mbOK}, "OK", "OK", "OK", mrOk, mrOk, "one OK is both"},
    {{mbOK, mbCancel}, "OK Cancel", "OK", "Cancel", mrOk, mrCancel, "OK before Cancel"},
    {{mbRetry, mbCancel}, "Cancel Retry", "Retry", "Cancel", mrRetry, mrCancel,
     "Retry is the default without OK and Yes"},
    {{mbAbort, mbIgnore}, "Abort Ignore", "-", "-", mrNone, mrNone, "neither: Esc does nothing"},
    {{mbCancel, mbYes, mbNo}, "Yes No Cancel", "Yes", "Cancel", mrYes, mrCancel,
     "the set's order does not matter, the table's does"},
    {{mbYesToAll, mbNoToAll, mbAll, mbIgnore}, "Ignore All NoToAll YesToAll", "-", "-", mrNone,
     mrNone, "the rest of the table"},
    {{mbOK, mbYes, mbRetry, mbNo}, "Yes No OK Retry", "OK", "No", mrOk, mrNo,
     "OK wins the default over Yes and Retry; No is the cancel without Cancel"},
};

}  // namespace

TEST(LumMessageDialog, ButtonsDefaultAndCancelFollowTheTable) {
  for (bool Html : {false, true}) {
    for (const TButtonCase& C : CButtonCases) {
      SCOPED_TRACE(std::string(C.Why) + (Html ? " (HTML)" : " (plain)"));
      auto Make = [&]() -> std::unique_ptr<TLumMessageForm> {
        // The label width and link handler at the end select the HTML overload. Both kinds come
        // back as the common base form, so the same checks run on either.
        if (Html) return LumCreateMessageDialog("<B>Sure?</B>", mtConfirmation, C.Buttons, 0, {});
        return LumCreateMessageDialog("Sure?", mtConfirmation, C.Buttons);
      };
      auto Form = Make();
      EXPECT_EQ(ButtonRow(*Form), C.Row);
      EXPECT_EQ(NameOf(Form->DefaultButton()), C.Default);
      EXPECT_EQ(NameOf(Form->CancelButton()), C.Cancel);
      if (C.Enter != mrNone) {
        EXPECT_EQ(PressKey(*Form, Qt::Key_Return), C.Enter);
      } else {
        // No default button: none is marked as one (Enter goes to the focused button).
        for (QPushButton* B : Form->findChildren<QPushButton*>()) EXPECT_FALSE(B->isDefault());
      }
      // The Enter check may have run the first form to its end, so Esc is tried on a new one.
      Form = Make();
      EXPECT_EQ(PressKey(*Form, Qt::Key_Escape), C.Esc);
    }
  }
}

TEST(LumMessageDialog, EachButtonAnswersItsModalResult) {
  struct Case {
    TMsgDlgBtn Button;
    TModalResult Result;
  };
  // The results are written as numbers, so a changed mr constant fails here even if the dialog
  // uses it consistently. Close and Cancel share the answer 2.
  const Case Cases[] = {{mbYes, 6},     {mbNo, 7},     {mbOK, 1},       {mbCancel, 2},
                        {mbAbort, 3},   {mbRetry, 4},  {mbIgnore, 5},   {mbAll, 12},
                        {mbNoToAll, 13}, {mbYesToAll, 14}, {mbClose, 2}};
  for (const Case& C : Cases) {
    auto Form = LumCreateMessageDialog("Pick one.", mtWarning, {C.Button, mbHelp});
    QPushButton* B = Form->Button(C.Button);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->text().toStdString(), LumButtonCaption(C.Button));
    TModalScript Script({[&](QWidget*) { B->click(); }});
    EXPECT_EQ(Form->exec(), C.Result) << LumButtonName(C.Button);
  }
}

TEST(LumMessageDialog, HelpOpensTheTopicAndLeavesTheDialogOpen) {
  // The services are shared by the whole program, so the current set is copied, only ShowHelp is
  // replaced, and the copy is put back at the end. The replacement refers to the local Shown and
  // must not stay installed after this test.
  const TLumUrlServices Saved = TLumUrl::Services();
  int Shown = -1;
  TLumUrlServices S = Saved;
  S.ShowHelp = [&](int Context) { Shown = Context; };
  TLumUrl::SetServices(S);

  auto Form = LumCreateMessageDialog("Read the help.", mtInformation, {mbOK, mbHelp});
  Form->SetHelpContext(120);
  bool OpenAfterHelp = false;
  TModalScript Script({[&](QWidget* Dialog) {
    Form->Button(mbHelp)->click();
    // Pending events are handled before looking, so that a close which was only queued would be
    // noticed too.
    QCoreApplication::processEvents();
    OpenAfterHelp = Dialog->isVisible();
    Form->Button(mbOK)->click();
  }});
  EXPECT_EQ(Form->exec(), mrOk);
  EXPECT_TRUE(OpenAfterHelp);
  EXPECT_EQ(Shown, 120);
  TLumUrl::SetServices(Saved);
}

TEST(LumMessageDialog, PlainLayoutFollowsTheTextAndTheButtonRow) {
  const QRect Screen = QGuiApplication::primaryScreen()->geometry();
  // A short text: the row of buttons decides the width.
  auto Short = LumCreateMessageDialog("Hi.", mtCustom, {mbYes, mbNo, mbCancel});
  // The form is as wide as the button row plus one margin on each side. The text is too short to
  // matter.
  EXPECT_EQ(Short->width(), Short->ButtonGroupWidth + 2 * Short->HorzMargin);
  EXPECT_EQ(Short->findChild<QLabel*>(QStringLiteral("Image")), nullptr) << "custom: no icon";
  EXPECT_EQ(Short->windowTitle().toStdString(), "KEP Vazo");
  // The dialog is centred on the screen.
  EXPECT_NEAR(Short->x() + Short->width() / 2, Screen.center().x(), 1);
  EXPECT_NEAR(Short->y() + Short->height() / 2, Screen.center().y(), 1);

  // A long text wraps at half the screen's width, beside the icon.
  std::string Long;
  // Sixty pieces of eight characters make 480, which the height check below relies on to fill more
  // than two lines.
  for (int I = 0; I < 60; ++I) Long += "catalog ";
  auto Wide = LumCreateMessageDialog(Long, mtError, {mbOK});
  QLabel* Message = Wide->findChild<QLabel*>(QStringLiteral("Message"));
  ASSERT_NE(Message, nullptr);
  QLabel* Image = Wide->findChild<QLabel*>(QStringLiteral("Image"));
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->geometry(), QRect(Wide->HorzMargin, Wide->VertMargin, 32, 32));
  EXPECT_LE(Message->width(), Screen.width() / 2);
  EXPECT_GT(Message->height(), 2 * QFontMetrics(Wide->font()).height()) << "wrapped";
  // The text starts after the left margin, the 32 pixel icon and one spacing: a margin of 10 and a
  // spacing of 12 would put it at x = 54.
  EXPECT_EQ(Message->x(), Wide->HorzMargin + 32 + Wide->HorzSpacing);
  EXPECT_EQ(Wide->windowTitle().toStdString(), "KEP Vazo") << "errors too";
  // The buttons sit below the text.
  EXPECT_GT(Wide->Button(mbOK)->y(), Message->y() + Message->height());
}

TEST(LumMessageDialog, PlacedAtXAndYOrCentredOverTheMainForm) {
  // Runs a call that blocks in a modal dialog and returns where the dialog stood. The frame is
  // read inside the script, before the click on OK, because the dialog is already closed when Ask
  // returns. The dialog asked for must have an OK button.
  auto Placed = [](const std::function<void()>& Ask) {
    QRect Where;
    TModalScript Script({[&](QWidget* W) {
      Where = W->frameGeometry();
      static_cast<TLumMessageForm*>(W)->Button(mbOK)->click();
    }});
    Ask();
    EXPECT_TRUE(Script.Finished());
    return Where;
  };
  EXPECT_EQ(Placed([] { LumMessageDlgPosHelp("Here.", mtInformation, {mbOK}, 0, 10, 20, ""); })
                .topLeft(),
            QPoint(10, 20));

  // The HTML dialog centres itself over the main form, whatever X and Y say.
  QWidget Main;
  Main.setGeometry(100, 120, 600, 400);
  Main.show();
  LumUiSetMainForm(&Main);
  auto AskHtml = [] {
    LumHtmlMessageDlgPosHelp("<B>Over the main form</B>", mtInformation, {mbOK}, 0, 10, 20, "",
                             0, {});
  };
  const QRect Over = Placed(AskHtml);
  // Centres are rounded to whole pixels, so a small difference is allowed.
  EXPECT_NEAR(Over.center().x(), Main.frameGeometry().center().x(), 2);
  EXPECT_NEAR(Over.center().y(), Main.frameGeometry().center().y(), 2);
  // Never left of or above the desktop.
  Main.move(-550, -350);
  const QRect Clamped = Placed(AskHtml);
  const QRect Desktop = QGuiApplication::primaryScreen()->availableVirtualGeometry();
  EXPECT_EQ(Clamped.topLeft(), Desktop.topLeft());
  // Main is a local, so the shared pointer to it is cleared before it goes out of scope.
  LumUiSetMainForm(nullptr);
}

TEST(LumMessageDialog, MeasuresComeFromTheAverageCharacter) {
  auto Form = LumCreateMessageDialog("x", mtCustom, {mbOK});
  const QSize Avg = TLumMessageForm::AverageCharSize(Form->font());
  // Sizes are given in quarters of the average character's width and eighths of its height. For a
  // character of 8 by 16 the margin is 8 * 8 / 4 = 16, the button width 50 * 8 / 4 = 100 and the
  // button height 15 * 16 / 8 + 1 = 31.
  EXPECT_EQ(Form->HorzMargin, LumMulDiv(8, Avg.width(), 4));
  EXPECT_EQ(Form->ButtonWidth, LumMulDiv(50, Avg.width(), 4));
  EXPECT_EQ(Form->ButtonHeight, LumMulDiv(15, Avg.height(), 8) + 1);
  EXPECT_EQ(Form->Button(mbOK)->size(), QSize(Form->ButtonWidth, Form->ButtonHeight));
  // Plain integer division would cut these to 17 and -17, so the two cases pin down the rounding
  // on both sides of zero.
  EXPECT_EQ(LumMulDiv(10, 7, 4), 18) << "17.5 rounds up";
  EXPECT_EQ(LumMulDiv(-10, 7, 4), -18) << "halves away from zero";
}

TEST(LumMessageDialog, HtmlLinksReachTheHandler) {
  std::string Clicked;
  auto Form = LumCreateMessageDialog(
      "<B>Catalog &quot;Mail&quot;</B><BR>See <A href=\"vnd.morva.help:Kep.hlp?120\">help</A>.",
      mtInformation, {mbOK}, 0, [&](const std::string& Target) { Clicked = Target; });
  QLabel* Label = Form->HtmlLabel();
  EXPECT_TRUE(Label->text().contains(QStringLiteral("<B>")));
  // Emitting the label's own signal takes the place of a mouse click, so the test need not know
  // where the link is drawn.
  emit Label->linkActivated(QStringLiteral("vnd.morva.help:Kep.hlp?120"));
  EXPECT_EQ(Clicked, "vnd.morva.help:Kep.hlp?120");

  // Without a handler a click does nothing (and does not close the form).
  auto Plain = LumCreateMessageDialog("<A href=\"x\">x</A>", mtInformation, {mbOK}, 0, {});
  emit Plain->HtmlLabel()->linkActivated(QStringLiteral("x"));
  EXPECT_EQ(Plain->result(), 0);
}

TEST(LumMessageDialog, HtmlFormScalesByThePaneFont) {
  // The size is read while a form is being created, so it is set just before each factory call.
  // At8 is measured after the function has been changed and removed, and must still have the scale
  // it was made with.
  LumUiSetPaneFontSizeFunc([] { return 8; });
  auto At8 = LumCreateMessageDialog("<B>Hello</B>", mtWarning, {mbOK}, 0, {});
  LumUiSetPaneFontSizeFunc([] { return 12; });
  auto At12 = LumCreateMessageDialog("<B>Hello</B>", mtWarning, {mbOK}, 0, {});
  LumUiSetPaneFontSizeFunc({});

  EXPECT_EQ(At8->HtmlLabel()->width(), THtmlMessageForm::C_DesignLabelWidth);
  // The design width belongs to 8 points, so 12 points scale it by 12 / 8: a width of 400 would
  // become 600.
  EXPECT_EQ(At12->HtmlLabel()->width(), LumMulDiv(THtmlMessageForm::C_DesignLabelWidth, 12, 8));
  EXPECT_NEAR(At12->font().pointSizeF() / At8->font().pointSizeF(), 1.5, 0.01);
  // Button sizes derive from character measures in whole pixels, so their growth only comes near
  // 1.5. The check asks for more than a quarter.
  EXPECT_GT(At12->ButtonWidth, At8->ButtonWidth * 5 / 4);
  EXPECT_GT(At12->width(), At8->width() * 5 / 4);

  // A label width of the caller's replaces the form's.
  auto Narrow = LumCreateMessageDialog("<B>Hello</B>", mtWarning, {mbOK}, 200, {});
  EXPECT_EQ(Narrow->HtmlLabel()->width(), 200);
  // The width of icon and text together is the label, one spacing and the 32 pixel icon, so it
  // follows the caller's 200.
  EXPECT_EQ(Narrow->IconTextWidth, 200 + Narrow->HorzSpacing + 32);
}

TEST(LumMessageDialog, HtmlFormGrowsWithItsText) {
  auto One = LumCreateMessageDialog("One line.", mtInformation, {mbOK}, 0, {});
  auto Many = LumCreateMessageDialog("1<BR>2<BR>3<BR>4<BR>5<BR>6", mtInformation, {mbOK}, 0, {});
  EXPECT_GE(One->HtmlLabel()->height(), 32) << "at least as high as the icon";
  EXPECT_GT(Many->HtmlLabel()->height(), One->HtmlLabel()->height());
  EXPECT_GT(Many->height(), One->height());
  for (auto* F : {One.get(), Many.get()}) {
    const QPushButton* Ok = F->Button(mbOK);
    // The row of buttons hangs on the label's height: a label of 32 with a margin of 12 and a
    // spacing of 14 puts it at y = 58. A taller text pushes the buttons down, and the form has to
    // grow with them.
    EXPECT_EQ(Ok->y(), F->HtmlLabel()->height() + F->VertMargin + F->VertSpacing);
    EXPECT_LE(Ok->y() + Ok->height(), F->height()) << "the buttons stay inside";
  }
}

TEST(LumMessageDialog, ShowMessageHasNoIconAndOneOkButton) {
  // Starts as a non-null marker that is never dereferenced. The nullptr check at the end can pass
  // only if the script ran and stored the result of its search.
  QLabel* Icon = reinterpret_cast<QLabel*>(1);
  std::string Row;
  TModalScript Script({[&](QWidget* Dialog) {
    auto* Form = qobject_cast<TLumMessageForm*>(Dialog);
    ASSERT_NE(Form, nullptr);
    Icon = Form->findChild<QLabel*>(QStringLiteral("Image"));
    Row = ButtonRow(*Form);
    EXPECT_EQ(Form->DefaultButton(), Form->Button(mbOK));
    EXPECT_EQ(Form->CancelButton(), Form->Button(mbOK));
    Form->Button(mbOK)->click();
  }});
  EXPECT_EQ(LumShowMessage("Done."), mrOk);
  EXPECT_TRUE(Script.Finished());
  EXPECT_EQ(Icon, nullptr);
  EXPECT_EQ(Row, "OK");
}

TEST(LumMessageDialog, AWorkerThreadAsksOnTheMainThread) {
  // Both are written by the worker and read by the main thread. Done is set after Answer, so when
  // the loop below ends the answer is in place.
  std::atomic<TModalResult> Answer{mrNone};
  std::atomic<bool> Done{false};
  bool ShownOnMainThread = false;
  TModalScript Script({[&](QWidget* Dialog) {
    ShownOnMainThread = QThread::currentThread() == QApplication::instance()->thread();
    static_cast<TLumMessageForm*>(Dialog)->Button(mbNo)->click();
  }});
  std::thread Worker([&] {
    Answer = LumHtmlMessageDlg("Delete <B>all</B>?", mtConfirmation, {mbYes, mbNo}, 0);
    Done = true;
  });
  // The main thread keeps its event loop going, as the program's does.
  while (!Done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  Worker.join();
  EXPECT_TRUE(Script.Finished());
  EXPECT_TRUE(ShownOnMainThread);
  EXPECT_EQ(Answer, mrNo);
}

TEST(LumMessageDialog, AScriptedServiceAnswersWithoutAForm) {
  // With this script in place the pushed answer is returned directly, so no TModalScript is needed
  // to close a form. The request is recorded, which lets the test see what the call passed on.
  TLumDialogScript Script;
  Script.PushMessageAnswer(mrRetry);
  EXPECT_EQ(LumMessageDlg("Retry?", mtError, {mbRetry, mbCancel}, 0), mrRetry);
  // This has to stop the test on failure, because the next lines read element 0.
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_FALSE(Script.FMessages[0].Request.Html);
  EXPECT_EQ(Script.FMessages[0].Request.Kind, mtError);
}

// Has no expectations: it draws one form of each kind and saves the pictures. The forms are shown
// without a modal loop, so pending events are handled by hand before each picture is taken.
TEST(LumMessageDialog, Pictures) {
  auto Plain = LumCreateMessageDialog(
      "The catalog \"Mail\" could not be opened.\nIt is in use by another program.", mtWarning,
      {mbRetry, mbCancel});
  Plain->show();
  QCoreApplication::processEvents();
  LumUiSavePicture(Plain.get(), "LumMessageDialog.png");
  Plain->hide();

  auto Html = LumCreateMessageDialog(
      "<B>Do you want to rebuild the catalog?</B><BR><BR>Rebuilding reads every message of "
      "<I>Mail &amp; Archive</I> again. See <A href=\"vnd.morva.help:Kep.hlp?120\">help</A>.",
      mtConfirmation, {mbYes, mbNo, mbHelp}, 0, {});
  Html->show();
  QCoreApplication::processEvents();
  LumUiSavePicture(Html.get(), "LumHtmlMessageDialog.png");
  Html->hide();
}
