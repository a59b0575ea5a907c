#include "platform/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/claim/output_guard.h"
#include "platform/files/letter_case.h"
#include "platform/files/write_all.h"
#include "platform/quoted_text.h"

namespace {

// The program's own reasons for a name or a file it does not take.
constexpr const char* kControlCharacter = "the name holds a control character";
constexpr const char* kFolder = "it is a folder";
constexpr const char* kSymbolicLink = "it is a symbolic link";
constexpr const char* kNoReader = "no process reads the FIFO";

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry of folder whose name equals last without regard to case; the lowest in byte
// order when several do, so the choice does not depend on the folder's order. listed is
// false when the folder cannot be read.
std::optional<std::string> matchIgnoringCase(const std::string& folder, const std::string& last,
                                             bool& listed)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    listed = dir != nullptr;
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

// Refused when the file system cannot take a name: it is empty or holds a byte below 0x20.
Status checkName(const std::string& name)
{
    if (name.empty())
        return Status::refused("the name is empty");
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return Status::refused(kControlCharacter);
    return {};
}

bool existsAt(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Opens path as openExistingFile does, without looking at other letter cases: fd -1 when
// there is no such file.
Status openNonFolderForReading(const std::string& path, int& fd)
{
    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared before any read.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? Status{} : Status::systemError(errno);
    struct stat info {};
    Status refusal;
    if (fstat(fd, &info) != 0)
        refusal = Status::systemError(errno);
    else if (S_ISDIR(info.st_mode))
        refusal = Status::refused(kFolder);
    if (!refusal.ok()) {
        close(fd);
        fd = -1;
        return refusal;
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    shareForReading(fd);
    return {};
}

// Opens name for writing as createFile does, without emptying it: O_NOFOLLOW and O_EXCL keep
// a link of that name from being followed, O_NONBLOCK a FIFO that nobody reads from hanging
// the open. A regular file is opened for reading too, so that the guard can look at its first
// bytes through this descriptor, and for writing only when this user may not read it;
// anything else for writing only, since a FIFO opened for reading would have a reader of its
// own. created says whether this run made it.
Status openForCreating(const std::string& name, int& fd, bool& created)
{
    constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
    struct stat info {};
    const bool regular = lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    fd = open(name.c_str(), (regular ? O_RDWR : O_WRONLY) | kFlags);
    if (fd < 0 && regular && errno == EACCES)
        fd = open(name.c_str(), O_WRONLY | kFlags);
    // A FIFO put in the file's place since the lstat is held for writing only.
    if (fd >= 0 && regular && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = open(name.c_str(), O_WRONLY | kFlags);
    }
    created = false;
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL refuses a link that leads nowhere instead of making its target.
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                  0666);
        created = fd >= 0;
    }
    if (fd >= 0)
        return {};
    // A link, dangling or not, is this program's own refusal, not the system's.
    const int error = errno;
    if (error == ELOOP || error == EEXIST)
        return Status::refused(kSymbolicLink);
    // Opening a FIFO without waiting is refused when no process reads it; a socket is
    // never opened, and the system's "No such device or address" would not say why.
    if (error == ENXIO && lstat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        return Status::refused(kNoReader);
    if (error == ENXIO && lstat(name.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        return Status::refused("it is a socket");
    return Status::systemError(error);
}

} // namespace

Status openExistingFile(const std::string& name, FoundFile& found)
{
    found = FoundFile{-1, name};
    if (Status refusal = checkName(name); !refusal.ok())
        return refusal;
    if (Status as_given = openNonFolderForReading(name, found.fd); !as_given.ok() || found.fd >= 0)
        return as_given;

    std::size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!folder.empty() && !isDirectory(folder))
        return Status::systemError(ENOENT);
    if (last.empty())
        return Status::refused(kFolder);
    bool listed = true;
    std::optional<std::string> match = matchIgnoringCase(folder, last, listed);
    if (!listed)
        // A folder that may be entered but not listed still finds a name by lookup, which
        // needs only search permission.
        match = findSpelling(last, [&folder](const std::string& spelling) {
            return existsAt(folder + spelling);
        });
    if (!match)
        return {};
    // An entry that vanished between the listing and the open is missing.
    found.path = folder + *match;
    return openNonFolderForReading(found.path, found.fd);
}

Status createFile(const std::string& name, int kept_fd, const std::string& kept_name,
                  const OutputGuard& guard, int& fd)
{
    fd = -1;
    if (Status refusal = checkName(name); !refusal.ok())
        return refusal;
    // Opened without O_TRUNC first, so a name that leads to the kept file (a hard link to
    // the data file, say) is refused before a byte of it is lost.
    int opened = -1;
    bool created = false;
    if (Status refusal = openForCreating(name, opened, created); !refusal.ok())
        return refusal;
    struct stat info {};
    struct stat kept {};
    Status refusal;
    if (fstat(opened, &info) != 0)
        refusal = Status::systemError(errno);
    else if (kept_fd >= 0 && fstat(kept_fd, &kept) == 0 && sameFile(info, kept))
        refusal = Status::refused("it is " + quotedText(kept_name) + ", the file being read");
    else if (Status guarded = guard.checkHeld(opened, name, created); !guarded.ok())
        refusal = guarded;
    else if (Status locked = S_ISREG(info.st_mode) ? lockForWriting(opened) : Status{};
             !locked.ok())
        refusal = locked;
    else if (S_ISREG(info.st_mode) && ftruncate(opened, 0) != 0)
        refusal = Status::systemError(errno);
    if (!refusal.ok()) {
        close(opened);
        return refusal;
    }
    fcntl(opened, F_SETFL, fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    fd = opened;
    return {};
}

Status fileIdentity(int fd, FileIdentity& identity)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return Status::systemError(errno);
    identity = {static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino)};
    return {};
}

Status fileSize(int fd, long long& size)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return Status::systemError(errno);
    size = static_cast<long long>(info.st_size);
    return {};
}

Status readAt(int fd, char* buffer, long long count, long long offset, long long& got)
{
    got = 0;
    while (got < count) {
        ssize_t piece = pread(fd, buffer + got, static_cast<size_t>(count - got), offset + got);
        if (piece < 0 && errno == EINTR)
            continue;
        if (piece < 0)
            return Status::systemError(errno);
        if (piece == 0)
            break;
        got += piece;
    }
    return {};
}

Status writeAt(int fd, const char* bytes, long long count, long long offset)
{
    const auto total = static_cast<std::size_t>(count);
    std::size_t done = 0;
    const Status written = writeAll(fd, bytes, total, offset, done);
    // A FIFO cannot seek: its bytes go in the order they are written.
    if (written.systemErrno() == ESPIPE && done == 0)
        return writeAll(fd, bytes, total, kInOrder, done);
    return written;
}

void closeFile(int fd)
{
    if (fd >= 0)
        close(fd);
}

Status lockForWriting(int fd)
{
    constexpr const char* kLocked = "another program has it locked";
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Status::refused(kLocked) : Status::systemError(errno);
    // flock and POSIX record locks do not see each other on Linux: a program that locks with
    // fcntl or lockf shows only in the second kind. The open file's own lock is kept with
    // the descriptor, not the process, and goes when it closes, as a flock does.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return {};
    const int error = errno;
    flock(fd, LOCK_UN);
    if (error == EAGAIN || error == EACCES)
        return Status::refused(kLocked);
    return Status::systemError(error);
}

void shareForReading(int fd)
{
    // A failure changes nothing: the lock only tells other runs, it never stops this one.
    (void)flock(fd, LOCK_SH | LOCK_NB);
}
