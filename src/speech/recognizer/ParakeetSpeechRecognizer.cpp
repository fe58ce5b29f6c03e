#include "speech/recognizer/ParakeetSpeechRecognizer.h"

#include "base/SettingsStore.h"
#include "speech/SpeechModel.h"
#include "speech/parakeet/Engine.h"
#include "speech/recognizer/HubModelFile.h"
#include "speech/recognizer/ModelDownloader.h"
#include "speech/whisper/VoiceActivity.h"

#include <QFile>
#include <QNetworkAccessManager>

#include <exception>

namespace {

constexpr std::size_t kMaxPieceSamples = 480'000;  // 30 s

}  // namespace

ParakeetSpeechRecognizer::ParakeetSpeechRecognizer(int threads)
    : network_(std::make_unique<QNetworkAccessManager>()),
      threads_(threads > 0 ? threads : int(SettingsStore::shared().integer(QStringLiteral("speech.threads"), 0)))
{
}

ParakeetSpeechRecognizer::~ParakeetSpeechRecognizer() = default;

Task<SpeechRecognizer::Download> ParakeetSpeechRecognizer::download(QString modelID, QString baseFolder,
                                                                    std::function<void(double)> progress)
{
    ModelDownloader downloader(network_.get());
    Task<ModelDownloader::Result> downloading = downloader.download(modelID, baseFolder, std::move(progress));
    const ModelDownloader::Result result = co_await std::move(downloading);
    co_return Download{result.folder, result.error};
}

void ParakeetSpeechRecognizer::cancelDownload(const QString& modelID, const QString& baseFolder)
{
    ModelDownloader::cancel(modelID, baseFolder);
}

QString ParakeetSpeechRecognizer::modelFileIn(const QString& modelID, const QString& folder)
{
    return HubModelFile::findIn(modelID, folder, {QStringLiteral("*.gguf")});
}

Task<SpeechRecognizer::Load> ParakeetSpeechRecognizer::load(QString modelID, QString folder)
{
    const QString path = modelFileIn(modelID, folder);
    if (path.isEmpty())
        co_return Load{nullptr, QStringLiteral("No model file for “%1” was found in %2.").arg(modelID, folder)};
    const int threads = threads_;
    struct Loaded {
        std::shared_ptr<parakeet::Engine> engine;
        QString error;
    };
    auto work = [path, threads]() -> Loaded {
        try {
            return {parakeet::Engine::load(QFile::encodeName(path).toStdString(), threads), {}};
        } catch (const std::exception& e) {
            return {nullptr, QString::fromUtf8(e.what())};
        }
    };
    Task<Loaded> loading = inPool(std::move(work));
    const Loaded loaded = co_await std::move(loading);
    if (!loaded.engine)
        co_return Load{nullptr, loaded.error};
    QStringList languages;
    for (const SpeechModel& model : SpeechModel::catalogue())
        if (model.id == modelID)
            languages = model.languages;
    co_return Load{std::make_shared<ParakeetLoadedRecognizer>(loaded.engine, languages), {}};
}

ParakeetLoadedRecognizer::ParakeetLoadedRecognizer(std::shared_ptr<parakeet::Engine> engine, QStringList languages)
    : engine_(std::move(engine)), languages_(std::move(languages))
{
    thread_.setMaxThreadCount(1);
}

ParakeetLoadedRecognizer::~ParakeetLoadedRecognizer()
{
    thread_.waitForDone();
}

Task<LoadedRecognizer::Result> ParakeetLoadedRecognizer::recognize(std::vector<float> samples, DecodingOptions options)
{
    std::shared_ptr<parakeet::Engine> engine = engine_;
    const bool chunk = options.chunkByVoiceActivity && samples.size() > kMaxPieceSamples;
    std::function<bool()> cancelled;
    if (options.cancelled)
        cancelled = [flag = options.cancelled] { return flag->load(std::memory_order_relaxed); };
    auto work = [engine, samples = std::move(samples), chunk, cancelled]() -> Result {
        try {
            std::vector<whisper::VoiceActivity::Span> pieces{{0, samples.size()}};
            if (chunk)
                pieces = whisper::VoiceActivity::split(samples.data(), samples.size(), kMaxPieceSamples);
            Result result;
            for (const auto& piece : pieces) {
                const QString text = QString::fromStdString(
                    engine->transcribe(samples.data() + piece.begin, piece.end - piece.begin, cancelled).text).trimmed();
                if (cancelled && cancelled())
                    return {{}, QStringLiteral("Recognition was cancelled."), {}};
                if (!text.isEmpty())
                    result.texts.append(text);
            }
            return result;
        } catch (const std::exception& e) {
            return {{}, QString::fromUtf8(e.what()), {}};
        }
    };
    Task<Result> recognizing = inPool(thread_, std::move(work));
    Result result = co_await std::move(recognizing);
    // The model recognises without being told the language; it is the one asked for, or the
    // model's only one.
    if (result.error.isEmpty())
        result.language = options.language.value_or(languages_.size() == 1 ? languages_.first() : QString());
    co_return result;
}
