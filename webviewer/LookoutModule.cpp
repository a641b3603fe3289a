// The control library's exports: module start and end, self-registration in
// the registry stand-in, the class factories and the unload test; the ids,
// the type library and the library's texts.
#include <dlfcn.h>

#include <initializer_list>

#include "platform/Registry.h"
#include "ui/StringTable.h"
#include "webviewer/CLookoutCtrl.h"
#include "webviewer/LookoutCom.h"
#include "webviewer/LookoutIds.h"

namespace lookout {

// Built on the first call and then shared, so the returned reference stays valid until the program
// exits. The braces fill the structs by position, so the values must follow the field order. The
// class names its default interface and source as text, which must match the two interface names
// given before it.
const TypeLibrary& LookoutTypeLibrary()
{
    static const TypeLibrary library{
        "LookoutLib",
        kTypeLibId,
        1,
        0,
        "Lookout.hlp",
        "Lookout ActiveX Control module",
        {
            {"_DLookout", "Dispatch interface for Lookout Control", kDispatchId, true, {{"AboutBox", kDispIdAboutBox}}},
            {"_DLookoutEvents", "Event interface for Lookout Control", kEventsId, false, {}},
        },
        {{"Lookout", "Lookout Control", kControlClassId, "_DLookout", "_DLookoutEvents"}},
    };
    return library;
}

// ControlEntries and PropPageEntries read some of these texts back through StringTable::utf8, so
// registering and unregistering both call this before they build their entries.
void AddStrings()
{
    ui::StringTable::add(ui::kEnglish, {
                                           {kIdsTypeName, "Lookout Control 2.1"},
                                           {kIdsPropPageName, "Lookout Property Page"},
                                           {kIdsPropPageCaption, "General"},
                                           {kIdsWrongPassword, "It was a wrong password."},
                                           {kIdsWrongVersion, "It was a wrong version."},
                                           {kIdsCannotConnect, "It doesn't enable to connect."},
                                           {kIdsOn, "ON"},
                                           {kIdsOff, "OFF"},
                                       });
}

namespace {

using platform::RegistryHive;

// The name under which a key's own value is kept.
constexpr const char* kDefault = "(Default)";

// Number of living class factories: the constructor adds one, the destructor takes one away, and
// DllCanUnloadNow reads it.
std::atomic<int> g_locks{0};

std::string LibraryPath()
{
    // Asking dladdr about a function of this library gives the file it was loaded from, wherever
    // that is installed. The bare name is the fallback when the lookup fails or gives no file
    // name.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) && info.dli_fname)
        return info.dli_fname;
    return "libLookout.so";
}

// One registry value: key and value name the place, data is what goes there. DeleteAll uses just
// the place.
struct Entry {
    std::string key;
    std::string value;
    platform::RegistryData data;
};

std::string ClassKey(const Guid& id) { return "CLSID\\" + id.Text(); }

std::vector<Entry> TypeLibEntries()
{
    // The "1.0" here and in the Version value further down repeats major 1 and minor 0 of
    // LookoutTypeLibrary, so they have to change together.
    const std::string key = "TypeLib\\" + kTypeLibId.Text() + "\\1.0";
    const std::string path = LibraryPath();
    // Keeps the closing slash: "/opt/app/libLookout.so" gives "/opt/app/". Without a slash rfind
    // returns npos, npos + 1 wraps to 0 and the folder is empty.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    std::vector<Entry> entries = {
        {key, kDefault, std::string("Lookout ActiveX Control module")},
        {key + "\\0\\linux", kDefault, path},
        {key + "\\FLAGS", kDefault, std::string("0")},
        {key + "\\HELPDIR", kDefault, folder},
    };
    for (const TypeLibInterface& face : LookoutTypeLibrary().interfaces) {
        const std::string faceKey = "Interface\\" + face.id.Text();
        entries.push_back({faceKey, kDefault, face.name});
        entries.push_back({faceKey + "\\TypeLib", kDefault, kTypeLibId.Text()});
        entries.push_back({faceKey + "\\TypeLib", "Version", std::string("1.0")});
    }
    return entries;
}

// The program id leads to the class id through its CLSID key, and the class key leads back through
// ProgID, so either finds the other. MiscStatus\1 holds kMiscStatus as a number, unlike the string
// values around it.
std::vector<Entry> ControlEntries()
{
    const std::string key = ClassKey(kControlClassId);
    const std::string path = LibraryPath();
    const std::string typeName = ui::StringTable::utf8(kIdsTypeName);
    const std::string progId = "Lookout.LookoutCtrl.1";
    return {
        {progId, kDefault, typeName},
        {progId + "\\CLSID", kDefault, kControlClassId.Text()},
        {key, kDefault, typeName},
        {key + "\\ProgID", kDefault, progId},
        {key + "\\InprocServer32", kDefault, path},
        {key + "\\InprocServer32", "ThreadingModel", std::string("Apartment")},
        {key + "\\ToolboxBitmap32", kDefault, path + ", " + std::to_string(kIdbToolbox)},
        {key + "\\MiscStatus", kDefault, std::string("0")},
        {key + "\\MiscStatus\\1", kDefault, kMiscStatus},
        {key + "\\Control", kDefault, std::string()},
        {key + "\\Insertable", kDefault, std::string()},
        {key + "\\TypeLib", kDefault, kTypeLibId.Text()},
        {key + "\\Version", kDefault, std::string("1.0")},
    };
}

std::vector<Entry> PropPageEntries()
{
    const std::string key = ClassKey(kPropPageClassId);
    return {
        {key, kDefault, ui::StringTable::utf8(kIdsPropPageName)},
        {key + "\\InprocServer32", kDefault, LibraryPath()},
    };
}

// Stops at the first write that fails; the entries written before it stay in the registry.
bool WriteAll(const std::vector<Entry>& entries)
{
    platform::Registry registry;
    for (const Entry& entry : entries)
        if (!registry.Write(RegistryHive::ClassesRoot, entry.key, entry.value, entry.data))
            return false;
    return true;
}

bool DeleteAll(const std::vector<Entry>& entries)
{
    platform::Registry registry;
    bool ok = true;
    // DeleteValue stands left of && so that it runs even after an earlier failure. With the
    // operands swapped, one failure would leave the remaining entries in place.
    for (const Entry& entry : entries)
        ok = registry.DeleteValue(RegistryHive::ClassesRoot, entry.key, entry.value) && ok;
    return ok;
}

// The class factory of one class: the control, or the property page (whose
// objects the host shows itself).
class ClassFactory : public IClassFactory {
public:
    unsigned long AddRef() override { return ++m_refs; }
    unsigned long Release() override
    {
        // The count is copied first because m_refs is gone once the object has deleted itself.
        const unsigned long left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateInstance(const Guid& iid, void** object) override
    {
        if (!object)
            return kNoInterface;
        *object = nullptr;
        // The result is already null here, so a caller asking for another interface gets a null
        // pointer with the error. On success the pointer is an ILookoutControl and must be cast
        // back to exactly that type.
        if (!(iid == kControlIid))
            return kNoInterface;
        *object = static_cast<ILookoutControl*>(new CLookoutCtrl());
        return kOk;
    }

    ClassFactory() { ++g_locks; }

private:
    // Private, so a factory ends through Release and cannot live on the stack.
    ~ClassFactory() override { --g_locks; }
    std::atomic<unsigned long> m_refs{1};
};

} // namespace
} // namespace lookout

using namespace lookout;

extern "C" {

__attribute__((visibility("default"))) int LookoutModuleStart()
{
    return CLookoutApp::Instance().InitInstance() ? 1 : 0;
}

__attribute__((visibility("default"))) void LookoutModuleEnd() { CLookoutApp::Instance().ExitInstance(); }

__attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    AddStrings();
    // The two stages have their own error codes, so the host can tell which one failed. A type
    // library failure returns before the class entries are touched.
    if (!WriteAll(TypeLibEntries()))
        return kTypeLibNotRegistered;
    if (!WriteAll(ControlEntries()) || !WriteAll(PropPageEntries()))
        return kClassNotRegistered;
    return kOk;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    AddStrings();
    if (!DeleteAll(TypeLibEntries()))
        return kTypeLibNotRegistered;
    if (!DeleteAll(ControlEntries()) || !DeleteAll(PropPageEntries()))
        return kClassNotRegistered;
    return kOk;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const Guid* classId, const Guid* iid, void** object)
{
    if (!object)
        return kNoInterface;
    *object = nullptr;
    if (!classId || !(*classId == kControlClassId))
        return kClassNotAvailable;
    // The new factory starts with one reference, which passes to the caller, who ends it with
    // Release.
    if (!iid || !(*iid == kClassFactoryIid))
        return kNoInterface;
    *object = static_cast<IClassFactory*>(new ClassFactory());
    return kOk;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // kFalse is 1, not a negative error code, so the host must compare with kOk to learn whether
    // unloading is possible.
    return g_locks.load() == 0 && CLookoutCtrl::LiveCount() == 0 ? kOk : kFalse;
}

} // extern "C"
