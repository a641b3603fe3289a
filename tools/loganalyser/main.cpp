/*
 * Passes the command line to CAnnalistApp::Run and returns its result.
 */
#include "tools/loganalyser/CAnnalistDlg.h"

int main(int argc, char** argv) { return CAnnalistApp::Run(argc, argv); }
