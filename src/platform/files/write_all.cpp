/*
 * Repeats write or pwrite until the whole buffer is out or a call fails for good; done is both the
 * caller's progress count and the next position.
 */
#include "platform/files/write_all.h"

#include <poll.h>

#include <cerrno>
#include <unistd.h>

Status writeAll(int fd, const void* bytes, std::size_t count, std::int64_t offset,
                std::size_t& done)
{
    const auto* next = static_cast<const char*>(bytes);
    done = 0;
    while (done < count) {
        const std::size_t left = count - done;
        // With offset 100 and 30 of 50 bytes done, pwrite puts the last 20 at 130.
        const ssize_t put =
            offset == kInOrder
                ? ::write(fd, next + done, left)
                : ::pwrite(fd, next + done, left,
                           static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A file left non-blocking by someone else (a shared screen): wait for room.
            pollfd waiting{fd, POLLOUT, 0};
            // The result can be ignored: after an early return the write is simply tried again.
            poll(&waiting, 1, -1);
            continue;
        }
        if (put < 0)
            return Status::systemError(errno);
        // Retrying here could loop forever, since done would not grow.
        if (put == 0)
            return Status::systemError(ENOSPC);
        done += static_cast<std::size_t>(put);
    }
    return {};
}
