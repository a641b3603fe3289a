#pragma once
// LookoutHost: the program that stands for the browser. It finds the
// control's library through its class id in the registry stand-in, loads it,
// creates the control through the library's class factory, answers the
// browser calls the control makes and runs the event loop.
#include <string>

#include <QWidget>

#include "webviewer/LookoutCom.h"

namespace lookout_host {

// The loaded control library and its exports.
class ControlLibrary {
public:
    ControlLibrary() = default;
    ~ControlLibrary();
    ControlLibrary(const ControlLibrary&) = delete;
    ControlLibrary& operator=(const ControlLibrary&) = delete;

    // dlopen and the module's start; false (library unloaded again, the
    // reason in `error`) when either fails.
    bool Load(const std::string& path, std::string* error);
    // The module's end, then dlclose.
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }

    int (*moduleStart)() = nullptr;
    void (*moduleEnd)() = nullptr;
    lookout::HRESULT (*registerServer)() = nullptr;
    lookout::HRESULT (*unregisterServer)() = nullptr;
    lookout::HRESULT (*getClassObject)(const lookout::Guid*, const lookout::Guid*, void**) = nullptr;
    lookout::HRESULT (*canUnloadNow)() = nullptr;

private:
    void* m_handle = nullptr;
};

// The browser window: the control's site and the browser calls it makes.
class HostBrowser : public QWidget, public lookout::IWebBrowser2, public lookout::IClientSite {
public:
    explicit HostBrowser(std::string pageAddress);

    std::string LocationURL() override { return m_address; }
    void put_AddressBar(bool on) override { addressBar = on; }
    void put_MenuBar(bool on) override { menuBar = on; }
    void put_ToolBar(bool on) override { toolBar = on; }
    void put_Height(int height) override;
    void put_Width(int width) override;
    // Shown, the window fits the control's window in it (no larger than the
    // asked size).
    void put_Visible(bool visible) override;

    lookout::IWebBrowser2* QueryWebBrowser() override { return offersBrowser ? this : nullptr; }
    void QuitBrowser(int exitCode) override;

    bool addressBar = true;
    bool menuBar = true;
    bool toolBar = true;
    bool offersBrowser = true;
    bool quitAsked = false;
    int exitCode = 0;

private:
    std::string m_address;
};

// --register / --unregister with the library at `path`: 0, or 1 with the
// reason printed.
int RegisterControl(const std::string& path, bool unregister);
// The library path registered for the control's class id (empty when none).
std::string RegisteredLibrary();
// The whole program; argv as given to main.
int RunHost(int argc, char** argv);

} // namespace lookout_host
