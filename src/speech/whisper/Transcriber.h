#pragma once

#include "speech/runtime/Error.h"
#include "speech/whisper/Runtime.h"
#include "speech/whisper/SpecialTokens.h"
#include "speech/whisper/Tokenizer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace whisper {

// How to decode; the defaults are the values dictation uses.
struct DecodeOptions {
    bool translate = false;
    std::string language;              // a code of the language table; empty: detect or English
    bool detectLanguage = true;        // when no language is given (multilingual models only)
    bool usePrefillPrompt = true;      // start with the language and task tokens
    double temperature = 0.0;
    double temperatureIncrement = 0.2;
    int fallbackCount = 5;
    int sampleLength = 224;            // tokens per window
    int topK = 5;
    bool withoutTimestamps = true;
    std::vector<int> promptTokens;     // previous text, given after the start-of-previous token
    std::vector<int> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    std::optional<double> compressionRatioThreshold = 2.4;
    std::optional<double> logProbThreshold = -1.0;
    std::optional<double> firstTokenLogProbThreshold = -1.5;
    std::optional<double> noSpeechThreshold = 0.6;
    bool chunkByVoiceActivity = false;  // audio over 30 s is cut at pauses (else every 30 s)
    std::uint64_t seed = 0;             // of the sampling at temperatures above 0
    // Asked before each window and decoding step (and by the Engine between encoder layers);
    // when it says so the transcription ends by throwing Cancelled.
    std::function<bool()> cancelled;
    // What the first window's text is expected to begin with: the tokens an earlier pass over
    // part of the same recording gave. Greedy decoding then checks up to kCheckedPerStep of them
    // in one step instead of one token per step. The text is the same with any draft or none.
    std::vector<int> draftTokens;
};

// Thrown when DecodeOptions::cancelled stopped a transcription.
struct Cancelled : Error {
    Cancelled() : Error("The transcription was cancelled.") {}
};

// What the decoding policy needs from a model: set a window's audio, then feed tokens and read
// logits. The runtime's Engine is one; tests script one.
class WindowModel {
public:
    virtual ~WindowModel() = default;
    virtual int textContext() const = 0;
    // Takes up to 30 s of 16 kHz samples as the current window; forgets the tokens.
    virtual void setAudio(const float* samples, std::size_t count) = 0;
    virtual void resetTokens() = 0;
    // Appends `tokens`, and returns the logits (vocabulary-sized rows, one per entry of `rows`,
    // which index `tokens`) in `logits`.
    virtual void append(const std::vector<int>& tokens, const std::vector<int>& rows, std::vector<float>& logits) = 0;
    // Forgets the last `count` tokens appended (a draft's tokens that were not taken).
    virtual void rewind(int count) = 0;
};

struct WindowResult {
    std::size_t begin = 0;  // sample span of the window
    std::size_t end = 0;
    std::vector<int> tokens;  // sampled text tokens, without the end-of-text token
    std::string text;         // UTF-8, special tokens left out
    std::string language;
    double temperature = 0;
    int attempts = 0;
    double averageLogProb = 0;
    double firstTokenLogProb = 0;
    double compressionRatio = 0;
    double noSpeechProb = 0;
    bool skipped = false;  // judged silence; its text is not part of the transcript
};

// The decoding policy: windows of at most 30 s, language detection from the first window,
// greedy decoding with temperature fall-back when the text is too repetitive (compression ratio)
// or too unlikely (average or first-token log-probability), and windows judged silent (no-speech
// probability) skipped.
class Transcriber {
public:
    // Tokens appended together when a draft is checked: the token just chosen and the draft's
    // next two. Each row of an append of fewer than four tokens is computed exactly as a
    // one-token step computes it (see Decoder::append), which is what keeps the text unchanged.
    static constexpr int kCheckedPerStep = 3;

    Transcriber(WindowModel& model, const Tokenizer& tokenizer) : model_(model), tokenizer_(tokenizer) {}

    std::vector<WindowResult> transcribe(const float* samples, std::size_t count, const DecodeOptions& options);

    // The language of the current window: the most likely language token after start-of-transcript.
    std::string detectLanguage();
    // One decoding attempt of the current window at `temperature`.
    WindowResult decode(const DecodeOptions& options, const std::string& language, double temperature,
                        std::uint64_t seed);

    // The texts of the windows that were not skipped, in order.
    static std::vector<std::string> texts(const std::vector<WindowResult>& results);
    // len(text) / len(zlib(text)), as the fall-back rule measures repetition.
    static double compressionRatio(const std::string& text);

private:
    WindowModel& model_;
    const Tokenizer& tokenizer_;
    std::vector<float> logits_;
};

}  // namespace whisper
