#include "platform/terminal_type.h"

#include <cstdlib>
#include <string_view>

// term.h defines a macro for every capability name (columns, lines, bell, ...); it comes
// last and nothing below uses those names.
#include <curses.h>
#include <term.h>

bool takesCursorSequences(int fd)
{
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0' || std::string_view(name) == "dumb")
        return false;
    int found = 0;
    // With an error pointer, setupterm reports instead of printing and exiting.
    if (setupterm(name, fd, &found) != OK || found != 1)
        return false;
    // Cursor addressing: absent, or not CSI (a VT52 has ESC Y), means no sequences of ours.
    const char* address = tigetstr("cup");
    bool ecma48 = address != nullptr && address != reinterpret_cast<const char*>(-1)
                  && std::string_view(address).starts_with("\x1b[");
    // Also leaves no current terminal behind.
    del_curterm(cur_term);
    return ecma48;
}
