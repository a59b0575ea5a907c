// klaxmoor-demo-wad: builds a file that klaxmoor can use as DOOM2.WAD from the free
// Freedoom IWAD. Freedoom holds the same 107 sound lumps under the same names but in
// another order, and klaxmoor finds a sound by its place in the directory, not by name;
// so the lumps are copied unchanged into a directory laid out as DOOM2.WAD's is.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kProgram = "klaxmoor-demo-wad";
constexpr const char* kVersion = "1.0";
constexpr const char* kDefaultIwad = "/usr/share/games/doom/freedoom2.wad";
constexpr const char* kDefaultOutput = "DOOM2.WAD";

// The sound lumps in the order of klaxmoor's sound numbers 1 to 107.
constexpr const char* kSoundLumps[] = {
    "DSPISTOL", "DSSHOTGN", "DSSGCOCK", "DSSAWUP",  "DSSAWIDL", "DSSAWFUL", "DSSAWHIT",
    "DSRLAUNC", "DSRXPLOD", "DSFIRSHT", "DSFIRXPL", "DSPSTART", "DSPSTOP",  "DSDOROPN",
    "DSDORCLS", "DSSTNMOV", "DSSWTCHN", "DSSWTCHX", "DSPLPAIN", "DSDMPAIN", "DSPOPAIN",
    "DSSLOP",   "DSITEMUP", "DSWPNUP",  "DSOOF",    "DSTELEPT", "DSPOSIT1", "DSPOSIT2",
    "DSPOSIT3", "DSBGSIT1", "DSBGSIT2", "DSSGTSIT", "DSBRSSIT", "DSSGTATK", "DSCLAW",
    "DSPLDETH", "DSPDIEHI", "DSPODTH1", "DSPODTH2", "DSPODTH3", "DSBGDTH1", "DSBGDTH2",
    "DSSGTDTH", "DSBRSDTH", "DSPOSACT", "DSBGACT",  "DSDMACT",  "DSNOWAY",  "DSBAREXP",
    "DSPUNCH",  "DSTINK",   "DSBDOPN",  "DSBDCLS",  "DSITMBK",  "DSGETPOW", "DSPLASMA",
    "DSBFG",    "DSCACSIT", "DSCYBSIT", "DSSPISIT", "DSSKLATK", "DSCACDTH", "DSSKLDTH",
    "DSCYBDTH", "DSSPIDTH", "DSHOOF",   "DSMETAL",  "DSDSHTGN", "DSDBOPN",  "DSDBCLS",
    "DSDBLOAD", "DSVIPAIN", "DSMNPAIN", "DSPEPAIN", "DSBSPSIT", "DSKNTSIT", "DSVILSIT",
    "DSMANSIT", "DSPESIT",  "DSSKEPCH", "DSVILATK", "DSSKESWG", "DSBSPDTH", "DSVILDTH",
    "DSKNTDTH", "DSPEDTH",  "DSSKEDTH", "DSBSPACT", "DSBSPWLK", "DSVILACT", "DSFLAME",
    "DSFLAMST", "DSBOSPIT", "DSBOSCUB", "DSBOSSIT", "DSBOSPN",  "DSBOSDTH", "DSMANATK",
    "DSMANDTH", "DSSSSIT",  "DSSSDTH",  "DSKEENPN", "DSKEENDT", "DSSKEACT", "DSSKESIT",
    "DSSKEATK", "DSRADIO",
};
constexpr int kSoundCount = sizeof kSoundLumps / sizeof kSoundLumps[0];
static_assert(kSoundCount == 107);

// DOOM2.WAD's directory as klaxmoor counts it: the map marker MAP32, 14 entries, then
// each sound's PC-speaker lump (DP...) followed by the sound itself (DS...), with 35
// entries more between sound 67 and sound 68.
constexpr const char* kAnchorName = "MAP32";
constexpr int kEntriesBeforeFirstPair = 14;
constexpr int kLastSoundBeforeGap = 67;
constexpr int kGapEntries = 35;

// A WAD: "IWAD" or "PWAD", the entry count, the directory's offset; then 16-byte entries
// of lump offset, lump size and a name of 8 bytes filled up with NULs. All numbers are
// 32-bit, least significant byte first.
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kFieldBytes = 4;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kNameBytes = 8;
constexpr int kBitsPerByte = 8;
constexpr std::uint32_t kByteMask = 0xFF;
// The file written is a partial one, for adding to a game, not a game of its own.
constexpr const char* kOutputIdentification = "PWAD";
// klaxmoor holds positions and sizes as single-precision reals, exact only up to 2^24.
constexpr std::uint64_t kLargestExactPosition = 1u << 24;

// The one way this program fails: a line for standard error.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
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
};

struct DirectoryEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// An entry of the file being written, with the bytes of its lump.
struct OutputEntry {
    std::string name;
    std::string bytes;
};

std::uint32_t decodeField(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = kFieldBytes; i > 0; --i)
        value = (value << kBitsPerByte) | static_cast<unsigned char>(bytes.at(at + i - 1));
    return value;
}

void encodeField(std::string& out, std::uint64_t value)
{
    for (std::size_t i = 0; i < kFieldBytes; ++i)
        out += static_cast<char>((value >> (kBitsPerByte * i)) & kByteMask);
}

// Exactly size bytes from offset, or a Failure naming what was cut short.
std::string readRange(int fd, const std::string& path, std::uint64_t offset, std::size_t size,
                      const std::string& what)
{
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure(systemError("cannot read", path));
        if (n == 0)
            throw Failure(path + ": " + what + " is cut short by the end of the file");
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// A lump name as the directory holds it: up to the first NUL, compared in upper case.
std::string entryName(const std::string& field)
{
    std::string name = field.substr(0, field.find('\0'));
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

class InputWad {
public:
    explicit InputWad(const std::string& path) : path_(path)
    {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            std::string message = systemError("cannot open", path, error);
            if (error == ENOENT && path == kDefaultIwad)
                message += " (Debian's freedoom package installs it)";
            throw Failure(message);
        }
        struct stat info {};
        if (fstat(fd_, &info) != 0)
            throw Failure(systemError("cannot read", path));
        if (!S_ISREG(info.st_mode))
            throw Failure(path + " is not a regular file");
        device_ = info.st_dev;
        inode_ = info.st_ino;
        length_ = static_cast<std::uint64_t>(info.st_size);
        readDirectory();
    }
    ~InputWad() { close(fd_); }
    InputWad(const InputWad&) = delete;
    InputWad& operator=(const InputWad&) = delete;

    bool has(const std::string& name) const { return entries_.contains(name); }

    // The bytes of the named lump; a Failure when there is none or it is cut short.
    std::string lump(const std::string& name) const
    {
        auto found = entries_.find(name);
        if (found == entries_.end())
            throw Failure(path_ + " has no lump " + name);
        const DirectoryEntry& entry = found->second;
        if (std::uint64_t{entry.offset} + entry.size > length_)
            throw Failure(path_ + ": lump " + name + " (" + std::to_string(entry.size)
                          + " bytes at offset " + std::to_string(entry.offset)
                          + ") runs past the end of the file");
        return readRange(fd_, path_, entry.offset, entry.size, "lump " + name);
    }

    bool isFile(const struct stat& other) const
    {
        return other.st_dev == device_ && other.st_ino == inode_;
    }

private:
    void readDirectory()
    {
        if (length_ < kHeaderBytes)
            throw Failure(path_ + " is not a WAD file (it is shorter than a WAD's header)");
        const std::string header = readRange(fd_, path_, 0, kHeaderBytes, "the header");
        const std::string_view mark(header.data(), kFieldBytes);
        if (mark != "IWAD" && mark != "PWAD")
            throw Failure(path_ + " is not a WAD file (it does not begin with IWAD or PWAD)");
        const std::uint32_t count = decodeField(header, kFieldBytes);
        const std::uint32_t directory = decodeField(header, 2 * kFieldBytes);
        const std::uint64_t directory_bytes = std::uint64_t{count} * kEntryBytes;
        if (directory + directory_bytes > length_)
            throw Failure(path_ + ": the directory (" + std::to_string(count)
                          + " entries at offset " + std::to_string(directory)
                          + ") runs past the end of the file (" + std::to_string(length_)
                          + " bytes)");
        const std::string block = readRange(fd_, path_, directory,
                                            static_cast<std::size_t>(directory_bytes),
                                            "the directory");
        // Where a name occurs more than once the last entry counts, as in the games.
        for (std::size_t at = 0; at < block.size(); at += kEntryBytes) {
            DirectoryEntry entry{decodeField(block, at), decodeField(block, at + kFieldBytes)};
            entries_[entryName(block.substr(at + 2 * kFieldBytes, kNameBytes))] = entry;
        }
    }

    std::string path_;
    int fd_ = -1;
    dev_t device_{};
    ino_t inode_{};
    std::uint64_t length_ = 0;
    std::map<std::string, DirectoryEntry> entries_;
};

// The PC-speaker version of a sound is the same name with DP for DS.
std::string speakerLumpName(const std::string& sound)
{
    return "DP" + sound.substr(2);
}

// The directory in DOOM2.WAD's order; a place whose lump the input lacks, or that holds
// no sound, gets an empty entry of its own name.
std::vector<OutputEntry> layOut(const InputWad& input, int& speaker_lumps)
{
    std::vector<OutputEntry> entries;
    int fillers = 0;
    // FILL001 and on: at most 14 + 35 + 107 of them, so three digits do.
    auto addFiller = [&] {
        std::string number = std::to_string(++fillers);
        entries.push_back({"FILL" + std::string(3 - number.size(), '0') + number, ""});
    };
    entries.push_back({kAnchorName, ""});
    for (int i = 0; i < kEntriesBeforeFirstPair; ++i)
        addFiller();
    speaker_lumps = 0;
    for (int number = 1; number <= kSoundCount; ++number) {
        if (number == kLastSoundBeforeGap + 1)
            for (int i = 0; i < kGapEntries; ++i)
                addFiller();
        const std::string sound = kSoundLumps[number - 1];
        const std::string speaker = speakerLumpName(sound);
        if (input.has(speaker)) {
            entries.push_back({speaker, input.lump(speaker)});
            ++speaker_lumps;
        } else {
            addFiller();
        }
        entries.push_back({sound, input.lump(sound)});
    }
    return entries;
}

// Header, the lumps in directory order, then the directory.
std::string wadBytes(const std::vector<OutputEntry>& entries)
{
    std::string lumps;
    std::string directory;
    for (const OutputEntry& entry : entries) {
        encodeField(directory, kHeaderBytes + lumps.size());
        encodeField(directory, entry.bytes.size());
        std::string name = entry.name;
        name.resize(kNameBytes, '\0');
        directory += name;
        lumps += entry.bytes;
    }
    const std::uint64_t directory_offset = kHeaderBytes + lumps.size();
    if (directory_offset + directory.size() > kLargestExactPosition)
        throw Failure("the sounds take " + std::to_string(lumps.size())
                      + " bytes, too many for klaxmoor to find them exactly");
    std::string wad = kOutputIdentification;
    encodeField(wad, entries.size());
    encodeField(wad, directory_offset);
    return wad + lumps + directory;
}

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

// A file that stands beside the output until it is complete, removed on any failure.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& beside) : path_(beside + ".XXXXXX")
    {
        fd_ = mkstemp(path_.data());
        if (fd_ < 0)
            throw Failure(systemError("cannot create a file beside", beside));
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            close(fd_);
        if (!kept_)
            unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(const std::string& bytes, const std::string& output)
    {
        // mkstemp makes the file private; a data file is as readable as any other.
        const mode_t mask = umask(0);
        umask(mask);
        if (!writeAll(fd_, bytes) || fchmod(fd_, 0666 & ~mask) != 0 || fsync(fd_) != 0)
            throw Failure(systemError("cannot write", output));
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0)
            throw Failure(systemError("cannot write", output));
    }

    // Puts the file in place of output; without replace, an existing output stays.
    void moveTo(const std::string& output, bool replace)
    {
        if (!replace) {
            // link fails if output exists, however recently it appeared.
            if (link(path_.c_str(), output.c_str()) == 0)
                return;
            if (errno == EEXIST)
                throw Failure(output + " already exists (--force replaces it)");
            // A file system without hard links: look, then rename.
            struct stat info {};
            if (lstat(output.c_str(), &info) == 0)
                throw Failure(output + " already exists (--force replaces it)");
        }
        if (rename(path_.c_str(), output.c_str()) != 0)
            throw Failure(systemError("cannot write", output));
        kept_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

void showUsage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: %s [--force] [--iwad FILE] [OUTPUT]\n"
                 "Writes the sounds of a Freedoom IWAD (default %s) in DOOM2.WAD's\n"
                 "layout to OUTPUT (default %s), for klaxmoor to play.\n"
                 "  -f, --force      replace OUTPUT if it exists\n"
                 "  -i, --iwad FILE  read FILE instead of %s\n"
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
        throw Failure(options.output + " already exists (--force replaces it)");

    InputWad input(options.iwad);
    if (output_exists && input.isFile(existing))
        throw Failure(options.output + " is the IWAD being read");
    int speaker_lumps = 0;
    const std::string wad = wadBytes(layOut(input, speaker_lumps));

    TemporaryFile temporary(options.output);
    temporary.write(wad, options.output);
    temporary.moveTo(options.output, options.force);
    std::printf("%s: wrote %s (%zu bytes): the %d sounds of %s, %d with their PC-speaker "
                "sound\n",
                kProgram, options.output.c_str(), wad.size(), kSoundCount,
                options.iwad.c_str(), speaker_lumps);
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    try {
        makeDemoWad(options);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return 1;
    }
    return 0;
}
