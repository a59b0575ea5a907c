#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

// The offset that writeAll takes for a file that cannot seek (a pipe, a FIFO, a terminal):
// the bytes go where the file stands, in the order they are written.
constexpr std::int64_t kInOrder = -1;

// Writes all count bytes to fd from offset (pwrite), or in order with kInOrder (write), going
// on after a signal cuts a call short and waiting where a non-blocking file is full. Refused
// with the errno of the call that failed (ENOSPC for one that wrote nothing); done says how
// many bytes made it either way. Async-signal-safe.
Status writeAll(int fd, const void* bytes, std::size_t count, std::int64_t offset,
                std::size_t& done);
