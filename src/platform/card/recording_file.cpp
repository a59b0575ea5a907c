#include "platform/card/recording_file.h"

#include <unistd.h>
#include <utility>

#include "platform/card/sound_settings.h"
#include "platform/claim/output_file.h"
#include "platform/platform.h"
#include "platform/process/signal_cleanup.h"

Status checkRecordingFile(const std::string& path, bool must_seek, int& held_fd)
{
    const Status checked = checkOutputFile(path, must_seek, held_fd);
    return checked.ok() ? checked : outputFileRefused("cannot create", path, checked);
}

RecordingFile::RecordingFile(std::string path, int held_fd, const SoundProblemReport& report)
    : path_(std::move(path)), heldFd_(held_fd), report_(report)
{
}

RecordingFile::~RecordingFile()
{
    // Never played: the file was only looked at.
    if (heldFd_ >= 0)
        close(heldFd_);
}

Status RecordingFile::finished(const Status& written) const
{
    return written.ok() ? written : outputFileRefused("cannot write", path_, written);
}

void RecordingFile::claim(std::span<const std::uint8_t> first_bytes, const Start& start)
{
    claimed_ = true;
    // A signal as the file is emptied would find no recording begun to finish; held, it
    // lands once the recording has begun.
    const FatalSignalsHeld held;
    // From here on a signal has a recording to finish.
    armSignalCleanups();
    ClaimedFile file;
    const Status claimed = claimOutputFile(path_, heldFd_, platform().guard, file, first_bytes);
    heldFd_ = -1;
    const Status started = claimed.ok() ? start(file.fd) : claimed;
    // What the claim made goes again when the recording could not begin on it.
    endClaim(file, started.ok());
    if (started.ok())
        return;
    if (report_)
        report_(outputFileRefused("cannot write", path_, started));
}
