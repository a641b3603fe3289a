/*
 * Hands the arguments to RunHost and returns its exit code.
 */
#include "LookoutHost.h"

int main(int argc, char** argv) { return lookout_host::RunHost(argc, argv); }
