#include "speech/SpeechEngine.h"

#include "base/Env.h"
#include "base/Paths.h"
#include "base/Scheduler.h"
#include "base/SettingsStore.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <cmath>
#include <utility>

QString SpeechEngine::Status::label() const
{
    switch (m_kind) {
    case Kind::Downloading: {
        const double percent = std::trunc(m_fraction * 100.0);
        return QStringLiteral("Downloading… ") + QString::number(qint64(percent)) + QStringLiteral("%");
    }
    case Kind::Failed:
        return QStringLiteral("Problem: ") + m_message;
    case Kind::NotLoaded:
        return QStringLiteral("Not downloaded");
    case Kind::Loading:
        return QStringLiteral("Preparing model… (first time can take a minute)");
    case Kind::Ready:
        return QStringLiteral("Ready");
    }
    return {};
}

bool SpeechEngine::Status::operator==(const Status& other) const
{
    if (m_kind != other.m_kind)
        return false;
    if (m_kind == Kind::Downloading)
        return m_fraction == other.m_fraction;
    if (m_kind == Kind::Failed)
        return m_message == other.m_message;
    return true;
}

SpeechEngine& SpeechEngine::shared()
{
    static SpeechEngine* engine = new SpeechEngine;  // lives as long as the process
    return *engine;
}

SpeechEngine::SpeechEngine() = default;
SpeechEngine::~SpeechEngine() = default;

QVariantMap SpeechEngine::downloadedFolders()
{
    const QVariant stored = SettingsStore::shared().value(QString::fromLatin1(kDownloadedFoldersKey));
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = stored.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return {};
    }
    return map;
}

QString SpeechEngine::modelsFolder()
{
    return Paths::dataDir() + QStringLiteral("/Models");
}

bool SpeechEngine::isDownloaded(const QString& modelID) const
{
    const QVariantMap folders = downloadedFolders();
    const auto found = folders.constFind(modelID);
    return found != folders.constEnd() && !found->toString().isEmpty() && QFileInfo::exists(found->toString());
}

void SpeechEngine::setStatus(const Status& status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void SpeechEngine::setLoadedModelID(const std::optional<QString>& id)
{
    if (m_loadedModelID == id)
        return;
    m_loadedModelID = id;
    emit loadedModelIDChanged();
}

void SpeechEngine::prepare(const QString& modelID)
{
    if (m_loadedModelID == modelID && m_status.isReady())
        return;
    if (m_loadRunning && m_loadingModelID == modelID)
        return;
    // Taking a new ticket abandons a load of another model at its next check.
    const std::uint64_t ticket = m_loads.start();
    m_loadingModelID = modelID;
    m_loadRunning = true;
    runLoad(modelID, ticket);  // runs on by itself; the returned handle is not needed
}

void SpeechEngine::cancelDownload()
{
    if (m_status.kind() != Status::Kind::Downloading || !m_loadingModelID)
        return;
    if (SpeechRecognizer* recognizer = Platform::current().speech)
        recognizer->cancelDownload(*m_loadingModelID, modelsFolder());
}

void SpeechEngine::rememberFolder(const QString& modelID, const QString& folder)
{
    QVariantMap folders = downloadedFolders();
    if (folder.isEmpty())
        folders.remove(modelID);
    else
        folders.insert(modelID, folder);
    SettingsStore::shared().set(QString::fromLatin1(kDownloadedFoldersKey), folders);
}

void SpeechEngine::downloadProgress(std::uint64_t ticket, double fraction)
{
    // A report that arrives after its load was abandoned, or after its download step ended, must
    // not turn a newer status (a ready model, most harmfully) back into "Downloading…".
    if (!m_loads.isCurrent(ticket) || m_downloadingTicket != ticket)
        return;
    setStatus(Status::downloading(fraction));
}

Task<> SpeechEngine::runLoad(QString modelID, std::uint64_t ticket)
{
    QPointer<SpeechEngine> self(this);
    auto cancelled = [&] { return !self || !m_loads.isCurrent(ticket); };
    auto finish = [&] {
        if (self && m_loads.isCurrent(ticket)) {
            m_loadRunning = false;
            m_loadingModelID.reset();
        }
    };

    // From here until success every transcription fails with "not ready".
    m_kit.reset();
    setLoadedModelID(std::nullopt);

    SpeechRecognizer* recognizer = Platform::current().speech;
    if (!recognizer) {
        setStatus(Status::failed(QStringLiteral("No speech recogniser is available.")));
        finish();
        co_return;
    }

    // A remembered model that fails to load is forgotten and fetched again once: the downloader
    // keeps a file that still checks out and replaces a damaged one.
    for (bool retried = false;; retried = true) {
        QString folder;
        const QString known = retried ? QString() : downloadedFolders().value(modelID).toString();
        if (!known.isEmpty() && QFileInfo::exists(known)) {
            if (cancelled()) {
                finish();
                co_return;
            }
            folder = known;
        } else {
            setStatus(Status::downloading(0));
            const QString base = modelsFolder();
            Paths::makePrivateDir(Paths::dataDir());
            if (!QDir().mkpath(base)) {
                setStatus(Status::failed(QStringLiteral("Could not create the folder ") + base + QStringLiteral(".")));
                finish();
                co_return;
            }
            m_downloadingTicket = ticket;
            auto progress = [self, ticket](double fraction) {
                if (!self)
                    return;
                if (QThread::currentThread() == self->thread()) {
                    self->downloadProgress(ticket, fraction);
                } else {
                    QMetaObject::invokeMethod(
                        self.data(), [self, ticket, fraction] {
                            if (self)
                                self->downloadProgress(ticket, fraction);
                        },
                        Qt::QueuedConnection);
                }
            };
            Task<SpeechRecognizer::Download> downloading = recognizer->download(modelID, base, progress);
            const SpeechRecognizer::Download download = co_await std::move(downloading);
            if (!self)
                co_return;
            if (m_downloadingTicket == ticket)
                m_downloadingTicket = 0;
            if (download.folder.isEmpty()) {
                if (!cancelled()) {
                    setStatus(Status::failed(download.error.isEmpty() ? QStringLiteral("The speech model could not be downloaded.")
                                                                      : download.error));
                }
                finish();
                co_return;
            }
            // Remembered even when this load was abandoned meanwhile, so the next one skips the download.
            rememberFolder(modelID, download.folder);
            if (cancelled()) {
                finish();
                co_return;
            }
            folder = download.folder;
        }

        setStatus(Status::loading());
        Task<SpeechRecognizer::Load> loading = recognizer->load(modelID, folder);
        const SpeechRecognizer::Load load = co_await std::move(loading);
        if (cancelled()) {
            finish();
            co_return;
        }
        if (load.recognizer) {
            m_kit = load.recognizer;
            break;
        }
        if (!known.isEmpty() && !retried) {
            rememberFolder(modelID, {});
            continue;
        }
        setStatus(Status::failed(load.error.isEmpty() ? QStringLiteral("The speech model could not be loaded.") : load.error));
        finish();
        co_return;
    }
    setLoadedModelID(modelID);
    setStatus(Status::ready());
    finish();
}

std::vector<int> SpeechEngine::promptTokens(const RecognizerTokenizer& tokenizer, const QStringList& vocabulary)
{
    std::vector<int> tokens;
    if (vocabulary.isEmpty())
        return tokens;
    const QString prompt = QStringLiteral(" ") + vocabulary.mid(0, kMaxVocabularyTerms).join(QStringLiteral(", "));
    const int firstSpecial = tokenizer.firstSpecialTokenId();
    for (int token : tokenizer.encode(prompt)) {
        if (token < firstSpecial)
            tokens.push_back(token);
    }
    if (tokens.size() > kMaxPromptTokens)
        tokens.erase(tokens.begin(), tokens.end() - std::ptrdiff_t(kMaxPromptTokens));
    return tokens;
}

DecodingOptions SpeechEngine::decodingOptions(const LoadedRecognizer& kit, std::size_t sampleCount,
                                              const std::optional<QString>& language, const QStringList& vocabulary)
{
    DecodingOptions options;
    options.translate = false;
    options.language = language;
    options.detectLanguage = !language.has_value();
    options.usePrefillPrompt = true;
    options.chunkByVoiceActivity = sampleCount > kChunkingThreshold;
    if (const RecognizerTokenizer* tokenizer = kit.tokenizer())
        options.promptTokens = promptTokens(*tokenizer, vocabulary);
    return options;
}

Task<QString> SpeechEngine::transcribe(std::vector<float> samples, std::optional<QString> language, QStringList vocabulary)
{
    if (!m_kit)
        throw EngineError::notReady(m_status.label());
    // A model switch while this call waits does not change which instance it uses.
    const std::shared_ptr<LoadedRecognizer> kit = m_kit;
    const std::shared_ptr<SerialGate> gate = m_gate;
    // A live pass gives way at once: this call then only waits for the recogniser's next check.
    if (const std::shared_ptr<std::atomic<bool>> live = std::exchange(m_live->cancel, nullptr))
        live->store(true);

    co_await gate->acquire();

    DecodingOptions options = decodingOptions(*kit, samples.size(), language, vocabulary);

    // The gate is handed on as a separate main-thread task, so the next caller never runs inside
    // this one's stack.
    auto releaseGate = [gate] { Env::scheduler().post([gate] { gate->release(); }); };

    LoadedRecognizer::Result result;
    try {
        result = co_await kit->recognize(std::move(samples), std::move(options));
    } catch (...) {
        releaseGate();
        throw;
    }
    releaseGate();
    if (!result.error.isEmpty())
        throw EngineError::recognition(result.error);
    co_return result.texts.join(u' ');
}

double SpeechEngine::fixedWindowSeconds() const
{
    return m_kit ? m_kit->fixedWindowSeconds() : 0;
}

Task<std::optional<QString>> SpeechEngine::transcribeLive(std::vector<float> samples, std::optional<QString> language,
                                                          QStringList vocabulary,
                                                          std::shared_ptr<std::atomic<bool>> cancel)
{
    if (!m_kit || !cancel || m_gate->isBusy() || m_live->cancel || cancel->load())
        co_return std::nullopt;
    const std::shared_ptr<LoadedRecognizer> kit = m_kit;
    const std::shared_ptr<LivePass> live = m_live;
    DecodingOptions options = decodingOptions(*kit, samples.size(), language, vocabulary);
    options.temperatureFallbackCount = 0;
    options.cancelled = cancel;
    live->cancel = cancel;

    LoadedRecognizer::Result result;
    try {
        result = co_await kit->recognize(std::move(samples), std::move(options));
    } catch (...) {
        result.error = QStringLiteral("failed");
    }
    if (live->cancel == cancel)
        live->cancel.reset();
    if (cancel->load() || !result.error.isEmpty())
        co_return std::nullopt;
    co_return result.texts.join(u' ');
}
