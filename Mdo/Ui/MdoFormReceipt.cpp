/*
 * Asks the user in a modal dialog whether to send the receipt a message requests, and turns the
 * clicked button into a response setting or an answer for the updater. The question is built from
 * the message's sender and subject, then put into the label, and the form stretches to fit before
 * it is shown. CreateAndShowModal applies the answer itself, while Ask runs the form on the main
 * thread and hands the button and the check box back unapplied. Either way the check box has to be
 * read while the form still exists.
 */
#include "Mdo/Ui/MdoFormReceipt.h"

#include <QApplication>
#include <QStyle>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumUtf.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoUpdater.h"
#include "Zu/ZuUtils.h"

namespace {

// The label's designed height: one line of the form's font.
constexpr int C_LabelDesignHeight = 13;

// The writer ApplyAnswer falls back on when the caller gives none. It gets 0 or 1 only, because
// ApplyAnswer sets the response just before it writes.
void WriteToOutlook(uint32_t Response) {
  TCltOutlookConfig Config;
  Config.Read();
  Config.WriteReceiptResponse(static_cast<int32_t>(Response));
}

}  // namespace

// Lays out both variants with fixed coordinates; bMultiple widens the form and adds the two "to
// all" buttons, which otherwise stay null. The positions assume a question of one line, and
// Initialize corrects them for the real text, so it has to run before the form is shown.
TMdoFormReceipt::TMdoFormReceipt(QWidget* Parent, bool bMultiple)
    : QDialog(Parent ? Parent : LumUiMainForm(),
              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setModal(true);
  QFont F(QStringLiteral("Tahoma"));
  F.setPointSize(8);
  setFont(F);
  setWindowTitle(QString::fromUtf8(FormatProductName("%0:s")));
  const int Width = bMultiple ? 480 : 338;
  setFixedSize(Width, 134);

  Image = new QLabel(this);
  Image->setGeometry(21, 18, 32, 32);
  Image->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));

  LabelText = new QLabel(this);
  // The question names the sender and the subject: never read as markup.
  LabelText->setTextFormat(Qt::PlainText);
  LabelText->setWordWrap(true);
  LabelText->setGeometry(75, 24, bMultiple ? 382 : 235, C_LabelDesignHeight);
  LabelText->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  if (bMultiple) {
    ButtonYes = AddButton("&Yes", 28, 72, mdoModalYes);
    ButtonYesToAll = AddButton("Y&es to All", 115, 72, mdoModalYesToAll);
    ButtonNo = AddButton("&No", 202, 72, mdoModalNo);
    ButtonNoToAll = AddButton("N&o to All", 292, 72, mdoModalNoToAll);
    ButtonCancel = AddButton("Cancel", 382, 72, mdoModalCancel);
  } else {
    ButtonYes = AddButton("&Yes", 43, 75, mdoModalYes);
    ButtonNo = AddButton("&No", 136, 75, mdoModalNo);
    ButtonCancel = AddButton("Cancel", 229, 75, mdoModalCancel);
  }
  ButtonYes->setDefault(true);

  CheckDontAsk = new QCheckBox(QString::fromUtf8(rsMdoReceiptDontAsk), this);
  CheckDontAsk->move(75, 56);
  CheckDontAsk->adjustSize();
  CheckDontAsk->setChecked(false);

  // Tab order: the buttons from left to right, then the check box.
  QWidget* Previous = ButtonYes;
  // The single form has no "to all" buttons: their null pointers are skipped and the chain goes
  // from Yes straight to No.
  for (QWidget* W : {static_cast<QWidget*>(ButtonYesToAll), static_cast<QWidget*>(ButtonNo),
                     static_cast<QWidget*>(ButtonNoToAll), static_cast<QWidget*>(ButtonCancel),
                     static_cast<QWidget*>(CheckDontAsk)}) {
    if (!W) continue;
    setTabOrder(Previous, W);
    Previous = W;
  }
  // The space below the label's bottom edge, which Initialize preserves: 134 - 24 - 13 = 97.
  FBottomHeight = height() - LabelText->y() - LabelText->height();
}

// A click closes the dialog through done(), which makes Result the return value of exec().
// ApplyAnswer and Ask tell the buttons apart by that value alone.
QPushButton* TMdoFormReceipt::AddButton(const char* Caption, int Left, int Width, int Result) {
  auto* B = new QPushButton(QString::fromUtf8(Caption), this);
  B->setGeometry(Left, 94, Width, 25);
  // Qt makes push buttons in a dialog auto-default, which would pass the default role to whichever
  // button has the focus. With this off the role stays with Yes.
  B->setAutoDefault(false);
  QObject::connect(B, &QPushButton::clicked, [this, Result] { done(Result); });
  return B;
}

void TMdoFormReceipt::Initialize(const std::string& Text) {
  LabelText->setText(QString::fromUtf8(Text));
  const int LabelHeight = std::max(C_LabelDesignHeight, LabelText->heightForWidth(LabelText->width()));
  LabelText->resize(LabelText->width(), LabelHeight);
  // A question wrapped to a label height of 39 gives 24 + 39 + 97 = 160, so the form grows by 26:
  // the buttons go from 94 to 120 and the check box from 56 to 82. Growth is measured from the
  // current height, so a later call with a shorter text moves everything back up.
  const int NewHeight = LabelText->y() + LabelHeight + FBottomHeight;
  const int Grown = NewHeight - height();
  setFixedSize(width(), NewHeight);
  // The check box and the buttons keep their distance from the bottom edge.
  for (QWidget* W : {static_cast<QWidget*>(CheckDontAsk), static_cast<QWidget*>(ButtonYes),
                     static_cast<QWidget*>(ButtonYesToAll), static_cast<QWidget*>(ButtonNo),
                     static_cast<QWidget*>(ButtonNoToAll), static_cast<QWidget*>(ButtonCancel)})
    if (W) W->move(W->x(), W->y() + Grown);
}

// uFlags is compared as a whole value, not bit by bit: 256 and 512 each select their wording, and
// a combination such as 768 raises.
std::string TMdoFormReceipt::BuildMessageText(const std::u16string& Sender,
                                              const std::u16string& Subject, uint32_t uFlags) {
  const char* Kind = nullptr;
  const char* Action = nullptr;
  if (uFlags == C_MdoReceiptRead) {
    Kind = rsMdoReceiptKindRead;
    Action = rsMdoReceiptActionRead;
  } else if (uFlags == C_MdoReceiptNotification) {
    Kind = rsMdoReceiptKindNotification;
    Action = rsMdoReceiptActionDeleted;
  } else {
    throw ELumException(Format("Assertion failure: unexpected receipt kind %d", {int64_t(uFlags)}));
  }
  // With no sender, the subject Lunch and kind 512 this reads: Unknown sender has requested a
  // notification be sent when message 'Lunch' has been deleted.
  return Format(rsMdoReceiptQuestion, {Sender.empty() ? std::string(rsMdoReceiptUnknownSender)
                                                      : Utf16ToUtf8(Sender),
                                       Kind, Utf16ToUtf8(Subject), Action});
}

std::string TMdoFormReceipt::BuildMessage(TMdoUpdaterItem* UpdaterItem, uint32_t uFlags) {
  // The kind is checked before the item is read, so a wrong one fails without opening the message.
  if (uFlags != C_MdoReceiptRead && uFlags != C_MdoReceiptNotification)
    return BuildMessageText(u"", u"", uFlags);  // raises
  std::unique_ptr<TMdoItem> Item =
      TMdoItem::Read(UpdaterItem->FStore, UpdaterItem->FEntryIdString, MdoReadFlag(mdoReadOnly));
  std::u16string Sender;
  // Without a From address Sender stays empty, which BuildMessageText replaces by the "Unknown
  // sender" text.
  if (TMdoAddress* From = Item->GetAddresses().First(mdoFromAddress)) Sender = From->FormatName(0);
  return BuildMessageText(Sender, Item->FSubject, uFlags);
}

// A plain Yes or No counts for this message only unless the box is checked. A "to all" answer
// changes the caller's response at once, so the rest of the batch can follow it, but is written to
// the setting only with the box checked.
void TMdoFormReceipt::ApplyAnswer(int ModalResult, uint32_t& iOutlookReceiptResponse,
                                  const TfResponseWriter& Writer) const {
  const bool bChecked = CheckDontAsk->isChecked();
  auto Write = [&] {
    if (Writer)
      Writer(iOutlookReceiptResponse);
    else
      WriteToOutlook(iOutlookReceiptResponse);
  };
  switch (ModalResult) {
    case mdoModalYes:
    case mdoModalNo:
      if (bChecked) {
        iOutlookReceiptResponse = ModalResult == mdoModalYes ? 0 : 1;
        Write();
      }
      break;
    case mdoModalYesToAll:
    case mdoModalNoToAll:
      iOutlookReceiptResponse = ModalResult == mdoModalYesToAll ? 0 : 1;
      if (bChecked) Write();
      break;
    default:
      break;  // cancel changes nothing
  }
}

// ApplyAnswer runs before Form leaves scope because it reads the check box. If building the
// question raises, the form is destroyed without having been shown and the response is untouched.
int TMdoFormReceipt::CreateAndShowModal(TMdoUpdaterItem* UpdaterItem, uint32_t uFlags,
                                        uint32_t& iOutlookReceiptResponse, TfResponseWriter Writer) {
  TMdoFormReceipt Form;
  Form.Initialize(BuildMessage(UpdaterItem, uFlags));
  const int Result = Form.exec();
  Form.ApplyAnswer(Result, iOutlookReceiptResponse, Writer);
  return Result;
}

int TMdoFormReceiptMultiple::CreateAndShowModal(TMdoUpdaterItem* UpdaterItem, uint32_t uFlags,
                                                uint32_t& iOutlookReceiptResponse,
                                                TfResponseWriter Writer) {
  TMdoFormReceiptMultiple Form;
  Form.Initialize(BuildMessage(UpdaterItem, uFlags));
  const int Result = Form.exec();
  Form.ApplyAnswer(Result, iOutlookReceiptResponse, Writer);
  return Result;
}

// Passes the choice on without changing any setting; acting on the answer and on DontAskAgain is
// left to the caller.
TeMdoReceiptAnswer TMdoFormReceipt::Ask(TMdoUpdaterItem* UpdaterItem, TeMdoReceiptKind Kind,
                                        bool Multiple, bool& DontAskAgain) {
  const uint32_t uFlags = Kind == mdoReceiptRead ? C_MdoReceiptRead : C_MdoReceiptNotification;
  // The question is read on the updater's thread (it owns the item); the form runs on the
  // main thread.
  const std::string Text = UpdaterItem ? BuildMessage(UpdaterItem, uFlags)
                                       : BuildMessageText(u"", u"", uFlags);
  bool Checked = false;
  const int Result = TLumMainThread::Invoke(
      [&] {
        std::unique_ptr<TMdoFormReceipt> Form =
            Multiple ? std::make_unique<TMdoFormReceiptMultiple>() : std::make_unique<TMdoFormReceipt>();
        Form->Initialize(Text);
        const int R = Form->exec();
        // Copied out here because the form is destroyed when the lambda returns.
        Checked = Form->CheckDontAsk->isChecked();
        return R;
      },
      int(mdoModalCancel));
  DontAskAgain = Checked;
  // Closing the dialog by Escape or its close button yields 0 rather than mdoModalCancel; the
  // default branch turns both into cancel.
  switch (Result) {
    case mdoModalYes: return mdoReceiptYes;
    case mdoModalYesToAll: return mdoReceiptYesToAll;
    case mdoModalNo: return mdoReceiptNo;
    case mdoModalNoToAll: return mdoReceiptNoToAll;
    default: return mdoReceiptCancel;
  }
}

void InitializeMdoUi() { TMdoItemUpdater::SetReceiptItemPrompt(&TMdoFormReceipt::Ask); }

void FinalizeMdoUi() { TMdoItemUpdater::SetReceiptItemPrompt(nullptr); }
