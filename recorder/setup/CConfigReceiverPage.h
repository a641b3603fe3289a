#pragma once
#include <cstdint>
#include <string>

#include "devices/ptz/ReceiverInfo.h"
#include "recorder/setup/CConfigPage.h"

class CControlPTZ;
class QTreeWidget;

// The Receiver tab (template 234): the receiver model every camera uses,
// the serial port it hangs on ("Not Used" keeps the open port) and the
// up/down and left/right swaps. Apply puts the swaps in force at once, opens
// the port and then stores the values in the surveillance window's engine;
// the settings file takes them at the next whole save.
class CConfigReceiverPage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 234;
    static constexpr int kIdPortList = 695;
    static constexpr int kIdModelList = 696;
    static constexpr int kIdCompany = 697;
    static constexpr int kIdBaudRate = 698;
    static constexpr int kIdByteSize = 699;
    static constexpr int kIdParity = 700;
    static constexpr int kIdStopBit = 701;
    static constexpr int kIdModel = 702;
    static constexpr int kIdSwapVertical = 1457;
    static constexpr int kIdSwapHorizontal = 1458;
    // The one-shot timer that chooses the model after a keyboard move.
    static constexpr int kChooseTimer = 1;
    static constexpr int kChooseDelayMs = 100;
    static constexpr int kPortNotUsed = 5;

    CConfigReceiverPage();

    bool OnInitDialog() override;
    void Activate() override;
    bool UpdateData(bool save) override;
    void Apply() override;

    // The name of a parity code ("Space", "Mark", "None", "Odd", "Even").
    static const char* ParityName(int code);
    const tagRECEIVERTYPE& ReceiverType() const { return m_type; }

protected:
    ui::DialogTemplate Template() const override;

private:
    void FillList();
    void ChooseModel();
    void ShowTexts(const tagRECEIVERINFO& info);
    QTreeWidget* List() const;

    CControlPTZ* m_pControlPTZ = nullptr;
    tagRECEIVERTYPE m_type{0, kPortNotUsed};
    int m_nSwapVertical = 0;
    int m_nSwapHorizontal = 0;
};
