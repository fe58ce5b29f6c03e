#include "speech/recognizer/WhisperSpeechRecognizer.h"

#include "base/SettingsStore.h"
#include "speech/recognizer/HubModelFile.h"
#include "speech/recognizer/ModelDownloader.h"
#include "speech/runtime/Error.h"
#include "speech/whisper/Engine.h"
#include "speech/whisper/MelSpectrogram.h"

#include <QFile>
#include <QNetworkAccessManager>

#include <algorithm>
#include <utility>

namespace {

whisper::DecodeOptions toRuntimeOptions(const DecodingOptions& o)
{
    whisper::DecodeOptions d;
    d.translate = o.translate;
    d.language = o.language ? o.language->trimmed().toLower().toStdString() : std::string();
    d.detectLanguage = o.detectLanguage || !o.language;
    d.usePrefillPrompt = o.usePrefillPrompt;
    d.temperature = o.temperature;
    d.temperatureIncrement = o.temperatureIncrementOnFallback;
    d.fallbackCount = std::max(0, o.temperatureFallbackCount);
    d.sampleLength = std::clamp(o.sampleLength, 1, 448);
    d.topK = std::max(1, o.topK);
    d.withoutTimestamps = true;  // this runtime decodes text only
    d.promptTokens = o.promptTokens;
    d.prefixTokens = o.prefixTokens;
    d.suppressBlank = o.suppressBlank;
    d.suppressTokens = o.suppressTokens;
    d.compressionRatioThreshold = o.compressionRatioThreshold;
    d.logProbThreshold = o.logProbThreshold;
    d.firstTokenLogProbThreshold = o.firstTokenLogProbThreshold;
    d.noSpeechThreshold = o.noSpeechThreshold;
    d.chunkByVoiceActivity = o.chunkByVoiceActivity;
    if (o.cancelled)
        d.cancelled = [flag = o.cancelled] { return flag->load(std::memory_order_relaxed); };
    return d;
}

}  // namespace

WhisperSpeechRecognizer::WhisperSpeechRecognizer(int threads)
    : network_(std::make_unique<QNetworkAccessManager>()),
      threads_(threads > 0 ? threads : int(SettingsStore::shared().integer(QStringLiteral("speech.threads"), 0)))
{
}

WhisperSpeechRecognizer::~WhisperSpeechRecognizer() = default;

Task<SpeechRecognizer::Download> WhisperSpeechRecognizer::download(QString modelID, QString baseFolder,
                                                                   std::function<void(double)> progress)
{
    ModelDownloader downloader(network_.get());
    // Tasks are made in their own statement and awaited by name throughout: g++ 12 destroys some
    // temporaries of a co_await expression twice.
    Task<ModelDownloader::Result> downloading = downloader.download(modelID, baseFolder, std::move(progress));
    const ModelDownloader::Result result = co_await std::move(downloading);
    co_return Download{result.folder, result.error};
}

void WhisperSpeechRecognizer::cancelDownload(const QString& modelID, const QString& baseFolder)
{
    ModelDownloader::cancel(modelID, baseFolder);
}

QString WhisperSpeechRecognizer::modelFileIn(const QString& modelID, const QString& folder)
{
    return HubModelFile::findIn(modelID, folder, {QStringLiteral("*.bin"), QStringLiteral("*.ggml")});
}

Task<SpeechRecognizer::Load> WhisperSpeechRecognizer::load(QString modelID, QString folder)
{
    const QString path = modelFileIn(modelID, folder);
    if (path.isEmpty())
        co_return Load{nullptr, QStringLiteral("No model file for “%1” was found in %2.").arg(modelID, folder)};
    const int threads = threads_;
    struct Loaded {
        std::shared_ptr<whisper::Engine> engine;
        QString error;
    };
    auto work = [path, threads]() -> Loaded {
        try {
            auto engine = std::make_shared<whisper::Engine>(whisper::Model::load(QFile::encodeName(path).toStdString()),
                                                            threads);
            return {engine, {}};
        } catch (const std::exception& e) {
            return {nullptr, QString::fromStdString(e.what())};
        }
    };
    Task<Loaded> loading = inPool(std::move(work));
    const Loaded loaded = co_await std::move(loading);
    if (!loaded.engine)
        co_return Load{nullptr, loaded.error};
    co_return Load{std::make_shared<WhisperLoadedRecognizer>(loaded.engine), {}};
}

std::vector<int> WhisperRecognizerTokenizer::encode(const QString& text) const
{
    return tokenizer_.encode(text.toStdString());
}

int WhisperRecognizerTokenizer::firstSpecialTokenId() const
{
    return tokenizer_.special().endOfText;
}

WhisperLoadedRecognizer::WhisperLoadedRecognizer(std::shared_ptr<whisper::Engine> engine)
    : engine_(std::move(engine)), tokenizer_(engine_->model().tokenizer())
{
    thread_.setMaxThreadCount(1);
}

WhisperLoadedRecognizer::~WhisperLoadedRecognizer()
{
    thread_.waitForDone();
}

double WhisperLoadedRecognizer::fixedWindowSeconds() const
{
    return double(whisper::MelSpectrogram::kWindowSamples) / whisper::MelSpectrogram::kSampleRate;
}

Task<LoadedRecognizer::Result> WhisperLoadedRecognizer::recognize(std::vector<float> samples, DecodingOptions options)
{
    whisper::DecodeOptions decode = toRuntimeOptions(options);
    const bool live = options.cancelled != nullptr;
    std::shared_ptr<whisper::Engine> engine = engine_;
    std::shared_ptr<Draft> draft = draft_;
    auto work = [engine, samples = std::move(samples), decode, live, draft]() mutable -> Result {
        try {
            if (!live) {
                std::lock_guard lock(draft->lock);
                decode.draftTokens = std::exchange(draft->tokens, {});
            }
            const std::vector<whisper::WindowResult> windows
                = engine->transcribeWindows(samples.data(), samples.size(), decode);
            if (live && !windows.empty()) {
                std::lock_guard lock(draft->lock);
                draft->tokens = windows.front().tokens;
            }
            Result result;
            for (const std::string& text : whisper::Transcriber::texts(windows))
                result.texts.append(QString::fromStdString(text));
            // The language is detected once, from the first window, and kept for the rest.
            if (!windows.empty())
                result.language = QString::fromStdString(windows.front().language);
            return result;
        } catch (const std::exception& e) {
            return {{}, QString::fromStdString(e.what()), {}};
        }
    };
    Task<Result> recognizing = inPool(thread_, std::move(work));
    Result result = co_await std::move(recognizing);
    co_return result;
}
