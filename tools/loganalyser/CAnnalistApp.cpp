/*
 * Runs CAnnalistDlg as a program limited to one instance by the lock "Annalist".
 */
#include "tools/common/ToolMain.h"
#include "tools/loganalyser/CAnnalistDlg.h"

int CAnnalistApp::Run(int argc, char** argv)
{
    return tools::RunToolProgram(argc, argv, "Annalist", [] { return std::make_unique<CAnnalistDlg>(); });
}
