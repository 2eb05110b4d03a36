#include "app/KfCommandSeams.h"

#include "ZuA/ActHelp.h"

void KfRegisterCommandSeams() { TActHelp::SetUpdateCheck(&ActHelpServiceUpdateCheck); }

void KfUnregisterCommandSeams() { TActHelp::SetUpdateCheck(nullptr); }
