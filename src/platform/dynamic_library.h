#pragma once

#include <dlfcn.h>

// Points function at the library's symbol of that name; false when it has none.
template <typename Function>
bool findSymbol(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}
