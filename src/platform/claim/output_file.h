#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/status.h"

class OutputGuard;

// The file that a wav: or log: setting names. Nothing is created or changed when it is
// checked at start; it is claimed only when a sound is played.

// At start: whether path can take the output. A file that exists is opened now and kept in
// held_fd (-1 when it does not exist yet), a regular file for reading too where it may be
// read: a FIFO must have a reader at once, a socket will not do, and with must_seek no pipe,
// FIFO or terminal will do.
Status checkOutputFile(const std::string& path, bool must_seek, int& held_fd);

// At the card's first reset: takes held_fd, or what path leads to now when it no longer leads
// there (a file made when there is none), locks it for the rest of the run, empties it down
// to first_bytes (written over its start before it is cut) and puts its descriptor in fd.
// Refused, with held_fd closed and fd -1, when guard refuses the name or a file held (each
// test looks at the file held, not the name), or when another program holds a lock of
// either kind on it; a file the claim made then goes again unless another program has
// locked it since.
Status claimOutputFile(const std::string& path, int held_fd, const OutputGuard& guard, int& fd,
                       std::span<const std::uint8_t> first_bytes = {});
