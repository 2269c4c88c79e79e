/*
 * Wraps dlopen so that an object holds at most one handle, with Load dropping the old one before
 * it tries the new.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

bool DynamicLibrary::Load(const std::string& name) {
    Unload();
    handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
    return handle ? dlsym(handle, name) : nullptr;
}

void DynamicLibrary::Unload() {
    if (handle) dlclose(handle);
    handle = nullptr;
}

}  // namespace platform
