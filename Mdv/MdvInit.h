#pragma once

// Registers the reading pane with the client's content panes (TCltPreview::SetPreviewFactory
// makes a TCltItemPreview). The program calls it once after InitializeZuCUi, before the
// docking manager creates its contents; FinalizeMdv removes the factory.
void InitializeMdv();
void FinalizeMdv();
