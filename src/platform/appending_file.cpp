/*
 * Gathers appended bytes in a memory buffer and writes them to a file with pwrite at explicit
 * offsets. One atomic word, state_, holds the count of bytes on disk from bit kBufferedBits up and
 * the count in the buffer below it, so a signal handler gets a matching pair from one load, even
 * in the middle of append() or flush(). The first write error stays in write_errno_ until close()
 * returns it as text.
 */
#include "platform/appending_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

constexpr mode_t kNewFileMode = 0666;

// Writes all of bytes at offset; returns 0 or errno. Uses only async-signal-safe calls.
int writeAllAt(int fd, const std::uint8_t* bytes, std::size_t count, std::uint64_t offset)
{
    // pwrite may write fewer bytes than asked, so each pass goes on from where the last one
    // stopped.
    while (count > 0) {
        const ssize_t written = ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

} // namespace

AppendingFile::AppendingFile() : buffer_(std::make_unique<std::uint8_t[]>(kBufferBytes)) {}

AppendingFile::~AppendingFile()
{
    close();
}

std::string AppendingFile::create(const std::string& path)
{
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
    if (fd < 0)
        return std::strerror(errno);
    write_errno_ = 0;
    // Reset before fd_ is set, so that a signal in between finds no descriptor to use with old
    // counts.
    state_.store(0);
    fd_.store(fd);
    return "";
}

void AppendingFile::append(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    // One flush frees at most kBufferBytes, so count must not be larger.
    if ((state & kBufferedMask) + count > kBufferBytes) {
        flush();
        state = state_.load(std::memory_order_relaxed);
    }
    std::memcpy(&buffer_[state & kBufferedMask], bytes, count);
    // The bytes must be in place before the state counts them; a signal between the two sees the
    // old count and leaves them out.
    std::atomic_signal_fence(std::memory_order_release);
    state_.store(state + count, std::memory_order_relaxed);
}

std::uint64_t AppendingFile::size() const
{
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    return (state >> kBufferedBits) + (state & kBufferedMask);
}

void AppendingFile::flush()
{
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    const std::uint64_t on_disk = state >> kBufferedBits;
    const std::size_t buffered = state & kBufferedMask;
    const int fd = fd_.load();
    if (buffered == 0 || fd < 0)
        return;
    // After one failure nothing more is written here. With 100 bytes on disk and 50 buffered,
    // success makes 150 and failure leaves 100.
    if (write_errno_ == 0)
        write_errno_ = writeAllAt(fd, buffer_.get(), buffered, on_disk);
    // After a failure the bytes are dropped, so that the count stays what the file holds.
    const std::uint64_t kept = write_errno_ == 0 ? on_disk + buffered : on_disk;
    std::atomic_signal_fence(std::memory_order_release);
    state_.store(kept << kBufferedBits, std::memory_order_relaxed);
}

void AppendingFile::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    const int fd = fd_.load();
    if (fd < 0)
        return;
    // This bypasses the buffer and leaves state_ alone, so the range should already be on disk: a
    // later flush() would write its own bytes over a part still buffered.
    const int error = writeAllAt(fd, bytes, count, offset);
    if (error != 0 && write_errno_ == 0)
        write_errno_ = error;
}

std::uint64_t AppendingFile::flushFromSignal()
{
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_acquire);
    const int fd = fd_.load();
    const std::uint64_t on_disk = state >> kBufferedBits;
    const std::size_t buffered = state & kBufferedMask;
    // Writing the same bytes to the same place again is harmless, so an interrupted flush()
    // needs no special case.
    if (fd >= 0 && buffered > 0 && writeAllAt(fd, buffer_.get(), buffered, on_disk) != 0)
        return on_disk;
    return on_disk + buffered;
}

std::string AppendingFile::close()
{
    if (fd_.load() < 0)
        return "";
    // Needs the descriptor, so it comes before the exchange.
    flush();
    // A signal arriving from here on must not write to a descriptor that may be reused.
    const int fd = fd_.exchange(-1);
    if (::close(fd) != 0 && write_errno_ == 0)
        write_errno_ = errno;
    const int error = write_errno_;
    write_errno_ = 0;
    return error == 0 ? "" : std::strerror(error);
}
