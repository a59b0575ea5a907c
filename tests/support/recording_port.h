#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "platform/card/dsp_port.h"

// One access to the port space: a write of value to port, or a read of port.
struct PortAccess {
    enum class Kind { out, in };
    Kind kind = Kind::out;
    std::uint16_t port = 0;
    std::uint8_t value = 0; // what was written; 0 for a read

    bool operator==(const PortAccess&) const = default;
};

inline PortAccess outAccess(std::uint16_t port, std::uint8_t value)
{
    return {PortAccess::Kind::out, port, value};
}

inline PortAccess inAccess(std::uint16_t port)
{
    return {PortAccess::Kind::in, port, 0};
}

// Prints an access as the port log writes it, so that a failed comparison reads plainly.
inline std::ostream& operator<<(std::ostream& stream, const PortAccess& access)
{
    char text[32];
    if (access.kind == PortAccess::Kind::out)
        std::snprintf(text, sizeof text, "out 0x%03x 0x%02x", access.port, access.value);
    else
        std::snprintf(text, sizeof text, "in 0x%03x", access.port);
    return stream << text;
}

// A port space that records every access in order, for asserting exactly what a driver did.
// Like a port with nothing behind it, every read returns kNothingThere. One that takes runs,
// as the card does, is given them by playback; each is recorded as the accesses it stands
// for, and counted.
class RecordingPort : public DspPort {
public:
    explicit RecordingPort(bool takes_runs = false) : takesRuns_(takes_runs) {}

    void outByte(std::uint16_t port, std::uint8_t value) override
    {
        accesses.push_back(outAccess(port, value));
    }

    void outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                       std::size_t count) override
    {
        ++runs;
        DspPort::outCommandRun(port, command, values, count);
    }

    bool takesCommandRuns() const override { return takesRuns_; }

    std::uint8_t inByte(std::uint16_t port) override
    {
        accesses.push_back(inAccess(port));
        return kNothingThere;
    }

    std::vector<PortAccess> accesses;
    int runs = 0;

private:
    bool takesRuns_;
};
