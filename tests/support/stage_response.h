#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

// The stage's level: 1 dB below the plain output's, the headroom for its low-pass's overshoot.
constexpr double kStageLevelDb = -1.0;

// What the card's output stage should do to a component at frequency_hz, relative to the
// samples' own, as a complex gain: its level, then a zero-order hold of period
// 1/card_rate_hz, sin x / x with x = pi f / fs and a delay of half that period, then a
// second-order Butterworth low-pass, H(j w) = wc^2 / (wc^2 - w^2 + j sqrt(2) wc w).
inline std::complex<double> expectedStageResponse(double frequency_hz, double card_rate_hz,
                                                  double cutoff_hz)
{
    const double x = std::numbers::pi * frequency_hz / card_rate_hz;
    const double w = 2.0 * std::numbers::pi * frequency_hz;
    const double wc = 2.0 * std::numbers::pi * cutoff_hz;
    const double level = std::pow(10.0, kStageLevelDb / 20.0);
    const std::complex<double> hold = std::sin(x) / x * std::polar(1.0, -x);
    const std::complex<double> butterworth =
        wc * wc / std::complex<double>(wc * wc - w * w, std::numbers::sqrt2 * wc * w);
    return level * hold * butterworth;
}

// Its level in dB: |sin x / x| and |H(j w)|^2 = 1 / (1 + (w / wc)^4), with the stage's own.
inline double expectedStageGainDb(double frequency_hz, double card_rate_hz, double cutoff_hz)
{
    return 20.0
           * std::log10(std::abs(expectedStageResponse(frequency_hz, card_rate_hz, cutoff_hz)));
}

// The component at frequency_hz in samples[first, last), amplitude and phase at time 0, by a
// Hann-windowed Fourier sum at that very frequency: no bin to fall between, and leakage from
// components thousands of hertz away far below what the tests look at.
template <typename Sample>
std::complex<double> componentAt(const std::vector<Sample>& samples, double rate_hz,
                                 double frequency_hz, std::size_t first, std::size_t last)
{
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    const double length = static_cast<double>(last - first);
    for (std::size_t i = first; i < last; ++i) {
        const double at = static_cast<double>(i - first);
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * at / length);
        const double phase = -2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i)
                             / rate_hz;
        sum += w * static_cast<double>(samples[i]) * std::polar(1.0, phase);
        weights += w;
    }
    return 2.0 * sum / weights;
}

// Its amplitude alone.
template <typename Sample>
double amplitudeAt(const std::vector<Sample>& samples, double rate_hz, double frequency_hz,
                   std::size_t first, std::size_t last)
{
    return std::abs(componentAt(samples, rate_hz, frequency_hz, first, last));
}
