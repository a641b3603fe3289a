#pragma once
#include <string>

#include "recorder/setup/CConfigPage.h"

class CSMTPConnector;

// The E-Mail tab (template 532): the mail server, the sender's name and
// address, the To, Cc and Bcc lists (each one text of addresses joined by
// ",") and the interval of the timed notification mails. Apply hands them to
// the mail connector and re-arms the surveillance window's mail timer; the
// settings file takes them at the next whole save. The port field shows the
// connector's fixed port 25; nothing is behind it.
class CConfigEmailPage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 532;
    static constexpr int kIdTo = 1000;
    static constexpr int kIdCc = 1001;
    static constexpr int kIdBcc = 1002;
    static constexpr int kIdSenderName = 1009;
    static constexpr int kIdSenderAddress = 1010;
    static constexpr int kIdServer = 1011;
    static constexpr int kIdPort = 1012;
    static constexpr int kIdInterval = 796;
    static constexpr int kIdIntervalSpin = 1526;
    static constexpr int kMinInterval = 15;
    static constexpr int kMaxInterval = 600;
    static constexpr int kMaxNameLength = 255;

    CConfigEmailPage();

    bool OnInitDialog() override;
    bool UpdateData(bool save) override;
    void Apply() override;

protected:
    ui::DialogTemplate Template() const override;

private:
    CSMTPConnector* m_pConnector = nullptr;
    std::string m_strSenderName;
    std::string m_strSenderAddress;
    std::string m_strServer;
    std::string m_strList[3];
    int m_nPort = 25;
    int m_nInterval = 60;
};
