#include "speech/whisper/Transcriber.h"
#include "speech/whisper/VoiceActivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace whisper;

namespace {

// A model whose logits follow a script: for each decoding attempt (counted by resetTokens after
// the language check) a list of tokens to emit, each with the given logit margin, and the
// no-speech logit at the start-of-transcript row.
class ScriptedModel final : public WindowModel {
public:
    struct Attempt {
        std::vector<int> tokens;  // emitted in order, then end-of-text
        float margin = 30.0f;     // logit of the chosen token over all the others (0)
        float noSpeech = 0.0f;    // logit of the no-speech token at the start-of-transcript row
    };

    explicit ScriptedModel(int vocabulary) : special(SpecialTokens::forVocabularySize(vocabulary)) {}

    int textContext() const override { return 448; }
    void setAudio(const float*, std::size_t count) override { windows.push_back(count); }
    void resetTokens() override
    {
        sequence.clear();
        ++resets;
    }
    void rewind(int count) override { sequence.resize(sequence.size() - std::size_t(count)); }
    void append(const std::vector<int>& tokens, const std::vector<int>& rows, std::vector<float>& logits) override
    {
        ++appends;
        const std::size_t before = sequence.size();
        sequence.insert(sequence.end(), tokens.begin(), tokens.end());
        if (before == 0)
            prompts.push_back(tokens);
        logits.assign(rows.size() * std::size_t(special.vocabularySize), 0.0f);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            float* row = logits.data() + r * std::size_t(special.vocabularySize);
            const std::size_t position = before + std::size_t(rows[r]);
            if (sequence[position] == special.startOfTranscript) {
                row[special.noSpeech] = current().noSpeech;
                if (languageLogits)
                    languageLogits(row);
            }
            // Tokens emitted so far in this attempt: those after the prompt's last special token.
            std::size_t emitted = 0;
            for (std::size_t i = position + 1; i-- > 0;) {
                if (sequence[i] >= special.endOfText)
                    break;
                ++emitted;
            }
            const Attempt& a = current();
            const int next = emitted < a.tokens.size() ? a.tokens[emitted] : special.endOfText;
            row[next] = a.margin;
        }
    }

    const Attempt& current() const
    {
        const std::size_t index = std::min(attempts.size() - 1, std::size_t(std::max(0, resets - 1)));
        return attempts[index];
    }

    SpecialTokens special;
    std::vector<Attempt> attempts;
    std::function<void(float*)> languageLogits;
    std::vector<int> sequence;
    std::vector<std::vector<int>> prompts;
    std::vector<std::size_t> windows;
    int resets = 0;
    int appends = 0;
};

Tokenizer wordTokenizer(int vocabulary)
{
    return Tokenizer({" hello", " world", " again", " one", " two", " three", " four", " five", " six", " seven"},
                     vocabulary);
}

}  // namespace

TEST(Transcriber, FallsBackWhenTheTextIsTooRepetitive)
{
    ScriptedModel model(51864);
    const Tokenizer tokenizer = wordTokenizer(51864);
    model.attempts = {{std::vector<int>(40, 0)}, {{0, 1}}};
    std::vector<float> samples(16000);
    DecodeOptions options;
    const auto results = Transcriber(model, tokenizer).transcribe(samples.data(), samples.size(), options);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].attempts, 2);
    EXPECT_DOUBLE_EQ(results[0].temperature, 0.2);
    EXPECT_EQ(results[0].text, " hello world");
    EXPECT_GT(Transcriber::compressionRatio(std::string(40 * 6, 'x')), 2.4);
}

TEST(Transcriber, FallsBackOnLowAverageOrFirstTokenLogProbability)
{
    const Tokenizer tokenizer = wordTokenizer(51864);
    std::vector<float> samples(16000);
    // margin 2 over 51863 zero logits: log-probability about −8.9 per token.
    struct Case {
        const char* name;
        std::vector<ScriptedModel::Attempt> attempts;
        int expectedAttempts;
    };
    const Case cases[] = {
        {"all unlikely", {{{3, 4, 5}, 2.0f}, {{3, 4, 5}, 2.0f}, {{3, 4}}}, 3},
        {"confident", {{{3, 4, 5}}}, 1},
        {"never good enough", {{{3}, 2.0f}}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model(51864);
        model.attempts = c.attempts;
        const auto results = Transcriber(model, tokenizer).transcribe(samples.data(), samples.size(), DecodeOptions{});
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].attempts, c.expectedAttempts);
        EXPECT_NEAR(results[0].temperature, 0.2 * (c.expectedAttempts - 1), 1e-9);
    }

    // Only the first token unlikely: the average passes, the first-token threshold does not.
    DecodeOptions options;
    options.logProbThreshold.reset();
    ScriptedModel model(51864);
    model.attempts = {{{3}, 2.0f}, {{4}}};
    const auto results = Transcriber(model, tokenizer).transcribe(samples.data(), samples.size(), options);
    EXPECT_EQ(results[0].attempts, 2);
    EXPECT_EQ(results[0].text, " two");
    options.firstTokenLogProbThreshold.reset();
    ScriptedModel lenient(51864);
    lenient.attempts = model.attempts;
    EXPECT_EQ(Transcriber(lenient, tokenizer).transcribe(samples.data(), samples.size(), options)[0].attempts, 1);
}

TEST(Transcriber, ADraftSavesStepsAndNeverChangesTheText)
{
    const Tokenizer tokenizer = wordTokenizer(51864);
    std::vector<float> samples(16000);
    const std::vector<int> spoken{0, 1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* name;
        std::vector<int> draft;
        int appends;  // prompt, then the steps
    } cases[] = {
        {"none", {}, 1 + 9},
        {"the whole text", spoken, 1 + 3},
        {"its first words", {0, 1, 2, 3}, 1 + 2 + 5},
        {"wrong in the middle", {0, 1, 2, 9, 4, 5, 6, 7, 8}, 1 + 7},
        {"wrong from the start", {9, 9, 9}, 1 + 9},
        {"longer than the text", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}, 1 + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model(51864);
        model.attempts = {{spoken}};
        DecodeOptions options;
        options.draftTokens = c.draft;
        const auto results = Transcriber(model, tokenizer).transcribe(samples.data(), samples.size(), options);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].tokens, spoken);
        EXPECT_EQ(results[0].attempts, 1);
        EXPECT_EQ(model.appends, c.appends);
        // What the model holds is the text alone: no draft token that was not taken is left.
        EXPECT_EQ(model.sequence.size(), model.prompts.back().size() + spoken.size());
        EXPECT_EQ(std::vector<int>(model.sequence.end() - 9, model.sequence.end()), spoken);
    }

    // The token limit holds with a draft: no more is appended than one-token steps would append.
    ScriptedModel limited(51864);
    limited.attempts = {{spoken}};
    DecodeOptions options;
    options.sampleLength = 5;
    options.draftTokens = spoken;
    const auto results = Transcriber(limited, tokenizer).transcribe(samples.data(), samples.size(), options);
    EXPECT_EQ(results[0].tokens, std::vector<int>(spoken.begin(), spoken.begin() + 5));
    EXPECT_EQ(limited.sequence.size(), limited.prompts.back().size() + 4);
}

TEST(Transcriber, SkipsSilenceWithoutFallingBack)
{
    const Tokenizer tokenizer = wordTokenizer(51864);
    std::vector<float> samples(16000);
    ScriptedModel model(51864);
    // No-speech logit 12 against 51863 zeros: probability about 0.95; the text is unlikely.
    model.attempts = {{{0}, 2.0f, 12.0f}};
    const auto results = Transcriber(model, tokenizer).transcribe(samples.data(), samples.size(), DecodeOptions{});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_GT(results[0].noSpeechProb, 0.6);
    EXPECT_EQ(results[0].attempts, 1);
    EXPECT_TRUE(results[0].skipped);
    EXPECT_TRUE(Transcriber::texts(results).empty());

    // Likely text overrules the no-speech probability.
    ScriptedModel confident(51864);
    confident.attempts = {{{0}, 30.0f, 12.0f}};
    const auto kept = Transcriber(confident, tokenizer).transcribe(samples.data(), samples.size(), DecodeOptions{});
    EXPECT_FALSE(kept[0].skipped);
    EXPECT_EQ(Transcriber::texts(kept), std::vector<std::string>{" hello"});
}

TEST(Transcriber, DetectsTheLanguageFromTheHighestLanguageToken)
{
    const Tokenizer tokenizer = wordTokenizer(51865);
    ScriptedModel model(51865);
    const SpecialTokens& s = model.special;
    model.attempts = {{{1}}};
    model.languageLogits = [&](float* row) {
        row[s.languageToken("en")] = 3.0f;
        row[s.languageToken("de")] = 5.0f;
        row[s.languageToken("fr")] = 4.0f;
    };
    std::vector<float> samples(16000);
    DecodeOptions options;
    const auto results = Transcriber(model, tokenizer).transcribe(samples.data(), samples.size(), options);
    EXPECT_EQ(results[0].language, "de");
    ASSERT_EQ(model.prompts.size(), 2u);  // the detection step, then the decoding
    EXPECT_EQ(model.prompts[0], std::vector<int>{s.startOfTranscript});
    EXPECT_EQ(model.prompts[1],
              (std::vector<int>{s.startOfTranscript, s.languageToken("de"), s.transcribe, s.noTimestamps}));

    // A given language is used as it is; the previous-text prompt goes first.
    ScriptedModel given(51865);
    given.attempts = {{{1}}};
    options.language = "fr";
    options.promptTokens = {5, 6};
    Transcriber(given, tokenizer).transcribe(samples.data(), samples.size(), options);
    ASSERT_EQ(given.prompts.size(), 1u);
    EXPECT_EQ(given.prompts[0], (std::vector<int>{s.startOfPrevious, 5, 6, s.startOfTranscript, s.languageToken("fr"),
                                                  s.transcribe, s.noTimestamps}));
}

TEST(Transcriber, LongAudioIsSplitAtAPause)
{
    const Tokenizer tokenizer = wordTokenizer(51864);
    // 480,001 samples of "speech" with a pause from 20 s to 20.5 s.
    std::vector<float> samples(480001);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * float(std::sin(double(i) * 0.1)) * (i % 3200 < 2400 ? 1.0f : 0.6f);
    for (std::size_t i = 320000; i < 328000; ++i)
        samples[i] = 0.0f;
    ScriptedModel model(51864);
    model.attempts = {{{0}}};
    DecodeOptions options;
    options.chunkByVoiceActivity = true;
    const auto results = Transcriber(model, tokenizer).transcribe(samples.data(), samples.size(), options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_GE(results[0].end, 320000u);
    EXPECT_LE(results[0].end, 328000u);
    EXPECT_EQ(results[1].begin, results[0].end);
    EXPECT_EQ(results[1].end, samples.size());
    EXPECT_EQ(model.windows, (std::vector<std::size_t>{results[0].end, samples.size() - results[0].end}));

    // 480,000 samples are one window.
    ScriptedModel single(51864);
    single.attempts = {{{0}}};
    Transcriber(single, tokenizer).transcribe(samples.data(), 480000, options);
    EXPECT_EQ(single.windows, std::vector<std::size_t>{480000});
}

TEST(VoiceActivity, EveryPieceFitsAWindowAndTheyCoverTheAudio)
{
    // Five minutes of unbroken tone: cuts fall back to the quietest stretch, still ≤ 30 s.
    std::vector<float> tone(16000 * 300);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(double(i) * 0.07));
    const auto spans = VoiceActivity::split(tone.data(), tone.size());
    ASSERT_GE(spans.size(), 10u);
    EXPECT_EQ(spans.front().begin, 0u);
    EXPECT_EQ(spans.back().end, tone.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_LE(spans[i].end - spans[i].begin, 480000u);
        EXPECT_GT(spans[i].end, spans[i].begin);
        if (i > 0) {
            EXPECT_EQ(spans[i].begin, spans[i - 1].end);
        }
    }
    EXPECT_TRUE(VoiceActivity::split(tone.data(), 0).empty());
}
