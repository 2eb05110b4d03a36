#pragma once

// Registers the reading pane with the client's content panes (TCltPreview::SetPreviewFactory
// makes a TCltItemPreview). The program calls it once after InitializeZuCUi, before the
// docking manager creates its contents; it also fills TLumUrlServices::OpenFile (the "Opening
// File" form) and ShowHelp (the online help, THtmlHelpViewer), and the attachment routines'
// file and folder pickers. FinalizeMdv removes them.
void InitializeMdv();
void FinalizeMdv();
