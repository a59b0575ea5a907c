#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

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

OpenedFile openRegularForReading(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared before any read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {errno == ENOENT ? OpenStatus::missing : OpenStatus::failed, -1};
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return {OpenStatus::failed, -1};
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {OpenStatus::opened, fd};
}

} // namespace

bool isValidFileName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

OpenedFile openExistingFile(const std::string& name)
{
    if (!isValidFileName(name))
        return {OpenStatus::failed, -1};
    OpenedFile as_given = openRegularForReading(name);
    if (as_given.status != OpenStatus::missing)
        return as_given;

    std::size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!folder.empty() && !isDirectory(folder))
        return {OpenStatus::failed, -1};
    if (last.empty())
        return {OpenStatus::failed, -1};
    std::optional<std::string> match = matchIgnoringCase(folder, last);
    if (!match)
        return {OpenStatus::missing, -1};
    OpenedFile found = openRegularForReading(folder + *match);
    // The entry vanished between the listing and the open: it is missing.
    return found;
}

OpenedFile createFile(const std::string& name, int guard_fd)
{
    if (!isValidFileName(name))
        return {OpenStatus::failed, -1};
    // Opened without O_TRUNC first, so a name that leads to the guarded file (a link to
    // the data file, say) is refused before a byte of it is lost. O_NONBLOCK keeps a FIFO
    // that nobody reads from hanging the open.
    int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL refuses a link that leads nowhere instead of making its target, which may
        // be the data file's name in another letter case.
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
    }
    if (fd < 0)
        return {OpenStatus::failed, -1};
    struct stat info {};
    struct stat guarded {};
    if (fstat(fd, &info) != 0
        || (guard_fd >= 0 && fstat(guard_fd, &guarded) == 0 && info.st_dev == guarded.st_dev
            && info.st_ino == guarded.st_ino)
        || (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return {OpenStatus::failed, -1};
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {OpenStatus::opened, fd};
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

bool writeAt(int fd, const char* bytes, long long count, long long offset)
{
    long long done = 0;
    while (done < count) {
        ssize_t put = pwrite(fd, bytes + done, static_cast<size_t>(count - done), offset + done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

void closeFile(int fd)
{
    if (fd >= 0)
        close(fd);
}
