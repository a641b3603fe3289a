#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The calls a stand-in for an outside library received, as text
// ("SetColor(0,127,63,0,63)"), kept only while recording, for tests that check
// exact call sequences. Safe to use from any thread.
class CallLog {
public:
    void SetRecording(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_recording = on;
    }
    bool IsRecording() const
    {
        std::lock_guard lock(m_mutex);
        return m_recording;
    }
    void Add(std::string call)
    {
        std::lock_guard lock(m_mutex);
        if (m_recording)
            m_calls.push_back(std::move(call));
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    // "Name(a,b,c)" of integer arguments; the bare name without any.
    template <typename... Args>
    static std::string Text(const char* name, Args... args)
    {
        std::string text = name;
        if constexpr (sizeof...(args) > 0) {
            text += '(';
            ((text += std::to_string(args) + ','), ...);
            text.back() = ')';
        }
        return text;
    }

private:
    mutable std::mutex m_mutex;
    bool m_recording = false;
    std::vector<std::string> m_calls;
};
