#include "tests/Lum/Ui/LumUiTestEnv.h"

// One QApplication for the whole binary.
static testing::Environment* const GZuAEnvironment =
    testing::AddGlobalTestEnvironment(new TLumUiTestEnvironment);
