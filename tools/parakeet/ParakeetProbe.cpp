// parakeet-probe: greedy tokens of a Parakeet TDT model file for a WAV file, or stage timings.
//
//   parakeet-probe MODEL WAV [--threads N] [--bench | --digest]
//
// Prints one line per emitted token (id, the encoder frame it was emitted at, its duration in
// frames, its piece), then the text. With --digest prints a digest of the encoder's output bits
// (FNV-1a over its floats) and of the tokens, so that a change meant to make the encoder faster
// without changing any value can be checked at each kernel level (TAVLO_WHISPER_ISA). With --bench prints instead the load time, the features,
// one encoder pass (median of 3), the decoder (the whole greedy pass and its time per step), one
// transcription (all three) and the whole process (load and transcription), each as wall-clock time and as processor time (the
// process's, over all its threads), which a busy machine inflates far less than wall-clock time;
// and the peak memory.

#include "speech/parakeet/Engine.h"
#include "speech/runtime/Error.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/WavFile.h"

#include <sys/resource.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock and processor seconds of a piece of work.
struct Timing {
    double wall = 0;
    double processor = 0;
};

double processorSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Fn>
Timing timed(Fn&& fn)
{
    const auto start = Clock::now();
    const double processorStart = processorSeconds();
    fn();
    return {std::chrono::duration<double>(Clock::now() - start).count(), processorSeconds() - processorStart};
}

Timing median(std::vector<Timing> v)
{
    std::sort(v.begin(), v.end(), [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return v.empty() ? Timing{} : v[v.size() / 2];
}

int usage()
{
    std::fputs("usage: parakeet-probe MODEL WAV [--threads N] [--bench | --digest]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    int threads = 0;
    bool bench = false;
    bool digest = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--bench")
            bench = true;
        else if (a == "--digest")
            digest = true;
        else if (!a.empty() && a[0] == '-')
            return usage();
        else
            positional.push_back(a);
    }
    if (positional.size() != 2)
        return usage();
    try {
        std::unique_ptr<parakeet::Engine> engine;
        const Timing load = timed([&] { engine = parakeet::Engine::load(positional[0], threads); });
        const std::vector<float> samples = runtime::readWav16k(positional[1]);

        if (digest) {
            const std::vector<float> encoded = engine->encode(engine->features(samples.data(), samples.size()));
            const parakeet::Transcript t = engine->transcribe(samples.data(), samples.size());
            std::uint64_t hash = 14695981039346656037ull;
            const auto add = [&](const void* data, std::size_t bytes) {
                for (std::size_t i = 0; i < bytes; ++i) {
                    hash ^= static_cast<const unsigned char*>(data)[i];
                    hash *= 1099511628211ull;
                }
            };
            add(encoded.data(), encoded.size() * sizeof(float));
            std::printf("kernels: %s, encoder: %zu values, digest %016llx", runtime::isaName(runtime::activeIsa()),
                        encoded.size(), static_cast<unsigned long long>(hash));
            for (const parakeet::Token& token : t.tokens) {
                add(&token.id, sizeof token.id);
                add(&token.frame, sizeof token.frame);
                add(&token.duration, sizeof token.duration);
            }
            std::printf(", with the %zu tokens %016llx\n", t.tokens.size(), static_cast<unsigned long long>(hash));
            return 0;
        }
        if (!bench) {
            const parakeet::Transcript t = engine->transcribe(samples.data(), samples.size());
            for (const parakeet::Token& token : t.tokens)
                std::printf("%d %d %d %s\n", token.id, token.frame, token.duration,
                            engine->detokenizer().piece(token.id).c_str());
            std::printf("%s\n", t.text.c_str());
            return 0;
        }

        parakeet::MelFeatures::Result features;
        std::vector<Timing> featureTimes, encoderTimes, decoderTimes, wholeTimes;
        for (int r = 0; r < 3; ++r)
            featureTimes.push_back(timed([&] { features = engine->features(samples.data(), samples.size()); }));
        std::vector<float> encoded;
        for (int r = 0; r < 3; ++r)
            encoderTimes.push_back(timed([&] { encoded = engine->encode(features); }));
        std::vector<parakeet::Token> tokens;
        for (int r = 0; r < 3; ++r)
            decoderTimes.push_back(timed([&] { tokens = engine->decode(encoded); }));
        for (int r = 0; r < 3; ++r)
            wholeTimes.push_back(timed([&] { engine->transcribe(samples.data(), samples.size()); }));
        const long steps = std::max(1L, engine->decoder().steps());
        const Timing decoder = median(decoderTimes);

        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        const auto line = [](const char* what, const Timing& t) {
            std::printf("%s: %.3f s (%.3f s of processor time)\n", what, t.wall, t.processor);
        };
        std::printf("kernels: %s, threads: %d, audio: %.2f s, encoder frames: %zu, tokens: %zu\n",
                    runtime::isaName(runtime::activeIsa()), engine->threads(), double(samples.size()) / 16000.0,
                    encoded.size() / std::size_t(engine->network().shape.state), tokens.size());
        line("load", load);
        line("features", median(featureTimes));
        line("encoder", median(encoderTimes));
        line("decoder", decoder);
        std::printf("decoder step: %.3f ms (%ld steps; %.3f ms of processor time)\n", decoder.wall * 1000 / double(steps),
                    steps, decoder.processor * 1000 / double(steps));
        const Timing transcription = median(wholeTimes);
        line("transcription", transcription);
        line("whole process (load and transcription)", {load.wall + transcription.wall, load.processor + transcription.processor});
        std::printf("peak memory: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    } catch (const runtime::Error& e) {
        std::fprintf(stderr, "parakeet-probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
