#pragma once

// Plain file operations: open, make, empty, read, write, lock, and a name looked up in any
// letter case. Nothing here judges what may be written; the claim above (platform/claim)
// does, through these calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/status.h"

struct stat;

// A file that openExistingFile looked for: its descriptor, -1 when there is no such file,
// and the name it was found under (another letter case, say), the one to report.
struct FoundFile {
    int fd = -1;
    std::string path;
};

// Refused when the file system cannot take a name: it is empty or holds a byte below 0x20.
Status checkFileName(const std::string& name);

// Opens an existing file that is not a folder (a FIFO or a device will do) for reading. A
// name that does not exist as given matches its last component without regard to letter
// case, the first match in byte order winning, as DOS names do. Done with fd -1 when there
// is no such file; refused for an invalid name, a missing folder, a folder, or a file that
// cannot be opened.
Status openExistingFile(const std::string& name, FoundFile& found);

// How an output's name is taken: through a symbolic link to where it leads, or not at all.
enum class Links { followed, refused };

// Opens an existing file for writing without changing it: a regular file for reading too,
// where this user may read it, so that its first bytes can be looked at through the same
// descriptor; anything else for writing only, since a FIFO opened for reading too would have
// a reader of its own. A FIFO is not waited for. Refused with "no process reads the FIFO",
// "it is a socket", "it is a symbolic link" (with Links::refused, a link of that name even
// when it leads somewhere) or the system's error (ENOENT when there is no such file).
Status openForOutput(const std::string& name, Links links, int& fd);

// Opens name for writing as openForOutput does, or makes it (mode 0666 under the umask) when
// there is none; nothing is emptied or changed. made says whether this call made it. Refused
// as openForOutput is; with Links::refused, a link that leads nowhere
// is refused as a link instead of making its target.
Status createFile(const std::string& name, Links links, int& fd, bool& made);

// Empties the regular file open as fd, once it holds the locks of lockForWriting; a FIFO is
// locked so too but keeps what it holds, a device is left as it is. Refused as lockForWriting
// or ftruncate are.
Status emptyFile(int fd);

// Empties the regular file open as fd down to first_bytes, written over its start before it
// is cut to their length, so that at every instant it reads as what it begins as (an old WAV
// file as a WAV file). Takes no lock. Refused as the write or ftruncate is.
Status emptyFileTo(int fd, std::span<const std::uint8_t> first_bytes);

// A file's identity, which no other name or descriptor of another file shares.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a stat call described.
FileIdentity identityOf(const struct stat& info);

// The identity (device, inode) of the file open as fd; refused when fstat is.
Status fileIdentity(int fd, FileIdentity& identity);

// What an output may be: a regular file, a FIFO (or pipe), or anything else (a device, a
// terminal, a socket).
enum class FileKind { regular, fifo, other };

// The kind of the file open as fd; refused when fstat is.
Status fileKind(int fd, FileKind& kind);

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

// Accepts a spelling found in a folder: its path there and what stat says of it.
using SpellingTest = std::function<bool(const std::string& path, const struct stat& info)>;

// The first spelling of name in folder ("" for the current one, else ending in '/'), in any
// letter case, that exists and that accept takes. The spellings come from one listing of the
// folder, lowest in byte order first; only a folder that cannot be listed has them tried one
// by one (letter_case.h's findSpelling), which needs only search permission.
std::optional<std::string> findInFolder(const std::string& folder, const std::string& name,
                                        const SpellingTest& accept);

// The file operations the numbered files of the services and the claim of an action's output
// stand on: plain file access, a file named by the handle its open gave; what may be written
// is judged above it (platform/claim). The machine's own is LinuxFileSystem; tests hand the
// services a file system in memory.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // As openExistingFile: found.fd -1 when there is no such file.
    virtual Status openExisting(const std::string& name, FoundFile& found) = 0;
    // As createFile with Links::refused, for a name checkFileName takes: opens or makes the
    // file, changing nothing.
    virtual Status create(const std::string& name, int& handle, bool& made) = 0;
    // As emptyFile.
    virtual Status emptyFile(int handle) = 0;
    virtual Status fileSize(int handle, long long& size) = 0;
    virtual Status identity(int handle, FileIdentity& identity) = 0;
    virtual Status kind(int handle, FileKind& kind) = 0;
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
    Status create(const std::string& name, int& handle, bool& made) override
    {
        const Status taken = checkFileName(name);
        return taken.ok() ? createFile(name, Links::refused, handle, made) : taken;
    }
    Status emptyFile(int handle) override { return ::emptyFile(handle); }
    Status fileSize(int handle, long long& size) override { return ::fileSize(handle, size); }
    Status identity(int handle, FileIdentity& identity) override
    {
        return fileIdentity(handle, identity);
    }
    Status kind(int handle, FileKind& kind) override { return fileKind(handle, kind); }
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
