#include "platform/console/terminal_type.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"

namespace {

// ncurses' terminfo library, opened only when standard output is a terminal: a pipe or a
// file never needs it, and loading it costs more than the usage screen takes to write.
struct TerminfoLibrary {
    int (*setupterm)(const char* term, int fd, int* error) = nullptr;
    char* (*tigetstr)(const char* capability) = nullptr;
    void* (*set_curterm)(void* terminal) = nullptr;
    int (*del_curterm)(void* terminal) = nullptr;
};

constexpr int kTerminfoOk = 0; // OK in term.h
constexpr int kTerminalFound = 1;
// tigetstr's answer for a name that is not a string capability.
const char* const kNotAString = reinterpret_cast<const char*>(-1);

const TerminfoLibrary* terminfo()
{
    const TerminfoLibrary* found = nullptr;
    loadLibraryOnce<TerminfoLibrary>(
        "libtinfo.so.6",
        [](SymbolFinder& find, TerminfoLibrary& library) {
            find("setupterm", library.setupterm);
            find("tigetstr", library.tigetstr);
            find("set_curterm", library.set_curterm);
            find("del_curterm", library.del_curterm);
        },
        found);
    return found;
}

} // namespace

bool takesCursorSequences(int fd)
{
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0' || std::string_view(name) == "dumb")
        return false;
    const TerminfoLibrary* library = terminfo();
    // Without the database every named terminal is taken for the ECMA-48 one nearly all are.
    if (library == nullptr)
        return true;
    int found = 0;
    // With an error pointer, setupterm reports instead of printing and exiting.
    if (library->setupterm(name, fd, &found) != kTerminfoOk || found != kTerminalFound)
        return false;
    // Cursor addressing: absent, or not CSI (a VT52 has ESC Y), means no sequences of ours.
    const char* address = library->tigetstr("cup");
    bool ecma48 = address != nullptr && address != kNotAString
                  && std::string_view(address).starts_with("\x1b[");
    // Leaves no current terminal behind.
    library->del_curterm(library->set_curterm(nullptr));
    return ecma48;
}
