#include "platform/files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/letter_case.h"
#include "platform/files/write_all.h"

namespace {

// The program's own reasons for a name or a file it does not take.
constexpr const char* kControlCharacter = "the name holds a control character";
constexpr const char* kFolder = "it is a folder";
constexpr const char* kSymbolicLink = "it is a symbolic link";

// The names in folder that equal name without regard to case, in byte order, so that the
// choice does not depend on the folder's order; false when the folder cannot be listed.
bool listSpellings(const std::string& folder, const std::string& name,
                   std::vector<std::string>& spellings)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return false;
    while (dirent* entry = readdir(dir))
        if (sameIgnoringCase(name, entry->d_name))
            spellings.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(spellings.begin(), spellings.end());
    return true;
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

Status checkFileName(const std::string& name)
{
    if (name.empty())
        return Status::refused("the name is empty");
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return Status::refused(kControlCharacter);
    return {};
}

namespace {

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

// Why an output that exists cannot be opened without waiting: a FIFO without a reader, a
// socket, which is never opened, or a device that refuses the same way (/dev/tty without a
// controlling terminal); the system's "No such device or address" would not say which.
Status refusedAsUnopened(const std::string& name, int error, Links links)
{
    struct stat info {};
    if (error == ENXIO
        && (links == Links::followed ? stat(name.c_str(), &info) : lstat(name.c_str(), &info))
               == 0) {
        if (S_ISFIFO(info.st_mode))
            return Status::refused("no process reads the FIFO");
        if (S_ISSOCK(info.st_mode))
            return Status::refused("it is a socket");
    }
    // A link, dangling or not, is this program's own refusal, not the system's.
    if (links == Links::refused && (error == ELOOP || error == EEXIST))
        return Status::refused(kSymbolicLink);
    return Status::systemError(error);
}

} // namespace

Status openExistingFile(const std::string& name, FoundFile& found)
{
    found = FoundFile{-1, name};
    if (Status refusal = checkFileName(name); !refusal.ok())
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
    // Capital letters come before small ones, so the name in capitals is the first of its
    // spellings in byte order, the one a listing would choose: where it is there, no listing.
    const std::string capitals = folder + inCapitals(last);
    if (capitals != name) {
        // A link there that stat cannot follow (a loop, say) is no spelling to the listing
        // either: the next one is looked for.
        struct stat info {};
        if (Status refusal = openNonFolderForReading(capitals, found.fd);
            found.fd >= 0 || (!refusal.ok() && stat(capitals.c_str(), &info) == 0)) {
            found.path = capitals;
            return refusal;
        }
    }
    const std::optional<std::string> match =
        findInFolder(folder, last, [](const std::string&, const struct stat&) { return true; });
    if (!match)
        return {};
    // An entry that vanished between the listing and the open is missing.
    found.path = folder + *match;
    return openNonFolderForReading(found.path, found.fd);
}

Status openForOutput(const std::string& name, Links links, int& fd)
{
    // O_NONBLOCK keeps a FIFO that nobody reads from hanging the open; cleared once open.
    const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY
                      | (links == Links::refused ? O_NOFOLLOW : 0);
    struct stat info {};
    const int found = links == Links::followed ? stat(name.c_str(), &info)
                                               : lstat(name.c_str(), &info);
    const bool regular = found == 0 && S_ISREG(info.st_mode);
    fd = open(name.c_str(), (regular ? O_RDWR : O_WRONLY) | flags);
    if (fd < 0 && regular && errno == EACCES)
        fd = open(name.c_str(), O_WRONLY | flags);
    // A FIFO put in the file's place since the stat is held for writing only, as any FIFO is.
    if (fd >= 0 && regular && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = open(name.c_str(), O_WRONLY | flags);
    }
    if (fd < 0)
        return refusedAsUnopened(name, errno, links);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {};
}

Status createFile(const std::string& name, Links links, int& fd, bool& made)
{
    fd = -1;
    made = false;
    const Status opened = openForOutput(name, links, fd);
    if (opened.systemErrno() != ENOENT)
        return opened;
    // O_EXCL refuses a link that leads nowhere instead of making its target.
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    made = fd >= 0;
    if (fd >= 0)
        return {};
    // A file made by another program since the first open is opened as it now is.
    if (errno == EEXIST && links == Links::followed)
        return openForOutput(name, links, fd);
    return refusedAsUnopened(name, errno, links);
}

Status emptyFile(int fd)
{
    FileKind kind = FileKind::other;
    if (Status known = fileKind(fd, kind); !known.ok() || kind == FileKind::other)
        return known;
    // A FIFO another run reads or logs into is locked as a file is, and never emptied.
    if (Status locked = lockForWriting(fd); !locked.ok())
        return locked;
    return kind == FileKind::regular ? emptyFileTo(fd, {}) : Status{};
}

Status emptyFileTo(int fd, std::span<const std::uint8_t> first_bytes)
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

FileIdentity identityOf(const struct stat& info)
{
    return {static_cast<unsigned long long>(info.st_dev),
            static_cast<unsigned long long>(info.st_ino)};
}

Status fileIdentity(int fd, FileIdentity& identity)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return Status::systemError(errno);
    identity = identityOf(info);
    return {};
}

Status fileKind(int fd, FileKind& kind)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return Status::systemError(errno);
    kind = S_ISREG(info.st_mode)    ? FileKind::regular
           : S_ISFIFO(info.st_mode) ? FileKind::fifo
                                    : FileKind::other;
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

std::optional<std::string> findInFolder(const std::string& folder, const std::string& name,
                                        const SpellingTest& accept)
{
    const auto exists_accepted = [&folder, &accept](const std::string& spelling) {
        struct stat info {};
        const std::string path = folder + spelling;
        return stat(path.c_str(), &info) == 0 && accept(path, info);
    };
    std::vector<std::string> spellings;
    if (!listSpellings(folder, name, spellings))
        return findSpelling(name, exists_accepted);
    for (const std::string& spelling : spellings)
        if (exists_accepted(spelling))
            return spelling;
    return std::nullopt;
}
