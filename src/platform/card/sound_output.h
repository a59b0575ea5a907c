#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/card/dsp_port.h"
#include "platform/card/sound_problem.h"
#include "platform/status.h"

struct OutputChain;

// The card's port space as the run has it, and what its sound goes to: one chain of small
// links, built by open from KLAXMOOR_DSP, KLAXMOOR_DSP_RATE and KLAXMOOR_DSP_FILTER
// (buildOutputChain), as sox builds its effects from the command line. A byte the driver
// writes goes to the first link, and each link hands what it makes to the next:
//
//   audio                   SimCard -> LiveOutput (the card's rate)
//   audio, a board's filter SimCard -> StagedSink -> LiveOutput (48 kHz)
//   wav:FILE                SimCard -> WavRecording (8-bit, the card's rate)
//   wav:FILE, a filter      SimCard -> StagedSink -> WavRecording (16-bit, 48 kHz)
//   log:FILE                PortLog, standing where the card would (a filter changes nothing)
//   none                    nothing: a port space with nothing behind it
//
// The file of wav: and log: is claimed by its receiver (RecordingFile) when the first sound
// begins, and that receiver is what a fatal signal makes whole. klaxmoorMain owns the one
// output of a run, and its platform's card is this port. Before open and after close, a port
// space with nothing behind it.
class SoundOutput final : public DspPort {
public:
    // report is given the problems met while the sound goes on (see open); every link of
    // the chain says its own through this one.
    explicit SoundOutput(SoundProblemReport report = {});
    ~SoundOutput() override;
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Builds the chain and checks a wav: or log: file without changing it; a setting that
    // cannot be used (a filter without libsoxr too) is refused with the one line to report
    // before the program ends with status 2. The file is created or emptied only when the first
    // sound begins (the card's first reset, a log's first access), and refused then (to report, and
    // the sound goes on unrecorded) when it is game data, a file being read, or locked by another
    // program.
    Status open();

    // Plays out and lets go of the chain: drains live output, completes a WAV file or a log;
    // refused, with the line to report, when the file could not be written. Safe to call more
    // than once, and when nothing was opened.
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
    std::unique_ptr<OutputChain> chain_;
    // The chain's first link, which every access reaches; null with no chain or none.
    DspPort* port_ = nullptr;
    // The chain whose file receiver a signal cleanup may finish; set only while it is open.
    std::atomic<OutputChain*> signalChain_{nullptr};
    bool watchingSignals_ = false;
    static_assert(std::atomic<OutputChain*>::is_always_lock_free, "read from a signal handler");
};
