#pragma once

// Registers the folder, correspondent and item dialogs that commands open by name with the
// program's dialog registry (ZuC/CltDialogRegistry.h); Finalize takes them out again.
void InitializeZuDItemDialogs();
void FinalizeZuDItemDialogs();
