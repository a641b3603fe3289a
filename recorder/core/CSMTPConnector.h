#pragma once
#include <cstdint>
#include <span>

#include "Channels.h"
#include "recorder/core/SettingsFile.h"

class CDisplayEngine;

// Alarm mail. Here it holds its settings and answers the engine's lifecycle
// calls; the mail thread and the SMTP dialogue come with the mail.
//
// Keys, in save order: [SMTP] EnableIOMail, EnableMotionMail uint32[16] 0;
// UserName, UserAddress, ServerAddress, To, Cc, Bcc char[255] empty;
// Interval int32 (seconds between timed mails) 60.
class CSMTPConnector : public SettingsOwner<CSMTPConnector> {
public:
    CSMTPConnector();
    virtual ~CSMTPConnector();

    static std::span<const SettingKey<CSMTPConnector>> Keys();

    virtual bool Start(CDisplayEngine* display);
    // The mail thread; off before the display engine it uses goes.
    virtual void StartMailThread(bool on);
    bool IsMailThreadRunning() const { return m_bMailThread; }

    std::uint32_t m_dwEnableIOMail[kChannelCount] = {};
    std::uint32_t m_dwEnableMotionMail[kChannelCount] = {};
    char m_szUserName[255] = {};
    char m_szUserAddress[255] = {};
    char m_szServerAddress[255] = {};
    char m_szTo[255] = {};
    char m_szCc[255] = {};
    char m_szBcc[255] = {};
    std::int32_t m_nInterval = 60;

protected:
    bool m_bMailThread = false;
};
