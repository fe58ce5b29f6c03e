// The decoder's part of a release: greedy decoding of one window without a draft and with the
// draft a live pass would hand over, by the process's CPU time (steady on a shared machine where
// the wall time is not), and a check that both give the same tokens.
//
//   bench_whisper_draft_cpu MODEL WAV [TOKENS] [ROUNDS] [THREADS]
//
// The draft here is the plain pass's own tokens: what a live pass over nearly all of the
// recording gives with real weights, whose text settles as the audio grows (random weights give
// other tokens for every length of audio, so a live pass over them drafts nothing useful). The
// encoder pass, which the draft does not touch, is timed apart.

#include "speech/runtime/WavFile.h"
#include "speech/whisper/Engine.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: bench_whisper_draft_cpu MODEL WAV [TOKENS] [ROUNDS] [THREADS]\n", stderr);
        return 2;
    }
    try {
        using namespace whisper;
        const std::vector<float> clip = runtime::readWav16k(argv[2]);
        const int tokens = argc > 3 ? std::atoi(argv[3]) : 20;
        const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
        const int threads = argc > 5 ? std::atoi(argv[5]) : 2;
        Engine engine(Model::load(argv[1]), threads);
        DecodeOptions options;
        options.language = "en";
        options.detectLanguage = false;
        options.fallbackCount = 0;
        options.sampleLength = tokens;
        options.noSpeechThreshold.reset();

        double cpu = processCpuSeconds();
        double wall = wallSeconds();
        engine.setAudio(clip.data(), std::min(clip.size(), std::size_t(480000)));
        std::printf("audio %.2f s, %d threads; window (mel, encoder, cross-attention rows): %.3f s CPU, %.3f s wall\n",
                    double(clip.size()) / 16000, threads, processCpuSeconds() - cpu, wallSeconds() - wall);

        const std::vector<WindowResult> plain = engine.transcribeWindows(clip.data(), clip.size(), options);
        DecodeOptions drafted = options;
        drafted.draftTokens = plain.front().tokens;
        std::vector<double> plainCpu, draftedCpu, plainWall, draftedWall;
        bool same = true;
        for (int round = 0; round < rounds; ++round)
            for (const bool withDraft : {false, true}) {
                // The window is set once per pass in both cases; the decoding is what differs.
                cpu = processCpuSeconds();
                wall = wallSeconds();
                const std::vector<WindowResult> r
                    = engine.transcribeWindows(clip.data(), clip.size(), withDraft ? drafted : options);
                (withDraft ? draftedCpu : plainCpu).push_back(processCpuSeconds() - cpu);
                (withDraft ? draftedWall : plainWall).push_back(wallSeconds() - wall);
                same = same && r.front().tokens == plain.front().tokens;
            }
        std::sort(plainCpu.begin(), plainCpu.end());
        std::sort(draftedCpu.begin(), draftedCpu.end());
        std::sort(plainWall.begin(), plainWall.end());
        std::sort(draftedWall.begin(), draftedWall.end());
        const std::size_t m = plainCpu.size() / 2;
        std::printf("%zu tokens; whole pass without a draft %.3f s CPU (%.3f s wall), with it %.3f s CPU (%.3f s "
                    "wall), medians of %d; tokens %s\n",
                    plain.front().tokens.size(), plainCpu[m], plainWall[m], draftedCpu[m], draftedWall[m], rounds,
                    same ? "identical" : "DIFFERENT");
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_whisper_draft_cpu: %s\n", e.what());
        return 1;
    }
}
