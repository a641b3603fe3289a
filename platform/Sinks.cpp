/*
 * Routes message boxes, developer traces and log records to the sinks the process has installed,
 * and falls back to standard error without one. Each kind has one atomic pointer, stored with
 * release and loaded with acquire, so a thread that sees a sink also sees what was written to it
 * before it was installed. A log record without a log sink goes on through the traces, which are
 * dropped unless a trace sink or the environment variable turns them on.
 */
#include "platform/Sinks.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

std::atomic<MessageSink*> g_messageSink{nullptr};
std::atomic<TraceSink*> g_traceSink{nullptr};
std::atomic<LogSink*> g_logSink{nullptr};

bool TraceEnabled()
{
    // Read once, at the first call: changing the variable later in the run has no effect, and an
    // empty value counts as set.
    static const bool enabled = std::getenv("SENTRY_TRACE") != nullptr;
    return enabled;
}

} // namespace

int ShowMessage(std::string_view text, std::string_view caption, unsigned style)
{
    if (MessageSink* sink = g_messageSink.load(std::memory_order_acquire))
        return sink->Show(text, caption, style);
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    // Nobody is there to answer: take the first button.
    return (style & 0xF) == kMbYesNo ? kIdYes : kIdOk;
}

void SetMessageSink(MessageSink* sink) { g_messageSink.store(sink, std::memory_order_release); }

void SetTraceSink(TraceSink* sink) { g_traceSink.store(sink, std::memory_order_release); }

void TraceText(std::string_view text)
{
    if (TraceSink* sink = g_traceSink.load(std::memory_order_acquire)) {
        sink->Write(text);
        return;
    }
    if (TraceEnabled())
        std::fprintf(stderr, "%.*s", static_cast<int>(text.size()), text.data());
}

void Trace(const char* format, ...)
{
    // Tested before formatting, so that a silent trace costs little.
    if (!g_traceSink.load(std::memory_order_acquire) && !TraceEnabled())
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        return;
    // vsnprintf returns the length the whole text would have had, so a trace of 3000 characters is
    // cut to the 1023 the buffer holds.
    TraceText(std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1)));
}

void SetLogSink(LogSink* sink) { g_logSink.store(sink, std::memory_order_release); }

void LogRecord(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag, const char* text)
{
    if (LogSink* sink = g_logSink.load(std::memory_order_acquire)) {
        sink->Write(eventCode, module, channel, flag, text);
        return;
    }
    Trace("%s: %s\n", module ? module : "", text ? text : "");
}

} // namespace platform
