/*
 * Loads shared objects that export a resource lookup function and finds pictures and other
 * resources in them by type and id. Module::load turns a name into a file name, tries the folders
 * in order and wraps the library in a shared Module, whose destructor releases it. ResourceChain
 * keeps the current module, the executable's module and the chain as process-wide state under one
 * mutex. Its searches copy the module list under the lock and query the modules after releasing
 * it.
 */
#include "ui/Module.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <dlfcn.h>
#include <link.h>

#include "platform/Paths.h"

namespace ui {
namespace {

// Guards all the variables below. It is not recursive, so code that holds it must not call a
// function here that locks it again.
std::mutex g_mutex;
std::vector<std::string> g_searchFolders;
std::shared_ptr<Module> g_current;
// Not searched by ResourceChain::find or bitmap; it takes part only once it is made current or
// joins the chain.
std::shared_ptr<Module> g_executable;
std::vector<std::shared_ptr<Module>> g_chain;

// "SentryArt.dll" loses its last 4 of 13 characters and becomes "libSentryArt.so"; a name already
// ending in ".so" is returned unchanged, without a "lib" prefix.
std::string libraryFileName(std::string_view name)
{
    std::string base(name);
    auto endsWith = [&](std::string_view suffix) {
        if (base.size() < suffix.size())
            return false;
        // Compares backwards from the last character, ignoring case; the length check above keeps
        // the reverse walk inside the name.
        return std::equal(suffix.rbegin(), suffix.rend(), base.rbegin(),
                          [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    };
    if (endsWith(".so"))
        return base;
    if (endsWith(".dll"))
        base.resize(base.size() - 4);
    return "lib" + base + ".so";
}

std::string programFolder()
{
    // With the error code a failed read does not throw; the result is then an empty string, which
    // load skips.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

} // namespace

Module::Module(std::string name, void* handle, ResourceFindFunction find)
    : name_(std::move(name)), handle_(handle), find_(find)
{
}

Module::~Module()
{
    // The lookup function and the bytes it hands out belong to the library, so neither may be used
    // after this. A module made by fromFunction has a null handle and nothing to close.
    if (handle_)
        dlclose(handle_);
}

void Module::addSearchFolder(std::string folder)
{
    std::lock_guard lock(g_mutex);
    g_searchFolders.push_back(std::move(folder));
}

void Module::addFolderOfLinkedLibrary(std::string_view library)
{
    struct Search {
        std::string suffix;
        // The leading slash makes the match cover a whole file name: "libA.so" matches
        // "/opt/x/libA.so", giving "/opt/x", but not "/opt/x/mylibA.so".
        std::string folder;
    } search{std::string(1, '/').append(library), {}};
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() > s->suffix.size() && name.substr(name.size() - s->suffix.size()) == s->suffix)
                s->folder = std::string(name.substr(0, name.size() - s->suffix.size()));
            // Zero continues the walk, so if several loaded libraries match, the last one sets the
            // folder.
            return 0;
        },
        &search);
    if (!search.folder.empty())
        addSearchFolder(search.folder);
}

std::shared_ptr<Module> Module::load(std::string_view name)
{
    // A name with a slash is refused, since it could lead outside the folders searched.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return nullptr;
    const std::string file = libraryFileName(name);
    std::vector<std::string> folders;
    folders.push_back(programFolder());
    folders.push_back(platform::InstallFolder());
    {
        // The folders are copied so that dlopen, which runs a library's initialisers, is called
        // without the lock.
        std::lock_guard lock(g_mutex);
        folders.insert(folders.end(), g_searchFolders.begin(), g_searchFolders.end());
    }
    void* handle = nullptr;
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        const std::string path = (std::filesystem::path(folder) / file).string();
        // A file that exists but does not load leaves the handle null, and the next folder is
        // tried. RTLD_NOW makes unresolved functions fail here rather than at their first call.
        if (std::filesystem::exists(path) && (handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)))
            break;
    }
    // Else a library the program is linked with, already loaded; no search
    // of the loader's path: the run path of a program in a build tree names
    // the build's own skin folder, so a library missing from the install
    // folder would still be found there.
    if (!handle)
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto find = reinterpret_cast<ResourceFindFunction>(dlsym(handle, kResourceFindSymbol));
    // No Module will own the handle in this case, so the reference taken by dlopen is given back
    // here.
    if (!find) {
        dlclose(handle);
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<Module>(new Module(std::string(name), handle, find));
}

std::shared_ptr<Module> Module::fromFunction(std::string name, ResourceFindFunction find)
{
    if (!find)
        return nullptr;
    return std::shared_ptr<Module>(new Module(std::move(name), nullptr, find));
}

bool Module::find(int type, int id, const unsigned char** data, unsigned long* size) const
{
    const unsigned char* d = nullptr;
    unsigned long s = 0;
    // A lookup that succeeds with null data counts as missing. The caller's variables are written
    // only on success.
    if (!find_(type, id, &d, &s) || !d)
        return false;
    *data = d;
    *size = s;
    return true;
}

QImage Module::bitmap(int id) const
{
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    if (!find(kResourceBitmap, id, &data, &size))
        return {};
    // A copy: the picture outlives the module.
    QImage image = QImage::fromData(data, static_cast<int>(size));
    image.detach();
    return image;
}

// --- ResourceChain ----------------------------------------------------------------

void ResourceChain::setCurrent(std::shared_ptr<Module> module)
{
    std::lock_guard lock(g_mutex);
    g_current = std::move(module);
}

std::shared_ptr<Module> ResourceChain::current()
{
    std::lock_guard lock(g_mutex);
    return g_current;
}

void ResourceChain::add(std::shared_ptr<Module> module)
{
    if (!module)
        return;
    std::lock_guard lock(g_mutex);
    // A module already in the chain keeps its place; adding it again does not move it to the end.
    if (std::find(g_chain.begin(), g_chain.end(), module) == g_chain.end())
        g_chain.push_back(std::move(module));
}

void ResourceChain::remove(const std::shared_ptr<Module>& module)
{
    std::lock_guard lock(g_mutex);
    g_chain.erase(std::remove(g_chain.begin(), g_chain.end(), module), g_chain.end());
}

void ResourceChain::setExecutable(std::shared_ptr<Module> module)
{
    std::lock_guard lock(g_mutex);
    g_executable = std::move(module);
}

std::shared_ptr<Module> ResourceChain::executable()
{
    std::lock_guard lock(g_mutex);
    return g_executable;
}

bool ResourceChain::find(int type, int id, const unsigned char** data, unsigned long* size)
{
    // These shared pointers keep the modules loaded during the search even if another thread
    // removes them. They end with the call, so a caller using the returned bytes needs the module
    // kept alive elsewhere.
    std::vector<std::shared_ptr<Module>> order;
    {
        std::lock_guard lock(g_mutex);
        if (g_current)
            order.push_back(g_current);
        order.insert(order.end(), g_chain.begin(), g_chain.end());
    }
    for (const auto& m : order)
        if (m->find(type, id, data, size))
            return true;
    return false;
}

QImage ResourceChain::bitmap(int id)
{
    std::vector<std::shared_ptr<Module>> order;
    {
        std::lock_guard lock(g_mutex);
        if (g_current)
            order.push_back(g_current);
        order.insert(order.end(), g_chain.begin(), g_chain.end());
    }
    for (const auto& m : order) {
        QImage image = m->bitmap(id);
        // A resource that is present but cannot be decoded also gives a null image, so the search
        // goes on to the next module.
        if (!image.isNull())
            return image;
    }
    return {};
}

void ResourceChain::clear()
{
    std::lock_guard lock(g_mutex);
    g_current.reset();
    g_executable.reset();
    g_chain.clear();
}

ScopedResourceModule::ScopedResourceModule(std::shared_ptr<Module> module)
{
    ResourceChain::setCurrent(std::move(module));
}

// executable() has released the mutex before setCurrent takes it. With nested scopes, the end of
// the inner one makes the program's module current, not the outer scope's.
ScopedResourceModule::~ScopedResourceModule() { ResourceChain::setCurrent(ResourceChain::executable()); }

QImage loadBitmap(int id, const Module* module)
{
    return module ? module->bitmap(id) : ResourceChain::bitmap(id);
}

QString installFile(std::string_view relativePath)
{
    std::string rel(relativePath);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // The two parts are joined as they are, with no separator put between them.
    return QString::fromStdString(platform::InstallFolder() + rel);
}

QImage loadBitmapFile(std::string_view path)
{
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    // The test comes after the slashes are turned, so "\a.bmp" counts as absolute. An empty path
    // must be caught before front() is called.
    const QString file = (!p.empty() && p.front() == '/') ? QString::fromStdString(p) : installFile(p);
    QImage image;
    if (!image.load(file))
        return {};
    return image;
}

} // namespace ui
