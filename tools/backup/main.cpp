/*
 * Hands the command line to CBackupApp::Run and returns its result.
 */
#include "tools/backup/CBackupMainDlg.h"

int main(int argc, char** argv) { return CBackupApp::Run(argc, argv); }
