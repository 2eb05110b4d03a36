#include "Zu/Ui/ZuUiUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>

#include <filesystem>
#include <memory>

#include "Lum/LumFormat.h"
#include "Lum/LumMainThread.h"
#include "Lum/Ui/LumMessageDialog.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuConfiguration.h"

namespace {

// The folder dialog with the program's own check of a typed path: one that is not a folder is
// refused with the program's message, and the dialog stays open.
class TZuFolderDialog : public QFileDialog {
 public:
  TZuFolderDialog(QWidget* Parent, const QString& Caption, bool Validate)
      : QFileDialog(Parent, Caption), FValidate(Validate) {}

  void accept() override {
    const QStringList Chosen = selectedFiles();
    if (FValidate && !Chosen.isEmpty()) {
      const std::string Path = QDir::cleanPath(Chosen.first()).toStdString();
      std::error_code Ec;
      if (!std::filesystem::is_directory(Path, Ec)) {
        LumMessageDlg(Format("\"%s\" is an invalid path", {Path}), mtError, {mbOK}, 0);
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  bool FValidate;
};

bool PickOnMainThread(const std::string& Caption, const std::string& Root, std::string& Directory,
                      TSelectDirExtOpts Options) {
  QWidget* Owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                     : LumUiMainForm();
  TZuFolderDialog Dialog(Owner, QString::fromStdString(Caption), Options.Contains(sdValidateDir));
  Dialog.setObjectName(QStringLiteral("ZuDirectoryPicker"));
  // The program's own dialog, so that the switches mean the same on every desktop.
  Dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  Dialog.setFileMode(QFileDialog::Directory);
  Dialog.setOption(QFileDialog::ShowDirsOnly, !Options.Contains(sdShowFiles));
  // A read-only view has no new-folder button.
  Dialog.setOption(QFileDialog::ReadOnly, !Options.Contains(sdNewFolder));
  if (!Directory.empty()) {
    // Without its trailing "/": "/home/ann/" would open in the folder itself and propose a
    // "ann" inside it, which does not exist (Choose disabled, Return "Directory not found").
    const QFileInfo Dir(QDir::cleanPath(QString::fromStdString(Directory)));
    Dialog.setDirectory(Dir.absolutePath());
    Dialog.selectFile(Dir.absoluteFilePath());
  } else if (!Root.empty()) {
    Dialog.setDirectory(QString::fromStdString(Root));
  }
  if (Dialog.exec() != QDialog::Accepted) return false;
  const QStringList Chosen = Dialog.selectedFiles();
  if (Chosen.isEmpty()) return false;
  Directory = QDir::cleanPath(Chosen.first()).toStdString();
  return true;
}

void ReownOnMainThread() {
  QClipboard* Clipboard = QApplication::clipboard();
  if (!Clipboard) return;
  const QMimeData* Source = Clipboard->mimeData();
  if (!Source) return;
  const QString Backup = Source->text();
  auto Copy = std::make_unique<QMimeData>();
  for (const QString& Format : Source->formats()) {
    const QByteArray Data = Source->data(Format);
    if (!Data.isEmpty()) Copy->setData(Format, Data);
  }
  if (Copy->formats().isEmpty()) {
    if (!Backup.isEmpty()) Clipboard->setText(Backup);
    return;
  }
  Clipboard->setMimeData(Copy.release());
}

}  // namespace

bool ZuQtDirectoryPicker(const std::string& Caption, const std::string& Root,
                         std::string& Directory, TSelectDirExtOpts Options) {
  std::string Chosen = Directory;
  const bool Ok = TLumMainThread::Invoke<bool>(
      [&] { return PickOnMainThread(Caption, Root, Chosen, Options); }, false);
  if (Ok) Directory = Chosen;
  return Ok;
}

void ZuQtClipboardReowner(bool bAlways) {
  if (!bAlways) return;
  try {
    TLumMainThread::RunAndWait(&ReownOnMainThread);
  } catch (...) {
    // The clipboard keeps what it had.
  }
}

void ResizeBitmap(QPixmap& Bitmap, int NewWidth, int NewHeight) {
  if (NewWidth <= 0 || NewHeight <= 0) return;
  Bitmap = Bitmap.scaled(NewWidth, NewHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ResizeButtonGlyph(QPixmap& Glyph, bool bDouble) {
  int Pane = 8;
  try {
    Pane = TZuConfiguration::Instance().KepPaneFontDef().AsInteger();
  } catch (...) {
  }
  const int Side = ButtonGlyphSize(Glyph.width(), Pane, bDouble);
  ResizeBitmap(Glyph, Side, Side);
}
