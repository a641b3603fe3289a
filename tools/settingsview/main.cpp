/*
 * Hands the command line to CTabulaApp::Run and returns its result.
 */
#include "tools/settingsview/CTabulaDlg.h"

int main(int argc, char** argv) { return CTabulaApp::Run(argc, argv); }
