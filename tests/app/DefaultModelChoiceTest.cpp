/*
 * Tests how a default speech model is chosen for this computer. Measured rates in ProductSpeed
 * feed SpeechModelShape's time predictions, and DefaultModelChoice::choose takes the most accurate
 * catalogue model that covers the user's languages within a time budget, falling back to the
 * fastest covering model, or to the catalogue default when nothing was measured. The fixture tests
 * run the full DefaultModelChoice with a fake measurement that takes one second of the test
 * scheduler's clock; they check when a computer is measured again, when the choice is stored or a
 * user's or finished guide's model is kept, and how whenSettled releases the guide. A last test
 * checks the live-words default derived from the stored speed.
 */
#include "app/AppSettings.h"
#include "app/DefaultModelChoice.h"
#include "speech/ProductSpeed.h"
#include "speech/SpeechModel.h"
#include "speech/SpeechModelShape.h"
#include "platform/fake/FakePlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Catalogue ids the tests expect back; kTurbo is the catalogue default, as the cases without a
// measurement show.
const QString kTurbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
const QString kDistil = QStringLiteral("distil-whisper_distil-large-v3_turbo_600MB");
const QString kSmall = QStringLiteral("openai_whisper-small_216MB");
const QString kBase = QStringLiteral("openai_whisper-base");
const QString kParakeet3 = QStringLiteral("nvidia_parakeet-tdt-0.6b-v3");
const QString kParakeet2 = QStringLiteral("nvidia_parakeet-tdt-0.6b-v2");

// A computer `times` as fast as the 2-core build machine (its measurement, rounded).
ProductSpeed computer(double times, const QString& model = QStringLiteral("Test CPU"), int threads = 2)
{
    // Every rate scales linearly with times, so predictions scale inversely: computer(2) halves a
    // prediction and computer(3) thirds it, as later tests check.
    ProductSpeed speed;
    speed.processor = {model, threads};
    speed.kernels = QStringLiteral("avx512");
    speed.windowRate = {{"f16", 80e9 * times}, {"q5_0", 60e9 * times}, {"q5_1", 80e9 * times}};
    speed.windowRate.insert("q8_0", 90e9 * times);
    speed.stepRate = {{"f16", 8e9 * times}, {"q5_0", 6e9 * times}, {"q5_1", 5e9 * times}, {"q8_0", 10e9 * times}};
    // Q8_0 on the integer tiles: the inputs rounded once, no weight converted.
    speed.utteranceRate = {{"f16", 40e9 * times}, {"q8_0", 115e9 * times}};
    return speed;
}

// The choice over every catalogue row, the Parakeet ones included.
QString chooseFor(const ProductSpeed& speed, const QStringList& languages)
{
    // Dereferences the shape without a check; the transducer test confirms that each catalogue
    // model has one.
    return DefaultModelChoice::choose(
        SpeechModel::catalogue(),
        [&speed](const SpeechModel& model) { return SpeechModelShape::forModel(model.id)->recognitionSeconds(speed); },
        languages);
}

TEST(DefaultModelChoiceRule, MostAccurateWithinBudgetByComputerAndLanguages)
{
    struct Case {
        const char* what;
        double times;
        QStringList languages;
        QString expected;
    };
    // Japanese is not covered by either kParakeet model, so it always ends on a kTurbo, kSmall or
    // kBase model, while English alone can take kParakeet2 at every speed.
    const Case cases[] = {
        {"fast computer, English", 20, {"en"}, kParakeet2},
        {"fast computer, English and German", 20, {"en", "de"}, kParakeet3},
        {"fast computer, British English and Ukrainian", 20, {"en-GB", "uk"}, kParakeet3},
        {"fast computer, a language Parakeet lacks", 20, {"en", "ja"}, kTurbo},
        {"middling computer, English", 5, {"en"}, kParakeet2},
        {"middling computer, Japanese", 5, {"ja"}, kSmall},
        // Nothing fits: the fastest, which for a short dictation is a transducer where one covers.
        {"slow computer, English", 0.2, {"en"}, kParakeet2},
        {"slow computer, French", 0.2, {"fr"}, kParakeet3},
        {"slow computer, Japanese", 0.2, {"ja"}, kBase},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseFor(computer(c.times), c.languages), c.expected) << c.what;
}

TEST(DefaultModelChoiceRule, ModelsAreChosenOnlyForLanguagesTheyCover)
{
    // Predicted seconds where every model but turbo fits the budget.
    const QMap<QString, double> seconds{{kTurbo, 1.8}, {kDistil, 1.2}, {kSmall, 0.9}, {kBase, 0.4},
                                        {kParakeet3, 0.5}, {kParakeet2, 0.45}};
    const auto predicted = [&seconds](const SpeechModel& model) { return std::optional<double>(seconds.value(model.id)); };
    struct Case {
        QStringList languages;
        QString expected;
    };
    const Case cases[] = {
        {{"en"}, kParakeet2},
        {{"en-GB", "en"}, kParakeet2},
        {{}, kParakeet2},
        {{"en", "es"}, kParakeet3},
        {{"mt", "pl", "sv"}, kParakeet3},
        {{"en", "ja"}, kSmall},
        {{"ca"}, kSmall},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultModelChoice::choose(SpeechModel::catalogue(), predicted, c.languages), c.expected)
            << c.languages.join(',').toStdString();

    // Nothing within the budget: the fastest the user may have.
    const QMap<QString, double> slow{{kTurbo, 9}, {kDistil, 3.1}, {kSmall, 4}, {kBase, 3.2}, {kParakeet3, 3.3}, {kParakeet2, 3.0}};
    const auto slowly = [&slow](const SpeechModel& model) { return std::optional<double>(slow.value(model.id)); };
    EXPECT_EQ(DefaultModelChoice::choose(SpeechModel::catalogue(), slowly, {"en"}), kParakeet2);
    EXPECT_EQ(DefaultModelChoice::choose(SpeechModel::catalogue(), slowly, {"de"}), kBase);
    // No measurement: the catalogue's default.
    EXPECT_EQ(DefaultModelChoice::choose(SpeechModel::catalogue(), [](const SpeechModel&) { return std::optional<double>(); }, {"de"}),
              kTurbo);
}

TEST(SpeechModelLanguages, ParakeetCoversItsLanguagesOnlyAndPickersOfferWhatCoversTheUsers)
{
    // An unknown id yields an empty model; the size assertion below would catch that.
    const auto model = [](const QString& id) {
        for (const SpeechModel& m : SpeechModel::catalogue())
            if (m.id == id)
                return m;
        return SpeechModel{};
    };
    const SpeechModel v3 = model(kParakeet3), v2 = model(kParakeet2);
    ASSERT_EQ(v3.languages.size(), 25);
    EXPECT_EQ(v3.family, SpeechModel::Family::parakeet);
    struct Case {
        QStringList languages;
        bool v3, v2, turbo;
    };
    // Region forms such as "en_US", and "auto", count as English for kParakeet2; any other
    // language shuts kParakeet2 out.
    const Case cases[] = {
        {{"en"}, true, true, true},
        {{"en_US", "auto"}, true, true, true},
        {{"de", "fr", "bg", "el"}, true, false, true},
        {{"en", "ja"}, false, false, true},
        {{"zh"}, false, false, true},
    };
    for (const Case& c : cases) {
        const std::string what = c.languages.join(',').toStdString();
        EXPECT_EQ(v3.covers(c.languages), c.v3) << what;
        EXPECT_EQ(v2.covers(c.languages), c.v2) << what;
        EXPECT_EQ(SpeechModel::find(kTurbo).covers(c.languages), c.turbo) << what;
    }
    // The English-only model is offered to English speakers, and to others only while in use.
    const auto ids = [](const QList<SpeechModel>& models) {
        QStringList out;
        for (const SpeechModel& m : models)
            out << m.id;
        return out;
    };
    EXPECT_TRUE(ids(SpeechModel::offeredFor({"en"})).contains(kDistil));
    EXPECT_FALSE(ids(SpeechModel::offeredFor({"de"})).contains(kDistil));
    EXPECT_TRUE(ids(SpeechModel::offeredFor({"de"}, kDistil)).contains(kDistil));
    // Japanese is offered just the three models that cover it, in catalogue order.
    EXPECT_EQ(ids(SpeechModel::offeredFor({"ja"})), (QStringList{kTurbo, kSmall, kBase}));
}

TEST(SpeechModelShapeTest, PredictionTextHasOneDecimal)
{
    // One decimal, rounded: 0.94 reads 0.9 and 0.96 reads 1.0, while 0.01 reads 0.1 rather than
    // 0.0.
    EXPECT_EQ(SpeechModelShape::perDictationText(0.94), "about 0.9 s per dictation on this computer");
    EXPECT_EQ(SpeechModelShape::perDictationText(0.96), "about 1.0 s per dictation on this computer");
    EXPECT_EQ(SpeechModelShape::perDictationText(12.34), "about 12.3 s per dictation on this computer");
    EXPECT_EQ(SpeechModelShape::perDictationText(0.01), "about 0.1 s per dictation on this computer");
}

TEST(SpeechModelShapeTest, EveryCatalogueModelHasAShapeAndBiggerModelsTakeLonger)
{
    const ProductSpeed speed = computer(1);
    // all(), not only catalogue(), must have shapes, so that any selectable model can be
    // predicted.
    for (const SpeechModel& model : SpeechModel::all())
        EXPECT_TRUE(SpeechModelShape::forModel(model.id).has_value()) << model.id.toStdString();
    const double base = SpeechModelShape::forModel(kBase)->recognitionSeconds(speed);
    const double small = SpeechModelShape::forModel(kSmall)->recognitionSeconds(speed);
    const double turbo = SpeechModelShape::forModel(kTurbo)->recognitionSeconds(speed);
    EXPECT_LT(base, small);
    EXPECT_LT(small, turbo);
    // Twice the speed, half the time; a longer dictation only adds decoder steps.
    EXPECT_NEAR(SpeechModelShape::forModel(kSmall)->recognitionSeconds(computer(2)), small / 2, 1e-9);
    const SpeechModelShape shape = *SpeechModelShape::forModel(kSmall);
    // Ten seconds of audio cost exactly 16 more decoder steps than the default length; the
    // encoder's time is unchanged.
    EXPECT_NEAR(shape.recognitionSeconds(speed, 10) - small, 16 * shape.stepSeconds(speed), 1e-9);
    EXPECT_FALSE(SpeechModelShape::forModel("someone_elses-model").has_value());
}

TEST(SpeechModelShapeTest, ATransducerTakesTimeByTheSpeechNotByAWindow)
{
    const ProductSpeed speed = computer(1);
    for (const SpeechModel& model : SpeechModel::catalogue())
        EXPECT_TRUE(SpeechModelShape::forModel(model.id).has_value()) << model.id.toStdString();
    const SpeechModelShape v3 = *SpeechModelShape::forModel(kParakeet3);
    const SpeechModelShape v2 = *SpeechModelShape::forModel(kParakeet2);
    // Whisper pays for a 30 s window whatever was said; the transducer's encoder for the speech.
    const SpeechModelShape small = *SpeechModelShape::forModel(kSmall);
    // The window model's encoder takes the same time for 2 s and for 10 s of speech.
    EXPECT_NEAR(small.encoderSeconds(speed, 2), small.encoderSeconds(speed, 10), 1e-12);
    // The transducer encoder grows with the speech: 10 s takes more than 1.9 times what 5 s takes.
    EXPECT_GT(v3.encoderSeconds(speed, 10), 1.9 * v3.encoderSeconds(speed, 5));
    // The encoder's weight products (24 layers of 25 d² per position, 63 positions for 5 s) are
    // most of its time, with what the encoder adds to them.
    const double projections = 24.0 * 25 * 63 * 1024 * 1024 / speed.utteranceRate.value("q8_0");
    EXPECT_GT(v3.encoderSeconds(speed), SpeechModelShape::kTransducerEncoderFactor * projections);
    EXPECT_LT(v3.encoderSeconds(speed), 1.5 * SpeechModelShape::kTransducerEncoderFactor * projections);
    // v3's joint runs over eight times v2's vocabulary; the same encoder.
    EXPECT_GT(v3.recognitionSeconds(speed), v2.recognitionSeconds(speed));
    EXPECT_NEAR(v3.encoderSeconds(speed), v2.encoderSeconds(speed), 1e-12);
    EXPECT_GT(v3.stepSeconds(speed), v2.stepSeconds(speed));
    EXPECT_LT(v3.recognitionSeconds(speed), SpeechModelShape::forModel(kTurbo)->recognitionSeconds(speed) / 5);
    EXPECT_NEAR(v3.recognitionSeconds(computer(3)), v3.recognitionSeconds(speed) / 3, 1e-9);
}

// The prediction against the runtime on the build machine: the rates bench_model_speed measured
// there (2-core Xeon, AMX kernels, 2 threads, quiet, wall-clock time as the application measures)
// and the time the runtime then took for 5 s of audio with generated v3 and v2 Q8_0 files
// (bench/dictation/README.md).
TEST(SpeechModelShapeTest, ParakeetPredictionsMatchWhatTheRuntimeTookOnTheBuildMachine)
{
    ProductSpeed measured;
    measured.processor = {QStringLiteral("Intel(R) Xeon(R) Processor"), 2};
    measured.kernels = QStringLiteral("amx");
    measured.windowRate = {{"f16", 296.4e9}, {"q5_0", 252.6e9}, {"q5_1", 299.7e9}, {"q8_0", 244.8e9}};
    measured.stepRate = {{"f16", 23.92e9}, {"q5_0", 25.02e9}, {"q5_1", 20.48e9}, {"q8_0", 26.73e9}};
    measured.utteranceRate = {{"f16", 142.2e9}, {"q8_0", 297.5e9}};
    const struct {
        QString id;
        double encoder, dictation;
    } runs[] = {{kParakeet3, 0.228, 0.246}, {kParakeet2, 0.264, 0.266}};
    for (const auto& run : runs) {
        const SpeechModelShape shape = *SpeechModelShape::forModel(run.id);
        // A 12% tolerance: v3's encoder must land within 0.228 ± 0.027 s.
        EXPECT_NEAR(shape.encoderSeconds(measured), run.encoder, 0.12 * run.encoder) << run.id.toStdString();
        EXPECT_NEAR(shape.recognitionSeconds(measured), run.dictation, 0.12 * run.dictation) << run.id.toStdString();
    }
}

TEST(ProductSpeedTest, StoredMeasurementReadsBackAndDamagedOnesDoNot)
{
    ScopedTestEnv env;
    // Nothing is stored before the first measurement.
    EXPECT_FALSE(ProductSpeed::stored(env.settings).has_value());
    const ProductSpeed speed = computer(1.5);
    speed.store(env.settings);
    EXPECT_EQ(ProductSpeed::stored(env.settings), speed);

    // Each damaged form (a negative rate, missing utterance rates, no processor, not a map at all)
    // reads as no measurement.
    QVariantMap damaged = speed.toVariant();
    damaged["stepRate"] = QVariantMap{{"f16", -1.0}};
    EXPECT_FALSE(ProductSpeed::fromVariant(damaged).has_value());
    damaged = speed.toVariant();
    damaged.remove("utteranceRate");
    EXPECT_FALSE(ProductSpeed::fromVariant(damaged).has_value()) << "measured before transducers: measured again";
    damaged = speed.toVariant();
    damaged.remove("processor");
    EXPECT_FALSE(ProductSpeed::fromVariant(damaged).has_value());
    EXPECT_FALSE(ProductSpeed::fromVariant(QStringLiteral("fast")).has_value());
}

TEST(ProductSpeedTest, TheFastestOfTwoRoundsKeepsEachRatesBest)
{
    ProductSpeed busy = computer(0.3), quiet = computer(1);
    // Busy at 0.3 times would lose every rate, but its f16 step rate is raised to 20e9 over
    // quiet's 8e9, so fastest() must pick each rate on its own.
    busy.stepRate["f16"] = 20e9;  // the quiet round's step was disturbed
    const ProductSpeed best = ProductSpeed::fastest(busy, quiet);
    EXPECT_EQ(best.windowRate, quiet.windowRate);
    EXPECT_EQ(best.utteranceRate, quiet.utteranceRate);
    EXPECT_EQ(best.stepRate.value("f16"), 20e9);
    EXPECT_EQ(best.stepRate.value("q8_0"), quiet.stepRate.value("q8_0"));
    EXPECT_EQ(best.processor, busy.processor);
}

TEST(ProductSpeedTest, ProcessorModelComesFromCpuInfo)
{
    // The first "model name" line is taken and later ones are ignored; "model : 1" is not such a
    // line, so the fallback text is returned.
    EXPECT_EQ(ProcessorIdentity::modelFromCpuInfo("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) "
                                                  "Core(TM) i5-8250U CPU @ 1.60GHz\nmodel name\t: other\n"),
              "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
    EXPECT_EQ(ProcessorIdentity::modelFromCpuInfo("processor : 0\nmodel : 1\n"), "Unknown processor");
}

// A measurement that takes a second of the test's clock.
Task<ProductSpeed> measureSlowly(ProductSpeed speed, ProcessorIdentity processor, int* calls)
{
    // Counted before the sleep, so calls shows how many measurements began, finished or not.
    ++*calls;
    co_await sleepFor(1);
    // The result carries the processor it was asked to measure, which is what a stored speed is
    // later compared against.
    speed.processor = processor;
    co_return speed;
}

class DefaultModelChoiceTest : public ::testing::Test {
protected:
    DefaultModelChoice::Measure measuring(double times)
    {
        // Each Measure call starts a fresh slow measurement of computer(times) and counts it in
        // calls.
        return [this, times](ProcessorIdentity processor) { return measureSlowly(computer(times), processor, &calls); };
    }
    ProcessorIdentity here() const { return ProcessorIdentity::current(env.settings); }

    ScopedTestEnv env;
    FakePlatform platform;
    int calls = 0;
};

TEST_F(DefaultModelChoiceTest, FirstStartMeasuresThenTheGuideDownloadsTheModelForThisComputer)
{
    AppSettings settings(env.settings);
    // installCurrent makes this the instance that whenSettled waits on; every test resets it to
    // nullptr at the end.
    DefaultModelChoice choice(settings, env.settings, measuring(0.2));
    DefaultModelChoice::installCurrent(&choice);
    choice.start();
    EXPECT_TRUE(choice.isMeasuring());
    QObject guide;
    QString downloaded;
    // While measuring is under way, the callback is held back.
    DefaultModelChoice::whenSettled(&guide, [&] { downloaded = settings.speechModelID(); });
    EXPECT_TRUE(downloaded.isEmpty());

    env.scheduler.advance(1);
    EXPECT_FALSE(choice.isMeasuring());
    EXPECT_EQ(calls, 1);
    // English on 0.2 times the build machine fits nothing, so the fastest covering model,
    // kParakeet2, is chosen.
    EXPECT_EQ(downloaded, kParakeet2) << "English on a slow computer: the fastest model is a transducer";
    EXPECT_EQ(settings.speechModelID(), kParakeet2);
    // The model was picked for the computer, so it does not count as the person's choice.
    EXPECT_FALSE(settings.hasChosenSpeechModel());
    ASSERT_TRUE(ProductSpeed::stored(env.settings).has_value());
    EXPECT_EQ(ProductSpeed::stored(env.settings)->processor, here());
    // With the speed stored, predictions can be read from the settings alone.
    EXPECT_TRUE(SpeechModelShape::predictedSeconds(kBase, env.settings).has_value());

    // Once settled, waiting calls at once.
    bool now = false;
    DefaultModelChoice::whenSettled(&guide, [&] { now = true; });
    EXPECT_TRUE(now);
    DefaultModelChoice::installCurrent(nullptr);
}

TEST_F(DefaultModelChoiceTest, AMeasurementThatCouldNotRunLeavesTheCatalogueDefaultAndTheGuideGoesOn)
{
    AppSettings settings(env.settings);
    DefaultModelChoice choice(settings, env.settings, [this](ProcessorIdentity processor) {
        // An empty ProductSpeed counts as a measurement that failed: nothing is stored, kTurbo
        // stays, and the guide is still released.
        return measureSlowly(ProductSpeed{}, processor, &calls);
    });
    DefaultModelChoice::installCurrent(&choice);
    choice.start();
    QObject guide;
    bool downloading = false;
    DefaultModelChoice::whenSettled(&guide, [&] { downloading = true; });
    env.scheduler.advance(1);
    EXPECT_TRUE(downloading);
    EXPECT_FALSE(choice.isMeasuring());
    EXPECT_FALSE(ProductSpeed::stored(env.settings).has_value());
    EXPECT_EQ(settings.speechModelID(), kTurbo);
    DefaultModelChoice::installCurrent(nullptr);
}

TEST_F(DefaultModelChoiceTest, TheSameProcessorIsNotMeasuredAgainAnotherIs)
{
    // Japanese on a stored 20 times speed from this very processor: no measurement runs, and
    // kTurbo fits the budget.
    env.settings.set("dictation.myLanguages", QVariantList{"ja"});
    ProductSpeed stored = computer(20);
    stored.processor = here();
    stored.store(env.settings);
    {
        AppSettings settings(env.settings);
        DefaultModelChoice choice(settings, env.settings, measuring(0.2));
        choice.start();
        EXPECT_FALSE(choice.isMeasuring());
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(settings.speechModelID(), kTurbo);
    }
    // The home folder moved to a slower computer (another processor, or other threads).
    stored.processor.threads += 1;
    stored.store(env.settings);
    AppSettings settings(env.settings);
    DefaultModelChoice choice(settings, env.settings, measuring(0.2));
    choice.start();
    env.scheduler.advance(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ProductSpeed::stored(env.settings)->processor, here());
    EXPECT_EQ(settings.speechModelID(), kBase);
}

TEST_F(DefaultModelChoiceTest, TheUsersChoiceAndAFinishedGuidesModelAreKept)
{
    env.settings.set("dictation.myLanguages", QVariantList{"ja"});
    {
        AppSettings settings(env.settings);
        // A model the user set survives a measurement that would choose otherwise.
        settings.setSpeechModelID(kSmall);
        DefaultModelChoice choice(settings, env.settings, measuring(0.2));
        choice.start();
        env.scheduler.advance(1);
        EXPECT_EQ(settings.speechModelID(), kSmall);
    }
    // Removing the key brings back the default, so the next measurement sets kBase.
    env.settings.remove("dictation.speechModel");
    {
        // The guide is finished with the model chosen for this computer: a later start on a faster
        // processor keeps it.
        AppSettings settings(env.settings);
        DefaultModelChoice choice(settings, env.settings, measuring(0.2));
        choice.start();
        env.scheduler.advance(1);
        EXPECT_EQ(settings.speechModelID(), kBase);
        settings.setHasCompletedOnboarding(true);
        EXPECT_TRUE(settings.hasChosenSpeechModel());
    }
    // On a stored faster processor another identity triggers a second measurement (calls is 2),
    // which at 20 times would give kTurbo, yet the guide's finished choice of kBase is kept.
    ProductSpeed faster = computer(20);
    faster.processor = {QStringLiteral("A faster processor"), 8};
    faster.store(env.settings);
    AppSettings settings(env.settings);
    DefaultModelChoice choice(settings, env.settings, measuring(20));
    choice.start();
    env.scheduler.advance(1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(settings.speechModelID(), kBase);
}

}  // namespace

namespace {

TEST_F(DefaultModelChoiceTest, LiveWordsAreOnWhereAPassOverTenSecondsFitsInHalfASecondAndTheChoiceIsKept)
{
    AppSettings settings(env.settings);
    // Live words stay off until this computer has a stored speed.
    EXPECT_FALSE(settings.showLiveWords()) << "off until this computer was measured";
    EXPECT_FALSE(settings.liveWordsPassSeconds().has_value());

    const struct {
        const char* name;
        double times;
        QString model;
        bool on;
    } cases[] = {
        {"Parakeet v2, four times the busy build machine", 4, kParakeet2, true},
        {"Parakeet v2 on the busy build machine", 1, kParakeet2, false},
        {"Whisper Base, its 30 s window, four times the busy build machine", 4, kBase, true},
        {"Whisper Large v3 Turbo, four times the busy build machine", 4, kTurbo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored speed and the default model together decide the pass time: the model's
        // recognition time for 10 s of audio, and live words are on when it is at most 0.5 s.
        computer(c.times).store(env.settings);
        settings.setDefaultSpeechModelID(c.model);
        const double seconds = SpeechModelShape::forModel(c.model)->recognitionSeconds(computer(c.times), 10);
        EXPECT_DOUBLE_EQ(settings.liveWordsPassSeconds().value_or(-1), seconds);
        EXPECT_EQ(seconds <= 0.5, c.on) << seconds << " s for 10 s of audio";
        EXPECT_EQ(settings.showLiveWords(), c.on);
        // Setting a default model does not count as the person choosing live words.
        EXPECT_FALSE(settings.hasChosenLiveWords());
    }

    // A person's choice holds whatever the computer's speed.
    settings.setShowLiveWords(true);
    EXPECT_TRUE(settings.showLiveWords());
    EXPECT_EQ(env.settings.value("dictation.showLiveWords"), QVariant(true));
    computer(4).store(env.settings);
    // kParakeet2 at four times would turn live words on, yet the explicit off holds here and in a
    // fresh instance.
    settings.setDefaultSpeechModelID(kParakeet2);
    settings.setShowLiveWords(false);
    EXPECT_FALSE(settings.showLiveWords());
    AppSettings later(env.settings);
    EXPECT_FALSE(later.showLiveWords());
}

}  // namespace
