#pragma once
#include <string>

#include <QPoint>
#include <QRect>

#include "recorder/setup/SkinnedDialog.h"

class CNetManager;
class IConfigOwner;

// The network information dialog (template 239): the current adapter's
// address and hardware address, the viewer counts, the address-registration
// service, and the list of connected network clients with their ID, address
// and socket, from which an operator disconnects one ("(&B)anish User"). It
// covers the surveillance window (800 x 600); on another screen size it is
// centred over the main dialog and can be dragged by its blue title band.
// Only Ok ends it. GUI thread.
class CNetInfoDlg : public SkinnedDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 239;
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    static constexpr int kIdCurrentIp = 1373;
    static constexpr int kIdMac = 1343;
    static constexpr int kIdAllowCount = 1501;
    static constexpr int kIdTcpCount = 1509;
    static constexpr int kIdModemCount = 1510;
    static constexpr int kIdWaypointStatus = 1511;
    static constexpr int kIdWaypointId = 1512;
    static constexpr int kIdClientId = 1514;
    static constexpr int kIdClientIp = 1516;
    static constexpr int kIdSocket = 1518;
    static constexpr int kIdBanish = 1500;
    static constexpr int kIdList = 1499;
    static constexpr int kIdUpdate = 1519;
    static constexpr int kIdLine = 1043;
    static constexpr int kIdVersion = 1044;
    static constexpr int kIdOkButton = 1498;
    static constexpr int kTimerKey = 1;
    static constexpr int kTimerRefresh = 2;
    static constexpr int kRefreshMs = 3000;
    static constexpr int kKeyDelayMs = 100;

    // The owner's screen rectangle is taken here.
    explicit CNetInfoDlg(IConfigOwner* owner);
    ~CNetInfoDlg() override;

    // Texts, placement, freeze, the fields and the list, timer 2.
    bool OnInitDialog();
    int DoModal();
    // The build's product version "a,b,c,d" by default.
    void SetProductVersion(std::string version) { m_strProductVersion = std::move(version); }

    void FillInformation();
    // Refills the list; `select` the row to select afterwards (-1: none).
    void FillList(int select);
    void ShowSelectedClient();
    void OnBanishUser();
    void OnUpdateUserList();
    void OnOk();
    void OnTimer(int id);
    bool IsCentred() const { return m_bCentred; }
    const std::string& GetLastErrorText() const { return m_strLastError; }
    // The list's selected row (-1: none).
    int SelectionMark() const;
    int RowCount() const;
    QString RowText(int row, int column) const;

protected:
    // The band moves the dialog once it is centred.
    bool Movable() const override { return m_bCentred; }
    void DrawFrames(ui::Dc& dc) const override;

private:
    IConfigOwner* m_pOwner;
    CNetManager* m_pNetManager = nullptr;
    QRect m_rcOwner;
    std::string m_strLastError = "No Error";
    std::string m_strProductVersion;
    bool m_bCentred = false;
};

// The surveillance window's Network Information command: makes the dialog,
// runs it modally and deletes it; its result.
int OpenNetInfoDialog(IConfigOwner& owner);
