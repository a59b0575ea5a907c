/*
 * Places real files on disk and later tells whether anything touched them. placeFile returns a
 * record of path, bytes and modification time, which isUnchanged compares with the file as it
 * stands. folderNames complements this by showing files that were added or removed.
 */
#include "support/placed_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "support/file_content.h"

namespace {

// 2001-09-09 01:46:40 UTC, long before any test runs.
constexpr std::time_t kPastSeconds = 1000000000;

} // namespace

PlacedFile placeFile(const TempFolder& folder, const std::string& name, const std::string& bytes)
{
    folder.write(name, bytes);
    PlacedFile placed{folder.file(name), bytes, {kPastSeconds, 0}};
    // Set after the write, which would itself move the modification time to now. The first entry
    // is the access time, which isUnchanged ignores.
    const timespec times[2] = {placed.modified, placed.modified};
    if (utimensat(AT_FDCWD, placed.path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + name);
    return placed;
}

testing::AssertionResult isUnchanged(const PlacedFile& file)
{
    struct stat info {};
    // lstat does not follow a symbolic link, so a link put in the file's place fails the
    // regular-file check even if its target holds the same bytes.
    if (lstat(file.path.c_str(), &info) != 0)
        return testing::AssertionFailure() << file.path << " is gone";
    if (!S_ISREG(info.st_mode))
        return testing::AssertionFailure() << file.path << " is no longer a regular file";
    if (info.st_mtim.tv_sec != file.modified.tv_sec
        || info.st_mtim.tv_nsec != file.modified.tv_nsec)
        return testing::AssertionFailure() << file.path << " was modified";
    const std::optional<std::string> now = readWholeFile(file.path);
    if (!now)
        return testing::AssertionFailure() << file.path << " cannot be read";
    if (*now != file.bytes)
        return testing::AssertionFailure()
               << file.path << " holds " << now->size() << " bytes, not the " << file.bytes.size()
               << " it was given";
    return testing::AssertionSuccess();
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives entries in no particular order.
    std::sort(names.begin(), names.end());
    return names;
}
