#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/files/file_system.h"
#include "platform/status.h"

class OutputGuard;

// Every output the program writes is claimed here and judged by the guard before a byte of it
// changes: the raw file an action writes, and the file that a wav: or log: setting names.

// An action's output (the raw file of an extraction), through files: opens or makes name,
// judges it, and only then empties it, into handle. Refused, with nothing emptied and handle
// -1, as files.create is, when it is the file open as kept (which keeps every byte; read as
// kept_name), when guard refuses the file held, or when another program holds a lock on it.
Status claimFileForWriting(FileSystem& files, const OutputGuard& guard, const std::string& name,
                           int kept, const std::string& kept_name, int& handle);

// Why a WAV file is no pipe, FIFO or terminal: its sizes are written over its header last.
inline constexpr const char* kWavNotSeekable =
    "a WAV file must be seekable, not a pipe or terminal";

// A wav: or log: setting's file: nothing is created or changed when it is checked at start;
// it is claimed only when a sound is played.

// At start: whether path can take the output. A file that exists is opened now and kept in
// held_fd (-1 when it does not exist yet), a regular file for reading too where it may be
// read: a FIFO must have a reader at once, a socket will not do, and with must_seek no pipe,
// FIFO or terminal will do.
Status checkOutputFile(const std::string& path, bool must_seek, int& held_fd);

// A claimed file: the descriptor the recording takes over, and what the claim knows of a
// file it made, so that one the recording cannot begin on goes again.
struct ClaimedFile {
    int fd = -1;
    std::string path;
    // A second descriptor of a file the claim made, which keeps its locks past a recording
    // that closes fd as it fails; -1 for a file that was there.
    int keeper = -1;
};

// At the card's first reset: takes held_fd, or what path leads to now when it no longer leads
// there (a file made when there is none), locks it for the rest of the run, empties it down
// to first_bytes (written over its start before it is cut) and puts it in claimed. Refused,
// with held_fd closed and claimed.fd -1, when guard refuses the name or a file held (each
// test looks at the file held, not the name), or when another program holds a lock of
// either kind on it; a file the claim made then goes again unless another program has
// locked it since. Call endClaim once the recording has begun or could not.
Status claimOutputFile(const std::string& path, int held_fd, const OutputGuard& guard,
                       ClaimedFile& claimed, std::span<const std::uint8_t> first_bytes = {});

// Ends a claim once the recording on claimed.fd has begun (its fd is then the recording's)
// or could not begin: a file the claim made then goes again, as a refused claim leaves
// nothing, while the name still leads to it and never to a file that was there.
void endClaim(ClaimedFile& claimed, bool recording_began);
