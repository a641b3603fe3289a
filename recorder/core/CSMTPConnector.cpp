#include "recorder/core/CSMTPConnector.h"

#include <array>

using Key = SettingKey<CSMTPConnector>;

std::span<const SettingKey<CSMTPConnector>> CSMTPConnector::Keys()
{
    static const Key keys[] = {
        ZeroKey<&CSMTPConnector::m_dwEnableIOMail>("SMTP", "EnableIOMail"),
        ZeroKey<&CSMTPConnector::m_dwEnableMotionMail>("SMTP", "EnableMotionMail"),
        TextKey<&CSMTPConnector::m_szUserName>("SMTP", "UserName"),
        TextKey<&CSMTPConnector::m_szUserAddress>("SMTP", "UserAddress"),
        TextKey<&CSMTPConnector::m_szServerAddress>("SMTP", "ServerAddress"),
        TextKey<&CSMTPConnector::m_szTo>("SMTP", "To"),
        TextKey<&CSMTPConnector::m_szCc>("SMTP", "Cc"),
        TextKey<&CSMTPConnector::m_szBcc>("SMTP", "Bcc"),
        {"SMTP", "Interval", FieldBytes<&CSMTPConnector::m_nInterval>, [](CSMTPConnector& s) { s.m_nInterval = 60; },
         [](CSMTPConnector& s) { return s.m_nInterval > 0; }},
    };
    return keys;
}

CSMTPConnector::CSMTPConnector() = default;

CSMTPConnector::~CSMTPConnector()
{
    StartMailThread(false);
}

bool CSMTPConnector::Start(CDisplayEngine*)
{
    return true;
}

void CSMTPConnector::StartMailThread(bool on)
{
    m_bMailThread = on;
}
