/*
 * Passes the command line on and returns the program's exit code.
 */
#include "tools/markviewer/CSigilviewDlg.h"

int main(int argc, char** argv) { return CSigilviewApp::Run(argc, argv); }
