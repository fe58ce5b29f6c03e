#pragma once

#include <cstddef>
#include <vector>

namespace whisper {

// An energy-based voice activity detector, used to cut long recordings into windows the model
// can take (at most 30 s) at pauses rather than in the middle of a word.
class VoiceActivity {
public:
    struct Span {
        std::size_t begin;
        std::size_t end;
        bool operator==(const Span&) const = default;
    };

    // Consecutive spans covering all of `count` samples, each at most `maxSamples` long. Each cut
    // is placed in the quietest stretch of the second half of the window that ends there (the
    // middle of the longest run of quiet 10 ms frames, or else the quietest 100 ms).
    static std::vector<Span> split(const float* samples, std::size_t count, std::size_t maxSamples = 480000);
};

}  // namespace whisper
