#include "app/KfProgram.h"
#include "app/KfTestHooks.h"

// The program with its test hooks (app/KfTestHooks.h), for tests/app: the same body as KepFind.
int main(int argc, char** argv) {
  KfSetProgramTestHooks(KfTestHooksFromEnvironment());
  return KfMain(argc, argv);
}
