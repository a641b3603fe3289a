/*
 * Builds, reports and throws exceptions whose texts are held in fixed arrays inside the object, so
 * keeping a message needs no allocation. RaiseAssert throws the assertion form with its
 * expression, source file and line; nothing is traced until Report is called on the exception.
 */
#include "K_EXCEPTION.h"

#include <cstdio>
#include <cstring>

#include "platform/Sinks.h"

namespace {

// The engine's one way to the debugger output.
void DebugOutput(const char* text) { platform::TraceText(text); }

} // namespace

void K_EXCEPTION::CopyText(char (&to)[kMaxText + 1], const char* from)
{
    // A null source gives an empty text, and a longer one is cut at kMaxText characters, which
    // leaves room for the terminator.
    const std::size_t length = from ? strnlen(from, kMaxText) : 0;
    if (length)
        std::memcpy(to, from, length);
    to[length] = '\0';
}

K_EXCEPTION::K_EXCEPTION(const char* message) { CopyText(m_szMessage, message); }

K_EXCEPTION::~K_EXCEPTION() = default;

void K_EXCEPTION::Report() const { DebugOutput(m_szMessage); }

K_ASSERT_EXCEPTION::K_ASSERT_EXCEPTION(const char* message, const char* expression, const char* file,
                                       int32_t line)
    : K_EXCEPTION(message), m_nLine(line)
{
    CopyText(m_szExpression, expression);
    CopyText(m_szFile, file);
}

void K_ASSERT_EXCEPTION::Report() const
{
    // Each line is cut to fit its 256-byte text.
    char text[256];
    if (std::snprintf(text, sizeof text, "Assertion '%s' failed\n", m_szExpression) < 0)
        text[0] = '\0';
    DebugOutput(text);
    if (std::snprintf(text, sizeof text, " -> File '%s', line %d.\n", m_szFile, m_nLine) < 0)
        text[0] = '\0';
    DebugOutput(text);
    DebugOutput(Message());
}

void RaiseAssert(const char* expression, const char* file, int32_t line, const char* message)
{
    throw K_ASSERT_EXCEPTION(message, expression, file, line);
}
