#include "platform/card/output_chain.h"

#include <cstdint>
#include <utility>

#include "platform/card/live_output.h"
#include "platform/card/output_stage.h"
#include "platform/card/port_log.h"
#include "platform/card/recording_file.h"
#include "platform/card/sim_card.h"
#include "platform/card/staged_sink.h"
#include "platform/card/wav_recording.h"

namespace {

// What an output stage renders: 16-bit samples (at kOutputStageRateHz); the card's frames are
// 8-bit.
constexpr std::uint16_t kStagedBitsPerSample = 16;
constexpr std::uint16_t kFrameBitsPerSample = 8;

// The output stage KLAXMOOR_DSP_FILTER names, made at start so that a missing libsoxr is said
// before anything plays; none for off, for a log (the card's input, the same either way) and
// for no output.
Status openStage(const SoundSettings& settings, std::unique_ptr<OutputStage>& stage)
{
    const bool heard = settings.kind == OutputKind::audio || settings.kind == OutputKind::wav;
    if (settings.filter == OutputFilter::off || !heard)
        return Status();
    const Status opened = OutputStage::open(settings.filter, settings.rateHz, stage);
    return opened.ok() ? opened : outputStageRefused(opened);
}

// The receiver of live sound or of a WAV file, at the rate and sample size of what reaches
// it: the card's frames, or with staged the stage's samples.
Status makeReceiver(const SoundSettings& settings, bool staged, const SoundProblemReport& report,
                    OutputChain& chain)
{
    const std::uint32_t rate_hz = staged ? kOutputStageRateHz : settings.rateHz;
    if (settings.kind == OutputKind::audio) {
        chain.receiver = std::make_unique<LiveOutput>(rate_hz, report);
        return Status();
    }
    int held_fd = -1;
    if (const Status checked = checkRecordingFile(settings.path, true, held_fd); !checked.ok())
        return checked;
    const std::uint16_t bits = staged ? kStagedBitsPerSample : kFrameBitsPerSample;
    auto wav = std::make_unique<WavRecording>(settings.path, held_fd, rate_hz, bits, report);
    chain.finishRecording = WavRecording::finishOnSignal;
    chain.recording = wav.get();
    chain.receiver = std::move(wav);
    return Status();
}

// The log stands where the card would, and is the whole chain.
Status makePortLog(const SoundSettings& settings, const SoundProblemReport& report,
                   OutputChain& chain)
{
    int held_fd = -1;
    if (const Status checked = checkRecordingFile(settings.path, false, held_fd); !checked.ok())
        return checked;
    auto log = std::make_unique<PortLog>(settings.path, held_fd, report);
    chain.finishRecording = PortLog::finishOnSignal;
    chain.recording = log.get();
    chain.port = std::move(log);
    return Status();
}

} // namespace

Status buildOutputChain(const SoundSettings& settings, const SoundProblemReport& report,
                        OutputChain& chain)
{
    std::unique_ptr<OutputStage> stage;
    if (const Status made = openStage(settings, stage); !made.ok())
        return made;
    switch (settings.kind) {
    case OutputKind::none:
        return Status();
    case OutputKind::log:
        return makePortLog(settings, report, chain);
    case OutputKind::audio:
    case OutputKind::wav:
        break;
    }
    if (const Status made = makeReceiver(settings, stage != nullptr, report, chain); !made.ok())
        return made;
    SoundSink* card_sink = chain.receiver.get();
    if (stage) {
        chain.stage = std::make_unique<StagedSink>(std::move(stage), settings.rateHz,
                                                   *chain.receiver, report);
        card_sink = chain.stage.get();
    }
    chain.port = std::make_unique<SimCard>(*card_sink);
    return Status();
}

Status OutputChain::finish()
{
    Status finished = port ? port->close() : Status();
    for (SoundSink* link : {stage.get(), receiver.get()}) {
        if (!link)
            continue;
        const Status link_finished = link->finish();
        if (finished.ok())
            finished = link_finished;
    }
    return finished;
}
