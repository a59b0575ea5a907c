#include "platform/card/output_stage.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/process/dynamic_library.h"

// How the card's analogue output is modelled. The DAC holds each sample until the next comes
// (a zero-order hold: a staircase whose spectrum is the samples' times |sin x / x|, with the
// images around each multiple of the card's rate left in), and a fixed low-pass on the board
// smooths it. The boards' output filters, in the measurements published for them (the
// figures the emulators of these machines model their output stages on; not measured here),
// are second-order low-passes near 3.8 kHz on the first Sound Blaster, 4.8 kHz on its 2.0
// revision and 3.2 kHz on the Sound Blaster Pro; each is modelled as a Butterworth of that
// cutoff, H(s) = wc^2 / (s^2 + sqrt(2) wc s + wc^2), the maximally flat second order.
//
// The hold and the filter are worked out together and exactly: the filter's state space is
// discretised step-invariantly (zero-order-hold discretisation, Phi = e^{A h} and
// Gamma = A^-1 (Phi - I) B; any control or signal-processing textbook), which is exact for an
// input constant over each step. With the step h a whole fraction 1/N of the card's period,
// each held sample spans exactly N steps, and the outputs are the analogue filter's output
// sampled at N times the card's rate, with no approximation: the level of step j is the state
// before its update, the output at time j h from the first frame's start, and not (j + 1) h.
// libsoxr then brings that rate to 48 kHz, its own delay taken out. The filtered staircase is
// not band-limited, so what lies above half the intermediate rate folds back onto the images
// below it (the card's rate divides the intermediate rate, so they land on the images'
// own frequencies): at a card rate of 11025 Hz a tone's second image comes out 0.08 dB low.
//
// The level is 1 dB below the plain output's, the most that keeps a tone's level near the
// plain output's. A second-order Butterworth overshoots a step by 4.3%, and the worst an
// input can do is the integral of the magnitude of its impulse response, 1.090 times the
// input's swing (+0.75 dB). The resampler's ripple adds to that: the demo data's loudest
// sound goes 0.77 dB over 16 bits at the card's default rate, and full-scale patterns made
// for the worst reach +0.97 dB at card rates up to 44.1 kHz. 1 dB down, none of these clips;
// only above 44.1 kHz can such a pattern still be clipped, by 0.06 dB at most of those tried.

namespace {

constexpr const char* kLibraryName = "libsoxr.so.0";
// The intermediate rate is the smallest whole multiple of the card's rate at least this high,
// so that the images the hold leaves are kept up to the output's own half rate and beyond.
constexpr std::uint32_t kLeastStepRateHz = 96000;
// 8-bit unsigned samples centred on 128, scaled to 16 bits and then 1 dB down, 10^(-1/20),
// for the filter's overshoot, as the head of this file says.
constexpr double kSilence = 128.0;
constexpr double kLevelPerStep = 256.0 * 0.8912509381337456;
// Frames filtered and resampled at a time.
constexpr std::size_t kBlockFrames = 1024;
constexpr std::size_t kOutputBlockSamples = 4096;

// The library's entry points, found with dlsym so that the program does not link against it.
struct SoxrLibrary {
    decltype(&soxr_create) create = nullptr;
    decltype(&soxr_process) process = nullptr;
    decltype(&soxr_delete) destroy = nullptr;
    decltype(&soxr_quality_spec) quality_spec = nullptr;
};

// Loaded by each stage at its open, and held by it; never closed, as a second load is cheap.
Status loadLibrary(LoadedLibrary<SoxrLibrary>& loaded)
{
    return loaded.load(kLibraryName, [](SymbolFinder& find, SoxrLibrary& library) {
        find("soxr_create", library.create);
        find("soxr_process", library.process);
        find("soxr_delete", library.destroy);
        find("soxr_quality_spec", library.quality_spec);
    });
}

// The C maths library's decay and ringing, found with dlsym as libsoxr is: the program is
// linked without it, so that no run that plays no board pays for loading it at start. libsoxr
// itself stands on it, so it is in the process by the time a stage is made.
struct MathLibrary {
    double (*exp)(double) = nullptr;
    double (*cos)(double) = nullptr;
    double (*sin)(double) = nullptr;
};

constexpr const char* kMathLibraryName = "libm.so.6";

Status loadMathLibrary(LoadedLibrary<MathLibrary>& loaded)
{
    return loaded.load(kMathLibraryName, [](SymbolFinder& find, MathLibrary& library) {
        find("exp", library.exp);
        find("cos", library.cos);
        find("sin", library.sin);
    });
}

// x' = A x + B u, y = x[0], for the Butterworth low-pass in companion form:
// A = [0 1; -wc^2 -sqrt(2) wc], B = [0; wc^2]. Its poles are wc (-1 +- j) / sqrt(2), so with
// s = wc / sqrt(2) both the decay and the ringing: e^{A h} = e^{-s h} (cos(s h) I
// + sin(s h) / s (A + s I)), since (A + s I)^2 = -s^2 I.
struct StepFilter {
    double phi[2][2] = {};
    double gamma[2] = {};

    StepFilter(const MathLibrary& math, double cutoff_hz, double step_seconds)
    {
        const double wc = 2.0 * std::numbers::pi * cutoff_hz;
        const double s = wc / std::numbers::sqrt2;
        const double decay = math.exp(-s * step_seconds);
        const double c = decay * math.cos(s * step_seconds);
        const double k = decay * math.sin(s * step_seconds) / s;
        // A + s I = [s 1; -wc^2 -s]
        phi[0][0] = c + k * s;
        phi[0][1] = k;
        phi[1][0] = -k * wc * wc;
        phi[1][1] = c - k * s;
        // A^-1 = [-sqrt(2)/wc -1/wc^2; 1 0], times (Phi - I) B = wc^2 [phi01; phi11 - 1].
        gamma[0] = 1.0 - phi[1][1] - std::numbers::sqrt2 * wc * phi[0][1];
        gamma[1] = wc * wc * phi[0][1];
    }
};

std::uint64_t outputLength(std::uint64_t frames, std::uint32_t card_rate_hz)
{
    // round(frames * 48000 / card_rate_hz), halves up
    return (frames * kOutputStageRateHz * 2 + card_rate_hz) / (std::uint64_t{card_rate_hz} * 2);
}

std::int16_t clipped(float level)
{
    constexpr float kLowest = -32768.0f;
    constexpr float kHighest = 32767.0f;
    return static_cast<std::int16_t>(std::clamp(std::rint(level), kLowest, kHighest));
}

// The corner of each board's low-pass, as the head of this file says; 0 for off.
double cutoffHz(OutputFilter filter)
{
    switch (filter) {
    case OutputFilter::sb1:
        return 3800.0;
    case OutputFilter::sb2:
        return 4800.0;
    case OutputFilter::sbpro:
        return 3200.0;
    case OutputFilter::off:
        break;
    }
    return 0.0;
}

} // namespace

struct OutputStage::State {
    State(const LoadedLibrary<SoxrLibrary>& loaded, soxr_t made, const StepFilter& step_filter,
          std::uint32_t rate_hz, std::uint32_t steps)
        : library(loaded), soxr(library.entries()), resampler(made), filter(step_filter),
          card_rate_hz(rate_hz), steps_per_frame(steps), step_levels(kBlockFrames * steps),
          resampled(kOutputBlockSamples)
    {
    }

    // The stage's own hold on libsoxr, and its entry points.
    LoadedLibrary<SoxrLibrary> library;
    const SoxrLibrary& soxr;
    soxr_t resampler;
    StepFilter filter;
    std::uint32_t card_rate_hz;
    std::uint32_t steps_per_frame;
    double x0 = 0.0;
    double x1 = 0.0;
    std::uint64_t frames_in = 0;
    std::uint64_t samples_out = 0;
    std::vector<float> step_levels;
    std::vector<float> resampled;
    std::int16_t last = 0;

    // Passes length step levels (none, at the end) through the resampler and appends what
    // comes out, clipped to 16 bits.
    Status resample(const float* from, std::size_t length, std::vector<std::int16_t>& out)
    {
        std::size_t done = 0;
        for (;;) {
            std::size_t taken = 0;
            std::size_t made = 0;
            const float* at = from == nullptr ? nullptr : from + done;
            if (const soxr_error_t error = soxr.process(resampler, at, length - done, &taken,
                                                        resampled.data(), resampled.size(), &made);
                error != nullptr)
                return Status::refused(std::string("libsoxr: ") + error);
            for (std::size_t i = 0; i < made; ++i)
                out.push_back(clipped(resampled[i]));
            samples_out += made;
            done += taken;
            if (from != nullptr && taken == 0 && made == 0)
                return Status::refused("libsoxr: the resampler takes no more input");
            // soxr takes input only as fast as its output is collected.
            if (from == nullptr ? made == 0 : done == length && made < resampled.size())
                return Status();
        }
    }
};

OutputStage::OutputStage(std::unique_ptr<State> state) : state_(std::move(state)) {}

OutputStage::~OutputStage()
{
    state_->soxr.destroy(state_->resampler);
}

Status OutputStage::open(OutputFilter filter, std::uint32_t card_rate_hz,
                         std::unique_ptr<OutputStage>& stage)
{
    if (filter == OutputFilter::off)
        return Status::refused("no output stage for the plain output");
    LoadedLibrary<SoxrLibrary> library;
    if (const Status loaded = loadLibrary(library); !loaded.ok())
        return loaded;
    const SoxrLibrary* soxr = &library.entries();
    LoadedLibrary<MathLibrary> math;
    if (const Status loaded = loadMathLibrary(math); !loaded.ok())
        return loaded;
    const std::uint32_t steps_per_frame = (kLeastStepRateHz + card_rate_hz - 1) / card_rate_hz;
    const double step_rate_hz = static_cast<double>(card_rate_hz) * steps_per_frame;
    soxr_error_t error = nullptr;
    const soxr_quality_spec_t quality = soxr->quality_spec(SOXR_HQ, 0);
    // Float samples in and out, soxr's default: the levels stay as they are, unclipped and
    // undithered, until the end.
    soxr_t resampler = soxr->create(step_rate_hz, kOutputStageRateHz, 1, &error, nullptr, &quality,
                                    nullptr);
    if (resampler == nullptr)
        return Status::refused(std::string("libsoxr: ")
                               + (error != nullptr ? error : "no resampler"));
    auto state = std::make_unique<State>(library, resampler,
                                         StepFilter(math.entries(), cutoffHz(filter),
                                                    1.0 / step_rate_hz),
                                         card_rate_hz, steps_per_frame);
    stage.reset(new OutputStage(std::move(state)));
    return Status();
}

Status OutputStage::render(const std::uint8_t* frames, std::size_t count,
                           std::vector<std::int16_t>& out)
{
    State& s = *state_;
    const auto& phi = s.filter.phi;
    const auto& gamma = s.filter.gamma;
    const std::size_t before = out.size();
    for (std::size_t first = 0; first < count; first += kBlockFrames) {
        const std::size_t length = std::min(kBlockFrames, count - first);
        float* step = s.step_levels.data();
        double x0 = s.x0;
        double x1 = s.x1;
        for (std::size_t i = 0; i < length; ++i) {
            const double level = (frames[first + i] - kSilence) * kLevelPerStep;
            const double g0 = gamma[0] * level;
            const double g1 = gamma[1] * level;
            // Step n's level is the output at its own start, before the state moves on.
            for (std::uint32_t n = 0; n < s.steps_per_frame; ++n) {
                *step++ = static_cast<float>(x0);
                const double next0 = phi[0][0] * x0 + phi[0][1] * x1 + g0;
                x1 = phi[1][0] * x0 + phi[1][1] * x1 + g1;
                x0 = next0;
            }
        }
        s.x0 = x0;
        s.x1 = x1;
        s.frames_in += length;
        if (const Status done = s.resample(s.step_levels.data(), length * s.steps_per_frame, out);
            !done.ok())
            return done;
    }
    if (out.size() > before)
        s.last = out.back();
    return Status();
}

Status OutputStage::finish(std::vector<std::int16_t>& out)
{
    State& s = *state_;
    const std::size_t before = out.size();
    if (const Status done = s.resample(nullptr, 0, out); !done.ok())
        return done;
    if (out.size() > before)
        s.last = out.back();
    // soxr rounds the length as the input's; should it ever come out a sample off, the end
    // is cut to it, or the last sample held on.
    const std::uint64_t length = outputLength(s.frames_in, s.card_rate_hz);
    while (s.samples_out > length && out.size() > before) {
        out.pop_back();
        --s.samples_out;
    }
    for (; s.samples_out < length; ++s.samples_out)
        out.push_back(s.last);
    return Status();
}
