#include "platform/files/appending_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/write_all.h"

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// Where the next bytes of fd go: at the bytes already written, or in order for a pipe.
std::int64_t writeOffset(bool seekable, std::uint64_t on_disk)
{
    return seekable ? static_cast<std::int64_t>(on_disk) : kInOrder;
}

} // namespace

AppendingFile::AppendingFile() : buffer_(std::make_unique<std::uint8_t[]>(kBufferBytes)) {}

AppendingFile::~AppendingFile()
{
    close();
}

void AppendingFile::adopt(int fd)
{
    close();
    writeErrno_.store(0);
    seekable_ = ::lseek(fd, 0, SEEK_CUR) >= 0;
    // A pipe is written without blocking, so that a flush never sleeps inside a write.
    if (!seekable_)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    state_.store(0);
    fd_.store(fd);
}

void AppendingFile::append(const std::uint8_t* bytes, std::size_t count)
{
    std::uint64_t state = state_.load(std::memory_order_relaxed);
    if ((state & kBufferedMask) + count > kBufferBytes) {
        flush();
        state = state_.load(std::memory_order_relaxed);
    }
    std::memcpy(&buffer_[state & kBufferedMask], bytes, count);
    std::atomic_signal_fence(std::memory_order_release);
    state_.store(state + count, std::memory_order_relaxed);
}

void AppendingFile::appendBytes(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        std::uint64_t state = state_.load(std::memory_order_relaxed);
        if ((state & kBufferedMask) == kBufferBytes) {
            flush();
            state = state_.load(std::memory_order_relaxed);
        }
        const std::size_t room = kBufferBytes - (state & kBufferedMask);
        const std::size_t piece = count < room ? count : room;
        std::memcpy(&buffer_[state & kBufferedMask], bytes, piece);
        std::atomic_signal_fence(std::memory_order_release);
        state_.store(state + piece, std::memory_order_relaxed);
        bytes += piece;
        count -= piece;
    }
}

void AppendingFile::flush()
{
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    const std::uint64_t on_disk = state >> kBufferedBits;
    const std::size_t buffered = state & kBufferedMask;
    const int fd = fd_.load();
    if (buffered == 0)
        return;
    if (fd < 0) {
        // Nowhere to go: bytes after close must not pile up past the buffer's end.
        state_.store(on_disk << kBufferedBits, std::memory_order_relaxed);
        return;
    }
    std::size_t done = 0;
    if (writeErrno_.load() == 0) {
        if (seekable_)
            writeErrno_.store(writeAll(fd, buffer_.get(), buffered, static_cast<std::int64_t>(on_disk), done));
        else
            writeErrno_.store(writeInOrder(fd, buffered, done));
    }
    // After a failure the rest is dropped, so that the count stays what the file holds.
    const std::uint64_t kept = on_disk + done;
    std::atomic_signal_fence(std::memory_order_release);
    state_.store(kept << kBufferedBits, std::memory_order_relaxed);
    flushingInOrder_.store(false);
}

int AppendingFile::writeInOrder(int fd, std::size_t buffered, std::size_t& done)
{
    // A pipe takes a write of at most PIPE_BUF bytes whole or not at all (pipe(7)). The
    // descriptor does not block, so each write returns at once: with signals held for its
    // length, a handler always finds the count of what the reader has.
    sigset_t all;
    sigfillset(&all);
    inOrderDone_.store(0);
    flushingInOrder_.store(true);
    while (done < buffered) {
        const std::size_t piece = std::min<std::size_t>(PIPE_BUF, buffered - done);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &all, &before);
        const ssize_t put = ::write(fd, buffer_.get() + done, piece);
        const int error = errno;
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            inOrderDone_.store(done);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (put >= 0)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Waiting is where a signal may end the program.
            pollfd waiting{fd, POLLOUT, 0};
            poll(&waiting, 1, -1);
        } else if (error != EINTR) {
            return error;
        }
    }
    return 0;
}

std::string AppendingFile::error() const
{
    const int error = writeErrno_.load();
    return error == 0 ? "" : std::strerror(error);
}

bool AppendingFile::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    const int fd = fd_.load();
    if (fd < 0 || !seekable_)
        return false;
    std::size_t done = 0;
    const int error = writeAll(fd, bytes, count, static_cast<std::int64_t>(offset), done);
    if (error != 0 && writeErrno_.load() == 0)
        writeErrno_.store(error);
    return error == 0;
}

void AppendingFile::truncate(std::uint64_t size)
{
    const int fd = fd_.load();
    if (fd >= 0 && seekable_)
        static_cast<void>(::ftruncate(fd, static_cast<off_t>(size)));
}

std::uint64_t AppendingFile::flushFromSignal()
{
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_acquire);
    const int fd = fd_.load();
    const std::uint64_t on_disk = state >> kBufferedBits;
    const std::size_t buffered = state & kBufferedMask;
    if (fd < 0 || buffered == 0)
        return on_disk + buffered;
    if (writeErrno_.load() != 0)
        return on_disk;
    // Writing the same bytes to the same place again is harmless, so an interrupted flush()
    // of a file needs no special case; a pipe goes on where the flush stopped.
    const std::size_t start = !seekable_ && flushingInOrder_.load() ? inOrderDone_.load() : 0;
    std::size_t done = 0;
    writeAll(fd, buffer_.get() + start, buffered - start, writeOffset(seekable_, on_disk), done);
    return on_disk + start + done;
}

std::string AppendingFile::close()
{
    if (fd_.load() < 0)
        return "";
    flush();
    // A signal arriving from here on must not write to a descriptor that may be reused.
    const int fd = fd_.exchange(-1);
    if (::close(fd) != 0 && writeErrno_.load() == 0)
        writeErrno_.store(errno);
    const std::string reason = error();
    writeErrno_.store(0);
    return reason;
}
