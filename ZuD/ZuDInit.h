#pragma once

// The dialogs of this folder that the engine and the commands reach through their seams: the
// new-catalog wizard at a first start and under "NewCatalog", "Your Addresses", the splash and
// the start-up notices, and the mail-client configuration forms. Called once by the program after the
// client's own Qt parts are initialised; FinalizeZuD takes every registration back.
void InitializeZuD();
void FinalizeZuD();
