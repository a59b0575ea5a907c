#include "platform/sim_card.h"

namespace {

// Bit 7 of the two status ports carries the flag; the unused low bits read back as ones
// (Sound Blaster DSP programming guide; DOSBox's model returns 0x7F and 0xFF the same way).
constexpr std::uint8_t kStatusFlag = 0x80;
constexpr std::uint8_t kStatusIdle = 0x7F;
constexpr std::uint8_t kStatusSet = kStatusIdle | kStatusFlag;
// Only bit 0 of a byte written to the reset port counts.
constexpr std::uint8_t kResetBit = 0x01;

// How many argument bytes follow a command the model does not act on, so that they are not
// taken for commands (Sound Blaster DSP programming guide, "DSP commands" table).
int argumentBytes(std::uint8_t command)
{
    switch (command) {
    case 0x38: // MIDI write, polling
    case 0x40: // set time constant
    case 0xE0: // DSP identification
    case 0xE2: // DMA identification
    case 0xE4: // write test register
        return 1;
    case 0x14: // 8-bit single-cycle DMA output
    case 0x16: // 2-bit ADPCM DMA output
    case 0x17: // 2-bit ADPCM DMA output with reference byte
    case 0x24: // 8-bit single-cycle DMA input
    case 0x41: // set output sample rate
    case 0x42: // set input sample rate
    case 0x48: // set DMA block size
    case 0x74: // 4-bit ADPCM DMA output
    case 0x75: // 4-bit ADPCM DMA output with reference byte
    case 0x76: // 2.6-bit ADPCM DMA output
    case 0x77: // 2.6-bit ADPCM DMA output with reference byte
    case 0x80: // pause DAC for a duration
        return 2;
    default:
        // 0xB0 to 0xCF are the 16-bit and 8-bit generic transfers: mode, then a length word.
        if (command >= 0xB0 && command <= 0xCF)
            return 3;
        return 0;
    }
}

} // namespace

SimCard::SimCard(FrameSink& sink) : sink_(sink) {}

void SimCard::outByte(std::uint16_t port, std::uint8_t value)
{
    const std::uint16_t offset = static_cast<std::uint16_t>(port - kCardBasePort);
    if (offset == kDspWriteOffset) {
        switch (state_) {
        case DspState::AwaitingSample:
            sink_.putFrame(speaker_on_ ? value : kSilentFrame);
            state_ = DspState::AwaitingCommand;
            return;
        case DspState::AwaitingCommand:
            takeCommand(value);
            return;
        case DspState::SkippingArguments:
            if (--arguments_left_ == 0)
                state_ = DspState::AwaitingCommand;
            return;
        case DspState::Resetting:
            // A DSP held in reset takes nothing.
            return;
        }
    }
    if (offset != kDspResetOffset)
        return;
    // A 1 holds the DSP in reset; the 0 that follows lets it out (programming guide, "Resetting DSP").
    if ((value & kResetBit) != 0) {
        state_ = DspState::Resetting;
        byte_waiting_ = false;
    } else if (state_ == DspState::Resetting) {
        finishReset();
    }
}

void SimCard::outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                            std::size_t count)
{
    // Playback sends its samples so: each pair leaves the DSP waiting for a command again.
    if (port == kCardBasePort + kDspWriteOffset && command == kDspDirectOutput8
        && state_ == DspState::AwaitingCommand) {
        if (speaker_on_) {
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
        byte_waiting_ = false;
        return read_data_;
    case kDspReadStatusOffset:
        return byte_waiting_ ? kStatusSet : kStatusIdle;
    case kDspWriteOffset:
        // Bit 7 clear: ready for a command or data byte. A DSP in reset is busy.
        return state_ == DspState::Resetting ? kStatusSet : kStatusIdle;
    default:
        return kNothingThere;
    }
}

void SimCard::finishReset()
{
    state_ = DspState::AwaitingCommand;
    arguments_left_ = 0;
    // Reset leaves the speaker off (programming guide, command D3h).
    speaker_on_ = false;
    read_data_ = kDspReadyByte;
    byte_waiting_ = true;
    sink_.cardReset();
}

void SimCard::takeCommand(std::uint8_t command)
{
    switch (command) {
    case kDspDirectOutput8:
        state_ = DspState::AwaitingSample;
        return;
    case kDspSpeakerOn:
        speaker_on_ = true;
        return;
    case kDspSpeakerOff:
        speaker_on_ = false;
        return;
    default:
        arguments_left_ = argumentBytes(command);
        if (arguments_left_ > 0)
            state_ = DspState::SkippingArguments;
        return;
    }
}
