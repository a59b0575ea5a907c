#include "platform/card/recording_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/card/sound_settings.h"
#include "platform/claim/output_file.h"
#include "platform/files/file_system.h"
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
    // Nothing is there now: what the claim opens, this run made.
    struct stat before {};
    const bool made_here = lstat(path_.c_str(), &before) != 0 && errno == ENOENT;
    int fd = -1;
    const Status claimed = claimOutputFile(path_, heldFd_, platform().guard, fd, first_bytes);
    heldFd_ = -1;
    struct stat made {};
    const bool known = claimed.ok() && made_here && fstat(fd, &made) == 0;
    // A second descriptor keeps the claim's locks past a start that closes fd, so that no
    // other program can have locked the file by the time it would go.
    const int kept = known ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    const Status started = claimed.ok() ? start(fd) : claimed;
    // A file this run made and could not even start goes again, as a refusal leaves
    // nothing; only while the name still leads to it, never to a file that was there.
    struct stat now {};
    if (!started.ok() && kept >= 0 && lstat(path_.c_str(), &now) == 0 && now.st_dev == made.st_dev
        && now.st_ino == made.st_ino)
        unlink(path_.c_str());
    closeFile(kept);
    if (started.ok())
        return;
    if (report_)
        report_(outputFileRefused("cannot write", path_, started));
}
