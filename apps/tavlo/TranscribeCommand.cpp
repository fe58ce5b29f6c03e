// "tavlo transcribe FILE...": recognises audio files with the on-device speech model and prints
// the text, cleaned up as dictation would be unless --raw is given.

#include "audio/AudioFileError.h"
#include "audio/AudioFileLoader.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "base/Task.h"
#include "cleanup/CleanupEngine.h"
#include "meetings/TranscriptNoiseFilter.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechModel.h"
#include "speech/recognizer/WhisperSpeechRecognizer.h"
#include "speech/whisper/Languages.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

const char* const kUsage = "Usage: tavlo transcribe FILE... [--model ID|PATH] [--language CODE|auto] [--raw] [--threads N]\n"
                           "                          [--no-fallback]\n"
                           "Recognises each audio file with the speech model and prints its text, cleaned up as\n"
                           "dictation is unless --raw is given. --model takes a catalogue id (downloaded when\n"
                           "needed) or the path of a model file or folder. --no-fallback decodes each window\n"
                           "once, greedily, without retrying at higher temperatures (for timing against other\n"
                           "engines).";

struct Arguments {
    QStringList files;
    QString model;
    std::optional<QString> language;
    bool raw = false;
    bool noFallback = false;
    int threads = 0;
};

// Parses the arguments; returns an exit code when the command should stop (2: usage).
std::optional<int> parse(const QStringList& args, Arguments& out)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == u"--help" || a == u"-h") {
            std::printf("%s\n", kUsage);
            return 0;
        } else if (a == u"--raw") {
            out.raw = true;
        } else if (a == u"--no-fallback") {
            out.noFallback = true;
        } else if (a == u"--model") {
            const auto v = value();
            if (!v || v->isEmpty())
                return 2;
            out.model = *v;
        } else if (a == u"--language") {
            const auto v = value();
            if (!v)
                return 2;
            if (*v == u"auto") {
                out.language.reset();
            } else if (whisper::languageIndex(v->toStdString()) < 0) {
                printError(QStringLiteral("tavlo transcribe: unknown language code “%1”.").arg(*v));
                return 2;
            } else {
                out.language = *v;
            }
        } else if (a == u"--threads") {
            const auto v = value();
            bool ok = false;
            out.threads = v ? v->toInt(&ok) : 0;
            if (!ok || out.threads <= 0)
                return 2;
        } else if (a.startsWith(u'-') && a != u"-") {
            return 2;
        } else {
            out.files.append(a);
        }
    }
    if (out.files.isEmpty())
        return 2;
    return std::nullopt;
}

// Where the model lives, downloading it (with a progress line on standard error) when needed.
Task<SpeechRecognizer::Download> prepareModel(WhisperSpeechRecognizer* recognizer, QString model)
{
    if (QFileInfo::exists(model))
        co_return SpeechRecognizer::Download{QFileInfo(model).absoluteFilePath(), {}};
    if (model.contains(QLatin1Char('/')))
        co_return SpeechRecognizer::Download{{}, QStringLiteral("There is no model file at %1.").arg(model)};
    const QString known = SpeechEngine::downloadedFolders().value(model).toString();
    if (!known.isEmpty() && QFileInfo::exists(known))
        co_return SpeechRecognizer::Download{known, {}};

    const QString base = SpeechEngine::modelsFolder();
    QDir().mkpath(base);
    int shown = -1;
    auto progress = [&shown, model](double fraction) {
        const int percent = int(fraction * 100);
        if (percent == shown)
            return;
        shown = percent;
        std::fprintf(stderr, "\rDownloading %s… %d%%", model.toUtf8().constData(), percent);
        std::fflush(stderr);
    };
    // Tasks are made in their own statement and awaited by name: g++ 12 destroys some temporaries
    // of a co_await expression twice.
    Task<SpeechRecognizer::Download> downloading = recognizer->download(model, base, progress);
    SpeechRecognizer::Download download = co_await std::move(downloading);
    if (shown >= 0)
        std::fputc('\n', stderr);
    if (download.error.isEmpty()) {
        QVariantMap folders = SpeechEngine::downloadedFolders();
        folders.insert(model, download.folder);
        SettingsStore::shared().set(QString::fromLatin1(SpeechEngine::kDownloadedFoldersKey), folders);
    }
    co_return download;
}

Task<int> transcribe(Arguments args)
{
    WhisperSpeechRecognizer recognizer(args.threads);
    const QString model = args.model.isEmpty()
        ? SpeechModel::find(SettingsStore::shared().string(QStringLiteral("dictation.speechModel"))).id
        : args.model;

    // Read every file first, so that a missing one is reported before any long download.
    std::vector<std::vector<float>> audio;
    for (const QString& file : args.files) {
        try {
            audio.push_back(AudioFileLoader::load(file));
        } catch (const AudioFileError& e) {
            printError(QStringLiteral("tavlo transcribe: ") + e.message());
            co_return 1;
        }
    }

    Task<SpeechRecognizer::Download> preparing = prepareModel(&recognizer, model);
    const SpeechRecognizer::Download where = co_await std::move(preparing);
    if (!where.error.isEmpty()) {
        printError(QStringLiteral("tavlo transcribe: ") + where.error);
        co_return 1;
    }
    Task<SpeechRecognizer::Load> loading = recognizer.load(model, where.folder);
    const SpeechRecognizer::Load loaded = co_await std::move(loading);
    if (!loaded.recognizer) {
        printError(QStringLiteral("tavlo transcribe: the speech model could not be loaded: ") + loaded.error);
        co_return 1;
    }

    int status = 0;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        DecodingOptions options;
        options.language = args.language;
        options.detectLanguage = !args.language;
        options.chunkByVoiceActivity = audio[i].size() > SpeechEngine::kChunkingThreshold;
        if (args.noFallback)
            options.temperatureFallbackCount = 0;
        Task<LoadedRecognizer::Result> recognizing = loaded.recognizer->recognize(std::move(audio[i]), options);
        const LoadedRecognizer::Result result = co_await std::move(recognizing);
        if (!result.error.isEmpty()) {
            printError(QStringLiteral("tavlo transcribe: %1: %2").arg(args.files[int(i)], result.error));
            status = 1;
            continue;
        }
        QString text = result.texts.join(QLatin1Char(' '));
        if (!args.raw) {
            text = TranscriptNoiseFilter::apply(text);
            if (!text.isEmpty()) {
                Task<CleanupEngine::Output> cleaning
                    = CleanupEngine::shared().process(text, AppContext::defaultContext(), Personalizer());
                text = (co_await std::move(cleaning)).text;
            }
        }
        const QString line = args.files.size() > 1 ? args.files[int(i)] + QStringLiteral(": ") + text : text;
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }
    co_return status;
}

// Runs the command's coroutine to its end in an event loop. State goes through parameters: a
// capturing lambda coroutine would outlive its closure.
Task<> runToEnd(Task<int> task, int* status, QEventLoop* loop)
{
    *status = co_await std::move(task);
    loop->quit();
}

}  // namespace

int runTranscribeCommand(const QStringList& arguments)
{
    Arguments args;
    if (const auto stop = parse(arguments, args)) {
        if (*stop == 2)
            printError(QString::fromUtf8(kUsage));
        return *stop;
    }
    // The user's own settings: hub address, downloaded models, clean-up choices.
    SettingsStore settings(Paths::settingsFile());
    SettingsStore::installShared(&settings);

    int status = -1;
    QEventLoop loop;
    auto runner = runToEnd(transcribe(args), &status, &loop);
    if (status < 0)
        loop.exec();
    SettingsStore::installShared(nullptr);
    return status;
}
