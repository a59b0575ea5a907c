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

// A library opened with dlopen at its owner's first call of load, its entry points filled by
// find_symbols(SymbolFinder&, Library&). It is never closed: a sound server's client threads
// and atexit handlers may outlive a stream, and a second load of the same name is cheap.
template <typename Library>
class LoadedLibrary {
public:
    // Loads file_name on the first call; that call's answer holds for every later one.
    template <typename FindSymbols>
    Status load(const char* file_name, FindSymbols find_symbols)
    {
        if (!tried_) {
            tried_ = true;
            void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                error_ = dlerror();
            } else {
                SymbolFinder find(handle);
                find_symbols(find, entries_);
                loaded_ = !find.missing();
                if (!loaded_)
                    error_ = dlerror();
            }
        }
        return loaded_ ? Status() : Status::refused(error_);
    }

    // The entry points, once load has succeeded.
    const Library& entries() const { return entries_; }

private:
    Library entries_{};
    std::string error_;
    bool tried_ = false;
    bool loaded_ = false;
};
