#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Message boxes asked for by libraries and worker threads. The owning program
// installs a sink that shows them; the default logs the text to standard
// error and answers at once, so that no library thread ever blocks on a user.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbOkCancel = 0x1;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbTopmost = 0x40000;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Returns the button chosen (kIdOk, kIdCancel, kIdYes, kIdNo).
    virtual int Show(std::string_view text, std::string_view caption, unsigned style) = 0;
};

// Shows a message through the installed sink (or the default).
int ShowMessage(std::string_view text, std::string_view caption, unsigned style = kMbOk);

// Installs `sink` for the process (nullptr restores the default). The caller
// keeps ownership.
void SetMessageSink(MessageSink* sink);

// Developer traces (the original debugger output). Silent unless the
// environment variable SENTRY_TRACE is set, or a sink is installed.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void Write(std::string_view text) = 0;
};

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceText(std::string_view text);
void SetTraceSink(TraceSink* sink);

// Log records of the libraries below the logging library (the store): each
// formatted by its writer, handed over as a finished text. The logging
// library installs its sink as it is loaded; without one a record goes to
// the developer traces.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag,
                       const char* text) = 0;
};

// Writes one record through the installed sink; `text` may be null.
void LogRecord(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag, const char* text);

// Installs `sink` for the process (nullptr: the traces again). The caller
// keeps ownership, and the sink must outlive every record written.
void SetLogSink(LogSink* sink);

} // namespace platform
