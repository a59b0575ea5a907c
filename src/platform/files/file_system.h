#pragma once

#include <string>

// How an attempt to open a file turned out.
enum class OpenStatus { opened, missing, failed };

struct OpenedFile {
    OpenStatus status = OpenStatus::failed;
    int fd = -1;
    // With failed: the system's errno when a call refused, else 0 and refusal says why the
    // name or the file is not one this program takes.
    int error = 0;
    // The name the file was found under (another letter case, say); the one to report.
    std::string path;
    std::string refusal;
    // With failed: the file is the one kept_fd holds open.
    bool isKept = false;
};

// Opens an existing file that is not a folder (a FIFO or a device will do) for reading. A
// name that does not exist as given matches its last component without regard to letter
// case, the first match in byte order winning, as DOS names do. missing: no such file;
// failed: invalid name, missing folder, a folder, or a file that cannot be opened. Until
// closeFile, the file counts as an open input.
OpenedFile openExistingFile(const std::string& name);

// Creates a file, or empties an existing one, for writing. failed: invalid name, a symbolic
// link of that name (even one that leads somewhere), a FIFO nobody reads, a file that cannot
// be created or emptied, or the same file as kept_fd (isKept; never emptied; -1 keeps none).
OpenedFile createFile(const std::string& name, int kept_fd);

// Whether fd is the same file (device and inode) as one opened by openExistingFile and not
// yet closed.
bool isOpenInput(int fd);

// Whether fd is the regular file standard input reads, whose rest belongs to the commands
// after this one.
bool isStandardInputFile(int fd);

// Whether fd is the file that any spelling of doom2.wad names in the current folder; found
// without listing the folder, so a folder that may be entered but not read hides nothing.
bool isDataFileHere(int fd);

// Whether the last component of path is doom2.wad, in any letter case, in any folder.
bool namesDataFile(const std::string& path);

// Whole-file helpers for the file descriptors above; -1 on failure, with errno set.
long long fileSize(int fd);
// Reads up to count bytes at offset; fewer near the end; -1 on a read error.
long long readAt(int fd, char* buffer, long long count, long long offset);
// Writes all bytes at offset, or in order where the file cannot seek (a FIFO); 0, or the
// errno of the write that failed (ENOSPC for a write that made no progress).
int writeAt(int fd, const char* bytes, long long count, long long offset);
void closeFile(int fd);
