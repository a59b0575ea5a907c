/*
 * Joins a WAV writer to the file claimed for it, from the card's reset to the normal or signalled
 * end.
 */
#include "platform/card/wav_recording.h"

WavRecording::WavRecording(const std::string& path, int held_fd, std::uint32_t rate_hz,
                           std::uint16_t bits_per_sample, const SoundProblemReport& report)
    : sixteenBit_(bits_per_sample == 16), wav_(rate_hz, bits_per_sample),
      file_(path, held_fd, report)
{
}

void WavRecording::cardReset()
{
    // The header passed here is the same 44 bytes that start writes first.
    file_.claimOnce(wav_.emptyHeader(), [this](int fd) { return wav_.start(fd); });
}

Status WavRecording::finish()
{
    // The argument is evaluated first, so wav_ has flushed and closed before file_ is given its
    // status.
    return file_.finished(wav_.finish());
}

void WavRecording::finishOnSignal(void* recording)
{
    static_cast<WavRecording*>(recording)->wav_.finishFromSignal();
}
