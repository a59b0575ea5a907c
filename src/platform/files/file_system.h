#pragma once

#include <string>

#include "platform/status.h"

class OutputGuard;

// A file that openExistingFile looked for: its descriptor, -1 when there is no such file,
// and the name it was found under (another letter case, say), the one to report.
struct FoundFile {
    int fd = -1;
    std::string path;
};

// Opens an existing file that is not a folder (a FIFO or a device will do) for reading. A
// name that does not exist as given matches its last component without regard to letter
// case, the first match in byte order winning, as DOS names do. Done with fd -1 when there
// is no such file; refused for an invalid name, a missing folder, a folder, or a file that
// cannot be opened.
Status openExistingFile(const std::string& name, FoundFile& found);

// Creates a file, or empties an existing one, for writing, into fd. Refused for an invalid
// name, a symbolic link of that name (even one that leads somewhere), a FIFO nobody reads, a
// file that cannot be created or emptied, the same file as kept_fd, which is read as
// kept_name and never emptied (-1 keeps none), or a file the guard refuses as an output.
Status createFile(const std::string& name, int kept_fd, const std::string& kept_name,
                  const OutputGuard& guard, int& fd);

// A file's identity, which no other name or descriptor of another file shares.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity (device, inode) of the file open as fd; refused when fstat is.
Status fileIdentity(int fd, FileIdentity& identity);

// The size of the file open as fd; refused when fstat is.
Status fileSize(int fd, long long& size);

// Reads up to count bytes at offset into buffer; got says how many, fewer near the end.
// Refused on a read error.
Status readAt(int fd, char* buffer, long long count, long long offset, long long& got);

// Writes all bytes at offset, or in order where the file cannot seek (a FIFO). Refused with
// the errno of the write that failed (ENOSPC for a write that made no progress).
Status writeAt(int fd, const char* bytes, long long count, long long offset);

// Closes fd, when it is not -1.
void closeFile(int fd);

// Takes, without waiting, the locks that keep another writer off the file open as fd until it
// is closed: flock's exclusive lock and a whole-file write lock of the open file's own
// (fcntl's F_OFD_SETLK), which meets other programs' POSIX record locks too. Refused with
// "another program has it locked" when another holds either kind, shared or exclusive.
Status lockForWriting(int fd);

// Takes flock's shared lock on the file open as fd for reading without waiting, so that
// another run will not claim it as an output while it is read. A file locked already is read
// all the same: a reader never waits for a lock.
void shareForReading(int fd);

// The file operations the numbered files of the services stand on: plain file access, a file
// named by the handle its open gave. The machine's own is LinuxFileSystem; tests hand the
// services a file system in memory.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // As openExistingFile: found.fd -1 when there is no such file.
    virtual Status openExisting(const std::string& name, FoundFile& found) = 0;
    // As createFile: never empties the file open as kept (-1 keeps none), nor one the guard
    // refuses.
    virtual Status create(const std::string& name, int kept, const std::string& kept_name,
                          const OutputGuard& guard, int& handle) = 0;
    virtual Status size(int handle, long long& size) = 0;
    virtual Status identity(int handle, FileIdentity& identity) = 0;
    virtual Status readAt(int handle, char* buffer, long long count, long long offset,
                          long long& got) = 0;
    virtual Status writeAt(int handle, const char* bytes, long long count, long long offset) = 0;
    virtual void close(int handle) = 0;
};

// The machine's file system, through the calls above.
class LinuxFileSystem final : public FileSystem {
public:
    Status openExisting(const std::string& name, FoundFile& found) override
    {
        return openExistingFile(name, found);
    }
    Status create(const std::string& name, int kept, const std::string& kept_name,
                  const OutputGuard& guard, int& handle) override
    {
        return createFile(name, kept, kept_name, guard, handle);
    }
    Status size(int handle, long long& size) override { return fileSize(handle, size); }
    Status identity(int handle, FileIdentity& identity) override
    {
        return fileIdentity(handle, identity);
    }
    Status readAt(int handle, char* buffer, long long count, long long offset,
                  long long& got) override
    {
        return ::readAt(handle, buffer, count, offset, got);
    }
    Status writeAt(int handle, const char* bytes, long long count, long long offset) override
    {
        return ::writeAt(handle, bytes, count, offset);
    }
    void close(int handle) override { closeFile(handle); }
};
