#pragma once

// The seams between the commands (ZuA) and the dialogs (ZuD) that only the program links both
// sides of: the Help menu's update check (the web-service client), and the options dialog's
// neighbours that have no default (the filter colour's refresh, the docked contents' repaint,
// the plain-text Font command). Main thread; the program calls the first once the commands
// exist and the second before they go.
void KfRegisterCommandSeams();
void KfUnregisterCommandSeams();
