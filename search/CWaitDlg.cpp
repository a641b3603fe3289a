/*
 * Creates the wait dialog as a top-level window without a parent.
 */
#include "search/CWaitDlg.h"

CWaitDlg::CWaitDlg() : BTCDialog(nullptr, Kind::TopLevel)
{
    setObjectName(QStringLiteral("CWaitDlg"));
}

CWaitDlg::~CWaitDlg() = default;
