#include "platform/console/terminal_type.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"

// ncurses' terminfo library, found with dlopen so that the program does not link against it.
struct TerminalTypes::Library {
    int (*setupterm)(const char* term, int fd, int* error) = nullptr;
    char* (*tigetstr)(const char* capability) = nullptr;
    void* (*set_curterm)(void* terminal) = nullptr;
    int (*del_curterm)(void* terminal) = nullptr;
};

namespace {

constexpr int kTerminfoOk = 0; // OK in term.h
constexpr int kTerminalFound = 1;
// tigetstr's answer for a name that is not a string capability.
const char* const kNotAString = reinterpret_cast<const char*>(-1);

} // namespace

TerminalTypes::TerminalTypes() = default;

// The library is not closed: what it allocated for the terminals it looked up stays its own,
// and unloading it would leave that behind unreachable.
TerminalTypes::~TerminalTypes() = default;

bool TerminalTypes::takesCursorSequences(int fd)
{
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0' || std::string_view(name) == "dumb")
        return false;
    if (!tried_) {
        tried_ = true;
        if (void* handle = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL)) {
            auto found = std::make_unique<Library>();
            SymbolFinder find(handle);
            find("setupterm", found->setupterm);
            find("tigetstr", found->tigetstr);
            find("set_curterm", found->set_curterm);
            find("del_curterm", found->del_curterm);
            if (find.missing())
                dlclose(handle);
            else
                library_ = std::move(found);
        }
    }
    // Without the database every named terminal is taken for the ECMA-48 one nearly all are.
    if (!library_)
        return true;
    int found = 0;
    // With an error pointer, setupterm reports instead of printing and exiting.
    if (library_->setupterm(name, fd, &found) != kTerminfoOk || found != kTerminalFound)
        return false;
    // Cursor addressing: absent, or not CSI (a VT52 has ESC Y), means no sequences of ours.
    const char* address = library_->tigetstr("cup");
    bool ecma48 = address != nullptr && address != kNotAString
                  && std::string_view(address).starts_with("\x1b[");
    // Leaves no current terminal behind.
    library_->del_curterm(library_->set_curterm(nullptr));
    return ecma48;
}
