#include "support/play_counter.h"

#include <bit>
#include <cmath>

namespace {

constexpr int kSignificandBits = 24;

std::int64_t roundToMultiple(std::int64_t value, std::int64_t multiple)
{
    std::int64_t quotient = value / multiple;
    const std::int64_t twice_rest = 2 * (value % multiple);
    if (twice_rest > multiple || (twice_rest == multiple && quotient % 2 != 0))
        ++quotient;
    return quotient * multiple;
}

} // namespace

// Exact for every single-precision value from 1 on. Inside one binade [2^e, 2^(e+1)) all
// values are multiples of one ulp, so every sum rounds the same way and each step adds 2.2f
// rounded to that ulp; the step that crosses into the next binade rounds to its ulp, twice
// as large.
std::int64_t counterAfter(std::int64_t steps)
{
    const auto step_exact = static_cast<std::int64_t>(
        std::ldexp(static_cast<double>(2.2f), kCounterUnitBits));
    std::int64_t counter = 9 * kCounterUnit;
    while (steps > 0) {
        const int binade = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(counter)))
                           - 1;
        const std::int64_t ulp = std::int64_t{1} << (binade - (kSignificandBits - 1));
        const std::int64_t top = std::int64_t{1} << (binade + 1);
        const std::int64_t step = roundToMultiple(step_exact, ulp);
        const std::int64_t inside = (top - 1 - counter) / step;
        if (steps <= inside)
            return counter + steps * step;
        counter = roundToMultiple(counter + inside * step + step_exact, 2 * ulp);
        steps -= inside + 1;
    }
    return counter;
}

std::int64_t framesFor(std::uint32_t size)
{
    std::int64_t low = 0;
    std::int64_t high = size;
    while (low < high) {
        const std::int64_t mid = (low + high) / 2;
        if (counterAfter(mid) > std::int64_t{size} * kCounterUnit)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

std::size_t lumpByteOfFrame(std::uint32_t lump_offset, std::int64_t k)
{
    const std::int64_t position =
        roundToMultiple(std::int64_t{lump_offset} * kCounterUnit + counterAfter(k), kCounterUnit)
        / kCounterUnit;
    return static_cast<std::size_t>(position - lump_offset - 1);
}
