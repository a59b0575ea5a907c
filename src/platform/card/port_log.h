#pragma once

#include <cstdint>
#include <string>

#include "platform/card/dsp_port.h"
#include "platform/card/recording_file.h"
#include "platform/card/sound_problem.h"
#include "platform/files/appending_file.h"
#include "platform/status.h"

// The chain for KLAXMOOR_DSP=log: a port space with no card, standing where the card would:
// each access it would get becomes a line of a text file, "out 0x226 0x01" for a write and
// "in 0x22a" for a read, and reads return kNothingThere. The file is claimed at the first
// access, the first write of a reset.
class PortLog : public DspPort {
public:
    // Logs into the file at path that checkRecordingFile left in held_fd.
    PortLog(const std::string& path, int held_fd, const SoundProblemReport& report);
    void outByte(std::uint16_t port, std::uint8_t value) override;
    std::uint8_t inByte(std::uint16_t port) override;
    // Writes the lines still buffered and closes the file; refused with the first write that
    // failed. Does nothing once closed.
    Status close() override;
    // Writes the lines still buffered from a signal handler, given the log; async-signal-safe.
    static void finishOnSignal(void* log);

private:
    void claimOnce();

    AppendingFile file_;
    RecordingFile claim_;
};
