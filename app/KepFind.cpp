/*
 * Hands the arguments to KfMain, whose result becomes the exit code.
 */
#include "app/KfProgram.h"

int main(int argc, char** argv) {
  return KfMain(argc, argv);
}
