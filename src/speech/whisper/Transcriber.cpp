#include "speech/whisper/Transcriber.h"

#include "speech/runtime/Error.h"
#include "speech/whisper/Runtime.h"
#include "speech/whisper/VoiceActivity.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace whisper {

namespace {

constexpr std::size_t kWindowSamples = 480000;

void logSoftmax(const float* logits, int n, std::vector<double>& out)
{
    float max = -INFINITY;
    for (int i = 0; i < n; ++i)
        max = std::max(max, logits[i]);
    double sum = 0;
    for (int i = 0; i < n; ++i)
        if (logits[i] != -INFINITY)
            sum += std::exp(double(logits[i]) - max);
    const double logSum = std::log(sum) + max;
    out.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        out[std::size_t(i)] = logits[i] == -INFINITY ? -INFINITY : double(logits[i]) - logSum;
}

}  // namespace

double Transcriber::compressionRatio(const std::string& text)
{
    if (text.empty())
        return 0.0;
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                  Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return 0.0;
    return double(text.size()) / double(size);
}

std::vector<std::string> Transcriber::texts(const std::vector<WindowResult>& results)
{
    std::vector<std::string> out;
    for (const WindowResult& r : results)
        if (!r.skipped)
            out.push_back(r.text);
    return out;
}

std::string Transcriber::detectLanguage()
{
    const SpecialTokens& s = tokenizer_.special();
    if (!s.multilingual || s.languageCount == 0)
        return "en";
    model_.resetTokens();
    model_.append({s.startOfTranscript}, {0}, logits_);
    int best = s.startOfTranscript + 1;
    for (int t = s.startOfTranscript + 1; t <= s.startOfTranscript + s.languageCount; ++t)
        if (logits_[std::size_t(t)] > logits_[std::size_t(best)])
            best = t;
    return s.languageCode(best);
}

WindowResult Transcriber::decode(const DecodeOptions& options, const std::string& language, double temperature,
                                 std::uint64_t seed)
{
    const SpecialTokens& s = tokenizer_.special();
    const int vocabulary = s.vocabularySize;
    const int context = model_.textContext();
    WindowResult result;
    result.language = language;
    result.temperature = temperature;

    std::vector<int> prompt;
    if (!options.promptTokens.empty()) {
        // The previous text may take at most half the context.
        const std::size_t keep = std::min(options.promptTokens.size(), std::size_t(context / 2 - 1));
        prompt.push_back(s.startOfPrevious);
        prompt.insert(prompt.end(), options.promptTokens.end() - std::ptrdiff_t(keep), options.promptTokens.end());
    }
    const int sotIndex = int(prompt.size());
    prompt.push_back(s.startOfTranscript);
    if (s.multilingual && options.usePrefillPrompt) {
        const int lang = s.languageToken(language.empty() ? "en" : language);
        prompt.push_back(lang >= 0 ? lang : s.languageToken("en"));
        prompt.push_back(options.translate ? s.translate : s.transcribe);
    }
    if (options.withoutTimestamps)
        prompt.push_back(s.noTimestamps);
    prompt.insert(prompt.end(), options.prefixTokens.begin(), options.prefixTokens.end());
    if (int(prompt.size()) >= context)
        throw Error("The prompt does not fit the model's text context.");

    model_.resetTokens();
    model_.append(prompt, {sotIndex, int(prompt.size()) - 1}, logits_);
    std::vector<double> logProbs;  // reused for every step
    logSoftmax(logits_.data(), vocabulary, logProbs);
    result.noSpeechProb = std::exp(logProbs[std::size_t(s.noSpeech)]);
    std::vector<float> current(logits_.begin() + vocabulary, logits_.begin() + 2 * vocabulary);

    std::mt19937_64 rng(seed);
    double sumLogProb = 0;
    const int maxTokens = std::min(options.sampleLength, context - int(prompt.size()));
    // Greedy decoding checks the draft's tokens along with each chosen one: the rows after them
    // wait in `ahead` and serve the following steps as long as the chosen tokens are the draft's.
    const std::vector<int>& draft = options.draftTokens;
    bool onDraft = temperature <= 0 && !draft.empty();
    std::vector<int> aheadTokens;
    std::vector<float> ahead;
    std::size_t aheadUsed = 0;
    std::vector<int> batch, rows;
    for (int step = 0; step < maxTokens; ++step) {
        if (options.cancelled && options.cancelled())
            throw Cancelled();
        // Without timestamps every special token but end-of-text is out of place in the text.
        std::fill(current.begin() + s.endOfText + 1, current.end(), -INFINITY);
        for (int t : options.suppressTokens)
            if (t >= 0 && t < vocabulary)
                current[std::size_t(t)] = -INFINITY;
        if (options.suppressBlank && step == 0) {
            for (int t : tokenizer_.encode(" "))
                current[std::size_t(t)] = -INFINITY;
            current[std::size_t(s.endOfText)] = -INFINITY;
        }
        logSoftmax(current.data(), vocabulary, logProbs);
        int token;
        if (temperature <= 0) {
            token = int(std::max_element(current.begin(), current.end()) - current.begin());
        } else {
            std::vector<int> order(static_cast<std::size_t>(vocabulary));
            std::iota(order.begin(), order.end(), 0);
            const int k = std::max(1, std::min(options.topK, vocabulary));
            std::partial_sort(order.begin(), order.begin() + k, order.end(),
                              [&](int a, int b) { return current[std::size_t(a)] > current[std::size_t(b)]; });
            std::vector<double> weights(static_cast<std::size_t>(k));
            for (int i = 0; i < k; ++i)
                weights[std::size_t(i)] = std::exp(logProbs[std::size_t(order[std::size_t(i)])] / temperature);
            std::discrete_distribution<int> pick(weights.begin(), weights.end());
            token = order[std::size_t(pick(rng))];
        }
        const double logProb = logProbs[std::size_t(token)];
        sumLogProb += logProb;
        if (step == 0)
            result.firstTokenLogProb = logProb;
        if (token == s.endOfText)
            break;
        result.tokens.push_back(token);
        if (step + 1 == maxTokens)
            break;
        const std::size_t taken = result.tokens.size();
        onDraft = onDraft && taken <= draft.size() && draft[taken - 1] == token;
        if (aheadUsed < aheadTokens.size() && aheadTokens[aheadUsed] == token) {
            // Already appended with the draft: its row is this step's logits.
            const auto row = ahead.begin() + std::ptrdiff_t(aheadUsed) * vocabulary;
            std::copy(row, row + vocabulary, current.begin());
            ++aheadUsed;
            continue;
        }
        if (aheadUsed < aheadTokens.size())
            model_.rewind(int(aheadTokens.size() - aheadUsed));  // the draft went astray here
        aheadTokens.clear();
        aheadUsed = 0;
        batch.assign(1, token);
        if (onDraft) {
            // No more tokens than one-token steps would append in all (maxTokens − 1).
            const std::size_t room = std::size_t(maxTokens - 1) - taken;
            for (std::size_t i = taken; i < draft.size() && int(batch.size()) < kCheckedPerStep
                                        && batch.size() - 1 < room;
                 ++i)
                batch.push_back(draft[i]);
        }
        rows.resize(batch.size());
        std::iota(rows.begin(), rows.end(), 0);
        model_.append(batch, rows, logits_);
        std::copy(logits_.begin(), logits_.begin() + vocabulary, current.begin());
        if (batch.size() > 1) {
            aheadTokens.assign(batch.begin() + 1, batch.end());
            ahead.assign(logits_.begin() + vocabulary, logits_.begin() + std::ptrdiff_t(batch.size()) * vocabulary);
        }
    }
    result.averageLogProb = sumLogProb / double(result.tokens.size() + 1);
    result.text = tokenizer_.decode(result.tokens);
    result.compressionRatio = compressionRatio(result.text);
    return result;
}

std::vector<WindowResult> Transcriber::transcribe(const float* samples, std::size_t count,
                                                  const DecodeOptions& options)
{
    std::vector<VoiceActivity::Span> spans;
    if (count <= kWindowSamples) {
        spans.push_back({0, count});
    } else if (options.chunkByVoiceActivity) {
        spans = VoiceActivity::split(samples, count, kWindowSamples);
    } else {
        for (std::size_t begin = 0; begin < count; begin += kWindowSamples)
            spans.push_back({begin, std::min(count, begin + kWindowSamples)});
    }

    std::string language = options.language;
    std::vector<WindowResult> results;
    // The draft was heard in the first window alone.
    DecodeOptions laterWindows = options;
    laterWindows.draftTokens.clear();
    for (std::size_t w = 0; w < spans.size(); ++w) {
        const VoiceActivity::Span span = spans[w];
        if (options.cancelled && options.cancelled())
            throw Cancelled();
        model_.setAudio(samples + span.begin, span.end - span.begin);
        if (language.empty())
            language = options.detectLanguage ? detectLanguage() : "en";

        const DecodeOptions& o = w == 0 ? options : laterWindows;

        WindowResult result;
        const int attempts = 1 + std::max(0, options.fallbackCount);
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const double temperature = options.temperature + options.temperatureIncrement * attempt;
            result = decode(o, language, temperature, options.seed + std::uint64_t(w) * 1000 + std::uint64_t(attempt));
            result.attempts = attempt + 1;
            bool fallback = false;
            if (options.compressionRatioThreshold && result.compressionRatio > *options.compressionRatioThreshold)
                fallback = true;  // too repetitive
            if (options.logProbThreshold && result.averageLogProb < *options.logProbThreshold)
                fallback = true;  // too unlikely
            if (options.firstTokenLogProbThreshold && result.firstTokenLogProb < *options.firstTokenLogProbThreshold)
                fallback = true;
            if (options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold && options.logProbThreshold
                && result.averageLogProb < *options.logProbThreshold)
                fallback = false;  // silence: no temperature will find words in it
            if (!fallback)
                break;
        }
        if (options.noSpeechThreshold) {
            bool skip = result.noSpeechProb > *options.noSpeechThreshold;
            if (options.logProbThreshold && result.averageLogProb > *options.logProbThreshold)
                skip = false;
            result.skipped = skip;
        }
        result.begin = span.begin;
        result.end = span.end;
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace whisper
