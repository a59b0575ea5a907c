#include "platform/card/sim_card.h"

namespace {

// Bit 7 of the two status ports carries the flag (programming guide, "Writing to DSP" and
// "Reading from DSP"); the guide leaves the low bits undefined, and they read back as
// ones, as an undriven bus does.
constexpr std::uint8_t kStatusFlag = 0x80;
constexpr std::uint8_t kStatusIdle = 0x7F;
constexpr std::uint8_t kStatusSet = kStatusIdle | kStatusFlag;
// Only bit 0 of a byte written to the reset port counts.
constexpr std::uint8_t kResetBit = 0x01;

// How many argument bytes follow a command the model does not act on, so that they are not
// taken for commands: those of a DSP 2.xx (programming guide, "DSP Commands"; E0h to E4h are
// not listed there, and a DSP 2.xx takes one byte after each). The sample rate commands 41h
// and 42h and the transfers B0h to CFh came with DSP 4.00; here, as on a DSP 2.xx, they take
// nothing.
int argumentBytes(std::uint8_t command)
{
    switch (command) {
    case 0x38: // MIDI write, polling
    case 0x40: // set time constant
    case 0xE0: // DSP identification (the byte comes back inverted)
    case 0xE2: // DMA identification
    case 0xE4: // write test register
        return 1;
    case 0x14: // 8-bit single-cycle DMA output
    case 0x16: // 2-bit ADPCM DMA output
    case 0x17: // 2-bit ADPCM DMA output with reference byte
    case 0x24: // 8-bit single-cycle DMA input
    case 0x48: // set DMA block size (DSP 2.00 and later)
    case 0x74: // 4-bit ADPCM DMA output
    case 0x75: // 4-bit ADPCM DMA output with reference byte
    case 0x76: // 2.6-bit ADPCM DMA output
    case 0x77: // 2.6-bit ADPCM DMA output with reference byte
    case 0x80: // pause DAC for a duration
        return 2;
    default:
        return 0;
    }
}

} // namespace

SimCard::SimCard(SoundSink& sink) : sink_(sink) {}

void SimCard::outByte(std::uint16_t port, std::uint8_t value)
{
    const std::uint16_t offset = static_cast<std::uint16_t>(port - kCardBasePort);
    if (offset == kDspWriteOffset) {
        switch (state_) {
        case DspState::awaitingSample:
            sink_.putFrame(speakerOn_ ? value : kSilentFrame);
            state_ = DspState::awaitingCommand;
            return;
        case DspState::awaitingCommand:
            takeCommand(value);
            return;
        case DspState::skippingArguments:
            if (--argumentsLeft_ == 0)
                state_ = DspState::awaitingCommand;
            return;
        case DspState::resetting:
            // A DSP held in reset takes nothing.
            return;
        }
    }
    if (offset != kDspResetOffset)
        return;
    // A 1 holds the DSP in reset; the 0 that follows lets it out (programming guide, "Resetting
    // DSP").
    if ((value & kResetBit) != 0) {
        state_ = DspState::resetting;
        byteWaiting_ = false;
    } else if (state_ == DspState::resetting) {
        finishReset();
    }
}

void SimCard::outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                            std::size_t count)
{
    // Playback sends its samples so: each pair leaves the DSP waiting for a command again.
    if (port == kCardBasePort + kDspWriteOffset && command == kDspDirectOutput8
        && state_ == DspState::awaitingCommand) {
        if (speakerOn_) {
            sink_.putFrames(values, count);
        } else {
            for (std::size_t i = 0; i < count; ++i)
                sink_.putFrame(kSilentFrame);
        }
        return;
    }
    DspPort::outCommandRun(port, command, values, count);
}

std::uint8_t SimCard::inByte(std::uint16_t port)
{
    const std::uint16_t offset = static_cast<std::uint16_t>(port - kCardBasePort);
    switch (offset) {
    case kDspReadDataOffset:
        // The data latch keeps the last byte; reading it empties the read buffer.
        byteWaiting_ = false;
        return readData_;
    case kDspReadStatusOffset:
        return byteWaiting_ ? kStatusSet : kStatusIdle;
    case kDspWriteOffset:
        // Bit 7 clear: ready for a command or data byte. A DSP in reset is busy.
        return state_ == DspState::resetting ? kStatusSet : kStatusIdle;
    default:
        return kNothingThere;
    }
}

void SimCard::finishReset()
{
    state_ = DspState::awaitingCommand;
    argumentsLeft_ = 0;
    // Reset leaves the speaker off on a DSP before 4.00 (programming guide, "Turn on speaker").
    speakerOn_ = false;
    readData_ = kDspReadyByte;
    byteWaiting_ = true;
    sink_.cardReset();
}

void SimCard::takeCommand(std::uint8_t command)
{
    switch (command) {
    case kDspDirectOutput8:
        state_ = DspState::awaitingSample;
        return;
    case kDspSpeakerOn:
        speakerOn_ = true;
        return;
    case kDspSpeakerOff:
        speakerOn_ = false;
        return;
    default:
        argumentsLeft_ = argumentBytes(command);
        if (argumentsLeft_ > 0)
            state_ = DspState::skippingArguments;
        return;
    }
}
