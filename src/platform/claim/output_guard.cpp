#include "platform/claim/output_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/files/letter_case.h"

namespace {

// The identity of what path names now, after every link; false when nothing is there.
bool identityAt(const std::string& path, FileIdentity& identity)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity = identityOf(info);
    return true;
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

void OutputGuard::protectGameData(GameData game_data)
{
    gameData_ = std::move(game_data);
}

void OutputGuard::protectReading(std::vector<FileIdentity> reading)
{
    reading_ = std::move(reading);
}

// Refused when the regular file open as handle begins as game data does, or cannot be read
// through it to tell. The held file itself is read, never the name again: the name may lead
// elsewhere by now.
Status OutputGuard::checkNotGameData(FileSystem& files, int handle) const
{
    std::size_t longest = 0;
    for (const std::string& mark : gameData_.firstBytes)
        longest = std::max(longest, mark.size());
    if (longest == 0)
        return {};
    std::string first(longest, '\0');
    long long got = 0;
    const Status read = files.readAt(handle, first.data(), static_cast<long long>(longest), 0, got);
    // A descriptor open for writing only: the user may write the file but not read it.
    if (read.systemErrno() == EBADF)
        return Status::refused("it cannot be read to tell whether it is " + gameData_.kind);
    if (!read.ok())
        return read;
    first.resize(static_cast<std::size_t>(got));
    for (const std::string& mark : gameData_.firstBytes)
        if (first.starts_with(mark))
            return Status::refused("it is " + gameData_.kind);
    return {};
}

bool OutputGuard::namesDataFile(const std::string& path) const
{
    const std::size_t slash = path.rfind('/');
    return !gameData_.fileName.empty()
           && sameIgnoringCase(slash == std::string::npos ? path : path.substr(slash + 1),
                               gameData_.fileName);
}

bool OutputGuard::isDataFileHere(const FileIdentity& held) const
{
    if (gameData_.fileName.empty())
        return false;
    // stat, not lstat: a data file that is itself a link stands for its target.
    return findInFolder("", gameData_.fileName,
                        [&held](const std::string&, const struct stat& info) {
                            return identityOf(info) == held;
                        })
        .has_value();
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
    return Status::refused("it is " + inCapitals(gameData_.fileName));
}

Status OutputGuard::checkName(const std::string& path) const
{
    return namesDataFile(path) ? refusedAsDataFile() : Status{};
}

Status OutputGuard::checkHeld(FileSystem& files, int handle, const std::string& path, bool made,
                              Reached reached) const
{
    // A file this run has just made (O_EXCL) is a new inode with nothing in it: it is none of
    // the files below, and its name's last part was judged before it was made.
    if (made)
        return {};
    FileIdentity held;
    FileKind kind = FileKind::other;
    if (Status known = files.identity(handle, held); !known.ok())
        return known;
    if (Status known = files.kind(handle, kind); !known.ok())
        return known;
    // Where no link was followed the name is where the file lies, and asking the kernel (the
    // first look into /proc costs a run more than the rest of the claim) would tell no more.
    const bool bears_name = reached == Reached::directly ? namesDataFile(path)
                                                         : reachesDataFileName(handle, held, path);
    if (isDataFileHere(held) || bears_name)
        return refusedAsDataFile();
    for (const FileIdentity& input : reading_)
        if (input == held)
            return Status::refused("it is the file being played");
    if (isStandardInput(held))
        return Status::refused("it is standard input");
    if (kind == FileKind::fifo && isOwnPipe(handle, held))
        return Status::refused("it is a pipe this program reads");
    if (kind == FileKind::regular)
        return checkNotGameData(files, handle);
    return {};
}
