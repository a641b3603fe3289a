#pragma once
#include <cstdint>
#include <string>

#include "recorder/setup/CConfigPage.h"

class CNetManager;

// The set-up dialog's "Network" page (template 230): which servers run, the
// port, the number of viewers at once, the adapter whose address the
// recorder publishes and its registration with the address directory, and
// the address filter with its allow and refuse lists. Nothing reaches the
// network manager before Apply except a registration, which runs at once.
class CConfigNetworkPage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 230;
    // Controls.
    static constexpr int kIdUseNetworkServer = 708;
    static constexpr int kIdUseModemServer = 713;
    static constexpr int kIdUseHttpServer = 709;
    static constexpr int kIdUserAnonymous = 707;
    static constexpr int kIdPort = 1344;
    static constexpr int kIdSpinPort = 714;
    static constexpr int kIdUserLimit = 710;
    static constexpr int kIdSpinUserLimit = 711;
    static constexpr int kIdForceIp = 1369;
    static constexpr int kIdUseIpShare = 1371;
    static constexpr int kIdDipUserId = 1341;
    static constexpr int kIdRegister = 1342;
    static constexpr int kIdCurrentIp = 1373;
    static constexpr int kIdMac = 1343;
    static constexpr int kIdChangeNic = 1346;
    static constexpr int kIdFilterNone = 828; // first of the filter radios
    static constexpr int kIdFilterWhite = 829;
    static constexpr int kIdFilterBlack = 830;
    static constexpr int kIdAddAddress = 712;
    static constexpr int kIdAdd = 849;
    static constexpr int kIdWhiteList = 847;
    static constexpr int kIdBlackList = 848;
    static constexpr int kIdRemove = 850;

    static constexpr int kMaxAddresses = 100;
    static constexpr int kDefaultPort = 20408;
    static constexpr int kMinPort = 1024;
    static constexpr int kMaxPort = 32767;
    // The window's network timer, with and without address sharing.
    static constexpr std::uint32_t kSharedIpPeriodMs = 600'000;
    static constexpr std::uint32_t kIpPeriodMs = 60'000;

    CConfigNetworkPage();

    bool OnInitDialog() override;
    void Activate() override;
    void Deactivate() override;
    void Apply() override;
    bool UpdateData(bool save) override;

    // The port edit lost the focus.
    void CheckPort();

    std::uint8_t ServerBits() const { return m_byServerBits; }
    std::uint32_t Port() const { return m_nPort; }
    int FilterType() const { return m_nFilterType; }
    int AdapterIndex() const { return m_byNicIndex; }
    const std::string& AdapterAddress() const { return m_strNicAddress; }

protected:
    ui::DialogTemplate Template() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EnableByFilterType();
    void ShowAdapterInfo();
    void OnChangeNic();
    void OnRegister();
    void OnAddAddress();
    void OnRemoveAddress();
    void ReadLists(char (*white)[16], int* whiteCount, char (*black)[16], int* blackCount) const;

    CNetManager* m_pNetManager = nullptr;
    std::uint8_t m_byServerBits = 0;
    int m_nWebPassword = 0; // the hidden web add-in box: never loaded nor applied
    int m_nUserLimit = 100;
    std::uint32_t m_nPort = kDefaultPort;
    int m_nFilterType = 0;
    int m_nForceReg = 0;
    int m_nIpShare = 0;
    std::uint8_t m_byNicIndex = 0;
    std::string m_strNicAddress = "0.0.0.0";
};
