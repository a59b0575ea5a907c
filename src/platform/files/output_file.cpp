#include "platform/files/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/files/file_system.h"

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr const char* kNotSeekable = "a WAV file must be seekable, not a pipe or terminal";

// A WAD begins with "IWAD" or "PWAD", the lump count and the directory's offset, each four
// bytes least significant first; the directory holds 16 bytes a lump.
constexpr std::size_t kWadHeaderBytes = 12;
constexpr std::uint64_t kWadEntryBytes = 16;

std::uint64_t littleEndian32(const unsigned char* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint64_t>(bytes[3]) << 24;
}

// Whether the regular file open as fd begins as a WAD file does, with a directory that lies
// within its length: game data, whatever its name. The output is open for writing only, so
// the header is read through a descriptor of its own, checked to be the same file.
bool isWadFile(int fd, const std::string& path)
{
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size < static_cast<off_t>(kWadHeaderBytes))
        return false;
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reader < 0)
        return false; // a file this user may not read holds nothing the user could play
    struct stat read_info {};
    long long got = 0;
    unsigned char header[kWadHeaderBytes] = {};
    const bool read = fstat(reader, &read_info) == 0 && read_info.st_dev == info.st_dev
                      && read_info.st_ino == info.st_ino
                      && readAt(reader, reinterpret_cast<char*>(header), kWadHeaderBytes, 0, got).ok()
                      && got == static_cast<long long>(kWadHeaderBytes);
    close(reader);
    if (!read || (std::memcmp(header, "IWAD", 4) != 0 && std::memcmp(header, "PWAD", 4) != 0))
        return false;
    const std::uint64_t count = littleEndian32(header + 4);
    const std::uint64_t offset = littleEndian32(header + 8);
    return offset >= kWadHeaderBytes
           && offset + count * kWadEntryBytes <= static_cast<std::uint64_t>(info.st_size);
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
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, kNewFileMode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? Status::systemError(errno) : Status{};
}

// Refused when the file open as fd is one that no output may be: game data or a file that
// is being read.
Status checkNotProtected(int fd, const std::string& path, bool created)
{
    if (isDataFileHere(fd))
        return Status::refused("it is " + dataFileShownName());
    if (isOpenInput(fd))
        return Status::refused("it is the file being played");
    if (isStandardInputFile(fd))
        return Status::refused("it is standard input");
    if (!created && isWadFile(fd, path))
        return Status::refused("it is a WAD file");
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
    // No O_CREAT, no O_TRUNC: the check changes nothing. O_NONBLOCK: a FIFO without a
    // reader is refused at once instead of waiting for one.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return checkNewFile(path);
        // Opening a FIFO without waiting is refused when no process reads it; a device
        // refuses with the same error (/dev/tty without a controlling terminal).
        const int error = errno;
        if (error == ENXIO && stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            return Status::refused("no process reads the FIFO");
        return Status::systemError(error);
    }
    if (must_seek && lseek(fd, 0, SEEK_CUR) < 0) {
        close(fd);
        return Status::refused(kNotSeekable);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    held_fd = fd;
    return {};
}

Status claimOutputFile(const std::string& path, int held_fd, int& fd)
{
    fd = -1;
    // A copy of the game's data in another folder is game data as well.
    if (namesDataFile(path)) {
        closeFile(held_fd);
        return Status::refused("it is " + dataFileShownName());
    }
    int claimed = held_fd;
    bool created = false;
    if (claimed < 0)
        if (Status opened = openUnheld(path, claimed, created); !opened.ok())
            return opened;
    struct stat info {};
    Status refusal = fstat(claimed, &info) != 0 ? Status::systemError(errno)
                                                : checkNotProtected(claimed, path, created);
    // Two runs recording into one file would interleave. A device such as /dev/null is
    // shared freely.
    bool locked_out = false;
    if (refusal.ok() && (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))
        && flock(claimed, LOCK_EX | LOCK_NB) != 0) {
        locked_out = errno == EWOULDBLOCK;
        refusal = locked_out ? Status::refused("another program has it locked") : Status::systemError(errno);
    }
    if (refusal.ok() && S_ISREG(info.st_mode) && ftruncate(claimed, 0) != 0)
        refusal = Status::systemError(errno);
    if (refusal.ok()) {
        fd = claimed;
        return {};
    }
    close(claimed);
    // What this run made and then could not use goes again; but a lock held on it means a
    // run that opened it just after it was made is recording there now.
    if (created && !locked_out)
        unlink(path.c_str());
    return refusal;
}
