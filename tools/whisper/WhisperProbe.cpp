// whisper-probe: greedy tokens of the first 30 s window, or stage timings.
//
//   whisper-probe MODEL WAV [--language CODE] [--tokens N] [--threads N] [--bench [--step-times]]
//
// Prints the greedy token ids (temperature 0, no fall-back, no prompt, timestamps off), one per
// line, then the decoded text. With --bench prints instead the load time, the median time of the
// mel, of one full-window encoder pass and of a decoder step, and the peak memory. The load and
// the step also give the processor time they took (the whole process's for the load, the calling
// thread's for a step: with --threads 1 that is all of it), which a busy machine does not inflate
// the way it inflates wall-clock time. --step-times adds one line per decoder step: the text
// context the step ran at (the tokens before it), its wall-clock time, the calling thread's and
// the whole process's processor time, in ms.

#include "speech/runtime/Error.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/WavFile.h"
#include "speech/whisper/Engine.h"

#include <sys/resource.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double processorSeconds(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int usage()
{
    std::fputs("usage: whisper-probe MODEL WAV [--language CODE] [--tokens N] [--threads N] [--bench [--step-times]]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    std::string language;
    int tokens = 224, threads = 0;
    bool bench = false, stepTimes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--language") language = value();
        else if (a == "--tokens") tokens = std::atoi(value().c_str());
        else if (a == "--threads") threads = std::atoi(value().c_str());
        else if (a == "--bench") bench = true;
        else if (a == "--step-times") stepTimes = true;
        else if (!a.empty() && a[0] == '-') return usage();
        else positional.push_back(a);
    }
    if (positional.size() != 2 || tokens <= 0 || (stepTimes && !bench))
        return usage();
    try {
        const auto loadStart = Clock::now();
        const double loadProcessorStart = processorSeconds(CLOCK_PROCESS_CPUTIME_ID);
        whisper::Engine engine(whisper::Model::load(positional[0]), threads);
        const double loadTime = seconds(loadStart);
        const double loadProcessorTime = processorSeconds(CLOCK_PROCESS_CPUTIME_ID) - loadProcessorStart;
        std::vector<float> samples = runtime::readWav16k(positional[1]);
        samples.resize(std::min<std::size_t>(samples.size(), whisper::MelSpectrogram::kWindowSamples));

        if (!bench) {
            whisper::DecodeOptions options;
            options.language = language;
            options.detectLanguage = language.empty();
            options.fallbackCount = 0;
            options.sampleLength = tokens;
            options.compressionRatioThreshold.reset();
            options.logProbThreshold.reset();
            options.firstTokenLogProbThreshold.reset();
            options.noSpeechThreshold.reset();
            const auto results = engine.transcribeWindows(samples.data(), samples.size(), options);
            for (int t : results.front().tokens)
                std::printf("%d\n", t);
            std::printf("%s\n", results.front().text.c_str());
            return 0;
        }

        constexpr int kRuns = 5;
        std::vector<double> melTimes, encoderTimes, stepWallTimes, stepProcessorTimes, stepProcessTimes;
        whisper::MelSpectrogram::Result mel;
        for (int r = 0; r < kRuns; ++r) {
            const auto start = Clock::now();
            mel = engine.mel(samples.data(), samples.size());
            melTimes.push_back(seconds(start));
        }
        std::vector<float> encoded;
        for (int r = 0; r < 3; ++r) {
            const auto start = Clock::now();
            encoded = engine.encode(mel);
            encoderTimes.push_back(seconds(start));
        }
        engine.setAudio(samples.data(), samples.size());
        const whisper::SpecialTokens& special = engine.model().special();
        std::vector<float> logits;
        std::vector<int> prompt{special.startOfTranscript};
        if (special.multilingual)
            prompt.insert(prompt.end(), {special.languageToken("en"), special.transcribe});
        prompt.push_back(special.noTimestamps);
        engine.append(prompt, {int(prompt.size()) - 1}, logits);
        const int steps = std::min(tokens, engine.textContext() - int(prompt.size()));
        for (int s = 0; s < steps; ++s) {
            const int next = int(std::max_element(logits.begin(), logits.begin() + special.endOfText) - logits.begin());
            const auto start = Clock::now();
            const double processorStart = processorSeconds(CLOCK_THREAD_CPUTIME_ID);
            const double processStart = processorSeconds(CLOCK_PROCESS_CPUTIME_ID);
            engine.append({next}, {0}, logits);
            stepWallTimes.push_back(seconds(start));
            stepProcessorTimes.push_back(processorSeconds(CLOCK_THREAD_CPUTIME_ID) - processorStart);
            stepProcessTimes.push_back(processorSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart);
        }
        if (stepTimes)
            for (std::size_t s = 0; s < stepWallTimes.size(); ++s)
                std::printf("step %zu context %zu: %.3f ms, %.3f ms thread, %.3f ms process\n", s,
                            prompt.size() + s, stepWallTimes[s] * 1000, stepProcessorTimes[s] * 1000,
                            stepProcessTimes[s] * 1000);
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("kernels: %s, threads: %d\n", runtime::isaName(runtime::activeIsa()), engine.threads());
        std::printf("load: %.3f s (%.3f s of processor time)\n", loadTime, loadProcessorTime);
        std::printf("mel: %.4f s\n", median(melTimes));
        std::printf("encoder: %.3f s\n", median(encoderTimes));
        std::printf("decoder step: %.2f ms (median of %zu; %.2f ms of this thread's processor time)\n",
                    median(stepWallTimes) * 1000, stepWallTimes.size(), median(stepProcessorTimes) * 1000);
        std::printf("peak memory: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    } catch (const runtime::Error& e) {
        std::fprintf(stderr, "whisper-probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
