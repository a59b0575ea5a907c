/*
 * Keeps files as shared File objects reached two ways: by name, and by handle once openExisting or
 * create has looked the name up. Handles on one file therefore see each other's writes at once.
 * Handle numbers only count up, so a closed one is not reused and later calls on it get EBADF.
 * Opens, creates, reads, writes and closes go into one log in call order.
 */
#include "support/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

void MemoryFileSystem::place(const std::string& name, std::string bytes)
{
    // A new File rather than new bytes in the old one: handles already open keep the old content
    // and inode, and a read error set earlier is gone.
    files_[name] = std::make_shared<File>(File{std::move(bytes), 0, nextInode_++});
}

const std::string* MemoryFileSystem::bytesOf(const std::string& name) const
{
    auto it = files_.find(name);
    // Points into the File itself, so later writes show through it.
    return it == files_.end() ? nullptr : &it->second->bytes;
}

void MemoryFileSystem::failReads(const std::string& name, int error)
{
    // The name must be placed already, in this exact spelling: at() throws otherwise.
    files_.at(name)->readError = error;
}

std::vector<std::string> MemoryFileSystem::names() const
{
    std::vector<std::string> all;
    for (const auto& [name, file] : files_)
        all.push_back(name);
    return all;
}

std::string MemoryFileSystem::matchingName(const std::string& name) const
{
    if (files_.count(name) != 0)
        return name;
    const std::size_t slash = name.rfind('/');
    // The slash stays with the folder, which has to match exactly.
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string last = name.substr(folder.size());
    // The map is in byte order, so the first match is the one the disk's lookup takes.
    for (const auto& [stored, file] : files_)
        if (stored.size() == name.size() && stored.compare(0, folder.size(), folder) == 0
            && strcasecmp(stored.c_str() + folder.size(), last.c_str()) == 0)
            return stored;
    return {};
}

Status MemoryFileSystem::openExisting(const std::string& name, FoundFile& found)
{
    operations_.push_back("open " + name);
    found = FoundFile{};
    const std::string stored = matchingName(name);
    // A missing file is no error: the Status is the same as on success, and found stays as just
    // reset.
    if (stored.empty())
        return Status();
    found.fd = nextHandle_++;
    found.path = stored;
    open_[found.fd] = Handle{stored, files_[stored]};
    return Status();
}

Status MemoryFileSystem::create(const std::string& name, int& handle, bool& made)
{
    operations_.push_back("create " + name);
    // With "a.txt" stored, creating "A.TXT" opens "a.txt" and adds no second file.
    const std::string stored = matchingName(name).empty() ? name : matchingName(name);
    auto& file = files_[stored];
    // The lookup above inserts a null pointer for a new name, which is how a new file is told from
    // an old one.
    made = !file;
    if (!file)
        file = std::make_shared<File>(File{{}, 0, nextInode_++});
    handle = nextHandle_++;
    open_[handle] = Handle{stored, file};
    return Status();
}

Status MemoryFileSystem::emptyFile(int handle)
{
    auto it = open_.find(handle);
    if (it == open_.end())
        return Status::systemError(EBADF);
    it->second.file->bytes.clear();
    return Status();
}

Status MemoryFileSystem::kind(int handle, FileKind& kind)
{
    if (open_.count(handle) == 0)
        return Status::systemError(EBADF);
    kind = FileKind::regular;
    return Status();
}

Status MemoryFileSystem::fileSize(int handle, long long& size)
{
    auto it = open_.find(handle);
    if (it == open_.end())
        return Status::systemError(EBADF);
    size = static_cast<long long>(it->second.file->bytes.size());
    return Status();
}

Status MemoryFileSystem::identity(int handle, FileIdentity& identity)
{
    auto it = open_.find(handle);
    if (it == open_.end())
        return Status::systemError(EBADF);
    identity = FileIdentity{0, it->second.file->inode};
    return Status();
}

Status MemoryFileSystem::readAt(int handle, char* buffer, long long count, long long offset,
                                long long& got)
{
    got = 0;
    auto it = open_.find(handle);
    if (it == open_.end())
        return Status::systemError(EBADF);
    // Logged before the outcome is known, so a read that fails is in the log too.
    operations_.push_back("read " + it->second.name + " " + std::to_string(offset) + " "
                          + std::to_string(count));
    const File& file = *it->second.file;
    if (file.readError != 0)
        return Status::systemError(file.readError);
    const long long length = static_cast<long long>(file.bytes.size());
    if (offset >= length)
        return Status();
    // Of 10 bytes, a read of 5 at offset 8 gets 2; one at offset 10 has already returned with 0
    // and no error.
    got = std::min(count, length - offset);
    std::memcpy(buffer, file.bytes.data() + offset, static_cast<std::size_t>(got));
    return Status();
}

Status MemoryFileSystem::writeAt(int handle, const char* bytes, long long count, long long offset)
{
    auto it = open_.find(handle);
    if (it == open_.end())
        return Status::systemError(EBADF);
    operations_.push_back("write " + it->second.name + " " + std::to_string(offset) + " "
                          + std::to_string(count));
    std::string& stored = it->second.file->bytes;
    const bool cut = sizeLimit_ >= 0 && offset + count > sizeLimit_;
    // With a limit of 10, 5 bytes at offset 8 are cut to 2, and at offset 12 to 0. The bytes that
    // fit are kept although the call fails.
    const long long taken = cut ? std::max(0LL, sizeLimit_ - offset) : count;
    if (taken > 0) {
        const auto end = static_cast<std::size_t>(offset + taken);
        // A write past the end fills the gap with zeros.
        if (stored.size() < end)
            stored.resize(end, '\0');
        std::memcpy(stored.data() + offset, bytes, static_cast<std::size_t>(taken));
    }
    return cut ? Status::systemError(EFBIG) : Status();
}

void MemoryFileSystem::close(int handle)
{
    auto it = open_.find(handle);
    if (it == open_.end())
        return;
    operations_.push_back("close " + it->second.name);
    open_.erase(it);
}
