// klaxmoor-demo-wad: builds a file that klaxmoor can use as DOOM2.WAD from the free
// Freedoom IWAD, each sound at the game's 11025 Hz.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "demo_layout.h"
#include "iwad.h"

namespace {

constexpr const char* kProgram = "klaxmoor-demo-wad";
constexpr const char* kVersion = KLAXMOOR_VERSION;
constexpr const char* kDefaultIwad = "/usr/share/games/doom/freedoom2.wad";
constexpr const char* kDefaultOutput = "DOOM2.WAD";

// The signals that end the program by default and after which no temporary file may stay.
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The temporary file for the signal handler to remove; null while there is none.
std::atomic<const char*> g_temporary_path{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void removeTemporaryAndEnd(int signal_number)
{
    if (const char* path = g_temporary_path.load())
        unlink(path);
    // The handler was reset on entry (SA_RESETHAND), so this ends the program as the signal
    // would have.
    raise(signal_number);
}

// Signals the parent left ignored stay ignored; a file-size limit becomes a failed write
// (EFBIG) instead of SIGXFSZ, so the temporary file can be removed and the reason said.
void setUpSignals()
{
    for (int signal_number : kEndingSignals) {
        struct sigaction old_action {};
        sigaction(signal_number, nullptr, &old_action);
        if (old_action.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = removeTemporaryAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(signal_number, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

// Holds the ending signals off while the temporary file and its published name disagree.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : kEndingSignals)
            sigaddset(&held, signal_number);
        sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t old_;
};

// Reads errno first, before building the text can change it.
std::string systemError(const char* what, const std::string& path, int error = errno)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

struct Options {
    std::string iwad = kDefaultIwad;
    std::string output = kDefaultOutput;
    bool force = false;
    bool keep_rate = false;
};

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t put = 0;
    while (put < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        put += static_cast<std::size_t>(n);
    }
    return true;
}

// A file that stands beside the output until it is complete, removed on any failure and
// on any of the ending signals.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& beside) : path_(beside + ".XXXXXX")
    {
        EndingSignalsHeld held;
        fd_ = mkstemp(path_.data());
        if (fd_ < 0)
            throw DemoFailure(systemError("cannot create a file beside", beside));
        g_temporary_path.store(path_.c_str());
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            close(fd_);
        EndingSignalsHeld held;
        if (!kept_)
            unlink(path_.c_str());
        g_temporary_path.store(nullptr);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(const std::string& bytes, const std::string& output)
    {
        // mkstemp makes the file private; a data file is as readable as any other.
        const mode_t mask = umask(0);
        umask(mask);
        if (!writeAll(fd_, bytes) || fchmod(fd_, 0666 & ~mask) != 0 || fsync(fd_) != 0)
            throw DemoFailure(systemError("cannot write", output));
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0)
            throw DemoFailure(systemError("cannot write", output));
    }

    // Puts the file in place of output; without replace, an existing output stays.
    void moveTo(const std::string& output, bool replace)
    {
        EndingSignalsHeld held;
        if (!replace) {
            // link fails if output exists, however recently it appeared.
            if (link(path_.c_str(), output.c_str()) == 0)
                return;
            if (errno == EEXIST)
                throw DemoFailure(output + " already exists (--force replaces it)");
            // A file system without hard links: look, then rename.
            struct stat info {};
            if (lstat(output.c_str(), &info) == 0)
                throw DemoFailure(output + " already exists (--force replaces it)");
        }
        if (rename(path_.c_str(), output.c_str()) != 0)
            throw DemoFailure(systemError("cannot write", output));
        kept_ = true;
        g_temporary_path.store(nullptr);
    }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

void showUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: %s [--force] [--keep-rate] [--iwad FILE] [OUTPUT]\n"
                 "Writes the sounds of a Freedoom IWAD (default %s) in DOOM2.WAD's\n"
                 "layout to OUTPUT (default %s), for klaxmoor to play, each resampled\n"
                 "to DOOM II's 11025 Hz.\n"
                 "  -f, --force      replace OUTPUT if it exists\n"
                 "  -i, --iwad FILE  read FILE instead of %s\n"
                 "      --keep-rate  copy every lump byte for byte, at its own rate\n"
                 "  -h, --help       show this and end\n"
                 "      --version    show the version and end\n",
                 kProgram, kDefaultIwad, kDefaultOutput, kDefaultIwad);
}

[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    std::exit(2);
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    bool have_output = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_end && (arg == "-f" || arg == "--force")) {
            options.force = true;
        } else if (!options_end && arg == "--keep-rate") {
            options.keep_rate = true;
        } else if (!options_end && (arg == "-i" || arg == "--iwad")) {
            if (i + 1 == argc)
                usageError(arg + " needs a file name");
            options.iwad = argv[++i];
        } else if (!options_end && arg.starts_with("--iwad=")) {
            options.iwad = arg.substr(std::strlen("--iwad="));
        } else if (!options_end && (arg == "-h" || arg == "--help")) {
            showUsage(stdout);
            std::exit(0);
        } else if (!options_end && arg == "--version") {
            std::printf("%s %s\n", kProgram, kVersion);
            std::exit(0);
        } else if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
            usageError("unknown option " + arg);
        } else if (have_output) {
            usageError("one output file only: " + arg);
        } else {
            options.output = arg;
            have_output = true;
        }
    }
    if (options.output.empty() || options.iwad.empty())
        usageError("an empty file name");
    return options;
}

void makeDemoWad(const Options& options)
{
    struct stat existing {};
    const bool output_exists = lstat(options.output.c_str(), &existing) == 0;
    if (output_exists && !options.force)
        throw DemoFailure(options.output + " already exists (--force replaces it)");

    FileIwad input(options.iwad);
    if (output_exists && input.isFile(existing))
        throw DemoFailure(options.output + " is the IWAD being read");
    const DemoPlan plan = planDemoWad(input, options.keep_rate);
    const std::string wad = buildDemoWad(input, plan);

    TemporaryFile temporary(options.output);
    temporary.write(wad, options.output);
    temporary.moveTo(options.output, options.force);
    std::printf("%s: wrote %s (%zu bytes): the %zu sounds of %s, %d with their PC-speaker "
                "sound",
                kProgram, options.output.c_str(), wad.size(), kDemoSoundCount,
                options.iwad.c_str(), plan.speaker_lumps);
    if (!options.keep_rate)
        std::printf(", %d resampled to %u Hz", plan.resampled, kDoomRateHz);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    setUpSignals();
    try {
        makeDemoWad(options);
    } catch (const DemoFailure& failure) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return 1;
    }
    return 0;
}
