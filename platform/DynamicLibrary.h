// A shared library loaded at run time by name, for services that a machine may lack: a program
// that finds no library (or not every entry point it needs) goes on without that service.
#pragma once

#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary() {
        if (!keep) Unload();
    }

    // Loads the library by name (searched as the dynamic linker searches) with every symbol
    // bound at once. False when it cannot be loaded; a library loaded before is unloaded first.
    bool Load(const std::string& name);
    // The address of an exported function or data item, null when the library lacks it.
    void* Symbol(const char* name) const;
    void Unload();
    bool IsLoaded() const { return handle != nullptr; }
    // The library stays loaded for the rest of the process, also after this object goes (for
    // libraries that keep state of their own, which unloading would lose track of).
    void KeepLoaded() { keep = true; }

private:
    void* handle = nullptr;
    bool keep = false;
};

}  // namespace platform
