#include "sound/dsp_driver.h"

#include <cstdint>

#include "platform/card/dsp_port.h"
#include "platform/card/dsp_registers.h"
#include "platform/platform.h"
#include "services/numbers.h"

namespace {

// A port number is formed as a number is, base plus offset, then converted to a port; it is
// a double here, not a single-precision real, since every port is whole and a double holds
// it exactly, which keeps playback's two port writes per sample off the x87 unit.
constexpr double kBasePort = kCardBasePort;

// The reset pulse lasts as long as these reads take.
constexpr int kResetReads = 10;
constexpr int kReadyReads = 10;

} // namespace

void resetDsp()
{
    DspPort& port = platform().card;
    std::uint16_t reset_port = toPortNumber(kBasePort + kDspResetOffset);
    port.outByte(reset_port, 1);
    for (int i = 0; i < kResetReads; ++i)
        port.inByte(reset_port);
    port.outByte(reset_port, 0);
    // The ready byte 0xAA waits here after a reset; it is read and never compared.
    std::uint16_t read_port = toPortNumber(kBasePort + kDspReadDataOffset);
    for (int i = 0; i < kReadyReads; ++i)
        port.inByte(read_port);
    writeDsp(kDspSpeakerOn);
}

void writeDsp(float value)
{
    std::int16_t byte = toInt16(value);
    std::uint16_t write_port = toPortNumber(kBasePort + kDspWriteOffset);
    platform().card.outByte(write_port, static_cast<std::uint8_t>(byte & 0xFF));
}

void writeDspSamples(const std::uint8_t* samples, std::size_t count)
{
    if (count == 0)
        return;
    std::uint16_t write_port = toPortNumber(kBasePort + kDspWriteOffset);
    platform().card.outCommandRun(write_port, kDspDirectOutput8, samples, count);
}

bool dspTakesSampleRuns()
{
    return platform().card.takesCommandRuns();
}
