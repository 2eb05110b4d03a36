#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

class TFrameIdentity;
class TFrameSelectStores;
class TTxnAddressReprocessAll;

// "Your Addresses": the identity frame over the open catalog's configuration. OK writes the
// changed addresses, saves the configuration and re-files the messages of those addresses.
//
// A re-file that fails is not lost: the dialog stays open and remembers the addresses it
// owes, so the next OK re-files them again even though the configuration, saved before the
// request ran, shows no change any more.
class TFormYourAddresses : public QDialog {
  Q_OBJECT

 public:
  explicit TFormYourAddresses(QWidget* Parent = nullptr);

  // Shows the dialog; QDialog::Accepted when addresses changed and were applied.
  static int CreateAndShowModal();
  // Runs the re-file request (none: under its progress form on the main client session with
  // immediate events). Tests replace it.
  static void SetRefileRunner(std::function<void(TTxnAddressReprocessAll& Request)> Runner);

  // Fills the frames from the open catalog's configuration and the profile (the first show
  // does it). False when no catalog is open.
  bool Load();
  // OK: raises what the re-file raised (the dialog then stays open).
  void ButtonOKClick();

  TFrameIdentity* FrameIdentity = nullptr;
  TFrameSelectStores* FrameStores = nullptr;
  // The addresses whose re-file is still owed after a failed one.
  std::vector<std::string> FPendingRefile;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  bool FLoaded = false;
};
