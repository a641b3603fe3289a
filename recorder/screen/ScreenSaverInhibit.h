#pragma once
// Asks the desktop's screen-saver service on the session bus
// (org.freedesktop.ScreenSaver) to keep the screen on while the object lives,
// and ends the request when it goes. Without a session bus (no
// DBUS_SESSION_BUS_ADDRESS and no "bus" socket in the runtime folder) or
// without that service on it, nothing happens. A program that is killed
// leaves nothing behind: the service ends the requests of a connection that
// closes.
#include <cstdint>
#include <optional>

class ScreenSaverInhibit {
public:
    ScreenSaverInhibit();
    ~ScreenSaverInhibit();
    ScreenSaverInhibit(const ScreenSaverInhibit&) = delete;
    ScreenSaverInhibit& operator=(const ScreenSaverInhibit&) = delete;

    // True while the service holds the request.
    bool IsHeld() const { return m_cookie.has_value(); }

private:
    std::optional<std::uint32_t> m_cookie;
};
