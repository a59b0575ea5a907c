#include "platform/claim/output_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/files/letter_case.h"
#include "wad/wad_header.h"

namespace {

// An existing file the program may write but not read: nothing shows it is not game data.
constexpr const char* kUnreadable = "it cannot be read to tell whether it is a WAD file";

FileIdentity identityOf(const struct stat& info)
{
    return {static_cast<unsigned long long>(info.st_dev),
            static_cast<unsigned long long>(info.st_ino)};
}

// The identity of what path names now, after every link; false when nothing is there.
bool identityAt(const std::string& path, FileIdentity& identity)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity = identityOf(info);
    return true;
}

// Refused when the regular file open as fd begins as a WAD file does, or cannot be read
// through fd to tell. The held descriptor itself is read, never the name again: the name may
// lead elsewhere by now.
Status checkNotWadFile(int fd)
{
    std::string first(kWadIdentificationBytes, '\0');
    long long got = 0;
    const Status read = readAt(fd, first.data(), static_cast<long long>(first.size()),
                               static_cast<long long>(kWadIdentificationAt), got);
    // A descriptor open for writing only: the user may write the file but not read it.
    if (read.systemErrno() == EBADF)
        return Status::refused(kUnreadable);
    if (!read.ok())
        return read;
    if (got == static_cast<long long>(first.size()) && beginsAsWad(first))
        return Status::refused("it is a WAD file");
    return {};
}

// Whether held is what standard input reads, whatever it is: a regular file whose rest
// belongs to the commands after this one, or a pipe, FIFO, socket, terminal or device that
// the program's own output would feed back into it.
bool isStandardInput(const FileIdentity& held)
{
    struct stat input {};
    return fstat(STDIN_FILENO, &input) == 0 && held == identityOf(input);
}

// Whether the pipe held is read through another descriptor than fd that this program opened
// for itself, such as the pipe it looks into standard input through, reached again by
// /proc/self/fd: written into, it would fill with nobody to empty it. Its own descriptors
// are known by FD_CLOEXEC, which it sets on everything it opens: one handed down by the
// parent cannot bear the flag, or exec would have closed it. Without /proc no such
// descriptor can be named as an output in the first place.
bool isOwnPipe(int fd, const FileIdentity& held)
{
    DIR* open_fds = opendir("/proc/self/fd");
    if (open_fds == nullptr)
        return false;
    bool own = false;
    while (dirent* entry = readdir(open_fds)) {
        char* end = nullptr;
        const long other = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || other == fd || other == dirfd(open_fds))
            continue;
        struct stat info {};
        const int flags = fcntl(static_cast<int>(other), F_GETFD);
        const int mode = fcntl(static_cast<int>(other), F_GETFL);
        if (flags >= 0 && (flags & FD_CLOEXEC) != 0 && mode >= 0 && (mode & O_ACCMODE) != O_WRONLY
            && fstat(static_cast<int>(other), &info) == 0 && identityOf(info) == held)
            own = true;
    }
    closedir(open_fds);
    return own;
}

} // namespace

void OutputGuard::protect(const std::string& data_file_name, std::vector<FileIdentity> reading)
{
    dataFileName_ = data_file_name;
    reading_ = std::move(reading);
}

bool OutputGuard::namesDataFile(const std::string& path) const
{
    const std::size_t slash = path.rfind('/');
    return !dataFileName_.empty()
           && sameIgnoringCase(slash == std::string::npos ? path : path.substr(slash + 1),
                               dataFileName_);
}

bool OutputGuard::isDataFileHere(const FileIdentity& held) const
{
    if (dataFileName_.empty())
        return false;
    // Each spelling is looked up by name, which needs only search permission on the folder;
    // stat, not lstat: a data file that is itself a link stands for its target.
    const auto names_held = [&held](const std::string& spelling) {
        FileIdentity spelt;
        return identityAt(spelling, spelt) && spelt == held;
    };
    return findSpelling(dataFileName_, names_held).has_value();
}

bool OutputGuard::reachesDataFileName(int fd, const FileIdentity& held,
                                      const std::string& path) const
{
    // The kernel names an open file by the path it was reached by, every link resolved.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target && target[0] == '/')
        return namesDataFile(std::string(target, static_cast<std::size_t>(length)));
    // Without /proc: the name path resolves to, trusted only while it is still the file held.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return false;
    const std::string final_name = resolved;
    free(resolved);
    FileIdentity named;
    return identityAt(final_name, named) && named == held && namesDataFile(final_name);
}

Status OutputGuard::refusedAsDataFile() const
{
    // The data file's name as DOS lists it, in capitals.
    std::string shown = dataFileName_;
    for (char& c : shown)
        c = upperAscii(c);
    return Status::refused("it is " + shown);
}

Status OutputGuard::checkName(const std::string& path) const
{
    return namesDataFile(path) ? refusedAsDataFile() : Status{};
}

Status OutputGuard::checkHeld(int fd, const std::string& path, bool created) const
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return Status::systemError(errno);
    const FileIdentity held = identityOf(info);
    if (isDataFileHere(held) || reachesDataFileName(fd, held, path))
        return refusedAsDataFile();
    for (const FileIdentity& input : reading_)
        if (input == held)
            return Status::refused("it is the file being played");
    if (isStandardInput(held))
        return Status::refused("it is standard input");
    if (S_ISFIFO(info.st_mode) && isOwnPipe(fd, held))
        return Status::refused("it is a pipe this program reads");
    if (!created && S_ISREG(info.st_mode))
        return checkNotWadFile(fd);
    return {};
}
