#pragma once

#include <cstdint>

#include "platform/card/dsp_port.h"
#include "platform/files/appending_file.h"
#include "platform/status.h"

// A port space with no card: each access becomes a line of a text file,
// "out 0x226 0x01" for a write and "in 0x22a" for a read. Reads return kNothingThere.
class PortLog : public DspPort {
public:
    // Writes the lines to fd, open for writing and already emptied.
    void start(int fd);
    void outByte(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t inByte(std::uint16_t port) override;
    // Writes the lines still buffered and closes the file; refused with the first write that
    // failed. Does nothing once closed.
    Status finish();
    // Writes the lines still buffered from a signal handler; async-signal-safe.
    void finishFromSignal();

private:
    AppendingFile file_;
};
