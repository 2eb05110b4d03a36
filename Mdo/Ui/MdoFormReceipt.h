#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "Mdo/MdoItemUpdater.h"

class TMdoUpdaterItem;

// The receipt prompts: when the item updater marks read a message that asks for a read
// receipt, or deletes an unread one that asks for a non-read notification, and the mail
// client's receipt response is "ask", the user is asked whether to send the receipt.
// TMdoFormReceipt asks about one message; TMdoFormReceiptMultiple asks within a batch and adds
// Yes to All and No to All. The check box turns the answer into the standing setting.
// Main thread only.

inline constexpr uint32_t C_MdoReceiptRead = 256;          // a read receipt
inline constexpr uint32_t C_MdoReceiptNotification = 512;  // a non-read notification

inline constexpr char rsMdoReceiptQuestion[] =
    "%0:s has requested a %1:s be sent when message '%2:s' has been %3:s. Do you want to send a "
    "receipt?";
inline constexpr char rsMdoReceiptUnknownSender[] = "Unknown sender";
inline constexpr char rsMdoReceiptKindRead[] = "read receipt";
inline constexpr char rsMdoReceiptActionRead[] = "read";
inline constexpr char rsMdoReceiptKindNotification[] = "notification";
inline constexpr char rsMdoReceiptActionDeleted[] = "deleted";
inline constexpr char rsMdoReceiptDontAsk[] = "&Don't ask me about sending receipts again";

// The modal results of the prompts.
enum TeMdoReceiptModalResult : int {
  mdoModalCancel = 2,
  mdoModalYes = 6,
  mdoModalNo = 7,
  mdoModalYesToAll = 10,
  mdoModalNoToAll = 9,
};

class TMdoFormReceipt : public QDialog {
  Q_OBJECT
 public:
  // Creates the form, fills it, shows it modally, applies the answer to the receipt response
  // (0 always send, 1 never, 2 ask), writing it to the mail client's setting when the box is
  // checked (or for a "to all" answer with the box checked), frees the form and returns the
  // modal result.
  // Writer: how the setting is written (none: the mail client's configuration).
  using TfResponseWriter = std::function<void(uint32_t Response)>;
  static int CreateAndShowModal(TMdoUpdaterItem* UpdaterItem, uint32_t uFlags,
                                uint32_t& iOutlookReceiptResponse, TfResponseWriter Writer = nullptr);
  // The question about the item's message: its sender ("Unknown sender" without a From
  // address), the kind of receipt and the subject. Raises ELumException for a kind other
  // than 256 or 512.
  static std::string BuildMessage(TMdoUpdaterItem* UpdaterItem, uint32_t uFlags);
  // As BuildMessage with the sender and subject given.
  static std::string BuildMessageText(const std::u16string& Sender, const std::u16string& Subject,
                                      uint32_t uFlags);

  // Shows the prompt (the multiple one for a batch) and answers with the button and the box:
  // the updater's prompt. Applies nothing.
  static TeMdoReceiptAnswer Ask(TMdoUpdaterItem* UpdaterItem, TeMdoReceiptKind Kind,
                                bool Multiple, bool& DontAskAgain);

  explicit TMdoFormReceipt(QWidget* Parent = nullptr) : TMdoFormReceipt(Parent, false) {}
  // Puts the question into the label; the form grows with it.
  void Initialize(const std::string& Text);
  // Applies the modal result to the response as described at CreateAndShowModal.
  void ApplyAnswer(int ModalResult, uint32_t& iOutlookReceiptResponse,
                   const TfResponseWriter& Writer) const;

  QLabel* Image = nullptr;
  QLabel* LabelText = nullptr;
  QCheckBox* CheckDontAsk = nullptr;
  QPushButton* ButtonYes = nullptr;
  QPushButton* ButtonYesToAll = nullptr;
  QPushButton* ButtonNo = nullptr;
  QPushButton* ButtonNoToAll = nullptr;
  QPushButton* ButtonCancel = nullptr;
  int FBottomHeight = 0;

 protected:
  TMdoFormReceipt(QWidget* Parent, bool bMultiple);

 private:
  QPushButton* AddButton(const char* Caption, int Left, int Width, int Result);
};

class TMdoFormReceiptMultiple : public TMdoFormReceipt {
  Q_OBJECT
 public:
  static int CreateAndShowModal(TMdoUpdaterItem* UpdaterItem, uint32_t uFlags,
                                uint32_t& iOutlookReceiptResponse, TfResponseWriter Writer = nullptr);
  explicit TMdoFormReceiptMultiple(QWidget* Parent = nullptr) : TMdoFormReceipt(Parent, true) {}
};

// Registers the prompts with the item updater (shown on the main thread, whichever thread the
// updater runs on); FinalizeMdoUi removes them.
void InitializeMdoUi();
void FinalizeMdoUi();
