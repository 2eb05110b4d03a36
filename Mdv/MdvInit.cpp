/*
 * Hooks the reading pane into the client at start-up and takes the hooks out again at shut-down.
 */
#include "Mdv/MdvInit.h"

#include "Lum/LumUrl.h"
#include "Mdv/CltItemPreview.h"
#include "Mdv/HtmlHelpViewer.h"
#include "Mdv/MdvFormAttach.h"

void InitializeMdv() {
  TCltPreview::SetPreviewFactory(&TCltItemPreview::Factory);
  RegisterHtmlHelpViewer();
  // The "Opening File" form answers the file links that passed the safety check.
  TLumUrlServices Services = TLumUrl::Services();
  // Services is a copy: only OpenFile changes in it, and SetServices puts the other services back
  // as read.
  Services.OpenFile = [](const std::string& FileName) { return TMdvFormFile::CreateAndShowModal(FileName); };
  TLumUrl::SetServices(Services);
}

void FinalizeMdv() {
  TCltPreview::SetPreviewFactory(nullptr);
  FreeHtmlHelpViewer();
  TCltItemPreview::SetSource(nullptr);
  TLumUrlServices Services = TLumUrl::Services();
  Services.OpenFile = nullptr;
  TLumUrl::SetServices(Services);
}
