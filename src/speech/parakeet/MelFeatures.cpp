#include "speech/parakeet/MelFeatures.h"

#include "speech/runtime/Error.h"
#include "speech/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace parakeet {

namespace {

constexpr float kLogGuard = 5.9604644775390625e-08f;  // 2⁻²⁴
// 1e-5 as a float widened to double, as the reference engine has it.
constexpr double kNormEpsilon = double(1e-5f);

// Slaney's mel scale: linear (200/3 Hz per mel) below 1 kHz, logarithmic above.
constexpr double kLinearStep = 200.0 / 3.0;
constexpr double kLogStart = 1000.0;

double hzToMel(double hz)
{
    const double logStep = std::log(6.4) / 27.0;
    return hz < kLogStart ? hz / kLinearStep : kLogStart / kLinearStep + std::log(hz / kLogStart) / logStep;
}

double melToHz(double mel)
{
    const double logStep = std::log(6.4) / 27.0;
    const double start = kLogStart / kLinearStep;
    return mel < start ? mel * kLinearStep : kLogStart * std::exp(logStep * (mel - start));
}

}  // namespace

std::vector<float> slaneyFilterbank(int sampleRate, int fftSize, int bands, double minFrequency, double maxFrequency)
{
    const int bins = fftSize / 2 + 1;
    std::vector<double> edges(std::size_t(bands) + 2);
    const double low = hzToMel(minFrequency), high = hzToMel(maxFrequency);
    for (std::size_t m = 0; m < edges.size(); ++m)
        edges[m] = melToHz(low + (high - low) * double(m) / double(bands + 1));
    std::vector<float> out(std::size_t(bands) * std::size_t(bins));
    for (int m = 0; m < bands; ++m) {
        const double left = edges[std::size_t(m)], centre = edges[std::size_t(m) + 1], right = edges[std::size_t(m) + 2];
        const double area = 2.0 / (right - left);
        for (int k = 0; k < bins; ++k) {
            const double hz = double(sampleRate) * k / fftSize;
            const double rising = (hz - left) / (centre - left);
            const double falling = (right - hz) / (right - centre);
            out[std::size_t(m) * std::size_t(bins) + std::size_t(k)]
                = float(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return out;
}

MelFeatures::MelFeatures(const FrontendConfig& config) : config_(config), bins_(config.fftSize / 2 + 1)
{
    const int n = config.fftSize;
    if (n < 2 || (n & (n - 1)) != 0 || config.windowLength <= 1 || config.windowLength > n || config.hop <= 0
        || config.bands <= 0 || config.sampleRate <= 0 || !(config.maxFrequency > config.minFrequency)
        || config.minFrequency < 0 || config.maxFrequency > config.sampleRate / 2.0)
        throw runtime::Error("The model's audio frontend settings are not ones this runtime computes (FFT size "
                             + std::to_string(n) + ", window " + std::to_string(config.windowLength) + ", hop "
                             + std::to_string(config.hop) + ").");
    window_.assign(std::size_t(n), 0.0);
    const int offset = (n - config.windowLength) / 2;
    for (int i = 0; i < config.windowLength; ++i)
        window_[std::size_t(offset + i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (config.windowLength - 1));
    filterbank_ = slaneyFilterbank(config.sampleRate, n, config.bands, config.minFrequency, config.maxFrequency);
    for (int b = 0; b < config.bands; ++b) {
        const float* row = filterbank_.data() + std::size_t(b) * std::size_t(bins_);
        int first = 0, last = bins_;
        while (first < bins_ && row[first] == 0.0f)
            ++first;
        while (last > first && row[last - 1] == 0.0f)
            --last;
        ranges_.emplace_back(first, last);
    }
    // Each stage's twiddle factors as the reference engine makes them: from 1 by repeated
    // multiplication with e^(−2πi/length), which differs from cos/sin of each angle in the last
    // bits (and those bits reach the products' rounded inputs).
    cosTable_.clear();
    sinTable_.clear();
    for (int length = 2; length <= n; length *= 2) {
        const double angle = -2.0 * M_PI / double(length);
        const double stepRe = std::cos(angle), stepIm = std::sin(angle);
        double re = 1.0, im = 0.0;
        for (int k = 0; k < length / 2; ++k) {
            cosTable_.push_back(re);
            sinTable_.push_back(im);
            const double nextRe = re * stepRe - im * stepIm;
            const double nextIm = re * stepIm + im * stepRe;
            re = nextRe;
            im = nextIm;
        }
    }
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    bitReversed_.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReversed_[std::size_t(i)] = r;
    }
}

int MelFeatures::frames(std::size_t count) const
{
    const std::size_t valid = count / std::size_t(config_.hop);
    return valid < 2 ? 0 : int(valid) + 1;
}

MelFeatures::Result MelFeatures::compute(const float* samples, std::size_t count, runtime::ThreadPool* pool) const
{
    Result result;
    result.bands = config_.bands;
    const int frameCount = frames(count);
    if (frameCount == 0)
        return result;
    const int n = config_.fftSize;
    const std::size_t pad = std::size_t(n / 2);

    // The pre-emphasised signal with fftSize/2 zeros at both ends.
    std::vector<double> padded(count + 2 * pad, 0.0);
    padded[pad] = samples[0];
    for (std::size_t i = 1; i < count; ++i)
        padded[pad + i] = double(samples[i]) - config_.preEmphasis * double(samples[i - 1]);

    std::vector<double> logMel(std::size_t(config_.bands) * std::size_t(frameCount));
    const auto work = [&](int from, int to) {
        std::vector<double> re(static_cast<std::size_t>(n)), im(re.size());
        std::vector<float> power(static_cast<std::size_t>(bins_));
        for (int f = from; f < to; ++f) {
            const double* in = padded.data() + std::size_t(f) * std::size_t(config_.hop);
            for (int i = 0; i < n; ++i) {
                const int j = bitReversed_[std::size_t(i)];
                re[std::size_t(j)] = in[i] * window_[std::size_t(i)];
                im[std::size_t(j)] = 0.0;
            }
            for (int length = 2; length <= n; length *= 2) {
                const int half = length / 2;
                // This stage's twiddles follow the earlier stages' 1 + 2 + … + length/4 of them.
                const std::size_t stage = std::size_t(half - 1);
                for (int start = 0; start < n; start += length)
                    for (int k = 0; k < half; ++k) {
                        const double wr = cosTable_[stage + std::size_t(k)], wi = sinTable_[stage + std::size_t(k)];
                        const std::size_t a = std::size_t(start + k), b = a + std::size_t(half);
                        const double tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
                        re[b] = re[a] - tr;
                        im[b] = im[a] - ti;
                        re[a] += tr;
                        im[a] += ti;
                    }
            }
            // The power spectrum is kept in float and filtered in float, one rounded product after
            // another in order (as the reference engine's BLAS does it); the log is taken in float.
            for (std::size_t k = 0; k < std::size_t(bins_); ++k)
                power[k] = float(re[k] * re[k] + im[k] * im[k]);
            for (int b = 0; b < config_.bands; ++b) {
                const float* filter = filterbank_.data() + std::size_t(b) * std::size_t(bins_);
                float sum = 0;
                for (int k = ranges_[std::size_t(b)].first; k < ranges_[std::size_t(b)].second; ++k) {
                    const float product = filter[k] * power[std::size_t(k)];
                    sum += product;
                }
                logMel[std::size_t(b) * std::size_t(frameCount) + std::size_t(f)] = std::log(sum + kLogGuard);
            }
        }
    };
    const int tasks = pool && pool->size() > 1 && frameCount >= 64 ? pool->size() * 4 : 1;
    if (tasks == 1) {
        work(0, frameCount);
    } else {
        const int per = (frameCount + tasks - 1) / tasks;
        pool->run(tasks, [&](int task, int) { work(std::min(frameCount, task * per), std::min(frameCount, (task + 1) * per)); });
    }

    // The utterance is its first count/hop frames; the last one, centred past the end, is padding:
    // left out of the statistics and set to zero, as NeMo masks it.
    const int valid = frameCount - 1;
    result.frames = frameCount;
    result.values.assign(logMel.size(), 0.0f);
    for (int b = 0; b < config_.bands; ++b) {
        const double* row = logMel.data() + std::size_t(b) * std::size_t(frameCount);
        double mean = 0;
        for (int f = 0; f < valid; ++f)
            mean += row[f];
        mean /= valid;
        double squares = 0;
        for (int f = 0; f < valid; ++f)
            squares += (row[f] - mean) * (row[f] - mean);
        const double scale = 1.0 / (std::sqrt(squares / (valid - 1)) + kNormEpsilon);
        float* out = result.values.data() + std::size_t(b) * std::size_t(frameCount);
        for (int f = 0; f < valid; ++f)
            out[f] = float((row[f] - mean) * scale);
    }
    return result;
}

}  // namespace parakeet
