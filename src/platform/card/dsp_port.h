#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

// What a read of a port with nothing behind it gives: the data bus floats high.
constexpr std::uint8_t kNothingThere = 0xFF;

// The processor's I/O port space as the DSP driver reaches it; the one seam to the card.
class DspPort {
public:
    virtual ~DspPort() = default;
    // Writes one byte to a 16-bit I/O port.
    virtual void outByte(std::uint16_t port, std::uint8_t value) = 0;
    // Writes command, values[0], command, values[1] and so on to one port; a model may take
    // the run at once.
    virtual void outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                               std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            outByte(port, command);
            outByte(port, values[i]);
        }
    }
    // Whether outCommandRun takes a run at once; one that sees each access (a log) says no,
    // and is then better given each byte as it comes.
    virtual bool takesCommandRuns() const { return false; }
    // Reads one byte from a 16-bit I/O port; a port with nothing behind it reads kNothingThere.
    virtual std::uint8_t inByte(std::uint16_t port) = 0;
    // Plays out and lets go of what the accesses went to (live sound drained, a recording
    // finished), refused with the line to report when it could not be written; a port with
    // nothing behind it has nothing to finish.
    virtual Status close() { return Status(); }
};
