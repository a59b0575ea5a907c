#include "platform/card/sound_output.h"

#include <memory>
#include <utility>

#include "platform/card/output_chain.h"
#include "platform/card/sound_settings.h"
#include "platform/process/signal_cleanup.h"

SoundOutput::SoundOutput(SoundProblemReport report) : report_(std::move(report)) {}

SoundOutput::~SoundOutput()
{
    // What close would have reported is lost with the output; the owner closes it first.
    (void)close();
    // A signal after this, at exit or in a host that makes another output, finds it gone.
    if (watchingSignals_)
        removeSignalCleanup(finishOnSignal, this);
}

void SoundOutput::finishOnSignal(void* output)
{
    if (const OutputChain* chain = static_cast<SoundOutput*>(output)->signalChain_.load())
        chain->finishRecording(chain->recording);
}

Status SoundOutput::open()
{
    // A recording made before goes whole first, its failure said as the sound goes on.
    if (const Status closed = close(); !closed.ok() && report_)
        report_(closed);
    SoundSettings settings;
    if (const Status read = readSoundSettings(settings); !read.ok())
        return read;
    auto chain = std::make_unique<OutputChain>();
    if (const Status built = buildOutputChain(settings, report_, *chain); !built.ok())
        return built;
    chain_ = std::move(chain);
    port_ = chain_->port.get();
    if (!chain_->finishRecording)
        return Status();
    // The cleanup reaches this output until its destructor takes it back; once is enough. Its
    // handlers go in when the recording is claimed: until then there is nothing to finish.
    if (!watchingSignals_) {
        watchingSignals_ = true;
        addSignalCleanup(finishOnSignal, this, CleanupArmed::later);
    }
    signalChain_.store(chain_.get());
    return Status();
}

Status SoundOutput::close()
{
    if (!chain_)
        return Status();
    const Status finished = chain_->finish();
    // A finished file needs no more from a signal; cleared before it is freed.
    signalChain_.store(nullptr);
    port_ = nullptr;
    chain_.reset();
    return finished;
}

// With no chain or no link in it (KLAXMOOR_DSP=none, before open, after close), a port space
// with nothing behind it, as on a machine without a card.

void SoundOutput::outByte(std::uint16_t port, std::uint8_t value)
{
    if (port_)
        port_->outByte(port, value);
}

void SoundOutput::outCommandRun(std::uint16_t port, std::uint8_t command,
                                const std::uint8_t* values, std::size_t count)
{
    if (port_)
        port_->outCommandRun(port, command, values, count);
}

bool SoundOutput::takesCommandRuns() const
{
    return port_ && port_->takesCommandRuns();
}

std::uint8_t SoundOutput::inByte(std::uint16_t port)
{
    return port_ ? port_->inByte(port) : kNothingThere;
}
