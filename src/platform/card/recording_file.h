#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/card/sound_problem.h"
#include "platform/status.h"

// At start: whether the file a wav: or log: setting names can take the recording, changing
// nothing (checkOutputFile, with must_seek for a WAV file); refused with the line that names
// the setting: KLAXMOOR_DSP: cannot create "out.wav": Is a directory.
Status checkRecordingFile(const std::string& path, bool must_seek, int& held_fd);

// The file a receiver of the card's output chain records into (the WAV file's, the log's),
// held as checkRecordingFile left it and claimed once, when the first sound begins. Until
// then, and when it is refused (the refusal goes to the report), what would go into it goes
// nowhere and the sound goes on.
class RecordingFile {
public:
    // Begins the recording on the claimed file, whose descriptor it then owns.
    using Start = std::function<Status(int fd)>;

    RecordingFile(std::string path, int held_fd, const SoundProblemReport& report);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // The first call claims the file, empties it down to first_bytes (written over an old
    // file's start before it is cut, so that it never reads as anything else) and begins the
    // recording with start; later calls do nothing. Cheap once claimed: a log calls it at
    // every access.
    template <typename StartRecording>
    void claimOnce(std::span<const std::uint8_t> first_bytes, StartRecording start)
    {
        if (!claimed_)
            claim(first_bytes, start);
    }

    // What close says of the finished recording: refused with the line that names the
    // setting when it could not be written.
    Status finished(const Status& written) const;

private:
    void claim(std::span<const std::uint8_t> first_bytes, const Start& start);

    std::string path_;
    int heldFd_;
    const SoundProblemReport& report_;
    bool claimed_ = false;
};
