#include "sound/dsp_driver.h"

#include <cstdint>

#include "platform/sound_output.h"
#include "services/numbers.h"

namespace {

// Port offsets from the base (Sound Blaster Series Hardware Programming Guide).
constexpr Working kBasePort = 0x220;
constexpr Working kResetOffset = 6;     // reset
constexpr Working kReadDataOffset = 10; // read data
constexpr Working kWriteOffset = 12;    // write command or data

// The reset pulse lasts as long as these reads take.
constexpr int kResetReads = 10;
constexpr int kReadyReads = 10;
constexpr float kSpeakerOn = 0xD1;
constexpr std::uint8_t kDirectOutput = 0x10;

} // namespace

void resetDsp()
{
    DspPort& port = dspPort();
    std::uint16_t reset_port = toPortNumber(kBasePort + kResetOffset);
    port.outByte(reset_port, 1);
    for (int i = 0; i < kResetReads; ++i)
        port.inByte(reset_port);
    port.outByte(reset_port, 0);
    // The ready byte 0xAA waits here after a reset; it is read and never compared.
    std::uint16_t read_port = toPortNumber(kBasePort + kReadDataOffset);
    for (int i = 0; i < kReadyReads; ++i)
        port.inByte(read_port);
    writeDsp(kSpeakerOn);
}

void writeDsp(float value)
{
    std::int16_t byte = toInt16(value);
    std::uint16_t write_port = toPortNumber(kBasePort + kWriteOffset);
    dspPort().outByte(write_port, static_cast<std::uint8_t>(byte & 0xFF));
}

void writeDspSamples(const std::uint8_t* samples, std::size_t count)
{
    if (count == 0)
        return;
    std::uint16_t write_port = toPortNumber(kBasePort + kWriteOffset);
    dspPort().outCommandRun(write_port, kDirectOutput, samples, count);
}
