/*
 * Reads a WAD's header and directory from memory or from a file, and turns its little-endian
 * fields into numbers and back. readIwadDirectory does all its reading through the IwadBytes
 * interface, so the same checks serve both sources. A FileIwad notes its length, device and inode
 * once, on opening, and later checks go by those values. FileIwad::read does not compare its range
 * with that length, so a caller must do so first, as readIwadDirectory does for every place it
 * returns.
 */
#include "iwad.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kBitsPerByte = 8;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr const char* kDefaultIwad = "/usr/share/games/doom/freedoom2.wad";
// The directory is read this many entries at a time, so that a directory of millions of
// entries costs no more memory than a short one.
constexpr std::size_t kEntriesPerRead = 4096;

// Reads errno first, before building the text can change it.
std::string systemError(const char* what, const std::string& path, int error = errno)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// A lump name as the directory holds it: up to the first NUL, compared in upper case.
std::string entryName(std::string_view field)
{
    // A name that fills the whole field has no NUL; find then gives npos and substr takes the
    // field entire.
    std::string name(field.substr(0, field.find('\0')));
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

} // namespace

std::uint32_t decodeWadField(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Goes from the last byte to the first, so the first ends up lowest: 2C 01 00 00 gives 0, 0,
    // 1, then 1 * 256 + 44 = 300. The cast keeps bytes from 0x80 up from being sign-extended. Past
    // the end, at() throws std::out_of_range, not a DemoFailure.
    for (std::size_t i = kWadFieldBytes; i > 0; --i)
        value = (value << kBitsPerByte) | static_cast<unsigned char>(bytes.at(at + i - 1));
    return value;
}

void encodeWadField(std::string& out, std::uint64_t value)
{
    for (std::size_t i = 0; i < kWadFieldBytes; ++i)
        out += static_cast<char>((value >> (kBitsPerByte * i)) & kByteMask);
}

void MemoryIwad::read(std::uint64_t offset, std::size_t size, char* to) const
{
    // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from
    // going below zero. Of 10 bytes, 3 at offset 8 are refused, since only 2 remain.
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        throw DemoFailure(name_ + ": a read runs past the end of the file");
    std::copy_n(bytes_.data() + offset, size, to);
}

FileIwad::FileIwad(const std::string& path) : path_(path)
{
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        std::string message = systemError("cannot open", path, error);
        if (error == ENOENT && path == kDefaultIwad)
            message += " (Debian's freedoom package installs it)";
        throw DemoFailure(message);
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        // Saved because close may change errno. The destructor does not run when a constructor
        // throws, so the descriptor is closed here by hand.
        const int error = errno;
        close(fd_);
        throw DemoFailure(systemError("cannot read", path, error));
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd_);
        throw DemoFailure(path + " is not a regular file");
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    length_ = static_cast<std::uint64_t>(info.st_size);
}

FileIwad::~FileIwad()
{
    close(fd_);
}

void FileIwad::read(std::uint64_t offset, std::size_t size, char* to) const
{
    // pread may return fewer bytes than asked, so the loop goes on from where the last call
    // stopped.
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd_, to + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw DemoFailure(systemError("cannot read", path_));
        // Checked against the length beforehand: only a file cut while it is read ends early.
        if (n == 0)
            throw DemoFailure(path_ + " grew shorter while it was read");
        got += static_cast<std::size_t>(n);
    }
}

bool FileIwad::isFile(const struct stat& other) const
{
    return other.st_dev == device_ && other.st_ino == inode_;
}

std::map<std::string, LumpPlace> readIwadDirectory(const IwadBytes& iwad,
                                                   const std::set<std::string>& names)
{
    const std::string& path = iwad.name();
    const std::uint64_t length = iwad.length();
    if (length < kWadHeaderBytes)
        throw DemoFailure(path + " is not a WAD file (it is shorter than a WAD's header)");
    std::string header(kWadHeaderBytes, '\0');
    iwad.read(0, header.size(), header.data());
    if (!beginsAsWad(header))
        throw DemoFailure(path + " is not a WAD file (it does not begin with IWAD or PWAD)");
    const std::uint32_t count = decodeWadField(header, kWadLumpCountAt);
    const std::uint32_t directory = decodeWadField(header, kWadDirectoryOffsetAt);
    // Multiplied in 64 bits, so that a huge count cannot wrap to a small size and pass the next
    // check.
    const std::uint64_t directory_bytes = std::uint64_t{count} * kWadEntryBytes;
    if (directory + directory_bytes > length)
        throw DemoFailure(path + ": the directory (" + std::to_string(count) + " entries at offset "
                          + std::to_string(directory) + ") runs past the end of the file ("
                          + std::to_string(length) + " bytes)");

    std::map<std::string, LumpPlace> found;
    std::string block;
    for (std::uint64_t first = 0; first < count; first += kEntriesPerRead) {
        // The last block may be short: 5000 entries are read as 4096 and then 904.
        const std::uint64_t entries = std::min<std::uint64_t>(kEntriesPerRead, count - first);
        block.resize(static_cast<std::size_t>(entries * kWadEntryBytes));
        iwad.read(directory + first * kWadEntryBytes, block.size(), block.data());
        for (std::size_t at = 0; at < block.size(); at += kWadEntryBytes) {
            std::string name = entryName(
                std::string_view(block).substr(at + kWadEntryNameAt, kWadNameBytes));
            if (names.contains(name))
                found[std::move(name)] = {decodeWadField(block, at + kWadEntryLumpOffsetAt),
                                          decodeWadField(block, at + kWadEntryLumpSizeAt)};
        }
    }

    // Checked after the whole directory is read, so an entry replaced by a later one of the same
    // name cannot fail the run. In 32 bits, offset 4294967295 plus size 2 would wrap to 1. Names
    // not found are merely absent from the map, and the caller decides what that means.
    for (const auto& [name, place] : found)
        if (std::uint64_t{place.offset} + place.size > length)
            throw DemoFailure(path + ": lump " + name + " (" + std::to_string(place.size)
                              + " bytes at offset " + std::to_string(place.offset)
                              + ") runs past the end of the file");
    return found;
}
