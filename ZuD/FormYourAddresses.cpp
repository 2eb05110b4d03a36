/*
 * Lets the user settle which addresses are his own and applies the answer to the open catalog. The
 * first show fills the identity list from the catalog configuration and, where a mail session
 * exists, from the profile; a hidden store picker supplies the delegate mailbox for that. OK goes
 * through the list, the configuration and the re-file request in that order, each step relying on
 * the one before. Addresses still owed from an earlier try join the new ones.
 */
#include "ZuD/FormYourAddresses.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumUrl.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltGlobal.h"
#include "ZuD/FrameIdentity.h"
#include "ZuD/FrameSelectStores.h"
#include "ZuD/WizUi.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Txn/TxnAddress.h"

namespace {

// Guards GRefileRunner, which SetRefileRunner writes and ButtonOKClick copies.
std::mutex GLock;
std::function<void(TTxnAddressReprocessAll&)> GRefileRunner;

constexpr char rsText[] =
    "%0:s needs to know which addresses are yours in order to automatically organize your messages.<BR><BR>"
    "Bold addresses are ones that you have entered. Unbolded addresses are automatically determined (you can't "
    "remove these but you can uncheck them).";
constexpr char rsNoCatalog[] = "<B>No catalog is open.</B><BR><BR>Open or create a catalog first.";

}  // namespace

void TFormYourAddresses::SetRefileRunner(std::function<void(TTxnAddressReprocessAll&)> Runner) {
  std::lock_guard<std::mutex> Lock(GLock);
  GRefileRunner = std::move(Runner);
}

TFormYourAddresses::TFormYourAddresses(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormYourAddresses");
  setWindowTitle("Your Addresses");
  resize(460, 380);
  auto* Layout = new QVBoxLayout(this);
  auto* Text = new QLabel(WizQ(FormatProductName(rsText)), this);
  Text->setTextFormat(Qt::RichText);
  Text->setWordWrap(true);
  Layout->addWidget(Text);
  FrameIdentity = new TFrameIdentity(this);
  Layout->addWidget(FrameIdentity, 1);
  // Only to find a delegate mailbox among the catalog's stores.
  FrameStores = new TFrameSelectStores(this);
  FrameStores->hide();
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  Buttons->button(QDialogButtonBox::Help)->setText("&Help");
  Buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  Layout->addWidget(Buttons);
  // ButtonOKClick may raise, and an exception must not travel through Qt's signal dispatch, hence
  // the guard.
  connect(Buttons, &QDialogButtonBox::accepted, this, [this] { WizGuard([this] { ButtonOKClick(); }); });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(Buttons, &QDialogButtonBox::helpRequested, this, [] {
    if (auto Help = TLumUrl::Services().ShowHelp) Help(43);
  });
}

bool TFormYourAddresses::Load() {
  // Set before the catalog is looked for, so a later show event does not repeat a load that found
  // none.
  FLoaded = true;
  TSrvCatalogConfigLock Lock;
  TSrvCatalogConfig* Config = Lock.Config();
  if (!Config) return false;
  TMdoMailUser* User = nullptr;
  // The profile's addresses are a help, not a condition: the catalog's own list shows
  // also where the profile cannot be read.
  if (TMdoSession::Exists()) try {
    FrameStores->FPicker.LoadSessionStores();
    FrameStores->FPicker.ApplyPrevConfig(Config);
    // The owner of a delegate mailbox goes before the session's identity. If reading the owner
    // raises, User stays null and the session's identity is taken below.
    if (TMdoStore* Delegate = FrameStores->FPicker.GetSelectedDelegateMailbox()) {
      try {
        User = Delegate->RereadOwner();
      } catch (const Exception&) {
      }
    }
    if (!User) {
      TMdoSession::Instance().RereadIdentity();
      User = TMdoSession::Instance().GetIdentity();
    }
  } catch (...) {
    User = nullptr;
  }
  FrameIdentity->FIdentity.Clear();
  FrameIdentity->FIdentity.LoadIdentity(Config, User, 1, nullptr);
  FrameIdentity->Reload();
  return true;
}

void TFormYourAddresses::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (FLoaded) return;
  if (!Load()) {
    TLumDialogService::HtmlMessageDlg(rsNoCatalog, mtInformation, TMsgDlgButtons{mbOK});
    // The dialog is still being shown at this point, so the reject waits for the event loop.
    QTimer::singleShot(0, this, &QDialog::reject);
  }
}

void TFormYourAddresses::ButtonOKClick() {
  TSrvCatalogConfigLock Lock;
  TSrvCatalogConfig* Config = Lock.Config();
  if (!Config) {
    reject();
    return;
  }
  TTxnAddressReprocessAll Request;
  Request.FCanShowProgress = true;
  std::vector<std::string> Changed;
  const bool bChanged = FrameIdentity->FIdentity.UpdateCatalogConfig(*Config, &Changed);
  // Merges without duplicates: with a changed and a, b owed, the request gets a, b.
  for (const std::string& Owed : FPendingRefile)
    if (std::find(Changed.begin(), Changed.end(), Owed) == Changed.end()) Changed.push_back(Owed);
  if (Changed.empty()) {
    reject();
    return;
  }
  // A retry finds no new change, so nothing is saved, yet the owed addresses still go on to the
  // request.
  if (bChanged) Config->Save();
  Request.Addresses = Changed;
  // Owed until the request has run: a failure leaves the dialog open with them.
  FPendingRefile = Changed;
  std::function<void(TTxnAddressReprocessAll&)> Runner;
  {
    std::lock_guard<std::mutex> HookLock(GLock);
    // Copied so that the lock is free during the run; a runner that calls SetRefileRunner would
    // otherwise block on the same mutex.
    Runner = GRefileRunner;
  }
  if (Runner) Runner(Request);
  else Request.ProcessShowProgress(MainSession, zuImmediateEvents);
  // Reached only when the request did not raise.
  FPendingRefile.clear();
  accept();
}

int TFormYourAddresses::CreateAndShowModal() {
  std::unique_ptr<TFormYourAddresses> Form;
  {
    TLumBusyCursor Busy;
    Form = std::make_unique<TFormYourAddresses>(LumUiMainForm());
  }
  return Form->exec();
}
