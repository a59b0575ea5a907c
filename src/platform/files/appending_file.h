#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/status.h"

// A file written front to back through one buffer, which a signal handler can still make
// whole: what the buffer holds reaches the disk with pwrite alone, which is async-signal-safe.
// A pipe or terminal, which cannot seek, is written in order with write instead. The program
// writes it from its one thread, which is where the fatal signals' handler runs.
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

    // Told, from the program's thread, how many bytes a seekable file holds after each flush
    // that put all of the buffer there (a header kept up to date).
    using FlushWatcher = void (*)(void* context, std::uint64_t on_disk);
    void watchFlushes(FlushWatcher watcher, void* context);

    // Where a seekable file runs out of room (a full disk, a file-size limit), it is cut after
    // the last byte of this value it holds, so that it ends on a whole record (a line). For a
    // file written only with append(), whose buffer then always begins a record.
    void endRecordsWith(std::uint8_t record_end);

    // Appends one byte; a full buffer goes to the file first.
    void appendByte(std::uint8_t byte)
    {
        const std::size_t at = roomAt();
        buffer_[at] = byte;
        counted(at + 1);
    }

    // Appends count bytes as count calls of appendByte would, flushing where they would.
    void appendBytes(const std::uint8_t* bytes, std::size_t count)
    {
        while (count > 0) {
            const std::size_t at = roomAt();
            const std::size_t piece = std::min(count, kBufferBytes - at);
            std::memcpy(&buffer_[at], bytes, piece);
            counted(at + piece);
            bytes += piece;
            count -= piece;
        }
    }

    // Appends count bytes (at most kBufferBytes) as one piece: the buffer goes to the file
    // first when they would not fit, so a signal finds all of them on disk or none.
    void append(const std::uint8_t* bytes, std::size_t count)
    {
        if (buffered_.load(std::memory_order_relaxed) + count > kBufferBytes)
            flush();
        appendBytes(bytes, count);
    }

    // Writes the buffer to the file; a failed write is kept in error() and later bytes dropped.
    // Without a file (not yet open, or closed) the buffer is dropped.
    void flush();

    // Whether bytes already written can be overwritten (not so for a pipe or terminal).
    bool seekable() const { return seekable_; }

    // How the first failed write was refused; done while none has failed.
    Status error() const;

    // Overwrites or adds bytes at offset of a seekable file (a header, a pad byte); refused
    // when the write is, or with EBADF or ESPIPE where there is no file or it cannot seek.
    // Async-signal-safe.
    Status writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);

    // Cuts a seekable file to size bytes; refused when ftruncate is. Async-signal-safe.
    Status truncate(std::uint64_t size);

    // From a signal handler: writes what the buffer holds, a pipe only as far as it takes
    // without waiting, and returns how many bytes have been appended, on disk or still
    // buffered; async-signal-safe.
    std::uint64_t flushFromSignal();

    // Flushes and closes; refused as the first failed write or the close was.
    Status close();

private:
    // Where the next byte goes in the buffer, after a full one has gone to the file.
    std::size_t roomAt()
    {
        if (buffered_.load(std::memory_order_relaxed) == kBufferBytes)
            flush();
        return buffered_.load(std::memory_order_relaxed);
    }

    // Counts the bytes put in the buffer up to buffered.
    void counted(std::size_t buffered)
    {
        // The bytes must be in the buffer before a signal handler can see them counted.
        std::atomic_signal_fence(std::memory_order_release);
        buffered_.store(buffered, std::memory_order_relaxed);
    }

    // Writes the buffer's first buffered bytes to a pipe, keeping count as it goes; refused
    // with the errno of the write that failed.
    Status writeInOrder(int fd, std::size_t buffered, std::size_t& done);

    // From a signal handler: writes the buffer to a pipe from where a flush stopped, as far as
    // it goes without waiting; returns the bytes of the buffer the reader has.
    std::size_t writeInOrderFromSignal(int fd, std::size_t buffered);

    // After a write of the buffer that stopped at done bytes, written from on_disk: cuts a
    // file of records back to its last whole one and returns the bytes of the buffer kept.
    // Async-signal-safe.
    std::size_t keepWholeRecords(int fd, std::uint64_t on_disk, std::size_t done);

    // The signal handler reads the counts below. appendBytes changes only buffered_, in one
    // store; flush() changes both with the fatal signals held, so the handler never sees one
    // changed without the other.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::atomic<std::uint64_t> onDisk_{0};
    std::atomic<std::size_t> buffered_{0};
    std::atomic<int> fd_{-1};
    bool seekable_ = true;
    std::atomic<int> writeErrno_{0};
    // While flush() writes to a file that cannot seek: the bytes of the buffer it has
    // written so far, for a signal handler to go on from without repeating any.
    std::atomic<bool> flushingInOrder_{false};
    std::atomic<std::size_t> inOrderDone_{0};
    FlushWatcher flushWatcher_ = nullptr;
    void* flushWatcherContext_ = nullptr;
    bool endsRecords_ = false;
    std::uint8_t recordEnd_ = 0;
};
