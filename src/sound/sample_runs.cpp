// The sample loop of src/sound/stream_samples.cpp played many samples to a card access: the
// counter's values are planned a stretch at a time (those in one binade and one read window,
// where each sum rounds by the same amount), their bytes gathered by pattern, by shuffle or
// by sum into runs the card takes whole. It plays exactly the bytes the loop one by one plays,
// in the same order, and traps at the same pass after the same accesses; the test that proves
// it is StreamSamplesInRuns.PlayAsTheLoopOneByOne in tests/sound/stream_samples_test.cpp.
// The loop calls it with the step, as it calls its own way one by one; where a sample lies it
// takes from src/sound/sample_position.cpp, as the loop does, and it calls nothing back.

#include "sound/sample_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/card/dsp_registers.h"
#include "services/files.h"
#include "services/numbers.h"
#include "sound/dsp_driver.h"
#include "sound/sample_position.h"

namespace {

// Samples gathered before they go to the card in one piece; 16 KiB stays in the L1 cache.
constexpr std::size_t kRunSamples = 16 * 1024;

// A real carries 24 significant bits (IEEE 754 single precision): those of the binade
// [2^e, 2^(e+1)) are the multiples of 2^(e-23).
constexpr int kFractionBits = std::numeric_limits<float>::digits - 1;

// From 2^32 on a counter gives no 32-bit position with any origin that runs are taken for.
constexpr int kHighestRunBinade = 31;
constexpr float kLargestRunOrigin = 2147483648.0f;

// Repeating positions are gathered by table up to this many samples a turn.
constexpr int kLongestPatternBits = 5;
constexpr std::size_t kLongestPattern = std::size_t{1} << kLongestPatternBits;

// The scalings and the binade below are worked out here rather than with ldexp and ilogb, so
// that the program is linked without the maths library, which every start would pay to load.

// 2^n, for the normal exponents -1022 to 1023: a product with it is exact, as ldexp's is.
double twoTo(int n)
{
    constexpr int kExponentBias = 1023;
    constexpr int kFractionFieldBits = 52;
    return std::bit_cast<double>(static_cast<std::uint64_t>(kExponentBias + n)
                                 << kFractionFieldBits);
}

// The binade of x, as ilogb gives it: x lies in [2^b, 2^(b + 1)).
int binadeOf(float x)
{
    if (x == 0)
        return FP_ILOGB0;
    if (std::isnan(x))
        return FP_ILOGBNAN;
    if (std::isinf(x))
        return std::numeric_limits<int>::max();
    // IEEE single precision: 8 exponent bits biased by 127 above 23 fraction bits.
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const int exponent_field = static_cast<int>((bits >> 23) & 0xFF);
    if (exponent_field != 0)
        return exponent_field - 127;
    // A subnormal is its fraction times 2^-149: its binade is that of the fraction's top bit.
    const std::uint32_t fraction = bits & 0x7FFFFF;
    return (31 - std::countl_zero(fraction)) - 149;
}

// Samples that follow one another from one counter value on, their counter values all in
// one binade and their positions all in one read window. Inside a binade the sum of the
// counter and the step rounds to the same amount each time, once the counter is an even
// multiple of its unit wherever the sum lies halfway (halves go to even, and an even
// multiple plus an even amount stays even). Values are counted in units of
// 2^-fractionBits, the counter's unit there (1 from 2^23 on), so each is a whole number.
struct Stretch {
    float first = 0;
    std::size_t count = 1; // the first sample is the window's first byte
    int fractionBits = 0;
    std::int64_t counter = 0;   // the first counter value, in units
    std::int64_t increment = 0; // in units a sample
    // The exact sum of origin and counter, in units, from the even whole position at or just
    // below the window's first byte, so that a rounding there lands on the same even
    // neighbour as from 0; bias then makes the rounded place an index into the window.
    std::int64_t fromEven = 0;
    std::int64_t bias = 0;

    // The window index of the sample whose sum lies at w.
    std::int64_t indexAt(std::int64_t w) const
    {
        if (fractionBits == 0)
            return w + bias;
        // Half a whole less one unit, and one unit more below an odd whole: halves to even.
        return (w + ((w >> fractionBits) & 1) + bias) >> fractionBits;
    }

    float counterAt(std::size_t k) const
    {
        if (k == 0)
            return first;
        const auto units = counter + static_cast<std::int64_t>(k) * increment;
        return static_cast<float>(static_cast<double>(units) * twoTo(-fractionBits));
    }
};

// The stretch from counter on, whose first position (in the window's first byte) is given,
// up to the binade's end, last, and the window's end; of one sample where the counter
// crosses into the next binade, settles on an even multiple, or stalls.
Stretch planStretch(float counter, float step, float origin, float last, std::int32_t position,
                    std::size_t window_bytes)
{
    Stretch stretch;
    stretch.first = counter;
    // The sum of two reals, rounded once to single precision (IEEE addition).
    const float next = counter + step;
    const float after = next + step;
    const int binade = binadeOf(counter);
    if (next == counter || binade > kHighestRunBinade)
        return stretch;
    const double top = twoTo(binade + 1);
    // Two equal moves inside the binade: the counter is settled, and the differences of reals
    // this close are exact.
    if (!(after < top) || after - next != next - counter)
        return stretch;

    const int bits = std::max(0, kFractionBits - binade);
    const std::int64_t unit = std::int64_t{1} << bits;
    const std::int64_t below_half = bits == 0 ? 0 : unit / 2 - 1;
    stretch.fractionBits = bits;
    stretch.counter = static_cast<std::int64_t>(static_cast<double>(counter) * twoTo(bits));
    stretch.increment = static_cast<std::int64_t>(static_cast<double>(next - counter)
                                                  * twoTo(bits));
    const std::int64_t sum = static_cast<std::int64_t>(origin) * unit + stretch.counter;
    const std::int64_t odd = position & 1;
    stretch.fromEven = sum - (position - odd) * unit;
    stretch.bias = below_half - odd * unit;

    // The highest counter value of the binade and of the loop.
    const auto binade_end = static_cast<std::int64_t>(top * twoTo(bits)) - 1;
    const double last_units = wholeBelow(static_cast<double>(last) * twoTo(bits));
    const std::int64_t highest = last_units < static_cast<double>(binade_end)
                                     ? static_cast<std::int64_t>(last_units)
                                     : binade_end;
    // The highest sum that rounds to a position in the window.
    const std::int64_t window_end =
        std::min<std::int64_t>(position + static_cast<std::int64_t>(window_bytes) - 1,
                               std::numeric_limits<std::int32_t>::max());
    const std::int64_t highest_sum = window_end * unit + below_half;

    std::int64_t more = (highest - stretch.counter) / stretch.increment;
    more = sum <= highest_sum ? std::min(more, (highest_sum - sum) / stretch.increment) : 0;
    stretch.count = 1 + static_cast<std::size_t>(more);
    return stretch;
}

// Samples on their way to the card, sent in one piece when the run is full or ends.
class SampleRun {
public:
    // Where the next samples go, room() of them at most.
    std::uint8_t* nextSample() { return bytes_.data() + count_; }
    std::size_t room() const { return bytes_.size() - count_; }
    void grow(std::size_t count)
    {
        count_ += count;
        if (count_ == bytes_.size())
            send();
    }
    void send()
    {
        writeDspSamples(bytes_.data(), count_);
        count_ = 0;
    }

private:
    std::array<std::uint8_t, kRunSamples> bytes_;
    std::size_t count_ = 0;
};

// Positions that repeat every period samples (a power of two), advance bytes further on.
struct Pattern {
    int periodBits = 0;
    std::size_t period = 1;
    std::size_t advance = 0;
    std::array<std::size_t, kLongestPattern> index{}; // window indices of the first period samples

    std::size_t indexOf(std::size_t k) const
    {
        return (k >> periodBits) * advance + index[k & (period - 1)];
    }
};

void gatherPattern(const Pattern& pattern, const std::uint8_t* __restrict src,
                   std::uint8_t* __restrict dst, std::size_t first, std::size_t count)
{
    for (std::size_t k = first; k < count; ++k)
        dst[k] = src[pattern.indexOf(k)];
}

#if defined(__x86_64__)

// Sixteen samples at a time: PSHUFB picks each from its 16-byte block of the window, an index
// with bit 7 set giving 0, and OR joins the blocks (Intel SDM, PSHUFB). It came with SSSE3,
// which the first x86-64 processors lack, so the processor is asked at run time.
constexpr std::size_t kShuffleBytes = 16;
constexpr std::size_t kMostBlocks = 4;
constexpr std::size_t kMostGroups = kLongestPattern / kShuffleBytes;
constexpr std::uint8_t kPickNothing = 0x80;
// Shorter stretches are not worth the planning.
constexpr std::size_t kFewestShuffled = 4 * kShuffleBytes;

// Which byte of which block each of sixteen samples takes, for each group of sixteen in one
// turn of the pattern, and where each group starts.
struct ShufflePlan {
    std::size_t groups = 1;
    std::size_t blocks = 1;
    std::size_t turnAdvance = 0;
    std::array<std::size_t, kMostGroups> start{};
    std::array<std::array<std::array<std::uint8_t, kShuffleBytes>, kMostBlocks>, kMostGroups>
        picks{};
};

// False when sixteen samples spread over more than the blocks a group may read.
bool planShuffle(const Pattern& pattern, ShufflePlan& plan)
{
    const std::size_t turn = std::max(pattern.period, kShuffleBytes);
    plan.groups = turn / kShuffleBytes;
    plan.turnAdvance = (turn >> pattern.periodBits) * pattern.advance;
    for (std::size_t g = 0; g < plan.groups; ++g) {
        plan.start[g] = pattern.indexOf(g * kShuffleBytes);
        for (std::size_t j = 0; j < kShuffleBytes; ++j) {
            const std::size_t offset = pattern.indexOf(g * kShuffleBytes + j) - plan.start[g];
            const std::size_t block = offset / kShuffleBytes;
            if (block >= kMostBlocks)
                return false;
            plan.blocks = std::max(plan.blocks, block + 1);
            for (std::size_t b = 0; b < kMostBlocks; ++b)
                plan.picks[g][b][j] = b == block ? static_cast<std::uint8_t>(offset % kShuffleBytes)
                                                 : kPickNothing;
        }
    }
    return true;
}

// Whole turns of the pattern, as many as the samples and the window hold; returns how many
// samples that makes.
template <std::size_t Groups, std::size_t Blocks>
[[gnu::target("ssse3")]] std::size_t shuffleTurns(const ShufflePlan& plan, const std::uint8_t* src,
                                                  std::size_t src_bytes, std::uint8_t* dst,
                                                  std::size_t count)
{
    constexpr std::size_t kTurnSamples = Groups * kShuffleBytes;
    __m128i picks[Groups][Blocks];
    for (std::size_t g = 0; g < Groups; ++g)
        for (std::size_t b = 0; b < Blocks; ++b)
            picks[g][b] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(plan.picks[g][b].data()));
    // Kept apart from the plan, which the stores might otherwise be taken to overwrite.
    const std::size_t advance = plan.turnAdvance;
    std::array<std::size_t, Groups> start;
    std::copy_n(plan.start.begin(), Groups, start.begin());
    const std::size_t reach = start[Groups - 1] + Blocks * kShuffleBytes;
    if (src_bytes < reach)
        return 0;
    const std::size_t turns = std::min(count / kTurnSamples, (src_bytes - reach) / advance + 1);
    std::size_t from = 0;
    std::uint8_t* to = dst;
    for (std::size_t t = 0; t < turns; ++t, from += advance, to += kTurnSamples) {
        for (std::size_t g = 0; g < Groups; ++g) {
            const std::uint8_t* group = src + from + start[g];
            __m128i samples =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group)),
                                 picks[g][0]);
            for (std::size_t b = 1; b < Blocks; ++b) {
                const __m128i block = _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(group + b * kShuffleBytes));
                samples = _mm_or_si128(samples, _mm_shuffle_epi8(block, picks[g][b]));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + g * kShuffleBytes), samples);
        }
    }
    return turns * kTurnSamples;
}

template <std::size_t Groups>
std::size_t shuffleTurns(const ShufflePlan& plan, const std::uint8_t* src, std::size_t src_bytes,
                         std::uint8_t* dst, std::size_t count)
{
    switch (plan.blocks) {
    case 1:
        return shuffleTurns<Groups, 1>(plan, src, src_bytes, dst, count);
    case 2:
        return shuffleTurns<Groups, 2>(plan, src, src_bytes, dst, count);
    case 3:
        return shuffleTurns<Groups, 3>(plan, src, src_bytes, dst, count);
    default:
        return shuffleTurns<Groups, kMostBlocks>(plan, src, src_bytes, dst, count);
    }
}

// The first samples of the stretch, sixteen at a time, as far as the window lets blocks be
// read whole; returns how many.
std::size_t gatherByShuffle(const Pattern& pattern, std::span<const std::uint8_t> window,
                            std::uint8_t* dst, std::size_t count, bool has_shuffle)
{
    ShufflePlan plan;
    if (!has_shuffle || count < kFewestShuffled || !planShuffle(pattern, plan))
        return 0;
    if (plan.groups == 1)
        return shuffleTurns<1>(plan, window.data(), window.size(), dst, count);
    return shuffleTurns<kMostGroups>(plan, window.data(), window.size(), dst, count);
}

bool processorShuffles()
{
    return __builtin_cpu_supports("ssse3");
}

#else

std::size_t gatherByShuffle(const Pattern&, std::span<const std::uint8_t>, std::uint8_t*,
                            std::size_t, bool)
{
    return 0;
}

bool processorShuffles()
{
    return false;
}

#endif

// Any stretch, each index worked out from the sum as it goes.
void gatherBySum(const Stretch& stretch, const std::uint8_t* __restrict src,
                 std::uint8_t* __restrict dst, std::size_t count)
{
    const int bits = stretch.fractionBits;
    const std::int64_t increment = stretch.increment;
    const std::int64_t bias = stretch.bias;
    std::int64_t w = stretch.fromEven;
    for (std::size_t k = 0; k < count; ++k, w += increment)
        dst[k] = src[(w + ((w >> bits) & 1) + bias) >> bits];
}

// Takes the stretch's samples, or as many as the run has room for: into the run, or for a
// stretch that plays each byte once in turn, straight from the window. Returns how many.
std::size_t takeStretch(const Stretch& stretch, std::span<const std::uint8_t> window,
                        SampleRun& run, bool has_shuffle)
{
    if (stretch.count == 1) {
        *run.nextSample() = window[0];
        run.grow(1);
        return 1;
    }
    // After n samples, n increments make an even number of wholes: from there on the
    // positions are the first n again, that many bytes further on, as halves go to the same
    // even neighbour.
    const int zeros = std::countr_zero(static_cast<std::uint64_t>(stretch.increment));
    const int period_bits = std::max(0, stretch.fractionBits + 1 - zeros);
    std::size_t count = stretch.count;
    if (period_bits > kLongestPatternBits) {
        count = std::min(count, run.room());
        gatherBySum(stretch, window.data(), run.nextSample(), count);
        run.grow(count);
        return count;
    }
    Pattern pattern;
    pattern.periodBits = period_bits;
    pattern.period = std::size_t{1} << period_bits;
    pattern.advance = static_cast<std::size_t>((stretch.increment << period_bits)
                                               >> stretch.fractionBits);
    for (std::size_t j = 0; j < pattern.period; ++j)
        pattern.index[j] = static_cast<std::size_t>(
            stretch.indexAt(stretch.fromEven + static_cast<std::int64_t>(j) * stretch.increment));
    if (pattern.period == 2 && pattern.advance == 2 && pattern.index[1] == 1) {
        // Every byte once, in turn: the window's own bytes go.
        run.send();
        writeDspSamples(window.data(), count);
        return count;
    }
    count = std::min(count, run.room());
    const std::size_t shuffled = gatherByShuffle(pattern, window, run.nextSample(), count,
                                                 has_shuffle);
    gatherPattern(pattern, window.data(), run.nextSample(), shuffled, count);
    run.grow(count);
    return count;
}

} // namespace

bool takesSampleRuns(float origin, float step)
{
    return dspTakesSampleRuns() && step > 0 && std::rint(origin) == origin
           && std::fabs(origin) <= kLargestRunOrigin;
}

void streamSampleRuns(float origin, float last, float step)
{
    // Asked once a sound: the answer cannot change while the program runs.
    const bool has_shuffle = processorShuffles();
    SampleRun run;
    float counter = kFirstSample;
    while (counter <= last) {
        std::int32_t position = 0;
        std::span<const std::uint8_t> window;
        try {
            position = samplePosition(origin, counter);
            window = windowFrom(InputFile, position);
            if (window.empty())
                refuseSamplePastEnd(position);
        } catch (...) {
            // The samples before and then this pass's command reach the card, as they would
            // one by one.
            run.send();
            writeDsp(kDspDirectOutput8);
            throw;
        }
        const Stretch stretch = planStretch(counter, step, origin, last, position, window.size());
        const float at = stretch.counterAt(takeStretch(stretch, window, run, has_shuffle) - 1);
        const float next = at + step;
        // A step too small to move the counter would replay this sample forever.
        if (next == at)
            break;
        counter = next;
    }
    run.send();
}
