#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/file_system.h"

// A file system double in memory: files are placed by name beforehand, and every open,
// read and write is recorded. Names match as on the disk: exactly, else the last component
// in any letter case, the first in byte order winning.
class MemoryFileSystem final : public FileSystem {
public:
    // Places a file of these bytes, replacing one of the same name.
    void place(const std::string& name, std::string bytes);
    // The bytes of a file, or nullptr when there is none of that exact name.
    const std::string* bytesOf(const std::string& name) const;
    // Makes every read of the named file fail with errno error.
    void failReads(const std::string& name, int error);
    // No file grows past bytes: a write that would is cut there and fails with EFBIG, as
    // under a file-size limit.
    void limitFileSize(long long bytes) { sizeLimit_ = bytes; }
    // The names of the files, sorted.
    std::vector<std::string> names() const;

    // One line an operation: "open NAME", "create NAME", "read NAME OFFSET COUNT",
    // "write NAME OFFSET COUNT", "close NAME"; a read or write is logged as asked.
    const std::vector<std::string>& operations() const { return operations_; }
    // The handles open now.
    int openHandles() const { return static_cast<int>(open_.size()); }

    Status openExisting(const std::string& name, FoundFile& found) override;
    // Opens the file of that name, or makes an empty one; nothing is emptied before empty().
    Status create(const std::string& name, int& handle, bool& made) override;
    Status emptyFile(int handle) override;
    Status fileSize(int handle, long long& size) override;
    // Each placed or created file is its own inode of device 0, kept when it is replaced.
    Status identity(int handle, FileIdentity& identity) override;
    // Every file is a regular one.
    Status kind(int handle, FileKind& kind) override;
    Status readAt(int handle, char* buffer, long long count, long long offset,
                  long long& got) override;
    Status writeAt(int handle, const char* bytes, long long count, long long offset) override;
    void close(int handle) override;

private:
    struct File {
        std::string bytes;
        int readError = 0;
        unsigned long long inode = 0;
    };
    struct Handle {
        std::string name;
        std::shared_ptr<File> file;
    };

    std::string matchingName(const std::string& name) const;

    std::map<std::string, std::shared_ptr<File>> files_;
    std::map<int, Handle> open_;
    int nextHandle_ = 100;
    unsigned long long nextInode_ = 1;
    long long sizeLimit_ = -1;
    std::vector<std::string> operations_;
};
