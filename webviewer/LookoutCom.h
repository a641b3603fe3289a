#pragma once
// The small component layer between the control library and the program
// that hosts it (LookoutHost, standing for the browser): class ids, a class
// factory, the control's face, the host's site and the browser calls the
// control makes, and the library's exports. Objects are reference counted;
// there is no binary interface beyond C++.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace lookout {

using HRESULT = std::int32_t;
inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFalse = 1;
inline constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT kClassNotAvailable = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT kTypeLibNotRegistered = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040201);

struct Guid {
    std::array<std::uint8_t, 16> bytes{};
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in capitals.
    std::string Text() const
    {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string text = "{";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text += '-';
            text += kDigits[bytes[i] >> 4];
            text += kDigits[bytes[i] & 15];
        }
        return text + "}";
    }
    constexpr bool operator==(const Guid&) const = default;
};

// The library's five ids, and the interface ids of the layer itself.
// LookoutLib
inline constexpr Guid kTypeLibId{
    {0x5C, 0x1E, 0x0B, 0x7A, 0x3D, 0x42, 0x4E, 0x61, 0x9A, 0x17, 0x0C, 0x8B, 0x52, 0xD4, 0x61, 0x01}};
// _DLookout
inline constexpr Guid kDispatchId{
    {0x5C, 0x1E, 0x0B, 0x7A, 0x3D, 0x42, 0x4E, 0x61, 0x9A, 0x17, 0x0C, 0x8B, 0x52, 0xD4, 0x61, 0x02}};
// _DLookoutEvents
inline constexpr Guid kEventsId{
    {0x5C, 0x1E, 0x0B, 0x7A, 0x3D, 0x42, 0x4E, 0x61, 0x9A, 0x17, 0x0C, 0x8B, 0x52, 0xD4, 0x61, 0x03}};
// Lookout, the id the embedding page names
inline constexpr Guid kControlClassId{
    {0x5C, 0x1E, 0x0B, 0x7A, 0x3D, 0x42, 0x4E, 0x61, 0x9A, 0x17, 0x0C, 0x8B, 0x52, 0xD4, 0x61, 0x04}};
// CLookoutPropPage
inline constexpr Guid kPropPageClassId{
    {0x5C, 0x1E, 0x0B, 0x7A, 0x3D, 0x42, 0x4E, 0x61, 0x9A, 0x17, 0x0C, 0x8B, 0x52, 0xD4, 0x61, 0x05}};
// the class factory interface
inline constexpr Guid kClassFactoryIid{
    {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// the control's face
inline constexpr Guid kControlIid{
    {0x5C, 0x1E, 0x0B, 0x7A, 0x3D, 0x42, 0x4E, 0x61, 0x9A, 0x17, 0x0C, 0x8B, 0x52, 0xD4, 0x61, 0x10}};

inline constexpr int kDispIdAboutBox = -552;
inline constexpr int kVerbProperties = -7;
inline constexpr std::uint32_t kMiscStatus = 0x20191;

// The browser calls the control makes (a subset of the browser's interface).
class IWebBrowser2 {
public:
    virtual ~IWebBrowser2() = default;
    virtual std::string LocationURL() = 0;
    virtual void put_AddressBar(bool on) = 0;
    virtual void put_MenuBar(bool on) = 0;
    virtual void put_ToolBar(bool on) = 0;
    virtual void put_Height(int height) = 0;
    virtual void put_Width(int width) = 0;
    virtual void put_Visible(bool visible) = 0;
};

// The host's side of an embedded control: from it the control reaches the
// browser (container, service provider, browser service; null when the host
// offers none) and asks to end the browser process.
class IClientSite {
public:
    virtual ~IClientSite() = default;
    virtual IWebBrowser2* QueryWebBrowser() = 0;
    virtual void QuitBrowser(int exitCode) = 0;
};

class IUnknownLite {
public:
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;

protected:
    virtual ~IUnknownLite() = default;
};

// The control as its host drives it.
class ILookoutControl : public IUnknownLite {
public:
    // Set before the window is made.
    virtual void SetClientSite(IClientSite* site) = 0;
    // Makes the control's window inside `parent` (the window's creation
    // handler: 0, or -1 when the control refuses).
    virtual int CreateControlWindow(QWidget* parent) = 0;
    virtual void DestroyControlWindow() = 0;
    virtual QWidget* Window() = 0;
    // Dispatch by id (kDispIdAboutBox); kNoInterface for others.
    virtual HRESULT Invoke(int dispId) = 0;
    virtual HRESULT DoVerb(int verb) = 0;
};

class IClassFactory : public IUnknownLite {
public:
    virtual HRESULT CreateInstance(const Guid& iid, void** object) = 0;
};

// The type library, as a static description.
struct TypeLibMethod {
    std::string name;
    int dispId;
};
struct TypeLibInterface {
    std::string name;
    std::string helpString;
    Guid id;
    bool dispatch; // a dispatch interface; else an event (source) interface
    std::vector<TypeLibMethod> methods;
};
struct TypeLibClass {
    std::string name;
    std::string helpString;
    Guid id;
    std::string defaultInterface;
    std::string defaultSource;
};
struct TypeLibrary {
    std::string name;
    Guid id;
    int major;
    int minor;
    std::string helpFile;
    std::string helpString;
    std::vector<TypeLibInterface> interfaces;
    std::vector<TypeLibClass> classes;
};
const TypeLibrary& LookoutTypeLibrary();

// The host text of a page address: lower case, without "http://", cut at
// the first "/", "?" or "#", trailing "/" trimmed, without a port.
std::string HostFromPageAddress(std::string address);

} // namespace lookout

// The library's exports, found by name after dlopen.
extern "C" {
// The module's start (what loading the library runs); 0 means it did not load.
int LookoutModuleStart();
// The module's end, before the library is unloaded.
void LookoutModuleEnd();
lookout::HRESULT DllRegisterServer();
lookout::HRESULT DllUnregisterServer();
lookout::HRESULT DllGetClassObject(const lookout::Guid* classId, const lookout::Guid* iid, void** object);
lookout::HRESULT DllCanUnloadNow();
}
