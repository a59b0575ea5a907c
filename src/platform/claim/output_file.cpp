#include "platform/claim/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "platform/claim/output_guard.h"
#include "platform/files/file_system.h"

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr const char* kNotSeekable = "a WAV file must be seekable, not a pipe or terminal";

// Opens an existing output without creating or changing it: a regular file for reading too,
// so that the claim can look at its first bytes through the same descriptor, and for writing
// only when this user may not read it; anything else for writing only, since a FIFO opened
// for reading as well would have a reader of its own. O_NONBLOCK: a FIFO without a reader is
// refused at once instead of waiting for one.
Status openExisting(const std::string& path, int& fd)
{
    struct stat info {};
    const bool regular = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd = open(path.c_str(), (regular ? O_RDWR : O_WRONLY) | kFlags);
    if (fd < 0 && regular && errno == EACCES)
        fd = open(path.c_str(), O_WRONLY | kFlags);
    // A FIFO put in the file's place since the stat is held for writing only, as any FIFO is.
    if (fd >= 0 && regular && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = open(path.c_str(), O_WRONLY | kFlags);
    }
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return {};
    }
    // Opening a FIFO without waiting is refused when no process reads it, and a socket
    // cannot be opened at all; a device refuses with the same error (/dev/tty without a
    // controlling terminal).
    const int error = errno;
    if (error == ENXIO && stat(path.c_str(), &info) == 0) {
        if (S_ISFIFO(info.st_mode))
            return Status::refused("no process reads the FIFO");
        if (S_ISSOCK(info.st_mode))
            return Status::refused("it is a socket");
    }
    return Status::systemError(error);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file in the folder of path: the folder must exist and take new names.
Status checkNewFile(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0)
        return Status::refused("it is a link to a file that does not exist");
    const std::string folder = folderOf(path);
    if (stat(folder.c_str(), &info) != 0)
        return Status::systemError(errno);
    if (!S_ISDIR(info.st_mode))
        return Status::systemError(ENOTDIR);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Status::systemError(errno);
    return {};
}

// Opens path for the claim when nothing was held from the start; created says whether this
// run made it.
Status openUnheld(const std::string& path, int& fd, bool& created)
{
    // O_EXCL: a link that appeared since the start and leads nowhere is not followed.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, kNewFileMode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        return openExisting(path, fd);
    return fd < 0 ? Status::systemError(errno) : Status{};
}

// Whether path, every link followed, still names the file whose status is held.
bool nameLeadsTo(const std::string& path, const struct stat& held)
{
    struct stat now {};
    return stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

// Empties the regular file open as fd down to first_bytes: they are written over its start
// before it is cut to their length, so that at every instant it reads as what it begins as
// (an old WAV file as a WAV file, its new header over the old one).
Status emptyTo(int fd, std::span<const std::uint8_t> first_bytes)
{
    const auto count = static_cast<long long>(first_bytes.size());
    if (count > 0)
        if (Status written = writeAt(fd, reinterpret_cast<const char*>(first_bytes.data()), count,
                                     0);
            !written.ok())
            return written;
    if (ftruncate(fd, static_cast<off_t>(count)) != 0)
        return Status::systemError(errno);
    return {};
}

} // namespace

Status checkOutputFile(const std::string& path, bool must_seek, int& held_fd)
{
    held_fd = -1;
    struct stat info {};
    // Opening a FIFO for the check would hand its reader an end of file.
    if (must_seek && stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        return Status::refused(kNotSeekable);
    // No O_CREAT, no O_TRUNC: the check changes nothing.
    int fd = -1;
    if (Status opened = openExisting(path, fd); !opened.ok())
        return opened.systemErrno() == ENOENT ? checkNewFile(path) : opened;
    if (must_seek && lseek(fd, 0, SEEK_CUR) < 0) {
        close(fd);
        return Status::refused(kNotSeekable);
    }
    held_fd = fd;
    return {};
}

Status claimOutputFile(const std::string& path, int held_fd, const OutputGuard& guard, int& fd,
                       std::span<const std::uint8_t> first_bytes)
{
    fd = -1;
    if (Status refusal = guard.checkName(path); !refusal.ok()) {
        closeFile(held_fd);
        return refusal;
    }
    int claimed = held_fd;
    bool created = false;
    struct stat info {};
    Status refusal;
    if (claimed >= 0) {
        // The file held since the start is judged first: game data renamed away while the
        // program waited is refused as it would have been then.
        refusal = fstat(claimed, &info) != 0 ? Status::systemError(errno)
                                             : guard.checkHeld(claimed, path, false);
        // Moved or removed since: the name is judged afresh, as at the start, so that the
        // recording goes where the name leads and never into a file no name reaches.
        if (refusal.ok() && !nameLeadsTo(path, info)) {
            close(claimed);
            claimed = -1;
        }
    }
    if (refusal.ok() && claimed < 0) {
        if (Status opened = openUnheld(path, claimed, created); !opened.ok())
            return opened;
        refusal = fstat(claimed, &info) != 0 ? Status::systemError(errno)
                                             : guard.checkHeld(claimed, path, created);
    }
    // Two runs recording into one file would interleave, and a file another run reads would
    // change under it. A device such as /dev/null is shared freely.
    if (refusal.ok() && (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)))
        refusal = lockForWriting(claimed);
    // Locked, the name must still lead here: the file may have been moved as it was claimed.
    if (refusal.ok() && !nameLeadsTo(path, info))
        refusal = Status::refused("it was moved or removed as it was claimed");
    if (refusal.ok() && S_ISREG(info.st_mode))
        refusal = emptyTo(claimed, first_bytes);
    if (refusal.ok()) {
        fd = claimed;
        return {};
    }
    // What this run made and then could not use goes again, while the name still leads to
    // it and no other program holds a lock on it: one that opened it just after it was made
    // may be reading it or recording there now.
    // lstat: the name itself, not a link put in its place.
    struct stat now {};
    if (created && lockForWriting(claimed).ok() && lstat(path.c_str(), &now) == 0
        && now.st_dev == info.st_dev && now.st_ino == info.st_ino)
        unlink(path.c_str());
    close(claimed);
    return refusal;
}
