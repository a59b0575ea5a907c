#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/card/recording_file.h"
#include "platform/card/sound_problem.h"
#include "platform/card/sound_sink.h"
#include "platform/card/wav_output.h"

// The receiving link of a chain for KLAXMOOR_DSP=wav: the card's frames as an 8-bit WAV file
// at its rate, or an output stage's samples as a 16-bit one at 48 kHz, in the file claimed
// when the card first comes out of reset. At a signal the file is made whole with what it
// was given so far (through a stage, the few milliseconds still in it are lost).
class WavRecording : public SoundSink {
public:
    // Records into the file at path that checkRecordingFile left in held_fd.
    WavRecording(const std::string& path, int held_fd, std::uint32_t rate_hz,
                 std::uint16_t bits_per_sample, const SoundProblemReport& report);
    void cardReset() override;
    // Each kind goes in only where the file holds it: frames in an 8-bit file, samples in a
    // 16-bit one.
    void putFrame(std::uint8_t frame) override
    {
        if (!sixteenBit_)
            wav_.putFrame(frame);
    }
    void putFrames(const std::uint8_t* frames, std::size_t count) override
    {
        if (!sixteenBit_)
            wav_.putFrames(frames, count);
    }
    void putSamples(const std::int16_t* samples, std::size_t count) override
    {
        if (sixteenBit_)
            wav_.putSamples(samples, count);
    }
    // Writes the file's last frames and final sizes and closes it.
    Status finish() override;
    // The same from a signal handler, given the recording; async-signal-safe.
    static void finishOnSignal(void* recording);

private:
    bool sixteenBit_;
    WavOutput wav_;
    RecordingFile file_;
};
