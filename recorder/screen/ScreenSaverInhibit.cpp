/*
 * Sends Inhibit to the desktop service when the object is made and keeps the number it returns;
 * the destructor sends UnInhibit with that number. Any failure on the way leaves the number empty,
 * and the destructor then sends nothing. Both calls block the calling thread until the reply comes
 * or 5 seconds have passed.
 */
#include "recorder/screen/ScreenSaverInhibit.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>

#include "platform/Sinks.h"

namespace {

constexpr char kService[] = "org.freedesktop.ScreenSaver";
constexpr char kObject[] = "/org/freedesktop/ScreenSaver";
constexpr char kInterface[] = "org.freedesktop.ScreenSaver";
constexpr int kReplyLimitMs = 5000;

// Whether this session has a bus to ask: an address in the environment, or
// the bus socket of the runtime folder. No bus is ever started for the asking.
bool HasSessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 &&
           S_ISSOCK(info.st_mode);
}

QDBusMessage Call(const char* method, const QVariantList& arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kObject), QLatin1String(kInterface),
                                       QLatin1String(method));
    message.setArguments(arguments);
    // sessionBus() is one shared connection, so the request and its end come from the same client.
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kReplyLimitMs);
}

} // namespace

ScreenSaverInhibit::ScreenSaverInhibit()
{
    // HasSessionBus has to be asked first: sessionBus() connects on its first use, which is
    // avoided when there is no bus.
    if (!HasSessionBus() || !QDBusConnection::sessionBus().isConnected())
        return;
    const QDBusMessage reply =
        Call("Inhibit", {QStringLiteral("Sentry"), QStringLiteral("Surveillance: the live view stays on screen")});
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        m_cookie = reply.arguments().front().toUInt();
        platform::Trace("ScreenSaverInhibit: the desktop's screen saver is held off (%u)\n", *m_cookie);
    } else {
        platform::Trace("ScreenSaverInhibit: no screen-saver service on the session bus (%s)\n",
                        reply.errorName().toUtf8().constData());
    }
}

ScreenSaverInhibit::~ScreenSaverInhibit()
{
    // The number goes back as an unsigned 32-bit value, because D-Bus arguments are typed.
    if (m_cookie)
        Call("UnInhibit", {QVariant::fromValue(*m_cookie)});
}
