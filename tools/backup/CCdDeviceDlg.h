#pragma once
#include <string>

#include "ui/Dialog.h"

class CDiscBurnDlg;

// "Select CD Backup Device": the recorders the engine lists, and whether the
// player goes onto the disc. The chosen row stays -1 unless OK is pressed
// with a row selected.
class CCdDeviceDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit CCdDeviceDlg(CDiscBurnDlg* engine, QWidget* parent = nullptr);

    void OnInitDialog();
    void OnOK();
    void AddRecorderRow(const std::string& name, const std::string& type, const std::string& path);

    int ChosenRow() const { return m_chosen; }
    bool PlayerOption() const { return m_player; }

private:
    CDiscBurnDlg* m_engine;
    int m_chosen = -1;
    bool m_player = false;
    bool m_initialised = false;
};
