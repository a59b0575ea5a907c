#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

// The level the card's output stage should give a component at frequency_hz, relative to the
// samples' own, in dB: a zero-order hold of period 1/card_rate_hz, |sin x / x| with
// x = pi f / fs, then a second-order Butterworth low-pass, |H(j w)|^2 = 1 / (1 + (w / wc)^4).
inline double expectedStageGainDb(double frequency_hz, double card_rate_hz, double cutoff_hz)
{
    const double x = std::numbers::pi * frequency_hz / card_rate_hz;
    const double hold = std::abs(std::sin(x) / x);
    const double butterworth = 1.0 / std::sqrt(1.0 + std::pow(frequency_hz / cutoff_hz, 4.0));
    return 20.0 * std::log10(hold * butterworth);
}

// The amplitude of the component at frequency_hz in samples[first, last), by a Hann-windowed
// Fourier sum at that very frequency: no bin to fall between, and leakage from components
// thousands of hertz away far below what the tests look at.
template <typename Sample>
double amplitudeAt(const std::vector<Sample>& samples, double rate_hz, double frequency_hz,
                   std::size_t first, std::size_t last)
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
    return 2.0 * std::abs(sum) / weights;
}
