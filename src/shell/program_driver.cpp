#include "shell/program_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "extract/lump_extraction.h"
#include "platform/card/sound_output.h"
#include "platform/claim/output_guard.h"
#include "platform/console/console_device.h"
#include "platform/files/file_system.h"
#include "platform/platform.h"
#include "services/console.h"
#include "services/error_trap.h"
#include "services/files.h"
#include "services/numbered_files.h"
#include "services/program_end.h"
#include "services/program_values.h"
#include "services/screen_write_failed.h"
#include "services/text.h"
#include "shell/sound_listing.h"
#include "shell/usage_screen.h"
#include "sound/lump_playback.h"
#include "sound/raw_playback.h"
#include "wad/wad_header.h"

namespace {

void chooseAction()
{
    // Every action ends the program, so the first switch in the fixed order wins.
    if (findText(CommandTail, "-L") != 0)
        listSounds();
    if (int place = findText(CommandTail, "-P"); place != 0) {
        SwitchPosition = place;
        playLump();
    }
    if (int place = findText(CommandTail, "-E"); place != 0) {
        SwitchPosition = place;
        extractLump();
    }
    if (findText(CommandTail, "-R") != 0)
        playRawFile();
    showUsage();
}

// A closed standard stream would hand its number to the first file opened; /dev/null
// takes its place, so the keyboard ends at once and output goes nowhere.
void keepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null_fd >= 0 && null_fd != fd) {
                dup2(null_fd, fd);
                close(null_fd);
            }
        }
    }
}

} // namespace

void reportProblem(const Status& problem)
{
    std::fprintf(stderr, "klaxmoor: %s\n", problem.reason().c_str());
}

std::string readCommandTail(const std::vector<std::string>& arguments)
{
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            tail += ' ';
        tail += arguments[i];
    }
    std::size_t first = tail.find_first_not_of(' ');
    tail.erase(0, first == std::string::npos ? tail.size() : first);
    std::size_t cut = tail.find_first_of(std::string_view("\r\0", 2));
    if (cut != std::string::npos)
        tail.resize(cut);
    return upperCase(tail);
}

void runProgram(const std::vector<std::string>& arguments)
{
    // Game data is the program's own rule, told before any output is claimed: the data file,
    // and any file that begins as a WAD.
    guardDataFile({std::string(kIwadIdentification), std::string(kPwadIdentification)},
                  std::string(kWadFileKind));
    // ProgramEnd from the trap's own endProgram leaves its handler: only an outer try catches it.
    try {
        // The trap is armed before the tail is read.
        try {
            CommandTail = readCommandTail(arguments);
            chooseAction();
        } catch (const ErrorTrap& trap) {
            // The recording is whole before anything more is written, which may fail.
            if (const Status closed = platform().card.close(); !closed.ok())
                reportProblem(closed);
            // The screen's text so far goes first, so that on a terminal the reason stands on
            // a line of its own just before the program's line; it is said even when the
            // screen is gone.
            const auto sayWhy = [&trap] { std::fprintf(stderr, "klaxmoor: %s\n", trap.what()); };
            try {
                flushScreen();
            } catch (const ScreenWriteFailed&) {
                sayWhy();
                throw;
            }
            sayWhy();
            printLine("An error has occurred.");
            printLine("");
            endProgram();
        }
    } catch (const ProgramEnd&) {
    }
    closeAll();
}

int klaxmoorMain(int argc, char** argv)
{
    keepStandardStreamsOpen();
    // The platform the whole run stands on, built once, here.
    TerminalConsole console;
    LinuxFileSystem files;
    SoundOutput card(reportProblem);
    NumberedFiles numbered;
    OutputGuard guard;
    Platform machine{console, files, card, numbered, guard};
    installPlatform(machine);
    // A write past a file-size limit then fails like a full disk instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    if (const Status opened = card.open(); !opened.ok()) {
        reportProblem(opened);
        return 2;
    }
    const auto closeCard = [&card] {
        if (const Status closed = card.close(); !closed.ok())
            reportProblem(closed);
    };
    console.open(STDIN_FILENO, STDOUT_FILENO);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int lost = 0; // errno of the write that failed
    try {
        runProgram(arguments);
        // Before the last output: a closed pipe there must not cost the recording or the sound.
        closeCard();
        flushScreen();
    } catch (const ScreenWriteFailed& failure) {
        closeAll();
        lost = failure.error;
    }
    closeCard();
    // The colours' reset is written last, and a screen gone by then loses it too.
    if (Status closed = console.close(); lost == 0)
        lost = closed.systemErrno();
    if (lost == 0)
        return 0;
    // Output that never arrived must not look like success: the one status that is not 0.
    std::fprintf(stderr, "klaxmoor: cannot write standard output: %s\n", std::strerror(lost));
    return 1;
}
