#pragma once

#include <cstdint>

#include "platform/dsp_port.h"
#include "platform/dsp_registers.h"
#include "platform/frame_sink.h"

// The card decodes sixteen ports from its base.
constexpr std::uint16_t kCardPortCount = 0x10;

// The DAC's midpoint: what an 8-bit unsigned output holds when the speaker is off.
constexpr std::uint8_t kSilentFrame = 0x80;

// What the DSP will do with the next byte written to its write port.
enum class DspState {
    Resetting,        // 1 was written to the reset port; the DSP waits for the 0
    AwaitingCommand,  // the next byte is a command
    AwaitingSample,   // after 0x10: the next byte is the sample to put out
    SkippingArguments // after another command: its argument bytes are taken and dropped
};

// A Sound Blaster DSP in direct mode at kCardBasePort, sending each sample to a FrameSink.
// It starts as a card does after power-on: ready, speaker off, no byte waiting.
class SimCard : public DspPort {
public:
    explicit SimCard(FrameSink& sink);
    // Acts on a write to one of the card's ports; other ports are ignored.
    void outByte(std::uint16_t port, std::uint8_t value) override;
    // Takes a run of direct-output commands, each with its sample, in one step.
    void outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                       std::size_t count) override;
    // Answers a read of one of the card's ports; other ports read kNothingThere.
    std::uint8_t inByte(std::uint16_t port) override;

private:
    void finishReset();
    void takeCommand(std::uint8_t command);

    FrameSink& sink_;
    DspState state_ = DspState::AwaitingCommand;
    bool speaker_on_ = false;
    bool byte_waiting_ = false;
    std::uint8_t read_data_ = 0xFF;
    int arguments_left_ = 0;
};
