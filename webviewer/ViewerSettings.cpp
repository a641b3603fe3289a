/*
 * Decides where the viewer keeps its settings and its log-in secret. The settings folder comes
 * from the environment, and the settings file lies inside it. PasswordStore picks the desktop's
 * Secret Service when one answers and a file in that folder otherwise, then keeps its choice;
 * callers see just the ProtectedStore interface. A store set for testing takes precedence, and one
 * lock guards the choice.
 */
#include "webviewer/ViewerSettings.h"

#include <cstdlib>
#include <mutex>

#include <libsecret/secret.h>

#include "platform/FileSystem.h"

namespace lookout {
namespace {

class FileStore : public ProtectedStore {
public:
    explicit FileStore(std::string path) : m_path(std::move(path)) {}

    bool Save(const std::string& secret) override
    {
        // The folder must exist before the file can be put in it; if it cannot be made, nothing is
        // written. Mode 0600 lets just the owner read and write the file.
        return platform::CreateFolderTree(platform::FolderOf(m_path)).ok() &&
               platform::ReplaceFileAtomically(m_path, secret, 0600).ok();
    }

    std::optional<std::string> Load() override
    {
        if (!platform::PathExists(m_path))
            return std::nullopt;
        return platform::ReadSmallFile(m_path, 4096);
    }

    // A file that does not exist counts as removed.
    bool Remove() override { return !platform::PathExists(m_path) || platform::DeleteFile(m_path).ok(); }

private:
    std::string m_path;
};

const SecretSchema* Schema()
{
    static const SecretSchema schema = [] {
        // Zeroed first, so the attribute after "purpose" has a null name, which ends the list for
        // libsecret.
        SecretSchema made{};
        made.name = "org.sentry.Lookout.Login";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

class SecretServiceStore : public ProtectedStore {
public:
    bool Save(const std::string& secret) override
    {
        GError* error = nullptr;
        // Saving again with the same attributes replaces the stored item. Load and Remove must
        // pass the same pair, or they would not find it.
        const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, "Lookout log-in",
                                                       secret.c_str(), nullptr, &error, "purpose", "login", nullptr);
        if (error)
            g_error_free(error);
        return ok;
    }

    std::optional<std::string> Load() override
    {
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(Schema(), nullptr, &error, "purpose", "login", nullptr);
        if (error)
            g_error_free(error);
        // Null means either an error or no stored item; both become an empty optional.
        if (!text)
            return std::nullopt;
        std::string secret(text);
        secret_password_free(text);
        return secret;
    }

    bool Remove() override
    {
        GError* error = nullptr;
        secret_password_clear_sync(Schema(), nullptr, &error, "purpose", "login", nullptr);
        // Judged by the error, not the return value, which is also false when nothing was stored.
        const bool ok = error == nullptr;
        if (error)
            g_error_free(error);
        return ok;
    }

    // True when a Secret Service answers on the session bus.
    static bool Available()
    {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus)
            return false;
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (error)
            g_error_free(error);
        if (!service)
            return false;
        // Just the answer matters, so the reference is given back at once.
        g_object_unref(service);
        return true;
    }
};

std::mutex g_storeLock;
std::unique_ptr<ProtectedStore> g_testStore;
std::unique_ptr<ProtectedStore> g_store;

} // namespace

std::string SettingsFolder()
{
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".config";
    // Avoids a doubled slash: "/home/u/.config/" becomes "/home/u/.config".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/Dez-Odavev";
}

std::string SettingsFilePath() { return SettingsFolder() + "/ConfigInfo.ini"; }

std::unique_ptr<ProtectedStore> MakeFileStore(std::string path) { return std::make_unique<FileStore>(std::move(path)); }

// The reference is used after the lock is released, so it must not be kept across
// SetPasswordStoreForTesting, which destroys the current stores.
ProtectedStore& PasswordStore()
{
    std::lock_guard lock(g_storeLock);
    if (g_testStore)
        return *g_testStore;
    if (!g_store) {
        if (SecretServiceStore::Available())
            g_store = std::make_unique<SecretServiceStore>();
        else
            g_store = MakeFileStore(SettingsFolder() + "/LoginSecret");
    }
    return *g_store;
}

void SetPasswordStoreForTesting(std::unique_ptr<ProtectedStore> store)
{
    std::lock_guard lock(g_storeLock);
    g_testStore = std::move(store);
    // Makes the next PasswordStore call without a test store choose afresh; passing null returns
    // to the real stores.
    g_store.reset();
}

} // namespace lookout
