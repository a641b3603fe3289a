#pragma once
// The playback panel's log records as the log files would get them, for the
// panel tests.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "outside/logger/Logger.h"
#include "search/panel/CDvrPManager.h"

namespace siftertest {

// The panel's own records, as the log files would get them.
class PanelLog : public LogRecordSink {
public:
    PanelLog() { CLogger::Instance()->SetRecordSinkForTesting(this); }
    ~PanelLog() override { CLogger::Instance()->SetRecordSinkForTesting(nullptr); }
    void Write(const LOG_RECORD& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    }
    std::vector<std::string> Texts(std::uint32_t code, const char* module) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const LOG_RECORD& r : m_records)
            if (r.dwEventCode == code && std::strncmp(r.szModule, module, sizeof r.szModule) == 0)
                texts.emplace_back(r.szText);
        return texts;
    }
    bool Has(const std::string& text) const
    {
        for (const std::string& t : Texts(CDvrPManager::kLogEvent, CDvrPManager::kLogModule))
            if (t == text)
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LOG_RECORD> m_records;
};

} // namespace siftertest
