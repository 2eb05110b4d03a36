#include "Mdv/MdvInit.h"

#include "Mdv/CltItemPreview.h"

void InitializeMdv() { TCltPreview::SetPreviewFactory(&TCltItemPreview::Factory); }

void FinalizeMdv() {
  TCltPreview::SetPreviewFactory(nullptr);
  TCltItemPreview::SetSource(nullptr);
}
