#include "Mdv/MdvInit.h"

#include <QApplication>
#include <QFileDialog>

#include "Lum/LumUrl.h"
#include "Mdv/CltItemPreview.h"
#include "Mdv/HtmlHelpViewer.h"
#include "Mdv/MdvAttach.h"
#include "Mdv/MdvFormAttach.h"

void InitializeMdv() {
  TCltPreview::SetPreviewFactory(&TCltItemPreview::Factory);
  RegisterHtmlHelpViewer();
  // The "Opening File" form answers the file links that passed the safety check.
  TLumUrlServices Services = TLumUrl::Services();
  Services.OpenFile = [](const std::string& FileName) { return TMdvFormFile::CreateAndShowModal(FileName); };
  TLumUrl::SetServices(Services);
  TMdvAttach::SetSaveDialog([](const std::string& FileName, const std::string& Folder) -> std::optional<std::string> {
    const QString Path = QFileDialog::getSaveFileName(QApplication::activeWindow(), "Save Attachment",
                                                      QString::fromStdString(Folder + "/" + FileName),
                                                      "All files (*)");
    if (Path.isEmpty()) return std::nullopt;
    return Path.toStdString();
  });
  TMdvAttach::SetFolderDialog([](const std::string& Folder) -> std::optional<std::string> {
    const QString Path =
        QFileDialog::getExistingDirectory(QApplication::activeWindow(), "Save all attachments", QString::fromStdString(Folder));
    if (Path.isEmpty()) return std::nullopt;
    return Path.toStdString();
  });
}

void FinalizeMdv() {
  TCltPreview::SetPreviewFactory(nullptr);
  FreeHtmlHelpViewer();
  TCltItemPreview::SetSource(nullptr);
  TMdvAttach::SetSaveDialog(nullptr);
  TMdvAttach::SetFolderDialog(nullptr);
  TLumUrlServices Services = TLumUrl::Services();
  Services.OpenFile = nullptr;
  TLumUrl::SetServices(Services);
}
