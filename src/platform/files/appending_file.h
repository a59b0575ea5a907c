#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A file written front to back through one buffer, which a signal handler can still make
// whole: what the buffer holds reaches the disk with pwrite alone, which is async-signal-safe.
// A pipe or terminal, which cannot seek, is written in order with write instead.
class AppendingFile {
public:
    // Large enough that a write(2) per sample is never felt, small enough to leave memory low.
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    AppendingFile();
    ~AppendingFile();
    AppendingFile(const AppendingFile&) = delete;
    AppendingFile& operator=(const AppendingFile&) = delete;

    // Takes over fd, open for writing and already emptied, and writes from its start.
    void adopt(int fd);

    // Appends one byte; a full buffer goes to the file first.
    void appendByte(std::uint8_t byte)
    {
        std::uint64_t state = state_.load(std::memory_order_relaxed);
        if ((state & kBufferedMask) == kBufferBytes) {
            flush();
            state = state_.load(std::memory_order_relaxed);
        }
        buffer_[state & kBufferedMask] = byte;
        // The byte must be in the buffer before a signal handler can see it counted.
        std::atomic_signal_fence(std::memory_order_release);
        state_.store(state + 1, std::memory_order_relaxed);
    }

    // Appends count bytes as count calls of appendByte would, flushing where they would.
    void appendBytes(const std::uint8_t* bytes, std::size_t count);

    // Appends count bytes (at most kBufferBytes) as one piece: a signal sees all or none.
    void append(const std::uint8_t* bytes, std::size_t count);

    // Writes the buffer to the file; a failed write is kept in error() and later bytes dropped.
    // Without a file (not yet open, or closed) the buffer is dropped.
    void flush();

    // Whether bytes already written can be overwritten (not so for a pipe or terminal).
    bool seekable() const { return seekable_; }

    // The reason of the first failed write, or "".
    std::string error() const;

    // Overwrites or adds bytes at offset of a seekable file (a header, a pad byte); returns
    // whether they were written. Async-signal-safe.
    bool writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);

    // Cuts a seekable file to size bytes; async-signal-safe.
    void truncate(std::uint64_t size);

    // From a signal handler: writes what the buffer holds and returns how many bytes have been
    // appended, on disk or still buffered; async-signal-safe.
    std::uint64_t flushFromSignal();

    // Flushes and closes; returns "" or the reason of the first failed write.
    std::string close();

private:
    // Writes the buffer's first buffered bytes to a pipe, keeping count as it goes.
    int writeInOrder(int fd, std::size_t buffered, std::size_t& done);

    // The bytes on disk and the bytes in the buffer share one word, so that a signal handler
    // never sees one changed without the other.
    static constexpr int kBufferedBits = 24;
    static constexpr std::uint64_t kBufferedMask = (std::uint64_t{1} << kBufferedBits) - 1;
    static_assert(kBufferBytes <= kBufferedMask);

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::atomic<std::uint64_t> state_{0};
    std::atomic<int> fd_{-1};
    bool seekable_ = true;
    std::atomic<int> writeErrno_{0};
    // While flush() writes to a file that cannot seek: the bytes of the buffer it has
    // written so far, for a signal handler to go on from without repeating any.
    std::atomic<bool> flushingInOrder_{false};
    std::atomic<std::size_t> inOrderDone_{0};
};
