#pragma once

#include "platform/card/dsp_port.h"
#include "platform/status.h"

// Chooses what receives the port accesses, from KLAXMOOR_DSP and KLAXMOOR_DSP_RATE, and
// checks a wav: or log: file without changing it. A setting that cannot be used is refused
// with the one line to report before the program ends with status 2. The file is created or
// emptied only when the first sound begins (the card's first reset, a log's first access),
// and refused then (one line on standard error, and the sound goes on unrecorded) when it
// is game data, a file being read, or locked by another program.
Status openSoundOutput();

// The port space that openSoundOutput chose; before that and after closeSoundOutput, one
// with nothing behind it.
DspPort& dspPort();

// The port space dspPort() gives at each access, as the platform hands it to the driver.
class ChosenPort final : public DspPort {
public:
    void outByte(std::uint16_t port, std::uint8_t value) override { dspPort().outByte(port, value); }
    void outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                       std::size_t count) override
    {
        dspPort().outCommandRun(port, command, values, count);
    }
    bool takesCommandRuns() const override { return dspPort().takesCommandRuns(); }
    std::uint8_t inByte(std::uint16_t port) override { return dspPort().inByte(port); }
};

// Plays out and lets go of what openSoundOutput chose: drains live output, completes a WAV
// file or a log; a failed write is said in one line on standard error. Safe to call more
// than once, and when nothing was opened.
void closeSoundOutput();

// Routes the port accesses elsewhere (a recorder in tests); nullptr goes back to the chosen one.
void setDspPort(DspPort* port);
