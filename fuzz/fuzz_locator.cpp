// Arbitrary data file bytes and arbitrary characters after the switch, through the whole
// program in-process: the locator, then extraction or playback. The data file lives in a
// folder on a memory file system, so each run costs no disk.
//
// Input: byte 0 chooses the action (even: -E, odd: -P) and, in its bits 1-2, how many of
// the next bytes (0 to 3) follow the switch; the rest is DOOM2.WAD.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/card/sound_output.h"
#include "platform/claim/output_guard.h"
#include "platform/console/console_device.h"
#include "platform/files/file_system.h"
#include "platform/platform.h"
#include "services/numbered_files.h"
#include "shell/program_driver.h"

namespace {

std::string fuzzFolder;
// The platform every input runs on, as klaxmoorMain builds its own; named apart from that
// one's, so that a search for either finds only the one meant.
TerminalConsole fuzzConsole;
LinuxFileSystem fuzzFiles;
SoundOutput fuzzCard; // never opened: a port space with nothing behind it
NumberedFiles fuzzNumbered;
OutputGuard fuzzGuard;
Platform fuzzMachine{fuzzConsole, fuzzFiles, fuzzCard, fuzzNumbered, fuzzGuard};

void setUp()
{
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    fuzzFolder = base + "/klaxmoor-fuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(fuzzFolder);
    if (chdir(fuzzFolder.c_str()) != 0)
        std::abort();
    int null_in = open("/dev/null", O_RDONLY);
    int null_out = open("/dev/null", O_WRONLY);
    fuzzConsole.open(null_in, null_out);
    installPlatform(fuzzMachine);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (fuzzFolder.empty())
        setUp();
    if (size == 0)
        return 0;
    bool extract = (data[0] & 1) == 0;
    std::size_t tail_chars = std::min<std::size_t>((data[0] >> 1) & 3, size - 1);
    std::string after_switch(reinterpret_cast<const char*>(data + 1), tail_chars);
    std::string wad(reinterpret_cast<const char*>(data + 1 + tail_chars), size - 1 - tail_chars);

    for (const auto& entry : std::filesystem::directory_iterator(fuzzFolder))
        std::filesystem::remove(entry.path());
    if (!wad.empty()) {
        int fd = open("DOOM2.WAD", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, wad.data(), wad.size()) != static_cast<ssize_t>(wad.size()))
            std::abort();
        close(fd);
    }
    std::vector<std::string> arguments{(extract ? "-E" : "-P") + after_switch};
    runProgram(arguments);
    return 0;
}
