#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/card/dsp_port.h"
#include "platform/card/sound_problem.h"
#include "platform/status.h"

class OutputEnd;

// The card's port space as the run has it, and what its sound goes to: chosen by open from
// KLAXMOOR_DSP, KLAXMOOR_DSP_RATE and KLAXMOOR_DSP_FILTER, played out and let go by close.
// klaxmoorMain owns the one of a run, and its platform's card is this port. Before open,
// after close and for KLAXMOOR_DSP=none, a port space with nothing behind it.
class SoundOutput final : public DspPort {
public:
    // report is given the problems met while the sound goes on (see open).
    explicit SoundOutput(SoundProblemReport report = {});
    ~SoundOutput() override;
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Chooses the output and checks a wav: or log: file without changing it; a setting that
    // cannot be used (a filter without libsoxr too) is refused with the one line to report
    // before the program ends with status 2. The file is created or emptied only when the first
    // sound begins (the card's first reset, a log's first access), and refused then (to report, and
    // the sound goes on unrecorded) when it is game data, a file being read, or locked by another
    // program.
    Status open();

    // Plays out and lets go of what open chose: drains live output, completes a WAV file or
    // a log; refused, with the line to report, when the file could not be written. Safe to
    // call more than once, and when nothing was opened.
    Status close() override;

    void outByte(std::uint16_t port, std::uint8_t value) override;
    void outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                       std::size_t count) override;
    bool takesCommandRuns() const override;
    std::uint8_t inByte(std::uint16_t port) override;

private:
    // Makes the open file whole from a signal handler; async-signal-safe.
    static void finishOnSignal(void* output);

    SoundProblemReport report_;
    std::unique_ptr<OutputEnd> end_;
    // The file end a signal cleanup may finish; set only while it is open.
    std::atomic<OutputEnd*> signalEnd_{nullptr};
    bool watchingSignals_ = false;
    static_assert(std::atomic<OutputEnd*>::is_always_lock_free, "read from a signal handler");
};
