#pragma once

#include <string>

// How an attempt to open a file turned out.
enum class OpenStatus { opened, missing, failed };

struct OpenedFile {
    OpenStatus status = OpenStatus::failed;
    int fd = -1;
};

// A name the file system can take: not empty, no byte below 0x20.
bool isValidFileName(const std::string& name);

// Opens an existing regular file for reading. A name that does not exist as given matches
// its last component without regard to letter case, the first match in byte order winning,
// as DOS names do. missing: no such file; failed: invalid name, missing folder, a folder,
// or a file that cannot be opened.
OpenedFile openExistingFile(const std::string& name);

// Creates a file, or empties an existing one, for writing. failed: invalid name, a link
// that leads nowhere, a FIFO nobody reads, a file that cannot be created or emptied, or
// the file that guard_fd has open (never emptied).
OpenedFile createFile(const std::string& name, int guard_fd);

// Whole-file helpers for the file descriptors above; -1 on failure.
long long fileSize(int fd);
// Reads up to count bytes at offset; fewer near the end; -1 on a read error.
long long readAt(int fd, char* buffer, long long count, long long offset);
// Writes all bytes at offset; false when the file system could not take every byte.
bool writeAt(int fd, const char* bytes, long long count, long long offset);
void closeFile(int fd);
