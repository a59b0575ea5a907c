#include "platform/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/letter_case.h"
#include "wad/wad_header.h"

namespace {

// An existing file the program may write but not read: nothing shows it is not game data.
constexpr const char* kUnreadable = "it cannot be read to tell whether it is a WAD file";

// The identity of what path names now, after every link; false when nothing is there.
bool identityAt(const std::string& path, FileIdentity& identity)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity = {static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino)};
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

// Whether fd is the regular file standard input reads, whose rest belongs to the commands
// after this one.
bool isStandardInputFile(const FileIdentity& held)
{
    struct stat input {};
    return fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode)
           && held
                  == FileIdentity{static_cast<unsigned long long>(input.st_dev),
                                  static_cast<unsigned long long>(input.st_ino)};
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
    const FileIdentity held{static_cast<unsigned long long>(info.st_dev),
                            static_cast<unsigned long long>(info.st_ino)};
    if (isDataFileHere(held) || reachesDataFileName(fd, held, path))
        return refusedAsDataFile();
    for (const FileIdentity& input : reading_)
        if (input == held)
            return Status::refused("it is the file being played");
    if (isStandardInputFile(held))
        return Status::refused("it is standard input");
    if (!created && S_ISREG(info.st_mode))
        return checkNotWadFile(fd);
    return {};
}
