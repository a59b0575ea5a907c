#pragma once

#include <cstdint>

#include "platform/card/dsp_port.h"
#include "platform/card/dsp_registers.h"
#include "platform/card/sound_sink.h"

// The DAC's midpoint: what an 8-bit unsigned output holds when the speaker is off.
constexpr std::uint8_t kSilentFrame = 0x80;

// What the DSP will do with the next byte written to its write port.
enum class DspState {
    resetting,        // 1 was written to the reset port; the DSP waits for the 0
    awaitingCommand,  // the next byte is a command
    awaitingSample,   // after 0x10: the next byte is the sample to put out
    skippingArguments // after another command: its argument bytes are taken and dropped
};

// The DSP of a Sound Blaster 2.0 (DSP version 2.01) in direct mode at kCardBasePort, the first
// link of the card's output chain: each sample goes as a frame to the next link. Its behaviour
// follows Creative's "Sound Blaster Series Hardware Programming Guide" for that DSP: a reset turns
// the speaker off and D1h turns it on, as on every DSP before 4.00, and a command it does not act
// on takes the argument bytes that command has on a DSP 2.xx. It starts as a card does after
// power-on: ready, speaker off, no byte waiting.
class SimCard : public DspPort {
public:
    explicit SimCard(SoundSink& sink);
    // Acts on a write to one of the card's ports; other ports are ignored.
    void outByte(std::uint16_t port, std::uint8_t value) override;
    // Takes a run of direct-output commands, each with its sample, in one step.
    void outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                       std::size_t count) override;
    bool takesCommandRuns() const override { return true; }
    // Answers a read of one of the card's ports; other ports read kNothingThere.
    std::uint8_t inByte(std::uint16_t port) override;

private:
    void finishReset();
    void takeCommand(std::uint8_t command);

    SoundSink& sink_;
    DspState state_ = DspState::awaitingCommand;
    bool speakerOn_ = false;
    bool byteWaiting_ = false;
    std::uint8_t readData_ = 0xFF;
    int argumentsLeft_ = 0;
};
