#pragma once

#include <dlfcn.h>

#include <string>

#include "platform/status.h"

// Finds a library's entry points with dlsym, so that the program does not link against it.
class SymbolFinder {
public:
    explicit SymbolFinder(void* library) : library_(library) {}

    // Points function at the library's symbol of that name; once one is missing, does nothing,
    // so that dlerror still tells which.
    template <typename Function>
    void operator()(const char* name, Function& function)
    {
        if (missing_)
            return;
        function = reinterpret_cast<Function>(dlsym(library_, name));
        missing_ = function == nullptr;
    }

    bool missing() const { return missing_; }

private:
    void* library_;
    bool missing_ = false;
};

// Opens file_name with dlopen on the first call and fills a Library with
// find_symbols(SymbolFinder&, Library&); it stays loaded for the life of the program. Points
// library at it, or refuses with dlerror's reason and library nullptr, on this call and every
// later one.
template <typename Library, typename FindSymbols>
Status loadLibraryOnce(const char* file_name, FindSymbols find_symbols, const Library*& library)
{
    static Library loaded_library;
    static std::string load_error;
    static bool loaded = false;
    static bool tried = false;
    if (!tried) {
        tried = true;
        void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            load_error = dlerror();
        } else {
            SymbolFinder find(handle);
            find_symbols(find, loaded_library);
            loaded = !find.missing();
            if (!loaded)
                load_error = dlerror();
        }
    }
    library = loaded ? &loaded_library : nullptr;
    return loaded ? Status() : Status::refused(load_error);
}
