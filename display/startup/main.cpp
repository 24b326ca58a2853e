/*
 * Hands the command line to runProgram and returns its exit code.
 */
#include "display/startup/program.h"

int main(int argc, char** argv) { return tarvo::runProgram(argc, argv); }
