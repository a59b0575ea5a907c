#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr const char* kNotSeekable = "a WAV file must be seekable, not a pipe or terminal";

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file in the folder of path: the folder must exist and take new names.
std::string checkNewFile(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0)
        return "it is a link to a file that does not exist";
    const std::string folder = folderOf(path);
    if (stat(folder.c_str(), &info) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return std::strerror(ENOTDIR);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return "";
}

} // namespace

std::string checkOutputFile(const std::string& path, bool must_seek, int& held_fd)
{
    held_fd = -1;
    struct stat info {};
    // Opening a FIFO for the check would hand its reader an end of file.
    if (must_seek && stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        return kNotSeekable;
    // No O_CREAT, no O_TRUNC: the check changes nothing. O_NONBLOCK: a FIFO without a
    // reader is refused at once instead of waiting for one.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return checkNewFile(path);
        if (errno == ENXIO)
            return "no process reads the FIFO";
        return std::strerror(errno);
    }
    if (must_seek && lseek(fd, 0, SEEK_CUR) < 0) {
        close(fd);
        return kNotSeekable;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    held_fd = fd;
    return "";
}

int claimOutputFile(const std::string& path, int held_fd, std::string& reason)
{
    if (namesDataFileHere(path)) {
        closeFile(held_fd);
        reason = "it is DOOM2.WAD";
        return -1;
    }
    int fd = held_fd;
    bool created = false;
    if (fd < 0) {
        // O_EXCL: a link that appeared since the start and leads nowhere is not followed.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, kNewFileMode);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            reason = std::strerror(errno);
            return -1;
        }
    }
    struct stat info {};
    if (fstat(fd, &info) != 0)
        reason = std::strerror(errno);
    else if (isDataFileHere(fd))
        reason = "it is DOOM2.WAD";
    else if (isOpenInput(fd))
        reason = "it is the file being played";
    else if (isStandardInputFile(fd))
        reason = "it is standard input";
    // Two runs recording into one file would interleave. A device such as /dev/null is
    // shared freely.
    bool locked_out = false;
    if (reason.empty() && (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))
        && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        locked_out = errno == EWOULDBLOCK;
        reason = locked_out ? "another program has it locked" : std::strerror(errno);
    }
    if (reason.empty() && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)
        reason = std::strerror(errno);
    if (reason.empty())
        return fd;
    close(fd);
    // What this run made and then could not use goes again; but a lock held on it means a
    // run that opened it just after it was made is recording there now.
    if (created && !locked_out)
        unlink(path.c_str());
    return -1;
}
