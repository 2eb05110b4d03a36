#include "tests/Lum/Ui/LumUiTestEnv.h"

// One QApplication for the whole binary.
static testing::Environment* const GMdvUiEnvironment =
    testing::AddGlobalTestEnvironment(new TLumUiTestEnvironment);
