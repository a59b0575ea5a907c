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
#include "platform/quoted_text.h"

namespace {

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

// Whether path, every link followed, still names the file of that identity.
bool nameLeadsTo(const std::string& path, const FileIdentity& held)
{
    struct stat now {};
    return stat(path.c_str(), &now) == 0 && identityOf(now) == held;
}

// Removes path, a file this run made, while the name itself (lstat: not a link put in its
// place) still leads to the file open as fd and no other program holds a lock on it: one
// that opened it just after it was made may be reading it or recording there now.
void removeWhatWasMade(const std::string& path, int fd)
{
    FileIdentity made;
    struct stat now {};
    if (fileIdentity(fd, made).ok() && lockForWriting(fd).ok() && lstat(path.c_str(), &now) == 0
        && identityOf(now) == made)
        unlink(path.c_str());
}

} // namespace

Status checkOutputFile(const std::string& path, bool must_seek, int& held_fd)
{
    held_fd = -1;
    struct stat info {};
    // Opening a FIFO for the check would hand its reader an end of file.
    if (must_seek && stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        return Status::refused(kWavNotSeekable);
    // No O_CREAT, no O_TRUNC: the check changes nothing.
    int fd = -1;
    if (Status opened = openForOutput(path, Links::followed, fd); !opened.ok())
        return opened.systemErrno() == ENOENT ? checkNewFile(path) : opened;
    if (must_seek && lseek(fd, 0, SEEK_CUR) < 0) {
        close(fd);
        return Status::refused(kWavNotSeekable);
    }
    held_fd = fd;
    return {};
}

Status claimFileForWriting(FileSystem& files, const OutputGuard& guard, const std::string& name,
                           int kept, const std::string& kept_name, int& handle)
{
    handle = -1;
    // Opened without emptying first, so that a name that leads to the kept file (a hard link
    // to the data file, say) is refused before a byte of it is lost.
    int opened = -1;
    bool made = false;
    if (Status refusal = files.create(name, opened, made); !refusal.ok())
        return refusal;
    FileIdentity held;
    FileIdentity kept_identity;
    Status refusal = files.identity(opened, held);
    if (refusal.ok() && kept >= 0 && files.identity(kept, kept_identity).ok()
        && held == kept_identity)
        refusal = Status::refused("it is " + quotedText(kept_name) + ", the file being read");
    // The file system makes or opens the raw file without following a link, and its name
    // names no folder: the file lies at that name.
    const auto reached = name.find('/') == std::string::npos
                             ? OutputGuard::Reached::directly
                             : OutputGuard::Reached::perhapsThroughLinks;
    if (refusal.ok())
        refusal = guard.checkHeld(files, opened, name, made, reached);
    if (refusal.ok())
        refusal = files.emptyFile(opened);
    if (!refusal.ok()) {
        files.close(opened);
        return refusal;
    }
    handle = opened;
    return {};
}

namespace {

// The file held since the start, judged first: game data renamed away while the program
// waited is refused as it would have been then. Moved or removed since, it is let go (fd -1),
// so that the name is judged afresh, as at the start, and the recording goes where the name
// leads, never into a file no name reaches.
Status judgeHeld(LinuxFileSystem& disk, const OutputGuard& guard, const std::string& path, int& fd)
{
    FileIdentity held;
    Status refusal = disk.identity(fd, held);
    if (refusal.ok())
        refusal = guard.checkHeld(disk, fd, path, false);
    if (refusal.ok() && !nameLeadsTo(path, held)) {
        close(fd);
        fd = -1;
    }
    return refusal;
}

// Takes the file claimed as fd for the recording: locked, the name still leading to it,
// emptied down to first_bytes.
Status takeClaimed(const std::string& path, int fd, std::span<const std::uint8_t> first_bytes)
{
    FileIdentity held;
    FileKind kind = FileKind::other;
    if (Status known = fileIdentity(fd, held); !known.ok())
        return known;
    if (Status known = fileKind(fd, kind); !known.ok())
        return known;
    // Two runs recording into one file would interleave, and a file another run reads would
    // change under it. A device such as /dev/null is shared freely.
    if (kind != FileKind::other)
        if (Status locked = lockForWriting(fd); !locked.ok())
            return locked;
    // Locked, the name must still lead here: the file may have been moved as it was claimed.
    if (!nameLeadsTo(path, held))
        return Status::refused("it was moved or removed as it was claimed");
    return kind == FileKind::regular ? emptyFileTo(fd, first_bytes) : Status{};
}

} // namespace

Status claimOutputFile(const std::string& path, int held_fd, const OutputGuard& guard,
                       ClaimedFile& claimed, std::span<const std::uint8_t> first_bytes)
{
    claimed = ClaimedFile{-1, path, -1};
    if (Status refusal = guard.checkName(path); !refusal.ok()) {
        closeFile(held_fd);
        return refusal;
    }
    LinuxFileSystem disk;
    int fd = held_fd;
    bool made = false;
    Status refusal = fd >= 0 ? judgeHeld(disk, guard, path, fd) : Status{};
    if (refusal.ok() && fd < 0) {
        if (Status opened = createFile(path, Links::followed, fd, made); !opened.ok())
            return opened;
        refusal = guard.checkHeld(disk, fd, path, made);
    }
    if (refusal.ok())
        refusal = takeClaimed(path, fd, first_bytes);
    if (!refusal.ok()) {
        if (made)
            removeWhatWasMade(path, fd);
        close(fd);
        return refusal;
    }
    claimed.fd = fd;
    claimed.keeper = made ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    return {};
}

void endClaim(ClaimedFile& claimed, bool recording_began)
{
    if (!recording_began && claimed.keeper >= 0)
        removeWhatWasMade(claimed.path, claimed.keeper);
    closeFile(claimed.keeper);
    claimed = ClaimedFile{};
}
