#include "tests/Lum/Ui/LumUiTestEnv.h"

// One QApplication for the whole binary.
static testing::Environment* const GMdoUiEnvironment =
    testing::AddGlobalTestEnvironment(new TLumUiTestEnvironment);
