#pragma once
#include <string>

#include "BTCDialog.h"

// Asks for one secret text (dialog 217) and accepts it only when it equals
// the expected text exactly (case-sensitive, byte by byte). Always in the
// first skin.
class CPasswordDlg : public BTCDialog {
    Q_OBJECT
public:
    static constexpr int kEditId = 1184;
    explicit CPasswordDlg(QWidget* parent = nullptr);
    // Set by the caller before the run; empty accepts only an empty entry.
    std::string m_strExpected;
    std::string m_strEntered;

private:
    void OnOK();
};
