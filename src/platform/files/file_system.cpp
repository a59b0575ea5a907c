#include "platform/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/write_all.h"

namespace {

constexpr const char* kDataFileName = "doom2.wad";

// The program's own reasons for a name or a file it does not take.
constexpr const char* kControlCharacter = "the name holds a control character";
constexpr const char* kFolder = "it is a folder";
constexpr const char* kSymbolicLink = "it is a symbolic link";
constexpr const char* kNoReader = "no process reads the FIFO";

// The descriptors openExistingFile handed out and closeFile has not closed: the files
// nothing may write to while they are read.
constexpr std::size_t kMaxInputs = 16;
std::array<int, kMaxInputs> openInputs = [] {
    std::array<int, kMaxInputs> none{};
    none.fill(-1);
    return none;
}();

void rememberInput(int fd)
{
    for (int& slot : openInputs)
        if (slot < 0) {
            slot = fd;
            return;
        }
}

void forgetInput(int fd)
{
    for (int& slot : openInputs)
        if (slot == fd)
            slot = -1;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry of folder whose name equals last without regard to case; the lowest in byte
// order when several do, so the choice does not depend on the folder's order.
std::optional<std::string> matchIgnoringCase(const std::string& folder, const std::string& last)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> best;
    while (dirent* entry = readdir(dir)) {
        if (sameIgnoringCase(last, entry->d_name) && (!best || entry->d_name < *best))
            best = entry->d_name;
    }
    closedir(dir);
    return best;
}

// Why the file system cannot take a name, or "": it is empty or holds a byte below 0x20.
std::string nameRefusal(const std::string& name)
{
    if (name.empty())
        return "the name is empty";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return kControlCharacter;
    return "";
}

OpenedFile outcome(OpenStatus status, const std::string& path)
{
    OpenedFile file;
    file.status = status;
    file.path = path;
    return file;
}

OpenedFile refused(const std::string& path, const std::string& refusal)
{
    OpenedFile file = outcome(OpenStatus::failed, path);
    file.refusal = refusal;
    return file;
}

OpenedFile systemFailure(const std::string& path, int error)
{
    OpenedFile file = outcome(OpenStatus::failed, path);
    file.error = error;
    return file;
}

OpenedFile openedAs(const std::string& path, int fd)
{
    OpenedFile file = outcome(OpenStatus::opened, path);
    file.fd = fd;
    return file;
}

OpenedFile openNonFolderForReading(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared before any read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? outcome(OpenStatus::missing, path) : systemFailure(path, errno);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return systemFailure(path, error);
    }
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        return refused(path, kFolder);
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    rememberInput(fd);
    return openedAs(path, fd);
}

} // namespace

OpenedFile openExistingFile(const std::string& name)
{
    if (std::string refusal = nameRefusal(name); !refusal.empty())
        return refused(name, refusal);
    OpenedFile as_given = openNonFolderForReading(name);
    if (as_given.status != OpenStatus::missing)
        return as_given;

    std::size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!folder.empty() && !isDirectory(folder))
        return systemFailure(name, ENOENT);
    if (last.empty())
        return refused(name, kFolder);
    std::optional<std::string> match = matchIgnoringCase(folder, last);
    if (!match)
        return outcome(OpenStatus::missing, name);
    OpenedFile found = openNonFolderForReading(folder + *match);
    // The entry vanished between the listing and the open: it is missing.
    return found;
}

OpenedFile createFile(const std::string& name, int kept_fd)
{
    if (std::string refusal = nameRefusal(name); !refusal.empty())
        return refused(name, refusal);
    // Opened without O_TRUNC first, so a name that leads to the kept file (a hard link to
    // the data file, say) is refused before a byte of it is lost. O_NOFOLLOW: the name
    // comes from the data file, and a link someone else left under it must not be followed.
    // O_NONBLOCK keeps a FIFO that nobody reads from hanging the open.
    int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL refuses a link that leads nowhere instead of making its target.
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    }
    if (fd < 0) {
        // A link, dangling or not, is this program's own refusal, not the system's.
        const int error = errno;
        if (error == ELOOP || error == EEXIST)
            return refused(name, kSymbolicLink);
        // Opening a FIFO without waiting is refused when no process reads it.
        struct stat info {};
        if (error == ENXIO && lstat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            return refused(name, kNoReader);
        return systemFailure(name, error);
    }
    struct stat info {};
    struct stat kept {};
    int error = 0;
    bool is_kept = false;
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (kept_fd >= 0 && fstat(kept_fd, &kept) == 0 && sameFile(info, kept))
        is_kept = true;
    else if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)
        error = errno;
    if (error != 0 || is_kept) {
        close(fd);
        OpenedFile failed = systemFailure(name, error);
        failed.isKept = is_kept;
        return failed;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return openedAs(name, fd);
}

bool isOpenInput(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return false;
    for (int input : openInputs) {
        struct stat input_info {};
        if (input >= 0 && fstat(input, &input_info) == 0 && sameFile(info, input_info))
            return true;
    }
    return false;
}

bool isStandardInputFile(int fd)
{
    struct stat info {};
    struct stat input {};
    return fstat(fd, &info) == 0 && fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode)
           && sameFile(info, input);
}

bool isDataFileHere(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return false;
    // Each spelling is looked up by name, which needs only search permission on the folder:
    // the letters' cases, one bit each, give 2^7 spellings of doom2.wad.
    std::string spelling = kDataFileName;
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < spelling.size(); ++i)
        if (spelling[i] >= 'a' && spelling[i] <= 'z')
            letters.push_back(i);
    for (unsigned long uppers = 0; uppers < (1UL << letters.size()); ++uppers) {
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
            const char lower = kDataFileName[letters[bit]];
            spelling[letters[bit]] = (uppers >> bit & 1) != 0 ? static_cast<char>(lower - 'a' + 'A') : lower;
        }
        struct stat spelt {};
        // stat, not lstat: a DOOM2.WAD that is itself a link stands for its target.
        if (stat(spelling.c_str(), &spelt) == 0 && sameFile(info, spelt))
            return true;
    }
    return false;
}

bool namesDataFile(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return sameIgnoringCase(slash == std::string::npos ? path : path.substr(slash + 1), kDataFileName);
}

long long fileSize(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return -1;
    return static_cast<long long>(info.st_size);
}

long long readAt(int fd, char* buffer, long long count, long long offset)
{
    long long done = 0;
    while (done < count) {
        ssize_t got = pread(fd, buffer + done, static_cast<size_t>(count - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

int writeAt(int fd, const char* bytes, long long count, long long offset)
{
    const auto total = static_cast<std::size_t>(count);
    std::size_t done = 0;
    const int error = writeAll(fd, bytes, total, offset, done);
    // A FIFO cannot seek: its bytes go in the order they are written.
    if (error == ESPIPE && done == 0)
        return writeAll(fd, bytes, total, kInOrder, done);
    return error;
}

void closeFile(int fd)
{
    if (fd < 0)
        return;
    forgetInput(fd);
    close(fd);
}
