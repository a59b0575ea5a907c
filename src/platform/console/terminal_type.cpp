#include "platform/console/terminal_type.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process/dynamic_library.h"

// ncurses' terminfo library's entry points.
struct TerminfoLibrary {
    int (*setupterm)(const char* term, int fd, int* error) = nullptr;
    char* (*tigetstr)(const char* capability) = nullptr;
    int (*tigetnum)(const char* capability) = nullptr;
    char* (*tiparm)(const char* code, ...) = nullptr;
    void* (*set_curterm)(void* terminal) = nullptr;
    int (*del_curterm)(void* terminal) = nullptr;
};

// The library, found with dlopen at the first call so that the program does not link against
// it; the shared loader keeps it for the rest of the run.
struct TerminalTypes::Library : LoadedLibrary<TerminfoLibrary> {};

namespace {

constexpr int kTerminfoOk = 0; // OK in term.h
constexpr int kTerminalFound = 1;
// tigetstr's answer for a name that is not a string capability.
const char* const kNotAString = reinterpret_cast<const char*>(-1);
// Bits of no_color_video, the attributes a terminal cannot show beside colours (terminfo(5)).
constexpr int kNoColourBlink = 1 << 3;
constexpr int kNoColourBold = 1 << 5;
constexpr char kSgrDefault[] = "\x1b[0m";

// The code as it is written: without its padding ($<5>, $<2*/>), the delays a terminal on a
// slow serial line wants, which tputs sends as pad characters or leaves out.
std::string withoutPadding(const char* code)
{
    std::string bytes;
    if (code == nullptr)
        return bytes;
    std::string_view rest(code);
    for (;;) {
        const std::size_t at = rest.find("$<");
        if (at == std::string_view::npos) {
            bytes += rest;
            return bytes;
        }
        const std::size_t end = rest.find('>', at + 2);
        const bool delay = end != std::string_view::npos && end > at + 2
                           && rest.substr(at + 2, end - at - 2).find_first_not_of("0123456789.*/")
                                  == std::string_view::npos;
        if (!delay) {
            bytes += rest.substr(0, at + 2);
            rest.remove_prefix(at + 2);
            continue;
        }
        bytes += rest.substr(0, at);
        rest.remove_prefix(end + 1);
    }
}

// ECMA-48's SGR parameters for the 16 colours, for a terminal the database cannot be asked
// about.
TerminalColours ecma48Colours()
{
    TerminalColours colours;
    colours.shown = true;
    colours.joined = true;
    colours.reset = kSgrDefault;
    colours.blink = "5";
    for (int ansi = 0; ansi < 8; ++ansi) {
        colours.foreground[ansi] = std::to_string(30 + ansi);
        colours.foreground[8 + ansi] = std::to_string(90 + ansi);
        colours.background[ansi] = std::to_string(40 + ansi);
    }
    return colours;
}

// Whether code is one SGR sequence, ESC [ then digits and semicolons then m.
bool isLoneSgr(std::string_view code)
{
    if (code.size() < 4 || !code.starts_with("\x1b[") || !code.ends_with('m'))
        return false;
    return code.substr(2, code.size() - 3).find_first_not_of("0123456789;") == std::string::npos;
}

// Where every code is a lone SGR, keeps only their parameters, to be joined into one.
void joinIfLoneSgrs(TerminalColours& colours)
{
    auto each = [&colours](auto change) {
        change(colours.bold);
        change(colours.blink);
        for (std::string& code : colours.foreground)
            change(code);
        for (std::string& code : colours.background)
            change(code);
    };
    bool all_sgr = true;
    each([&all_sgr](std::string& code) { all_sgr = all_sgr && (code.empty() || isLoneSgr(code)); });
    if (!all_sgr)
        return;
    each([](std::string& code) {
        if (!code.empty())
            code = code.substr(2, code.size() - 3);
    });
    // SGR 0 puts back what these SGRs set, as sgr0 does.
    colours.reset = kSgrDefault;
    colours.joined = true;
}

} // namespace

TerminalColours TerminalTypes::readColours() const
{
    const TerminfoLibrary& library = library_->entries();
    auto string = [&library](const char* name) -> const char* {
        const char* code = library.tigetstr(name);
        return code == kNotAString ? nullptr : code;
    };
    TerminalColours colours;
    // Absent, colors is -1; a terminal of fewer than 8 is taken for one without colours.
    const int count = library.tigetnum("colors");
    const char* setaf = string("setaf");
    const char* setab = string("setab");
    const char* sgr0 = string("sgr0");
    const char* op = string("op");
    if (count < 8 || setaf == nullptr || setab == nullptr || (sgr0 == nullptr && op == nullptr))
        return colours;
    colours.shown = true;
    colours.reset = withoutPadding(sgr0 != nullptr ? sgr0 : op);
    const int foregrounds = count >= 16 ? 16 : 8;
    for (int ansi = 0; ansi < foregrounds; ++ansi)
        colours.foreground[ansi] = withoutPadding(library.tiparm(setaf, ansi));
    for (int ansi = 0; ansi < 8; ++ansi)
        colours.background[ansi] = withoutPadding(library.tiparm(setab, ansi));
    // op puts back the colours only: bold or blink would outlast it.
    if (sgr0 != nullptr) {
        const int no_colour_video = std::max(library.tigetnum("ncv"), 0);
        if ((no_colour_video & kNoColourBold) == 0)
            colours.bold = withoutPadding(string("bold"));
        if ((no_colour_video & kNoColourBlink) == 0)
            colours.blink = withoutPadding(string("blink"));
    }
    // The form the console has always written to a terminal of 16 colours.
    if (count >= 16)
        joinIfLoneSgrs(colours);
    return colours;
}

TerminalTypes::TerminalTypes() = default;

// The library is not closed: what it allocated for the terminals it looked up stays its own,
// and unloading it would leave that behind unreachable.
TerminalTypes::~TerminalTypes() = default;

bool TerminalTypes::takesCursorSequences(int fd, TerminalColours* colours)
{
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0' || std::string_view(name) == "dumb")
        return false;
    if (!library_)
        library_ = std::make_unique<Library>();
    const bool loaded = library_
                            ->load("libtinfo.so.6",
                                   [](SymbolFinder& find, TerminfoLibrary& found) {
                                       find("setupterm", found.setupterm);
                                       find("tigetstr", found.tigetstr);
                                       find("tigetnum", found.tigetnum);
                                       find("tiparm", found.tiparm);
                                       find("set_curterm", found.set_curterm);
                                       find("del_curterm", found.del_curterm);
                                   })
                            .ok();
    // Without the database every named terminal is taken for the ECMA-48 one nearly all are.
    if (!loaded) {
        if (colours != nullptr)
            *colours = ecma48Colours();
        return true;
    }
    const TerminfoLibrary& library = library_->entries();
    int found = 0;
    // With an error pointer, setupterm reports instead of printing and exiting.
    if (library.setupterm(name, fd, &found) != kTerminfoOk || found != kTerminalFound)
        return false;
    // Cursor addressing: absent, or not CSI (a VT52 has ESC Y), means no sequences of ours.
    const char* address = library.tigetstr("cup");
    bool ecma48 = address != nullptr && address != kNotAString
                  && std::string_view(address).starts_with("\x1b[");
    if (ecma48 && colours != nullptr)
        *colours = readColours();
    // Leaves no current terminal behind.
    library.del_curterm(library.set_curterm(nullptr));
    return ecma48;
}
