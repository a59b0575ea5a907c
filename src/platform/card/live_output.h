#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/card/alsa_device.h"
#include "platform/card/pulse_device.h"
#include "platform/card/sound_device.h"
#include "platform/card/sound_problem.h"
#include "platform/card/sound_sink.h"

// The card's 8-bit unsigned frame as the 16-bit signed sample it stands for, exactly: 0x80 is
// silence, and each step of the frame is 256 steps of the sample, as PulseAudio itself widens
// 8-bit sound.
constexpr std::int16_t widenedFrame(std::uint8_t frame)
{
    return static_cast<std::int16_t>((frame - 128) * 256);
}

// Plays the card's frames, or an output stage's 16-bit samples, on the machine's sound server
// (PulseAudio, which PipeWire also serves), else on ALSA's default device, as one 16-bit
// stream: the card's frames widened exactly, at the card's rate. The library is loaded when
// the card is first reset and held by the output. Where neither opens, or the stream fails
// mid-sound, the problem goes to report ("no sound output: " and why) and frames are dropped
// unpaced from then on. The receiving link of a chain for KLAXMOOR_DSP=audio.
class LiveOutput : public SoundSink {
public:
    // About what a player notices as immediate, with room for a busy machine.
    static constexpr std::uint32_t kLatencyMs = 50;
    // Each blocking write carries this much sound: half the latency, so that the server wakes
    // the program seldom and still has 25 ms queued when it asks for more.
    static constexpr std::uint32_t kChunkMs = 25;

    // A stream at rate_hz: the card's frames go in by putFrame and putFrames, an output
    // stage's samples by putSamples.
    LiveOutput(std::uint32_t rate_hz, const SoundProblemReport& report);
    ~LiveOutput() override;
    // The first call opens the stream.
    void cardReset() override;
    void putFrame(std::uint8_t frame) override
    {
        if (!device_)
            return;
        chunk_[chunkUsed_++] = widenedFrame(frame);
        if (chunkUsed_ == chunk_.size())
            writeChunk();
    }
    void putFrames(const std::uint8_t* frames, std::size_t count) override;
    void putSamples(const std::int16_t* samples, std::size_t count) override;
    // Plays out what is queued, waits until it has been heard, and closes the stream.
    Status finish() override
    {
        drain();
        return Status();
    }

private:
    void drain();
    void open();
    // Puts count samples through convert into the chunk, writing each chunk it fills.
    template <typename Sample, typename Convert>
    void put(const Sample* samples, std::size_t count, Convert convert);
    void writeChunk();
    void reportNoOutput(const std::string& reason) const;

    std::uint32_t rateHz_;
    const SoundProblemReport& report_;
    PulseOpener pulse_;
    AlsaOpener alsa_;
    bool triedOpen_ = false;
    std::unique_ptr<SoundDevice> device_;
    std::vector<std::int16_t> chunk_; // the samples of one blocking write
    std::size_t chunkUsed_ = 0;
};
