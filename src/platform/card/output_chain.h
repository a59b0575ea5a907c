#pragma once

#include <memory>

#include "platform/card/dsp_port.h"
#include "platform/card/sound_problem.h"
#include "platform/card/sound_settings.h"
#include "platform/card/sound_sink.h"
#include "platform/status.h"

// The links one setting makes for the card's output, as sound_output.h draws them, each
// reaching the next: first what the port accesses reach, then the output stage when a board
// is chosen, then what receives the sound. Freed first link first, before what it reaches.
struct OutputChain {
    // What hears the card: live sound or a WAV file; none for a log and for none.
    std::unique_ptr<SoundSink> receiver;
    // The board's output stage, before the receiver; none for KLAXMOOR_DSP_FILTER=off.
    std::unique_ptr<SoundSink> stage;
    // What the port accesses reach: the card, or the log that stands where it would; none for
    // KLAXMOOR_DSP=none.
    std::unique_ptr<DspPort> port;
    // The file receiver a fatal signal makes whole, and how (async-signal-safe): the WAV
    // file's or the log's; none for live sound and for none.
    void (*finishRecording)(void* recording) = nullptr;
    void* recording = nullptr;

    // Finishes each link, first to last, so that what one still holds reaches the next before
    // that is finished; refused with the line to report when a file could not be written.
    Status finish();
};

// Builds the chain settings asks for, each link given the one report; refused with the one
// line to report when the output stage cannot be made (libsoxr missing) or the file of wav:
// or log: could not take a recording. Nothing is created or changed.
Status buildOutputChain(const SoundSettings& settings, const SoundProblemReport& report,
                        OutputChain& chain);
