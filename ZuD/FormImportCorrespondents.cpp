/*
 * Runs the dialog that brings correspondents into the open catalog in two independent steps. The
 * export button starts an outside program and returns at once; the import button asks for a file,
 * splits it into lines and has each usable row passed to a callback that runs one catalog
 * transaction. Lines left out come back in the result and go to the error log, while the count
 * goes to the user. Failures of either step are caught in the button's slot and shown there, so
 * the dialog stays open.
 */
#include "ZuD/FormImportCorrespondents.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lum/LumDebug.h"
#include "Lum/LumDialogService.h"
#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumLog.h"
#include "Lum/LumUtf.h"
#include "Lum/Ui/LumUi.h"
#include "Platform/PlatProcess.h"
#include "ZuC/CltGlobal.h"
#include "ZuD/ZuDCorrespImport.h"
#include "ZuS/Txn/TxnNameFolder.h"

namespace {

// HandleException is given no exception, so the stored one is thrown again to make it the current
// one while the handler runs.
void ShowError(const std::exception_ptr& Failure) {
  try {
    std::rethrow_exception(Failure);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
  }
}

}  // namespace

TFormImportCorrespondents::TFormImportCorrespondents(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormImportCorrespondents");
  setWindowTitle("Import Correspondents");
  auto* Text = new QLabel(
      "Import information about priority correspondents. This information is typically first exported from "
      "VOBWeb to \"" +
          QString(C_ImportFileName) + "\", then imported into KEP.",
      this);
  Text->setWordWrap(true);
  Text->setMinimumWidth(360);
  // The two action buttons do not end the dialog, so a user can export and then import in one
  // visit; Close has the reject role and ends it through the box's rejected signal.
  auto* Buttons = new QDialogButtonBox(this);
  QPushButton* Export = Buttons->addButton("Export from VOBWeb", QDialogButtonBox::ActionRole);
  Export->setObjectName("ButtonExport");
  QPushButton* Import = Buttons->addButton("Import into KEP", QDialogButtonBox::ActionRole);
  Import->setObjectName("ButtonImport");
  QPushButton* Close = Buttons->addButton("Close", QDialogButtonBox::RejectRole);
  Close->setObjectName("ButtonClose");
  // Qt does not support exceptions leaving a slot, so they are stopped here.
  connect(Export, &QPushButton::clicked, this, [this] {
    try {
      ExportClick();
    } catch (...) {
      ShowError(std::current_exception());
    }
  });
  connect(Import, &QPushButton::clicked, this, [this] {
    try {
      ImportClick();
    } catch (...) {
      ShowError(std::current_exception());
    }
  });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Text);
  Layout->addWidget(Buttons);
}

void TFormImportCorrespondents::CreateAndShowModal() {
  TLumBusyCursor Busy;
  TFormImportCorrespondents Form(QApplication::activeWindow());
  Busy.Release();
  Form.exec();
}

void TFormImportCorrespondents::ExportClick() {
  const std::filesystem::path Program = std::filesystem::path(LumProgramPath()).parent_path() / C_ExporterName;
  // Cleared so that an error left by some earlier call is not reported. If the start fails and
  // errno is still 0, ENOENT stands in for it.
  errno = 0;
  if (TPlatProcess::Start({Program.string()}) < 0)
    throw ELumException(Format("ShellExecute error %d", {errno ? errno : ENOENT}));
}

// A failure to get the environment gives an empty folder instead of stopping the import.
std::string TFormImportCorrespondents::InitialFolder() {
  try {
    return TLumEnvironment::Instance().FProductDataPath;
  } catch (...) {
    return {};
  }
}

void TFormImportCorrespondents::ImportClick() {
  TLumOpenFileRequest Request;
  Request.Title = "Import Correspondents";
  Request.InitialDir = InitialFolder();
  Request.FileName = C_ImportFileName;
  Request.Filter = "Comma-separated files (*.csv)|*.csv|All files|*";
  std::optional<std::string> File = TLumDialogService::OpenFileDlg(Request);
  if (!File) return;
  int Imported = 0;
  {
    // The inner scope ends the busy cursor before the message box appears. If the import raises,
    // the count message is skipped.
    TLumBusyCursor Busy;
    Imported = ImportFile(*File);
  }
  TLumDialogService::MessageDlg(Format("%d rows imported.", {Imported}), mtInformation, {mbOK});
}

int TFormImportCorrespondents::ImportFile(const std::string& FileName) {
  // Binary mode keeps the stream from translating line ends, so the line splitter gets the file's
  // bytes unchanged.
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw ELumException(Format("Cannot open file \"%s\". %s", {FileName, std::strerror(errno)}));
  std::stringstream Bytes;
  Bytes << In.rdbuf();
  const TrZuDImportResult Result =
      ZuDImportCorrespondents(ZuDImportFileLines(Bytes.str()), [](const TrZuDImportRow& Row) {
        if (!MainSession) throw ELumException("No catalog is open");
        // A transaction of its own for each row is why a later failure leaves the earlier rows in
        // the catalog.
        TTxnNameFolderImport Txn;
        Txn.EmailAddress = Row.EmailAddress;
        Txn.FirstName = Utf8ToUtf16(Row.FirstName);
        Txn.LastName = Utf8ToUtf16(Row.LastName);
        Txn.OrganizationName = Utf8ToUtf16(Row.OrganizationName);
        Txn.BusinessPhone = Utf8ToUtf16(Row.BusinessPhone);
        Txn.SummaryColor = 1;
        Txn.Process(MainSession, zuImmediateEvents);
      });
  // Reached after a complete run; when a row raises, the skipped lines are not logged.
  if (!Result.Skipped.empty()) {
    // The lines left out are kept where support looks first.
    try {
      // A log that cannot be written must not turn a finished import into a failure, so errors
      // here are dropped and the count is still returned.
      const TLumEnvironment& Env = TLumEnvironment::Instance();
      TLumLog Log(Env.FErrorLog, Env.FErrorLogOld, 15000, "LumException-ErrorLogMutex");
      Log.WriteLine("Import Correspondents, " + FileName + ":");
      Log.WriteStrings(Result.Skipped);
    } catch (...) {
    }
  }
  return Result.Imported;
}
