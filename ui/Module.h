#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QString>

#include "ui/ResourceModule.h"

// Resource modules and the resource search, in place of the original's
// libraries loaded by name and its chain of resource modules. A skin library
// is a shared object "lib<Name>.so" that exports SentryResourceFind
// (ResourceModule.h); it is loaded by its original name ("SentryArt.dll" and
// "SentryArt" both find libSentryArt.so) from the program's folder, the
// install folder, a folder added for the search, or among the libraries the
// program is linked with.
namespace ui {

class Module {
public:
    // Loads the module by name; null when no such library exists or it
    // exports no resources. The library stays loaded while the Module lives.
    static std::shared_ptr<Module> load(std::string_view name);
    // A module over a function of the program itself (its own resources).
    static std::shared_ptr<Module> fromFunction(std::string name, ResourceFindFunction find);

    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& name() const { return name_; }
    // The bytes of a resource; false when the module has none of that id.
    bool find(int type, int id, const unsigned char** data, unsigned long* size) const;
    // The picture `id`; null when missing or not a picture.
    QImage bitmap(int id) const;

    // Folders searched after the program's folder and the install folder
    // (tests add their build folder).
    static void addSearchFolder(std::string folder);
    // Adds the folder of `library` ("libSentryArt.so") when the program is
    // linked with it, so that the library loaded by name is the linked one.
    static void addFolderOfLinkedLibrary(std::string_view library);

private:
    Module(std::string name, void* handle, ResourceFindFunction find);

    std::string name_;
    void* handle_;
    ResourceFindFunction find_;
};

// The resource search: the current resource module first, then the modules
// of the chain in the order they joined. A program makes its skin library
// current while it builds a skinned window and puts its own module back
// afterwards (ScopedResourceModule); a second skin that failed to load leaves
// no current module, and the chain (where the first skin sits) answers.
// Process-wide; safe from any thread.
class ResourceChain {
public:
    static void setCurrent(std::shared_ptr<Module> module);
    static std::shared_ptr<Module> current();
    // Joins the chain (a module joins once).
    static void add(std::shared_ptr<Module> module);
    static void remove(const std::shared_ptr<Module>& module);
    // The program's own module, made current by ScopedResourceModule's end.
    static void setExecutable(std::shared_ptr<Module> module);
    static std::shared_ptr<Module> executable();

    static bool find(int type, int id, const unsigned char** data, unsigned long* size);
    static QImage bitmap(int id);

    // Empties the chain and forgets every module (for tests).
    static void clear();
};

// Makes a module current for its life, then the program's own module.
class ScopedResourceModule {
public:
    explicit ScopedResourceModule(std::shared_ptr<Module> module);
    ~ScopedResourceModule();
    ScopedResourceModule(const ScopedResourceModule&) = delete;
    ScopedResourceModule& operator=(const ScopedResourceModule&) = delete;
};

// The picture `id` from `module`, or through the resource search when module is null.
QImage loadBitmap(int id, const Module* module = nullptr);

// A file under the install folder, named as the programs name it
// ("Logo\logo0.bmp"): back slashes become forward ones.
QString installFile(std::string_view relativePath);
// A BMP (or other picture) file; a relative name is taken under the install
// folder. Null when it cannot be read.
QImage loadBitmapFile(std::string_view path);

} // namespace ui
