#pragma once

// The bytes of a file being read that one read brought in: playback reads one byte per
// position, so reads are served from a window of the file. The data is never changed while
// it is open, so the window never goes stale; a write to the same file empties it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/status.h"

class FileSystem;

class ReadWindow {
public:
    // Makes the window hold [offset, offset + count) of the file open as handle, or what the
    // file has of it, reading from offset when it does not; bytes is where they start and
    // got how many there are. Past an end a read found, nothing is read.
    Status bring(FileSystem& files, int handle, long long offset, long long count,
                 const char*& bytes, long long& got);
    // The byte at offset when the window holds it, else -1.
    int byteAt(long long offset) const;
    // What the window holds from offset on; empty when it does not hold offset.
    std::span<const std::uint8_t> from(long long offset) const;
    // Forgets what was read, after a write to the same file.
    void forget() { bytes_ = 0; }

private:
    std::unique_ptr<char[]> buffer_;
    long long offset_ = 0;
    long long bytes_ = 0;
    long long knownEnd_ = -1; // where a read found the end of a file that is only read
};

// A copy of count bytes at bytes, as readBytes hands them out.
std::string copyOfWindow(const char* bytes, std::size_t count);
