// klaxmoor-demo-wad: builds a file that klaxmoor can use as DOOM2.WAD from the free
// Freedoom IWAD, each sound at the game's 11025 Hz.

#include <fcntl.h>
#include <getopt.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "demo_layout.h"
#include "iwad.h"

namespace {

constexpr const char* kProgram = "klaxmoor-demo-wad";
constexpr const char* kVersion = KLAXMOOR_VERSION;
constexpr const char* kDefaultIwad = "/usr/share/games/doom/freedoom2.wad";
constexpr const char* kDefaultOutput = "DOOM2.WAD";

// The signals whose default action ends the program (SIGKILL and SIGSTOP aside, which no
// handler sees), and after which no named temporary file may stay. SIGXFSZ is not among
// them: it is ignored, so a file-size limit becomes a failed write (EFBIG) whose reason is
// said. The real-time signals, which end the program too, are added where used.
constexpr std::array kEndingSignals = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,  SIGSTKFLT,
};

sigset_t endingSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kEndingSignals)
        sigaddset(&set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&set, signal_number);
    return set;
}

// The named temporary file for the signal handler to remove; null while there is none.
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

// Removes the named temporary file on every ending signal the parent did not leave
// ignored: one ignored (as under nohup) stays ignored, and so cannot end the program.
void handleEndingSignals()
{
    const sigset_t ending = endingSignalSet();
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (sigismember(&ending, signal_number) != 1)
            continue;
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
}

// Holds the ending signals off while the temporary file and its published name disagree.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        const sigset_t held = endingSignalSet();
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

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

const char* kindOfFile(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// What stands at the output's name when the run begins, held open by itself (O_PATH opens
// no device or FIFO, O_NOFOLLOW takes a link as the link), so that it is judged as the
// file it is and recognised again just before it is replaced.
class ExistingOutput {
public:
    explicit ExistingOutput(const std::string& path)
    {
        fd_ = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT)
            return;
        if (fd_ < 0 || fstat(fd_, &info_) != 0)
            throw DemoFailure(systemError("cannot look at", path));
        // Only a regular file is replaced: a link, device or FIFO there (/dev/stdout, say)
        // is no file of the user's to write over.
        if (!S_ISREG(info_.st_mode))
            throw DemoFailure(path + " is " + kindOfFile(info_.st_mode)
                              + ", and only a regular file is replaced");
    }
    ~ExistingOutput()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ExistingOutput(const ExistingOutput&) = delete;
    ExistingOutput& operator=(const ExistingOutput&) = delete;

    bool exists() const { return fd_ >= 0; }
    const struct stat& info() const { return info_; }

private:
    int fd_ = -1;
    struct stat info_ {};
};

// A name to try beside output: output.XXXXXX, six random letters and digits. The link
// that takes it fails if the name is already taken, and the caller tries another.
std::string candidateName(const std::string& output)
{
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        throw DemoFailure(systemError("cannot make a name beside", output));
    std::string name = output + ".";
    for (unsigned char byte : random)
        name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

// The folder that holds path, where its temporary file is made.
std::string folderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// The new file until it is complete. It is made without a name (O_TMPFILE) and given the
// output's name only when whole, so that no ending, not even SIGKILL, leaves part of it.
// Where the file system makes no unnamed files, it stands under a name beside the output,
// removed on any failure and on any ending signal.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& output)
    {
        // 0666 less the umask, as any new file gets.
        fd_ = open(folderOf(output).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return;
        // What a kernel or file system without O_TMPFILE answers.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw DemoFailure(systemError("cannot create a file beside", output));
        handleEndingSignals();
        EndingSignalsHeld held;
        path_ = output + ".XXXXXX";
        fd_ = mkstemp(path_.data());
        if (fd_ < 0)
            throw DemoFailure(systemError("cannot create a file beside", output));
        named_ = true;
        g_temporary_path.store(path_.c_str());
    }
    ~TemporaryFile()
    {
        // write has had fsync report any failure to store the bytes.
        if (fd_ >= 0)
            close(fd_);
        EndingSignalsHeld held;
        if (named_ && !kept_)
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
    }

    // Puts the file in place of output; without replace, an existing output stays. With
    // replace, what stands at output must still be what was there at the start (was).
    void moveTo(const std::string& output, bool replace, const ExistingOutput& was)
    {
        EndingSignalsHeld held;
        if (!named_) {
            // linkat fails if output exists, however recently it appeared.
            if (!replace) {
                if (linkTo(output))
                    return;
                if (errno == EEXIST)
                    throw DemoFailure(output + " already exists (--force replaces it)");
                throw DemoFailure(systemError("cannot write", output));
            }
            // No call links a file over another: a fresh name first, then rename. Only
            // SIGKILL, between the two, can leave that name behind.
            for (int attempt = 0; !named_; ++attempt) {
                const std::string candidate = candidateName(output);
                if (linkTo(candidate)) {
                    path_ = candidate;
                    named_ = true;
                    g_temporary_path.store(path_.c_str());
                } else if (errno != EEXIST || attempt == 100) {
                    throw DemoFailure(systemError("cannot write", output));
                }
            }
        } else if (!replace) {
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
        // The name is read again only to see that no other file took its place meanwhile;
        // rename would replace a link, device or FIFO put there as readily.
        struct stat now {};
        if (lstat(output.c_str(), &now) == 0 && (!was.exists() || !sameFile(now, was.info())))
            throw DemoFailure(output
                              + " changed while the new file was written; it is left as it is");
        if (rename(path_.c_str(), output.c_str()) != 0)
            throw DemoFailure(systemError("cannot write", output));
        kept_ = true;
        g_temporary_path.store(nullptr);
    }

private:
    // Gives the unnamed file the name path; false with errno set when it cannot.
    bool linkTo(const std::string& path) const
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    std::string path_; // the name while the file has one
    int fd_ = -1;
    bool named_ = false;
    bool kept_ = false;
};

void showUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: %s [--force] [--keep-rate] [--iwad FILE] [OUTPUT]\n"
                 "Writes the sounds of a Freedoom IWAD in DOOM2.WAD's layout to OUTPUT\n"
                 "(default %s), for klaxmoor to play, each resampled to DOOM II's\n"
                 "11025 Hz.\n"
                 "  -f, --force      replace OUTPUT if it is a regular file\n"
                 "  -i, --iwad FILE  read FILE (default %s)\n"
                 "      --keep-rate  copy every lump byte for byte, at its own rate\n"
                 "  -h, --help       show this and end\n"
                 "      --version    show the version and end\n",
                 kProgram, kDefaultOutput, kDefaultIwad);
}

[[noreturn]] void usageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    std::exit(2);
}

// Ends a --help or --version: what could not reach standard output (a full disk, say) is
// said in one line, as a failure.
[[noreturn]] void endAfterShowing()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", kProgram,
                     std::strerror(error));
        std::exit(1);
    }
    std::exit(0);
}

// The options as every GNU tool takes them (getopt_long): short ones bundled (-fi FILE),
// a long one by any unique abbreviation (--forc), an option's value in the same word
// (-iFILE, --iwad=FILE) or the next one, and options after the output's name too.
Options parseOptions(int argc, char** argv)
{
    enum LongOnly { kKeepRateOption = 256, kVersionOption };
    static const option kLongOptions[] = {
        {"force", no_argument, nullptr, 'f'},
        {"keep-rate", no_argument, nullptr, kKeepRateOption},
        {"iwad", required_argument, nullptr, 'i'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // getopt's own messages are off (opterr 0, and the leading ':' tells a missing value
    // from an unknown option): each mistake is said here, in this tool's words.
    opterr = 0;
    for (;;) {
        const int option = getopt_long(argc, argv, ":fi:h", kLongOptions, nullptr);
        if (option == -1)
            break;
        switch (option) {
        case 'f':
            options.force = true;
            break;
        case kKeepRateOption:
            options.keep_rate = true;
            break;
        case 'i':
            options.iwad = optarg;
            break;
        case 'h':
            showUsage(stdout);
            endAfterShowing();
        case kVersionOption:
            std::printf("%s %s\n", kProgram, kVersion);
            endAfterShowing();
        case ':': {
            // The value of -i or --iwad is missing at the end of the line; getopt has moved
            // past the word that held the option.
            const std::string word = argv[optind - 1];
            usageError(std::string(word.starts_with("--") ? "--iwad" : "-i")
                       + " needs a file name");
        }
        default:
            // getopt leaves optopt 0 for a long option it does not know (or could read as two
            // of them), sets it to the option's value for a long one given a value it does not
            // take, and to the letter for an unknown short one, which may stand inside a
            // bundle whose word getopt has not left yet. A long option's word is behind it.
            if (optopt == 0)
                usageError(std::string("unknown option ") + argv[optind - 1]);
            if (optopt == 'f' || optopt == 'h' || optopt >= kKeepRateOption) {
                const std::string word = argv[optind - 1];
                usageError(word.substr(0, word.find('=')) + " takes no value");
            }
            usageError(std::string("unknown option -") + static_cast<char>(optopt));
        }
    }
    if (optind < argc)
        options.output = argv[optind++];
    if (optind < argc)
        usageError(std::string("one output file only: ") + argv[optind]);
    if (options.output.empty() || options.iwad.empty())
        usageError("an empty file name");
    return options;
}

void makeDemoWad(const Options& options)
{
    const ExistingOutput existing(options.output);
    if (existing.exists() && !options.force)
        throw DemoFailure(options.output + " already exists (--force replaces it)");

    FileIwad input(options.iwad);
    if (existing.exists() && input.isFile(existing.info()))
        throw DemoFailure(options.output + " is the IWAD being read");
    const DemoPlan plan = planDemoWad(input, options.keep_rate);
    const std::string wad = buildDemoWad(input, plan);

    TemporaryFile temporary(options.output);
    temporary.write(wad, options.output);
    temporary.moveTo(options.output, options.force, existing);
    std::printf("%s: wrote %s (%zu bytes): the %zu sounds of %s, %d with their PC-speaker "
                "sound",
                kProgram, options.output.c_str(), wad.size(), kDemoSoundCount, options.iwad.c_str(),
                plan.speaker_lumps);
    if (!options.keep_rate)
        std::printf(", %d resampled to %u Hz", plan.resampled, kDoomRateHz);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    // Over a file-size limit a write fails (EFBIG) instead, and the reason is said.
    signal(SIGXFSZ, SIG_IGN);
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
