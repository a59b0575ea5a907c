#include "platform/files/appending_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>

#include <cerrno>
#include <unistd.h>

#include "platform/files/write_all.h"
#include "platform/process/signal_cleanup.h"

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<std::size_t>::is_always_lock_free, "read from a signal handler");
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
    // No handler writes anything until the file is set: the counts may change one by one.
    onDisk_.store(0);
    buffered_.store(0);
    fd_.store(fd);
}

void AppendingFile::watchFlushes(FlushWatcher watcher, void* context)
{
    flushWatcher_ = watcher;
    flushWatcherContext_ = context;
}

void AppendingFile::endRecordsWith(std::uint8_t record_end)
{
    endsRecords_ = true;
    recordEnd_ = record_end;
}

std::size_t AppendingFile::keepWholeRecords(int fd, std::uint64_t on_disk, std::size_t done)
{
    if (!endsRecords_ || !seekable_)
        return done;
    std::size_t kept = done;
    while (kept > 0 && buffer_[kept - 1] != recordEnd_)
        --kept;
    // Where the cut itself fails, the part line stays, and so does its count.
    if (kept < done && ::ftruncate(fd, static_cast<off_t>(on_disk + kept)) != 0)
        return done;
    return kept;
}

void AppendingFile::flush()
{
    const std::size_t buffered = buffered_.load(std::memory_order_relaxed);
    if (buffered == 0)
        return;
    const std::uint64_t on_disk = onDisk_.load(std::memory_order_relaxed);
    const int fd = fd_.load();
    std::size_t done = 0;
    if (fd >= 0 && writeErrno_.load() == 0) {
        const Status written = seekable_ ? writeAll(fd, buffer_.get(), buffered,
                                                    writeOffset(seekable_, on_disk), done)
                                         : writeInOrder(fd, buffered, done);
        writeErrno_.store(written.systemErrno());
        if (!written.ok())
            done = keepWholeRecords(fd, on_disk, done);
    }
    // After a failure the rest is dropped, so that the count stays what the file holds;
    // without a file (after close) too, so that bytes do not pile up past the buffer's end.
    std::atomic_signal_fence(std::memory_order_release);
    const FatalSignalsHeld held;
    onDisk_.store(on_disk + done, std::memory_order_relaxed);
    buffered_.store(0, std::memory_order_relaxed);
    flushingInOrder_.store(false);
    if (flushWatcher_ != nullptr && seekable_ && done == buffered)
        flushWatcher_(flushWatcherContext_, on_disk + done);
}

Status AppendingFile::writeInOrder(int fd, std::size_t buffered, std::size_t& done)
{
    // A pipe takes a write of at most PIPE_BUF bytes whole or not at all (pipe(7)). The
    // descriptor does not block, so each write returns at once: with the fatal signals held
    // for its length, a handler always finds the count of what the reader has.
    inOrderDone_.store(0);
    flushingInOrder_.store(true);
    while (done < buffered) {
        const std::size_t piece = std::min<std::size_t>(PIPE_BUF, buffered - done);
        ssize_t put = 0;
        int error = 0;
        {
            const FatalSignalsHeld held;
            put = ::write(fd, buffer_.get() + done, piece);
            error = errno;
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                inOrderDone_.store(done);
            }
        }
        if (put >= 0)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Waiting is where a signal may end the program.
            pollfd waiting{fd, POLLOUT, 0};
            poll(&waiting, 1, -1);
        } else if (error != EINTR) {
            return Status::systemError(error);
        }
    }
    return {};
}

Status AppendingFile::error() const
{
    return Status::systemError(writeErrno_.load());
}

Status AppendingFile::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)
{
    const int fd = fd_.load();
    if (fd < 0)
        return Status::systemError(EBADF);
    if (!seekable_)
        return Status::systemError(ESPIPE);
    std::size_t done = 0;
    const Status written = writeAll(fd, bytes, count, static_cast<std::int64_t>(offset), done);
    if (!written.ok() && writeErrno_.load() == 0)
        writeErrno_.store(written.systemErrno());
    return written;
}

Status AppendingFile::truncate(std::uint64_t size)
{
    const int fd = fd_.load();
    if (fd < 0)
        return Status::systemError(EBADF);
    if (!seekable_)
        return Status::systemError(ESPIPE);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return Status::systemError(errno);
    return {};
}

std::uint64_t AppendingFile::flushFromSignal()
{
    const std::uint64_t on_disk = onDisk_.load(std::memory_order_relaxed);
    const std::size_t buffered = buffered_.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_acquire);
    const int fd = fd_.load();
    if (fd < 0 || buffered == 0)
        return on_disk + buffered;
    if (writeErrno_.load() != 0)
        return on_disk;
    if (!seekable_)
        return on_disk + writeInOrderFromSignal(fd, buffered);
    // Writing the same bytes to the same place again is harmless, so an interrupted flush()
    // of a file needs no special case.
    std::size_t done = 0;
    if (!writeAll(fd, buffer_.get(), buffered, writeOffset(seekable_, on_disk), done).ok())
        done = keepWholeRecords(fd, on_disk, done);
    return on_disk + done;
}

std::size_t AppendingFile::writeInOrderFromSignal(int fd, std::size_t buffered)
{
    // A pipe goes on where the flush stopped. Its descriptor does not block, and a reader
    // that takes no more (stopped, or gone) is not waited for: the signal must end the run.
    std::size_t done = flushingInOrder_.load() ? inOrderDone_.load() : 0;
    while (done < buffered) {
        const ssize_t put = ::write(fd, buffer_.get() + done, buffered - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    return done;
}

Status AppendingFile::close()
{
    if (fd_.load() < 0)
        return {};
    flush();
    // A signal arriving from here on must not write to a descriptor that may be reused.
    const int fd = fd_.exchange(-1);
    if (::close(fd) != 0 && writeErrno_.load() == 0)
        writeErrno_.store(errno);
    const Status ended = error();
    writeErrno_.store(0);
    return ended;
}
