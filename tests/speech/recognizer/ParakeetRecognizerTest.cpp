#include "speech/recognizer/FamilySpeechRecognizer.h"
#include "speech/recognizer/ParakeetSpeechRecognizer.h"

#include "speech/parakeet/ModelWriter.h"
#include "speech/runtime/WavFile.h"

#include "TestSupport.h"
#include "../whisper/WhisperTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kV3 = QStringLiteral("nvidia_parakeet-tdt-0.6b-v3");
const QString kV2 = QStringLiteral("nvidia_parakeet-tdt-0.6b-v2");

class ParakeetRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.filePath(QStringLiteral("tiny.gguf"));
        parakeet::writeRandomModel({"parakeet-tiny", parakeet::WeightMix::Q8_0, 5}, QFile::encodeName(path).toStdString());
    }

    std::shared_ptr<LoadedRecognizer> load(const QString& modelID, const QString& where)
    {
        const std::optional<SpeechRecognizer::Load> loaded = await(recognizer.load(modelID, where));
        EXPECT_TRUE(loaded && loaded->recognizer) << (loaded ? loaded->error.toStdString() : "no answer");
        return loaded ? loaded->recognizer : nullptr;
    }

    ScopedTestEnv env;
    QTemporaryDir folder;
    QString path;
    FamilySpeechRecognizer recognizer{2};
};

TEST_F(ParakeetRecognizerTest, EachModelGoesToItsFamilysRuntime)
{
    using F = SpeechModel::Family;
    EXPECT_EQ(FamilySpeechRecognizer::familyOf(kV3), F::parakeet);
    EXPECT_EQ(FamilySpeechRecognizer::familyOf(kV2), F::parakeet);
    EXPECT_EQ(FamilySpeechRecognizer::familyOf(QStringLiteral("openai_whisper-base")), F::whisper);
    // Outside the catalogue the file tells: a GGUF file, or a folder holding one, is Parakeet's.
    EXPECT_EQ(FamilySpeechRecognizer::familyOf(QStringLiteral("mine"), path), F::parakeet);
    EXPECT_EQ(FamilySpeechRecognizer::familyOf(QStringLiteral("mine"), folder.path()), F::parakeet);
    if (!testDataDir().isEmpty() && QFile::exists(testDataDir() + "/models/header-vocab-tiny.en.ggml")) {
        const QString whisperFile = QString::fromStdString(generatedModel(runtime::TensorType::Q8_0));
        EXPECT_EQ(FamilySpeechRecognizer::familyOf(QStringLiteral("mine"), whisperFile), F::whisper);
    }

    // A file that is not a Parakeet model fails to load with words, not a crash.
    QFile broken(folder.filePath(QStringLiteral("broken.gguf")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("GGUF\x03\0\0\0 not a model");
    broken.close();
    const std::optional<SpeechRecognizer::Load> refused = await(recognizer.load(QStringLiteral("mine"), broken.fileName()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->recognizer, nullptr);
    EXPECT_FALSE(refused->error.isEmpty());
}

TEST_F(ParakeetRecognizerTest, RecognisesWithoutPromptOrLanguageAndCutsLongAudioAtPauses)
{
    std::shared_ptr<LoadedRecognizer> loaded = load(kV2, folder.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->tokenizer(), nullptr) << "no vocabulary prompt for a transducer";

    TAVLO_REQUIRE_TESTDATA("audio/jfk.wav");
    const std::vector<float> clip = runtime::readWav16k((testDataDir() + "/audio/jfk.wav").toStdString());
    DecodingOptions options;  // the Whisper-only options are left as the engine sets them
    options.promptTokens = {1, 2, 3};
    const std::optional<LoadedRecognizer::Result> once = await(loaded->recognize(clip, options));
    ASSERT_TRUE(once);
    EXPECT_TRUE(once->error.isEmpty()) << once->error.toStdString();
    EXPECT_EQ(once->language, "en") << "v2's only language";
    options.language = QStringLiteral("de");
    const std::optional<LoadedRecognizer::Result> again = await(loaded->recognize(clip, options));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->texts, once->texts) << "greedy, and deaf to the language and the prompt";
    EXPECT_EQ(again->language, "de");

    // 44 s: cut into pieces of at most 30 s, one text each.
    std::vector<float> longer;
    for (int i = 0; i < 4; ++i)
        longer.insert(longer.end(), clip.begin(), clip.end());
    options.chunkByVoiceActivity = true;
    const std::optional<LoadedRecognizer::Result> pieces = await(loaded->recognize(longer, options));
    ASSERT_TRUE(pieces);
    EXPECT_TRUE(pieces->error.isEmpty());
    EXPECT_LE(pieces->texts.size(), 2);
}

TEST_F(ParakeetRecognizerTest, ACancelledRecognitionOfEitherFamilyAnswersAnErrorAndNoText)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    const QString whisperFile = QString::fromStdString(generatedModel(runtime::TensorType::Q8_0));
    std::vector<float> samples(16000 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(0.05 * double(i)));
    for (const QString& file : {path, whisperFile}) {
        std::shared_ptr<LoadedRecognizer> loaded = load(QStringLiteral("mine"), file);
        ASSERT_TRUE(loaded);
        DecodingOptions options;
        options.language = QStringLiteral("en");
        options.temperatureFallbackCount = 0;
        options.sampleLength = 4;
        auto flag = std::make_shared<std::atomic<bool>>(true);
        options.cancelled = flag;
        const std::optional<LoadedRecognizer::Result> stopped = await(loaded->recognize(samples, options));
        ASSERT_TRUE(stopped);
        EXPECT_FALSE(stopped->error.isEmpty()) << file.toStdString();
        EXPECT_TRUE(stopped->texts.isEmpty());
        flag->store(false);
        const std::optional<LoadedRecognizer::Result> done = await(loaded->recognize(samples, options));
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->error.isEmpty()) << done->error.toStdString();
    }
}

TEST_F(ParakeetRecognizerTest, AFinalPassAfterLivePassesGivesWhatOneOfflinePassGivesInEitherFamily)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    TAVLO_REQUIRE_TESTDATA("audio/jfk.wav");
    const std::vector<float> clip = runtime::readWav16k((testDataDir() + "/audio/jfk.wav").toStdString());
    const QString whisperFile = QString::fromStdString(generatedModel(runtime::TensorType::Q8_0));
    DecodingOptions final;  // as the speech engine sets them, fewer tokens to keep it short
    final.language = QStringLiteral("en");
    final.sampleLength = 32;
    for (const QString& file : {path, whisperFile}) {
        SCOPED_TRACE(file.toStdString());
        // The plain offline pass, on a recogniser that never saw a live pass.
        FamilySpeechRecognizer fresh{2};
        const std::optional<SpeechRecognizer::Load> offlineLoad = await(fresh.load(QStringLiteral("mine"), file));
        ASSERT_TRUE(offlineLoad && offlineLoad->recognizer);
        const std::optional<LoadedRecognizer::Result> offline = await(offlineLoad->recognizer->recognize(clip, final));
        ASSERT_TRUE(offline && offline->error.isEmpty());

        // Live passes over the growing recording, the last one a pass over all of it (the final
        // pass then gets its every token as a draft), then the final pass.
        std::shared_ptr<LoadedRecognizer> loaded = load(QStringLiteral("mine"), file);
        ASSERT_TRUE(loaded);
        for (const std::size_t spoken : {clip.size() / 3, clip.size() * 2 / 3, clip.size()}) {
            DecodingOptions live = final;
            live.temperatureFallbackCount = 0;
            live.cancelled = std::make_shared<std::atomic<bool>>(false);
            const std::vector<float> part(clip.begin(), clip.begin() + std::ptrdiff_t(spoken));
            ASSERT_TRUE(await(loaded->recognize(part, live)));
        }
        const std::optional<LoadedRecognizer::Result> after = await(loaded->recognize(clip, final));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->texts, offline->texts);
        EXPECT_FALSE(offline->texts.join(QString()).isEmpty());
    }
}

}  // namespace
