// The user's files, end to end: the program changes no file it was not asked to write, a
// recording is whole however the program ends, and a refused system call is named.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/signal_cleanup.h"
#include "support/as_nobody.h"
#include "support/card_ports.h"
#include "support/messages.h"
#include "support/numbered_bytes.h"
#include "support/placed_file.h"
#include "support/play_counter.h"
#include "support/run_program.h"
#include "support/sparse_file.h"
#include "support/temp_folder.h"
#include "support/wad_builder.h"
#include "support/wav_reader.h"

namespace {

constexpr std::size_t kAnchor = 0;
const std::size_t kSound1 = soundEntryIndex(kAnchor, 1);
constexpr std::size_t kLumpBytes = 3000;
constexpr std::size_t kRawBytes = 2000;

const std::string kExtracted = "Extracting RAW sound to DSPISTOL.RAW...\n  Done writing.\n";

WadBuilder soundWad(const std::string& lump_name = "DSPISTOL")
{
    WadBuilder wad(kSound1 + 1);
    wad.anchor(kAnchor).entry(kSound1, lump_name, numberedBytes(kLumpBytes));
    return wad;
}

// The sound's lump claims 500 bytes more than the file holds after its start, so playback
// ends in the trap, whose message follows the sound.
WadBuilder pastTheEndWad(std::size_t& playable)
{
    WadBuilder wad = soundWad();
    const std::size_t start = wad.lumpStart(kSound1);
    playable = wad.bytes().size() - start;
    wad.rawFields(kSound1, static_cast<std::uint32_t>(start),
                  static_cast<std::uint32_t>(playable + 500));
    return wad;
}

std::string dspLine(const std::string& path, const std::string& reason)
{
    return "klaxmoor: KLAXMOOR_DSP: cannot write \"" + path + "\": " + reason + "\n";
}

std::string startLine(const std::string& path, const std::string& reason)
{
    return "klaxmoor: KLAXMOOR_DSP: cannot create \"" + path + "\": " + reason + "\n";
}

// Reads a FIFO for the length of a run: opened before the program starts, so that the
// program finds a reader, with a writer of its own so that no end is seen too early.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
    {
        reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keeper_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        fcntl(reader_, F_SETFL, fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
        thread_ = std::thread([this] {
            char chunk[4096];
            for (ssize_t got; (got = read(reader_, chunk, sizeof chunk)) > 0;)
                received_.append(chunk, static_cast<std::size_t>(got));
        });
    }
    ~FifoReader() { stop(); }
    // After the run: everything the program wrote.
    const std::string& stop()
    {
        if (thread_.joinable()) {
            close(keeper_);
            thread_.join();
            close(reader_);
        }
        return received_;
    }

private:
    int reader_ = -1;
    int keeper_ = -1;
    std::thread thread_;
    std::string received_;
};

// A port log as a finished run leaves it: the reset, then whole lines of command and
// sample; returns how many samples, or -1 with the fault reported.
long logSamples(const std::string& log)
{
    if (!log.starts_with(kResetLog)) {
        ADD_FAILURE() << "no reset at the start: " << log.substr(0, 200);
        return -1;
    }
    if (!log.ends_with("\n")) {
        ADD_FAILURE() << "the last line is cut: "
                      << log.substr(log.size() - std::min<std::size_t>(log.size(), 40));
        return -1;
    }
    std::istringstream lines(log.substr(kResetLog.size()));
    long samples = 0;
    bool command_due = true;
    for (std::string line; std::getline(lines, line);) {
        const bool sample = line.size() == 14 && line.starts_with("out 0x22c 0x");
        if (command_due ? line != "out 0x22c 0x10" : !sample) {
            ADD_FAILURE() << "unexpected line " << line;
            return -1;
        }
        samples += command_due ? 0 : 1;
        command_due = !command_due;
    }
    return samples;
}

enum class Output {
    none,      // the row names no separate output file
    untouched, // rec.wav, an earlier recording, keeps its bytes and time
    absent,    // the output file named in the row does not exist afterwards
    wav,       // a whole WAV file of `frames` frames
    log,       // a whole port log of `frames` samples
};

// A lock another program holds through a run: flock's, or a POSIX record lock of fcntl's.
enum class Lock { none, flockShared, flockExclusive, fcntlRead, fcntlWrite };

struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string dsp;
    std::string input;
    std::string out;
    std::string err;
    Output output = Output::none;
    std::string output_name;
    std::size_t frames = 0;
    int status = 0;
    std::function<void(const TempFolder&)> prepare = {};
    bool extracts = false;     // DSPISTOL.RAW is rewritten with the lump, as asked
    bool no_data_file = false; // DOOM2.WAD is taken away
    bool lock_output = false;  // another program holds the lock on the output file
    bool fifo_reader = false;  // output_name is a FIFO read through the run
    bool closedOutput = false; // standard output a pipe whose reader has gone
    int signal = 0;            // the signal that ends the run
    // The name the data file is placed under; its folder is made.
    std::string data_file = "DOOM2.WAD";
    std::string lump_name = "DSPISTOL"; // the sound's lump in it
    // More files placed before prepare, each of which must keep its bytes and time; their
    // folders are made.
    std::vector<std::pair<std::string, std::string>> placed = {};
    bool no_raw_file = false;  // DSPISTOL.RAW is taken away, for prepare to put something there
    bool unlistable = false;   // run as nobody in a folder it may enter but not list
    mode_t recording_mode = 0; // rec.wav's mode for the run, when not 0
    bool new_session = false;  // without a controlling terminal
    std::string locale = "";   // LC_ALL, when set
    int socket_type = 0;       // standard input a socket whose peer sends messages
    std::vector<std::string> messages = {};
    // Standard input reads answers.txt, which holds input, placed before prepare.
    bool input_from_file = false;
    Lock lock = Lock::none;  // held by another program on locked through the run
    std::string locked = ""; // the file it locks
};

std::vector<Row> rows()
{
    std::size_t playable = 0;
    pastTheEndWad(playable);
    // The lump runs 500 bytes past the end of the file.
    const std::string past_end_line = "klaxmoor: cannot read \"DOOM2.WAD\": the sample at offset "
                                      "3387 lies past its end; the file holds 3386 bytes\n";
    const auto lump_frames = static_cast<std::size_t>(framesFor(kLumpBytes));
    const auto raw_frames = static_cast<std::size_t>(framesFor(kRawBytes));
    const auto past_end_frames = static_cast<std::size_t>(
        framesFor(static_cast<std::uint32_t>(playable)));
    const auto link_to = [](const char* target, const char* name) {
        return [=](const TempFolder& folder) {
            ASSERT_EQ(symlink(target, folder.file(name).c_str()), 0);
        };
    };
    const auto fifo = [](const TempFolder& folder) {
        ASSERT_EQ(mkfifo(folder.file("f").c_str(), 0666), 0);
    };
    // A socket bound at name, its listener gone, as a server that ended leaves it.
    const auto socket_at = [](const char* name) {
        return [=](const TempFolder& folder) {
            const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = folder.file(name);
            ASSERT_LT(path.size(), sizeof address.sun_path);
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                      0);
            close(listener);
        };
    };
    const std::string not_seekable = "a WAV file must be seekable, not a pipe or terminal";
    const auto folder_o = [](const TempFolder& folder) {
        ASSERT_EQ(mkdir(folder.file("o").c_str(), 0777), 0);
    };
    const std::string wad_bytes = soundWad().bytes();
    const std::string pwad_bytes = soundWad().identification("PWAD").bytes();
    const std::string raw_bytes = numberedBytes(kRawBytes);
    const std::string empty_pwad("PWAD\0\0\0\0\x0c\0\0\0",
                                 12); // no lumps; the directory at byte 12
    const std::string long_name(254, 'a');
    const std::string han = "\xe6\x97\xa5"; // U+65E5, three bytes in UTF-8
    const std::string trapped_raw = "klaxmoor: cannot create \"DSPISTOL.RAW\": ";
    return {
        {.name = "usage screen, wav: DOOM2.WAD",
         .dsp = "wav:DOOM2.WAD",
         .out = goldenFile("usage.txt")},
        {.name = "-L, log: DOOM2.WAD",
         .arguments = {"-L"},
         .dsp = "log:DOOM2.WAD",
         .out = goldenFile("listing.txt")},
        {.name = "-P1, wav: a link to DOOM2.WAD",
         .arguments = {"-P1"},
         .dsp = "wav:out.wav",
         .err = dspLine("out.wav", "it is DOOM2.WAD"),
         .prepare = link_to("DOOM2.WAD", "out.wav")},
        {.name = "-P1, wav: a hard link to DOOM2.WAD",
         .arguments = {"-P1"},
         .dsp = "wav:hard.wav",
         .err = dspLine("hard.wav", "it is DOOM2.WAD"),
         .prepare =
             [](const TempFolder& folder) {
                 ASSERT_EQ(link(folder.file("DOOM2.WAD").c_str(), folder.file("hard.wav").c_str()),
                           0);
             }},
        {.name = "-P1, wav: doom2.wad beside DOOM2.WAD",
         .arguments = {"-P1"},
         .dsp = "wav:doom2.wad",
         .err = dspLine("doom2.wad", "it is DOOM2.WAD"),
         .output = Output::absent,
         .output_name = "doom2.wad"},
        {.name = "-P1, wav: ./Doom2.Wad",
         .arguments = {"-P1"},
         .dsp = "wav:./Doom2.Wad",
         .err = dspLine("./Doom2.Wad", "it is DOOM2.WAD"),
         .output = Output::absent,
         .output_name = "Doom2.Wad"},
        {.name = "-R, log: the raw file being played",
         .arguments = {"-R"},
         .dsp = "log:DSPISTOL.RAW",
         .input = "DSPISTOL.RAW\n1\n",
         .out = kPrompts,
         .err = dspLine("DSPISTOL.RAW", "it is the file being played")},
        {.name = "-R, log: the file standard input reads",
         .arguments = {"-R"},
         .dsp = "log:answers.txt",
         .input = "DSPISTOL.RAW\n1\n",
         .out = kPrompts,
         .err = dspLine("answers.txt", "it is standard input")},
        {.name = "-R, wav: DOOM2.WAD, not open while a raw file plays",
         .arguments = {"-R"},
         .dsp = "wav:DOOM2.WAD",
         .input = "DSPISTOL.RAW\n1\n",
         .out = kPrompts,
         .err = dspLine("DOOM2.WAD", "it is DOOM2.WAD")},
        {.name = "-E1, wav: the file it extracts",
         .arguments = {"-E1"},
         .dsp = "wav:DSPISTOL.RAW",
         .out = kExtracted,
         .extracts = true},
        {.name = "usage screen leaves a recording",
         .dsp = "wav:rec.wav",
         .out = goldenFile("usage.txt"),
         .output = Output::untouched},
        {.name = "-L leaves a recording",
         .arguments = {"-L"},
         .dsp = "wav:rec.wav",
         .out = goldenFile("listing.txt"),
         .output = Output::untouched},
        {.name = "-E1 leaves a recording",
         .arguments = {"-E1"},
         .dsp = "log:rec.wav",
         .out = kExtracted,
         .output = Output::untouched,
         .extracts = true},
        {.name = "-P200 leaves a recording",
         .arguments = {"-P200"},
         .dsp = "wav:rec.wav",
         .out = kOutOfRangeMessage,
         .output = Output::untouched},
        {.name = "-P1 without DOOM2.WAD leaves a recording",
         .arguments = {"-P1"},
         .dsp = "wav:rec.wav",
         .out = kNoDataFileMessage,
         .output = Output::untouched,
         .no_data_file = true},
        {.name = "-R of a missing file leaves a recording",
         .arguments = {"-R"},
         .dsp = "wav:rec.wav",
         .input = "NOPE.RAW\n1\n",
         .out = kPrompts + kNoRawFileMessage,
         .output = Output::untouched},
        {.name = "-P1 into a recording another run has locked",
         .arguments = {"-P1"},
         .dsp = "wav:rec.wav",
         .err = dspLine("rec.wav", "another program has it locked"),
         .output = Output::untouched,
         .lock_output = true},
        // Whatever lock another run holds, shared as a reader's or exclusive as a
        // recording's, of either kind, the file is not taken.
        {.name = "-P1 into a recording another run reads",
         .arguments = {"-P1"},
         .dsp = "wav:rec.wav",
         .err = dspLine("rec.wav", "another program has it locked"),
         .output = Output::untouched,
         .lock = Lock::flockShared,
         .locked = "rec.wav"},
        {.name = "-P1 into a recording another program holds a POSIX read lock on",
         .arguments = {"-P1"},
         .dsp = "log:rec.wav",
         .err = dspLine("rec.wav", "another program has it locked"),
         .output = Output::untouched,
         .lock = Lock::fcntlRead,
         .locked = "rec.wav"},
        {.name = "-P1 into a recording another program holds a POSIX write lock on",
         .arguments = {"-P1"},
         .dsp = "wav:rec.wav",
         .err = dspLine("rec.wav", "another program has it locked"),
         .output = Output::untouched,
         .lock = Lock::fcntlWrite,
         .locked = "rec.wav"},
        {.name = "-E1 into a DSPISTOL.RAW another run plays",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "another program has it locked\n",
         .lock = Lock::flockShared,
         .locked = "DSPISTOL.RAW"},
        {.name = "-E1 into a DSPISTOL.RAW another run extracts",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "another program has it locked\n",
         .lock = Lock::flockExclusive,
         .locked = "DSPISTOL.RAW"},
        {.name = "-E1 into a DSPISTOL.RAW another program holds a POSIX write lock on",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "another program has it locked\n",
         .lock = Lock::fcntlWrite,
         .locked = "DSPISTOL.RAW"},
        {.name = "-E1 into a DSPISTOL.RAW FIFO another run logs into",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "another program has it locked\n",
         .prepare =
             [](const TempFolder& folder) {
                 ASSERT_EQ(mkfifo(folder.file("DSPISTOL.RAW").c_str(), 0666), 0);
             },
         .no_raw_file = true,
         .lock = Lock::flockExclusive,
         .locked = "DSPISTOL.RAW"},
        // Standard input is no output, whatever it is: here a pipe, which would fill with
        // the program's own log.
        {.name = "-P1, log: /dev/stdin, a pipe",
         .arguments = {"-P1"},
         .dsp = "log:/dev/stdin",
         .input = "x\n",
         .err = dspLine("/dev/stdin", "it is standard input")},
        {.name = "-R, log: /proc/self/fd/0, a pipe",
         .arguments = {"-R"},
         .dsp = "log:/proc/self/fd/0",
         .input = "DSPISTOL.RAW\n1\n",
         .out = kPrompts,
         .err = dspLine("/proc/self/fd/0", "it is standard input")},
        {.name = "-P1 into a new file",
         .arguments = {"-P1"},
         .dsp = "wav:new.wav",
         .output = Output::wav,
         .output_name = "new.wav",
         .frames = lump_frames},
        {.name = "-R into an earlier recording",
         .arguments = {"-R"},
         .dsp = "log:rec.wav",
         .input = "DSPISTOL.RAW\n\n",
         .out = kPrompts,
         .output = Output::log,
         .output_name = "rec.wav",
         .frames = raw_frames},
        {.name = "-P1, wav: a link that leads nowhere",
         .arguments = {"-P1"},
         .dsp = "wav:out.wav",
         .err = startLine("out.wav", "it is a link to a file that does not exist"),
         .output = Output::absent,
         .output_name = "doom2.wad",
         .status = 2,
         .prepare = link_to("doom2.wad", "out.wav")},
        {.name = "log: a FIFO nobody reads",
         .arguments = {"-P1"},
         .dsp = "log:f",
         .err = startLine("f", "no process reads the FIFO"),
         .status = 2,
         .prepare = fifo},
        {.name = "wav: a FIFO nobody reads",
         .arguments = {"-P1"},
         .dsp = "wav:f",
         .err = startLine("f", not_seekable),
         .status = 2,
         .prepare = fifo},
        {.name = "wav: a FIFO that is read",
         .arguments = {"-P1"},
         .dsp = "wav:f",
         .err = startLine("f", not_seekable),
         .output_name = "f",
         .status = 2,
         .prepare = fifo,
         .fifo_reader = true},
        {.name = "log: a FIFO that is read",
         .arguments = {"-P1"},
         .dsp = "log:f",
         .output = Output::log,
         .output_name = "f",
         .frames = lump_frames,
         .prepare = fifo,
         .fifo_reader = true},
        {.name = "-P1 to a closed pipe, wav:",
         .arguments = {"-P1"},
         .dsp = "wav:b.wav",
         .err = past_end_line,
         .output = Output::wav,
         .output_name = "b.wav",
         .frames = past_end_frames,
         .status = -1,
         .closedOutput = true,
         .signal = SIGPIPE},
        {.name = "-P1 to a closed pipe, log:",
         .arguments = {"-P1"},
         .dsp = "log:b.log",
         .err = past_end_line,
         .output = Output::log,
         .output_name = "b.log",
         .frames = past_end_frames,
         .status = -1,
         .closedOutput = true,
         .signal = SIGPIPE},
        // Game data is never an output, whether the folder can be listed or not, and however
        // the output reaches it.
        {.name = "-R in a folder it may not list, wav: a hard link to doom2.wad",
         .arguments = {"-R"},
         .dsp = "wav:o/h.wav",
         .input = "DSPISTOL.RAW\n1\n",
         .out = kPrompts,
         .err = dspLine("o/h.wav", "it is DOOM2.WAD"),
         .prepare =
             [=](const TempFolder& folder) {
                 folder_o(folder);
                 ASSERT_EQ(link(folder.file("doom2.wad").c_str(), folder.file("o/h.wav").c_str()),
                           0);
                 // Nobody may write to it, as its owner could.
                 ASSERT_EQ(chmod(folder.file("doom2.wad").c_str(), 0666), 0);
             },
         .data_file = "doom2.wad",
         .unlistable = true},
        {.name = "-R in a folder it may not list, log: a symbolic link to doom2.wad",
         .arguments = {"-R"},
         .dsp = "log:o/h.log",
         .input = "DSPISTOL.RAW\n1\n",
         .out = kPrompts,
         .err = dspLine("o/h.log", "it is DOOM2.WAD"),
         .prepare =
             [=](const TempFolder& folder) {
                 folder_o(folder);
                 ASSERT_EQ(symlink("../doom2.wad", folder.file("o/h.log").c_str()), 0);
                 ASSERT_EQ(chmod(folder.file("doom2.wad").c_str(), 0666), 0);
             },
         .data_file = "doom2.wad",
         .unlistable = true},
        {.name = "-P1, wav: a copy of DOOM2.WAD in another folder",
         .arguments = {"-P1"},
         .dsp = "wav:sub/DOOM2.WAD",
         .err = dspLine("sub/DOOM2.WAD", "it is DOOM2.WAD"),
         .placed = {{"sub/DOOM2.WAD", wad_bytes}}},
        {.name = "-P1, wav: a new Doom2.wad in another folder",
         .arguments = {"-P1"},
         .dsp = "wav:o/Doom2.wad",
         .err = dspLine("o/Doom2.wad", "it is DOOM2.WAD"),
         .output = Output::absent,
         .output_name = "o/Doom2.wad",
         .prepare = folder_o},
        {.name = "-P1, wav: an IWAD under another name",
         .arguments = {"-P1"},
         .dsp = "wav:sub/game.dat",
         .err = dspLine("sub/game.dat", "it is a WAD file"),
         .placed = {{"sub/game.dat", wad_bytes}}},
        {.name = "-P1, log: a PWAD",
         .arguments = {"-P1"},
         .dsp = "log:mod.wad",
         .err = dspLine("mod.wad", "it is a WAD file"),
         .placed = {{"mod.wad", pwad_bytes}}},
        {.name = "-P1, wav: a file that only begins with IWAD",
         .arguments = {"-P1"},
         .dsp = "wav:notes.txt",
         .err = dspLine("notes.txt", "it is a WAD file"),
         .placed = {{"notes.txt", "IWAD and what it was like"}}},
        {.name = "-P1, log: a PWAD of a header and an empty directory",
         .arguments = {"-P1"},
         .dsp = "log:empty.wad",
         .err = dspLine("empty.wad", "it is a WAD file"),
         .placed = {{"empty.wad", empty_pwad}}},
        {.name = "-P1, wav: a link to a WAD whose directory runs past its end",
         .arguments = {"-P1"},
         .dsp = "wav:cut.wav",
         .err = dspLine("cut.wav", "it is a WAD file"),
         .prepare = link_to("sub/part.wad", "cut.wav"),
         .placed = {{"sub/part.wad", wad_bytes.substr(0, wad_bytes.size() - 16)}}},
        {.name = "-P1, wav: a link to a DOOM2.WAD in another folder that holds no WAD",
         .arguments = {"-P1"},
         .dsp = "wav:game.wav",
         .err = dspLine("game.wav", "it is DOOM2.WAD"),
         .prepare = link_to("sub/DOOM2.WAD", "game.wav"),
         .placed = {{"sub/DOOM2.WAD", "not a WAD, by its bytes"}}},
        {.name = "-P1, wav: the file that DOOM2.WAD, a symbolic link, leads to",
         .arguments = {"-P1"},
         .dsp = "wav:store/game.dat",
         .err = dspLine("store/game.dat", "it is DOOM2.WAD"),
         .prepare = link_to("store/game.dat", "DOOM2.WAD"),
         .data_file = "store/game.dat"},
        {.name = "-P1 in a folder it may not list, wav: a recording it may write but not read",
         .arguments = {"-P1"},
         .dsp = "wav:rec.wav",
         .err = dspLine("rec.wav", "it cannot be read to tell whether it is a WAD file"),
         .output = Output::untouched,
         .data_file = "doom2.wad",
         .unlistable = true,
         .recording_mode = 0222},
        {.name = "-P1, wav: a name that only begins with the data file's",
         .arguments = {"-P1"},
         .dsp = "wav:DOOM2.WAD.bak",
         .output = Output::wav,
         .output_name = "DOOM2.WAD.bak",
         .frames = lump_frames},
        {.name = "-P1 with only a DOOM2.WAD.BAK",
         .arguments = {"-P1"},
         .dsp = "wav:rec.wav",
         .out = kNoDataFileMessage,
         .output = Output::untouched,
         .data_file = "DOOM2.WAD.BAK"},
        {.name = "-R of X.RAW with only an X.RAW.bak",
         .arguments = {"-R"},
         .dsp = "wav:rec.wav",
         .input = "X.RAW\n1\n",
         .out = kPrompts + kNoRawFileMessage,
         .output = Output::untouched,
         .placed = {{"X.RAW.bak", raw_bytes}}},
        {.name = "log: a socket",
         .arguments = {"-P1"},
         .dsp = "log:s",
         .err = startLine("s", "it is a socket"),
         .status = 2,
         .prepare = socket_at("s")},
        {.name = "-P1, wav: a link to DOOM2.WAD named with a DEL",
         .arguments = {"-P1"},
         .dsp = "wav:\x7f.wav",
         .err = "klaxmoor: KLAXMOOR_DSP: cannot write \"\\x7f.wav\": it is DOOM2.WAD\n",
         .prepare = link_to("DOOM2.WAD", "\x7f.wav")},
        // Each refusal of the program's own says on standard error which file and why.
        {.name = "-E1, DSPISTOL.RAW a symbolic link to DOOM2.WAD",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "it is a symbolic link\n",
         .prepare = link_to("DOOM2.WAD", "DSPISTOL.RAW"),
         .no_raw_file = true},
        {.name = "-E1, DSPISTOL.RAW a socket",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "it is a socket\n",
         .prepare = socket_at("DSPISTOL.RAW"),
         .no_raw_file = true},
        {.name = "-E1, DSPISTOL.RAW a hard link to DOOM2.WAD",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "it is \"DOOM2.WAD\", the file being read\n",
         .prepare =
             [](const TempFolder& folder) {
                 ASSERT_EQ(link(folder.file("DOOM2.WAD").c_str(),
                                folder.file("DSPISTOL.RAW").c_str()),
                           0);
             },
         .no_raw_file = true},
        {.name = "-E1, DSPISTOL.RAW a hard link to a PWAD",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "it is a WAD file\n",
         .prepare =
             [](const TempFolder& folder) {
                 ASSERT_EQ(link(folder.file("mod.wad").c_str(),
                                folder.file("DSPISTOL.RAW").c_str()),
                           0);
             },
         .placed = {{"mod.wad", pwad_bytes}},
         .no_raw_file = true},
        {.name = "-E1, DSPISTOL.RAW a hard link to the file standard input reads",
         .arguments = {"-E1"},
         .dsp = "none",
         .input = "answers\n",
         .out = kTrapMessage,
         .err = trapped_raw + "it is standard input\n",
         .prepare =
             [](const TempFolder& folder) {
                 ASSERT_EQ(link(folder.file("answers.txt").c_str(),
                                folder.file("DSPISTOL.RAW").c_str()),
                           0);
             },
         .no_raw_file = true,
         .input_from_file = true},
        {.name = "-E1 in a folder it may not list, DSPISTOL.RAW it may write but not read",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "it cannot be read to tell whether it is a WAD file\n",
         .prepare =
             [](const TempFolder& folder) {
                 ASSERT_EQ(chmod(folder.file("DSPISTOL.RAW").c_str(), 0222), 0);
             },
         .unlistable = true},
        {.name = "-E1, DSPISTOL.RAW a link that leads nowhere",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "it is a symbolic link\n",
         .output = Output::absent,
         .output_name = "nowhere",
         .prepare = link_to("nowhere", "DSPISTOL.RAW"),
         .no_raw_file = true},
        {.name = "-E1, a folder named DSPISTOL.RAW",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = trapped_raw + "Is a directory\n",
         .prepare =
             [](const TempFolder& folder) {
                 ASSERT_EQ(mkdir(folder.file("DSPISTOL.RAW").c_str(), 0777), 0);
             },
         .no_raw_file = true},
        {.name = "-P1, a folder named DOOM2.WAD",
         .arguments = {"-P1"},
         .dsp = "wav:rec.wav",
         .out = kTrapMessage,
         .err = "klaxmoor: cannot open \"DOOM2.WAD\": it is a folder\n",
         .output = Output::untouched,
         .prepare =
             [](const TempFolder& folder) {
                 ASSERT_EQ(mkdir(folder.file("DOOM2.WAD").c_str(), 0777), 0);
             },
         .no_data_file = true},
        {.name = "-E1 of a lump named ..",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = "klaxmoor: cannot create \"...RAW\": it would be a hidden file\n",
         .output = Output::absent,
         .output_name = "...RAW",
         .lump_name = ".."},
        {.name = "-E1 of a lump named .RAW",
         .arguments = {"-E1"},
         .dsp = "none",
         .out = kTrapMessage,
         .err = "klaxmoor: cannot create \".RAW.RAW\": it would be a hidden file\n",
         .output = Output::absent,
         .output_name = ".RAW.RAW",
         .lump_name = ".RAW"},
        // The system's own reason.
        {.name = "log: /dev/tty without a controlling terminal",
         .arguments = {"-P1"},
         .dsp = "log:/dev/tty",
         .err = startLine("/dev/tty", "No such device or address"),
         .status = 2,
         .new_session = true},
        // An answer cut at 255 bytes keeps whole characters in UTF-8, bytes in the C locale.
        {.name = "-R in a UTF-8 locale, a name cut before a character",
         .arguments = {"-R"},
         .dsp = "log:new.log",
         .input = long_name + han + "\n\n",
         .out = kPrompts,
         .output = Output::log,
         .output_name = "new.log",
         .frames = raw_frames,
         .placed = {{long_name, raw_bytes}},
         .locale = "C.UTF-8"},
        {.name = "-R in the C locale, a name cut inside a character",
         .arguments = {"-R"},
         .dsp = "log:new.log",
         .input = long_name + han + "\n\n",
         .out = kPrompts + kNoRawFileMessage,
         .output = Output::absent,
         .output_name = long_name + "\xe6",
         .placed = {{long_name, raw_bytes}},
         .locale = "C"},
        // Answers as messages, each taken whole; the peer's end is the end of input.
        {.name = "-R, a datagram an answer",
         .arguments = {"-R"},
         .dsp = "log:new.log",
         .out = kPrompts,
         .output = Output::log,
         .output_name = "new.log",
         .frames = raw_frames,
         .socket_type = SOCK_DGRAM,
         .messages = {"DSPISTOL.RAW\n", "\n"}},
        {.name = "-R, both answers in one sequenced packet",
         .arguments = {"-R"},
         .dsp = "log:new.log",
         .out = kPrompts,
         .output = Output::log,
         .output_name = "new.log",
         .frames = raw_frames,
         .socket_type = SOCK_SEQPACKET,
         .messages = {"DSPISTOL.RAW\n\n"}},
        {.name = "-R, the datagram peer ends after one answer",
         .arguments = {"-R"},
         .dsp = "log:new.log",
         .out = kPrompts + kTrapMessage,
         .err = kInputEnds + "\n",
         .output = Output::absent,
         .output_name = "new.log",
         .socket_type = SOCK_DGRAM,
         .messages = {"DSPISTOL.RAW\n"}},
    };
}

TEST(UserFiles, NoFileChangesThatTheUserDidNotAskToWrite)
{
    std::size_t playable = 0;
    const std::string past_end = pastTheEndWad(playable).bytes();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        TempFolder folder(row.unlistable ? TempFolder::shared : TempFolder::own);
        if (const std::size_t slash = row.data_file.rfind('/'); slash != std::string::npos)
            mkdir(folder.file(row.data_file.substr(0, slash)).c_str(), 0777);
        const PlacedFile wad = placeFile(folder, row.data_file,
                                         row.closedOutput ? past_end
                                                          : soundWad(row.lump_name).bytes());
        const PlacedFile raw = placeFile(folder, "DSPISTOL.RAW", numberedBytes(kRawBytes));
        const PlacedFile recording = placeFile(folder, "rec.wav", "an earlier recording");
        if (row.no_data_file) {
            ASSERT_EQ(unlink(wad.path.c_str()), 0);
        }
        if (row.no_raw_file) {
            ASSERT_EQ(unlink(raw.path.c_str()), 0);
        }
        std::vector<PlacedFile> placed;
        for (const auto& [name, bytes] : row.placed) {
            if (const std::size_t slash = name.rfind('/'); slash != std::string::npos)
                mkdir(folder.file(name.substr(0, slash)).c_str(), 0777);
            placed.push_back(placeFile(folder, name, bytes));
        }
        // The row whose output names the file standard input reads: the answers go there.
        const bool input_file = row.input_from_file || row.dsp.ends_with(":answers.txt");
        std::optional<PlacedFile> answers;
        if (input_file)
            answers = placeFile(folder, "answers.txt", row.input);
        if (row.prepare)
            row.prepare(folder);
        if (row.recording_mode != 0) {
            ASSERT_EQ(chmod(recording.path.c_str(), row.recording_mode), 0);
        }
        // Enter, yes; list, no: a run as nobody cannot read the folder's names.
        if (row.unlistable) {
            ASSERT_EQ(chmod(folder.path().c_str(), 0311), 0);
            if (!nobodyCanRunIn(folder.path()))
                continue;
        }
        int lock_fd = -1;
        if (row.lock_output) {
            lock_fd = open(recording.path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
        }
        int other_lock_fd = -1;
        if (row.lock != Lock::none) {
            other_lock_fd = open(folder.file(row.locked).c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole {};
            whole.l_type = row.lock == Lock::fcntlRead ? F_RDLCK : F_WRLCK;
            whole.l_whence = SEEK_SET;
            const bool by_flock = row.lock == Lock::flockShared || row.lock == Lock::flockExclusive;
            ASSERT_EQ(by_flock
                          ? flock(other_lock_fd, row.lock == Lock::flockShared ? LOCK_SH : LOCK_EX)
                          : fcntl(other_lock_fd, F_SETLK, &whole),
                      0);
        }
        std::optional<FifoReader> reader;
        if (row.fifo_reader)
            reader.emplace(folder.file(row.output_name));

        Environment env{{"KLAXMOOR_DSP", row.dsp}};
        if (!row.locale.empty())
            env["LC_ALL"] = row.locale;
        const RunResult run = runKlaxmoor(row.arguments,
                                          {.folder = folder.path(),
                                           .input = input_file ? "" : row.input,
                                           .env = env,
                                           .inputFile = input_file ? answers->path : "",
                                           .outputUnread = row.closedOutput,
                                           .unprivileged = row.unlistable,
                                           .newSession = row.new_session,
                                           .inputSocketType = row.socket_type,
                                           .inputMessages = row.messages});
        const std::string through_fifo = reader ? reader->stop() : "";
        if (lock_fd >= 0)
            close(lock_fd);
        if (other_lock_fd >= 0)
            close(other_lock_fd);
        chmod(folder.path().c_str(), 0755);
        chmod(recording.path.c_str(), 0644);
        // A row may have made it write-only; its bytes are read back below.
        if (!row.no_raw_file)
            chmod(raw.path.c_str(), 0644);

        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.signal, row.signal);
        if (!row.no_data_file) {
            EXPECT_TRUE(isUnchanged(wad));
        }
        if (answers) {
            EXPECT_TRUE(isUnchanged(*answers));
        }
        for (const PlacedFile& file : placed) {
            EXPECT_TRUE(isUnchanged(file));
        }
        if (row.extracts) {
            EXPECT_EQ(folder.read("DSPISTOL.RAW"), numberedBytes(kLumpBytes));
        } else if (!row.no_raw_file) {
            EXPECT_TRUE(isUnchanged(raw));
        }
        if (row.output != Output::log || row.output_name != "rec.wav") {
            EXPECT_TRUE(isUnchanged(recording));
        }
        if (reader && row.output != Output::log) {
            EXPECT_EQ(through_fifo, "");
        }
        if ((row.output == Output::wav || row.output == Output::log) && !reader
            && !folder.exists(row.output_name)) {
            ADD_FAILURE() << "no output " << row.output_name;
            continue;
        }
        switch (row.output) {
        case Output::none:
        case Output::untouched:
            break;
        case Output::absent:
            EXPECT_FALSE(folder.exists(row.output_name));
            break;
        case Output::wav: {
            const WavContents wav = readWav(readFileBytes(folder.file(row.output_name)));
            EXPECT_EQ(wav.problem, "");
            EXPECT_EQ(wav.frames.size(), row.frames);
            break;
        }
        case Output::log:
            EXPECT_EQ(logSamples(reader ? through_fifo : folder.read(row.output_name)),
                      static_cast<long>(row.frames));
            break;
        }
    }
}

// The system's refusals are named on standard error; standard output and the status stay
// what the program has always given.
TEST(UserFiles, ARefusedSystemCallIsNamedOnStandardError)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
        std::string err;
        long file_size_limit = -1;
    };
    const Case cases[] = {
        {"-E1 into a read-only folder",
         {"-E1"},
         "",
         kTrapMessage,
         "klaxmoor: cannot create \"DSPISTOL.RAW\": Permission denied\n"},
        {"-R of a file that may not be read",
         {"-R"},
         "secret.raw\n1\n",
         kPrompts + kTrapMessage,
         "klaxmoor: cannot open \"secret.raw\": Permission denied\n"},
        {"-E1 past the file-size limit",
         {"-E1"},
         "",
         "Extracting RAW sound to DSPISTOL.RAW...\n" + kTrapMessage,
         "klaxmoor: cannot write \"DSPISTOL.RAW\": File too large\n",
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder(TempFolder::shared);
        const PlacedFile wad = placeFile(folder, "DOOM2.WAD", soundWad().bytes());
        const PlacedFile secret = placeFile(folder, "secret.raw", numberedBytes(kRawBytes));
        ASSERT_EQ(chmod(secret.path.c_str(), 0), 0);
        RunResult run;
        if (c.file_size_limit >= 0) {
            run = runKlaxmoor(c.arguments, {.folder = folder.path(),
                                            .input = c.input,
                                            .env = {{"KLAXMOOR_DSP", "none"}},
                                            .fileSizeLimit = c.file_size_limit});
        } else {
            // Taken away from an ordinary user only; root is run as nobody for it.
            ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
            if (!nobodyCanRunIn(folder.path()))
                continue;
            run = runKlaxmoor(c.arguments, {.folder = folder.path(),
                                            .input = c.input,
                                            .env = {{"KLAXMOOR_DSP", "none"}},
                                            .unprivileged = true});
            chmod(folder.path().c_str(), 0755);
        }
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.signal, 0);
        EXPECT_TRUE(isUnchanged(wad));
        EXPECT_EQ(run.out, c.out);
    }
}

// The sanitizer options the suite runs with, and own after them (a build without a sanitizer
// reads none of this).
std::string asanOptionsWith(const std::string& own)
{
    const char* given = std::getenv("ASAN_OPTIONS");
    return given != nullptr && *given != '\0' ? std::string(given) + ":" + own : own;
}

// A sanitizer's runtime would take the fault signals before the program could.
std::string faultsLeftToTheProgram()
{
    return asanOptionsWith(
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
}

// Each signal that ends the program mid-sound leaves a whole recording: the WAV header's
// sizes match the frames on disk, and the log's last line is whole.
TEST(UserFiles, ASignalMidSoundLeavesAWholeRecording)
{
    // More than playback reaches: at speed 1 the counter stops moving at 2^24, some 16 MiB of
    // WAV output, which a fast machine writes in a fraction of a second.
    constexpr off_t kRawFileBytes = off_t{1} << 30;
    constexpr off_t kWrittenBeforeSignal = 1 << 20; // past the output's buffer, many times
    TempFolder folder;
    placeSparse(folder.file("big.raw"), "", kRawFileBytes);
    for (const std::string kind : {"wav", "log"}) {
        for (int signal_number : fatalSignals()) {
            SCOPED_TRACE(kind + " ended by " + std::string(strsignal(signal_number)));
            const std::string output = folder.file("out." + kind);
            const StartedRun run =
                startKlaxmoor({"-R"}, {.folder = folder.path(),
                                       .input = "big.raw\n1\n",
                                       .env = {{"KLAXMOOR_DSP", kind + ":" + output},
                                               {"ASAN_OPTIONS", faultsLeftToTheProgram()}}});
            struct stat info {};
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while ((stat(output.c_str(), &info) != 0 || info.st_size < kWrittenBeforeSignal)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Stopped, so that the run cannot reach its end before the signal lands; the signal
            // waits, pending, until the run goes on.
            ASSERT_EQ(kill(run.pid, SIGSTOP), 0);
            int stopped = 0;
            while (waitpid(run.pid, &stopped, WUNTRACED) < 0 && errno == EINTR) {
            }
            ASSERT_TRUE(WIFSTOPPED(stopped)) << "wait status " << stopped;
            kill(run.pid, signal_number);
            kill(run.pid, SIGCONT);
            const RunResult ended = finishRun(run);
            ASSERT_EQ(ended.signal, signal_number)
                << "status " << ended.status << ": " << ended.err;
            EXPECT_EQ(ended.err, "");
            if (kind == "wav") {
                const WavContents wav = readWav(readFileBytes(output));
                EXPECT_EQ(wav.problem, "");
                EXPECT_GE(wav.frames.size(), static_cast<std::size_t>(kWrittenBeforeSignal - 44));
            } else {
                EXPECT_GT(logSamples(folder.read("out.log")), 0);
            }
            unlink(output.c_str());
        }
    }
}

// Runs -P1 with KLAXMOOR_DSP set to dsp, traced: act is called once, the run stopped, as
// the first system call that entering picks returns. status is how the run ended.
// A sanitizer's leak check cannot run in a traced process, and would end it at exit.
std::string leaksLeftUnchecked()
{
    return asanOptionsWith("detect_leaks=0");
}

void runTracedP1(const std::string& folder, const std::string& dsp,
                 const std::function<bool(const __ptrace_syscall_info&)>& entering,
                 const std::function<void(pid_t)>& act, int& status)
{
    KlaxmoorCommand command({"-P1"});
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        defaultSignalsForExec();
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(nothing, STDERR_FILENO);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        command.exec(folder, {{"KLAXMOOR_DSP", dsp}, {"ASAN_OPTIONS", leaksLeftUnchecked()}});
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL;
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, pid, nullptr, options), 0);
    bool picked = false;
    bool acted = false;
    int deliver = 0;
    while (true) {
        // A run killed outright by act is gone from its stop; its end is waited for below.
        const long resumed = ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        ASSERT_TRUE(resumed == 0 || (acted && errno == ESRCH)) << strerror(errno);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        deliver = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // The stop after exec is the tracer's own; any other signal goes on to the run.
            if (WSTOPSIG(status) != SIGTRAP)
                deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info), 0);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
            picked = !acted && entering(info);
        else if (info.op == PTRACE_SYSCALL_INFO_EXIT && picked) {
            act(pid);
            acted = true;
            picked = false;
        }
    }
    ASSERT_TRUE(acted) << "no such system call";
}

// Signalled just as its WAV file is emptied: the signal is sent as the claim's ftruncate
// returns. SIGTERM finds the recording begun; SIGKILL, where no cleanup runs, finds the new
// header already written over the old file's start, so the file reads as a WAV even then.
TEST(UserFiles, ASignalAsTheRecordingIsClaimedLeavesAWholeOne)
{
    struct Case {
        const char* name;
        bool earlier; // rec.wav holds an earlier recording
        int signal;
    };
    for (const Case& c :
         {Case{"into an earlier recording", true, SIGTERM}, Case{"into a new file", false, SIGTERM},
          Case{"into an earlier recording, killed outright", true, SIGKILL},
          Case{"into a new file, killed outright", false, SIGKILL}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        placeFile(folder, "DOOM2.WAD", soundWad().bytes());
        if (c.earlier)
            placeFile(folder, "rec.wav", "an earlier recording, longer than a WAV header is");
        int status = 0;
        runTracedP1(
            folder.path(), "wav:rec.wav",
            [](const __ptrace_syscall_info& call) { return call.entry.nr == SYS_ftruncate; },
            [&c](pid_t pid) { ASSERT_EQ(kill(pid, c.signal), 0); }, status);
        ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        const WavContents wav = readWav(readFileBytes(folder.file("rec.wav")));
        EXPECT_EQ(wav.problem, "");
    }
}

// Steps a traced run, stopped at a system call, on to the entry of the next system call that
// entering picks; a signal on the way goes on to the run.
void traceToEntry(pid_t pid, const std::function<bool(const __ptrace_syscall_info&)>& entering)
{
    int deliver = 0;
    while (true) {
        ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, nullptr, deliver), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended first: wait status " << status;
        deliver = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info), 0);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && entering(info))
            return;
    }
}

// A second signal that lands while the first one's cleanup is writing the recording out waits
// for it: SIGTERM is sent as the last frames are written, and the second signal as the
// cleanup writes them again, before the header that counts them.
TEST(UserFiles, ASecondSignalDuringTheCleanupStillLeavesAWholeRecording)
{
    const auto last_frames = [](const __ptrace_syscall_info& call) {
        return call.entry.nr == SYS_pwrite64 && call.entry.args[3] == 44; // after the header
    };
    TempFolder folder;
    placeFile(folder, "DOOM2.WAD", soundWad().bytes());
    // The sound's recording when nothing ends the run.
    const RunResult whole = runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                                  .env = {{"KLAXMOOR_DSP", "wav:all.wav"}}});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const WavContents all = readWav(readFileBytes(folder.file("all.wav")));
    ASSERT_EQ(all.problem, "");
    for (int second : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(second));
        int status = 0;
        runTracedP1(
            folder.path(), "wav:rec.wav", last_frames,
            [&](pid_t pid) {
                ASSERT_EQ(kill(pid, SIGTERM), 0);
                traceToEntry(pid, last_frames);
                ASSERT_EQ(kill(pid, second), 0);
            },
            status);
        ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
        EXPECT_TRUE(WTERMSIG(status) == SIGTERM || WTERMSIG(status) == second)
            << strsignal(WTERMSIG(status));
        const WavContents wav = readWav(readFileBytes(folder.file("rec.wav")));
        EXPECT_EQ(wav.problem, "");
        EXPECT_TRUE(wav.frames == all.frames)
            << wav.frames.size() << " frames, not " << all.frames.size();
        unlink(folder.file("rec.wav").c_str());
    }
}

// A file the claim made and then refused goes again, but only while the name still leads
// to it: here, as it is made, it is linked as doom2.wad and a file of the user's is renamed
// to its name.
TEST(UserFiles, ARefusedNewRecordingTakesNoOtherFileWithIt)
{
    TempFolder folder;
    placeFile(folder, "DOOM2.WAD", soundWad().bytes());
    const PlacedFile notes = placeFile(folder, "notes.txt", "the user's notes");
    int status = 0;
    runTracedP1(
        folder.path(), "wav:new.wav",
        [](const __ptrace_syscall_info& call) {
            return call.entry.nr == SYS_openat && (call.entry.args[2] & O_EXCL) != 0;
        },
        [&folder](pid_t) {
            ASSERT_EQ(link(folder.file("new.wav").c_str(), folder.file("doom2.wad").c_str()), 0);
            ASSERT_EQ(rename(folder.file("notes.txt").c_str(), folder.file("new.wav").c_str()), 0);
        },
        status);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(folder.read("new.wav"), notes.bytes);
}

// A file the claim made and then refused stays when another program has locked it since, of
// either kind: a run that opened it just after it was made may be reading or recording there.
// Here, as it is made, it is linked as doom2.wad, which has the claim refused, and locked.
TEST(UserFiles, ARefusedNewRecordingStaysWhenAnotherHasLockedItSince)
{
    struct Case {
        const char* name;
        bool by_flock;
        short fcntl_type;
    };
    for (const Case& c :
         {Case{"a shared flock", true, F_RDLCK}, Case{"a POSIX read lock", false, F_RDLCK},
          Case{"a POSIX write lock", false, F_WRLCK}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        placeFile(folder, "DOOM2.WAD", soundWad().bytes());
        int other = -1;
        int status = 0;
        runTracedP1(
            folder.path(), "wav:new.wav",
            [](const __ptrace_syscall_info& call) {
                return call.entry.nr == SYS_openat && (call.entry.args[2] & O_EXCL) != 0;
            },
            [&](pid_t) {
                ASSERT_EQ(link(folder.file("new.wav").c_str(), folder.file("doom2.wad").c_str()),
                          0);
                other = open(folder.file("new.wav").c_str(), O_RDWR | O_CLOEXEC);
                struct flock whole {};
                whole.l_type = c.fcntl_type;
                whole.l_whence = SEEK_SET;
                ASSERT_EQ(c.by_flock ? flock(other, LOCK_SH) : fcntl(other, F_SETLK, &whole), 0);
            },
            status);
        close(other);
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_TRUE(folder.exists("new.wav"));
    }
}

// Two runs at once: while one plays a raw file, another's claim of it as a recording is
// refused and the file keeps its bytes.
TEST(UserFiles, AFileOneRunPlaysIsNoOutputOfAnother)
{
    constexpr off_t kRawFileBytes = off_t{1} << 30; // longer than the test lasts
    TempFolder folder;
    placeFile(folder, "DOOM2.WAD", soundWad().bytes());
    const std::string head = numberedBytes(64);
    placeSparse(folder.file("big.raw"), head, kRawFileBytes);
    const std::string log = folder.file("played.log");
    const StartedRun player = startKlaxmoor({"-R"}, {.folder = folder.path(),
                                                     .input = "big.raw\n1\n",
                                                     .env = {{"KLAXMOOR_DSP", "log:" + log}}});
    // Playing, so the raw file is open.
    struct stat info {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((stat(log.c_str(), &info) != 0 || info.st_size < 4096)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (const std::string dsp : {"wav:big.raw", "log:big.raw"}) {
        SCOPED_TRACE(dsp);
        const RunResult recorder = runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                                         .env = {{"KLAXMOOR_DSP", dsp}}});
        EXPECT_EQ(recorder.err, dspLine("big.raw", "another program has it locked"));
        EXPECT_EQ(recorder.status, 0);
    }
    kill(player.pid, SIGTERM);
    const RunResult played = finishRun(player);
    EXPECT_EQ(played.signal, SIGTERM);
    ASSERT_EQ(stat(folder.file("big.raw").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kRawFileBytes);
    std::string start(head.size(), '\0');
    const int raw = open(folder.file("big.raw").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(pread(raw, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    close(raw);
    EXPECT_EQ(start, head);
}

// Killed outright mid-sound, where no cleanup can run, a WAV file's header is at most one
// flush of the output's buffer behind the frames on disk.
TEST(UserFiles, AWavFileKilledOutrightSaysAllButItsLastFlush)
{
    constexpr off_t kRawFileBytes = off_t{1} << 30;
    constexpr off_t kWrittenBeforeKill = 1 << 20; // many flushes
    constexpr std::uint64_t kFlushBytes = 64 * 1024;
    TempFolder folder;
    placeSparse(folder.file("big.raw"), "", kRawFileBytes);
    const std::string output = folder.file("out.wav");
    const StartedRun run = startKlaxmoor({"-R"}, {.folder = folder.path(),
                                                  .input = "big.raw\n1\n",
                                                  .env = {{"KLAXMOOR_DSP", "wav:" + output}}});
    struct stat info {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((stat(output.c_str(), &info) != 0 || info.st_size < kWrittenBeforeKill)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(kill(run.pid, SIGKILL), 0);
    const RunResult ended = finishRun(run);
    ASSERT_EQ(ended.signal, SIGKILL);

    const std::vector<std::uint8_t> bytes = readFileBytes(output);
    ASSERT_GE(bytes.size(), static_cast<std::size_t>(kWrittenBeforeKill));
    const auto size_at = [&bytes](std::size_t at) {
        return std::uint64_t{bytes[at]} | std::uint64_t{bytes[at + 1]} << 8
               | std::uint64_t{bytes[at + 2]} << 16 | std::uint64_t{bytes[at + 3]} << 24;
    };
    const std::uint64_t frames_on_disk = bytes.size() - 44;
    const std::uint64_t data_size = size_at(40);
    EXPECT_LE(data_size, frames_on_disk);
    EXPECT_LE(frames_on_disk - std::min(data_size, frames_on_disk), kFlushBytes);
    EXPECT_EQ(size_at(4), 36 + data_size); // "WAVE", the fmt chunk and the data chunk's head
}

// A log's reader that stopped reading is not waited for: Ctrl+C, kill or a closed terminal
// still ends the run, of that signal, and the reader has what the run wrote first.
TEST(UserFiles, ASignalEndsARunWhoseLogReaderStopped)
{
    constexpr off_t kRawFileBytes = off_t{1} << 30;
    TempFolder folder;
    placeSparse(folder.file("big.raw"), "", kRawFileBytes);
    const std::string fifo = folder.file("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        // Open, so that the run may start, and never read until the run is over.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int room = fcntl(reader, F_GETPIPE_SZ);
        const StartedRun run = startKlaxmoor({"-R"}, {.folder = folder.path(),
                                                      .input = "big.raw\n1\n",
                                                      .env = {{"KLAXMOOR_DSP", "log:" + fifo}}});
        // Full, with no room for another piece of a pipe's atomic size: the run waits for room.
        const int full = room - PIPE_BUF;
        int queued = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ioctl(reader, FIONREAD, &queued) == 0 && queued <= full
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(queued, full);
        ASSERT_EQ(kill(run.pid, signal_number), 0);
        // A run that the signal did not end is killed after a long while, and so fails.
        std::atomic<bool> over{false};
        std::thread watchdog([&over, pid = run.pid] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!over.load() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!over.load())
                kill(pid, SIGKILL);
        });
        const RunResult ended = finishRun(run);
        over.store(true);
        watchdog.join();
        EXPECT_EQ(ended.signal, signal_number) << "status " << ended.status << ": " << ended.err;
        EXPECT_EQ(ended.err, "");
        std::string through_fifo;
        char block[8192];
        for (ssize_t got; (got = read(reader, block, sizeof block)) > 0;)
            through_fifo.append(block, static_cast<std::size_t>(got));
        close(reader);
        EXPECT_GT(through_fifo.size(), static_cast<std::size_t>(full));
        EXPECT_TRUE(through_fifo.starts_with(kResetLog)) << through_fifo.substr(0, 80);
    }
}

// Lengths and reads past 2 GiB: only a position of 2^31 or more is out of range.
TEST(UserFiles, FilesOf2GiBOrMoreAreReadAsAnyOther)
{
    constexpr off_t kPast2GiB = (off_t{1} << 31) + 4096;
    constexpr off_t k3GiB = off_t{3} << 30;
    const std::string wad = soundWad().bytes();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
        std::string dsp = "none";
    };
    const Case cases[] = {
        {"-P1 of a DOOM2.WAD past 2 GiB", {"-P1"}, "", "", "wav:out.wav"},
        {"-E1 of a DOOM2.WAD past 2 GiB", {"-E1"}, "", kExtracted},
        // A negative speed plays nothing of a file longer than 9 bytes: its length is all
        // that is asked for.
        {"-R of a raw file of 3 GiB", {"-R"}, "big.raw\n-1\n", kPrompts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        placeSparse(folder.file("DOOM2.WAD"), wad, kPast2GiB);
        placeSparse(folder.file("big.raw"), "", k3GiB);
        const RunResult run = runKlaxmoor(c.arguments, {.folder = folder.path(),
                                                        .input = c.input,
                                                        .env = {{"KLAXMOOR_DSP", c.dsp}}});
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        if (c.dsp != "none") {
            const WavContents played = readWav(readFileBytes(folder.file("out.wav")));
            EXPECT_EQ(played.problem, "");
            EXPECT_EQ(static_cast<std::int64_t>(played.frames.size()), framesFor(kLumpBytes));
        }
        if (c.out == kExtracted) {
            EXPECT_EQ(folder.read("DSPISTOL.RAW"), numberedBytes(kLumpBytes));
        }
    }
}

} // namespace
