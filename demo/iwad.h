#pragma once

// Reading an IWAD that comes from outside: its header and directory, and the lumps that
// are asked for, each checked against the file's length before a byte of it is read.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "wad/wad_header.h"

// The one way the demo tool fails: a line for standard error.
struct DemoFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The field at `at` of bytes, least significant byte first.
std::uint32_t decodeWadField(std::string_view bytes, std::size_t at);
// Appends value's low 32 bits, least significant byte first.
void encodeWadField(std::string& out, std::uint64_t value);

// Where a lump lies in its file.
struct LumpPlace {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// The bytes of an IWAD, read by position.
class IwadBytes {
public:
    virtual ~IwadBytes() = default;
    // What messages call it: the file's name as the user gave it.
    virtual const std::string& name() const = 0;
    virtual std::uint64_t length() const = 0;
    // Exactly size bytes from offset into to; a DemoFailure when they cannot all be read.
    virtual void read(std::uint64_t offset, std::size_t size, char* to) const = 0;
};

// An IWAD held in memory, for reading bytes that never were a file.
class MemoryIwad final : public IwadBytes {
public:
    MemoryIwad(std::string name, std::string_view bytes) : name_(std::move(name)), bytes_(bytes) {}
    const std::string& name() const override { return name_; }
    std::uint64_t length() const override { return bytes_.size(); }
    void read(std::uint64_t offset, std::size_t size, char* to) const override;

private:
    std::string name_;
    std::string_view bytes_;
};

// An IWAD file, open for reading; a DemoFailure when it cannot be opened or is not a
// regular file.
class FileIwad final : public IwadBytes {
public:
    explicit FileIwad(const std::string& path);
    ~FileIwad() override;
    FileIwad(const FileIwad&) = delete;
    FileIwad& operator=(const FileIwad&) = delete;

    const std::string& name() const override { return path_; }
    std::uint64_t length() const override { return length_; }
    void read(std::uint64_t offset, std::size_t size, char* to) const override;
    // Whether other is this very file (device and inode), under whatever name.
    bool isFile(const struct stat& other) const;

private:
    std::string path_;
    int fd_ = -1;
    dev_t device_{};
    ino_t inode_{};
    std::uint64_t length_ = 0;
};

// The lumps of the names asked for (upper case) that the directory holds: the last entry
// of each name, as the games take it. Header, directory and each lump found are checked
// against the file's length before they are read; a DemoFailure says which does not fit.
// Memory stays within the names asked for, however many entries the directory claims.
std::map<std::string, LumpPlace> readIwadDirectory(const IwadBytes& iwad,
                                                   const std::set<std::string>& names);
