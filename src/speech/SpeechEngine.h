#pragma once

#include "base/RunNumber.h"
#include "base/Task.h"
#include "speech/EngineError.h"
#include "speech/SerialGate.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class LoadedRecognizer;
struct DecodingOptions;
class RecognizerTokenizer;

// The one way the system turns 16 kHz mono audio into text. It owns the speech model's life:
// downloading it once into the data folder ("Models"), remembering where each model lives
// (setting "speech.downloadedFolders": model id → folder), loading and pre-warming it, and
// publishing what it is doing as a Status with a label for the menu and settings. It is the only
// caller of the platform's recogniser and fixes every decoding option handed to it.
//
// Every transcription, from dictation and meetings alike, passes through one SerialGate, so the
// recogniser never runs two at once and callers are served in arrival order.
//
// Main thread only. Downloads, loads and recognition run on the recogniser's threads while the
// main thread awaits them.
class SpeechEngine : public QObject {
    Q_OBJECT
public:
    class Status {
    public:
        enum class Kind { Downloading, Failed, NotLoaded, Loading, Ready };

        static Status downloading(double fraction) { return Status(Kind::Downloading, fraction, {}); }
        static Status failed(const QString& message) { return Status(Kind::Failed, 0, message); }
        static Status notLoaded() { return Status(Kind::NotLoaded, 0, {}); }
        static Status loading() { return Status(Kind::Loading, 0, {}); }
        static Status ready() { return Status(Kind::Ready, 0, {}); }

        Kind kind() const { return m_kind; }
        double fraction() const { return m_fraction; }  // Downloading only
        QString message() const { return m_message; }   // Failed only
        bool isReady() const { return m_kind == Kind::Ready; }

        // What the menu bar and settings show: "Downloading… 42%", "Problem: …", "Not downloaded",
        // "Preparing model… (first time can take a minute)", "Ready".
        QString label() const;

        bool operator==(const Status& other) const;

    private:
        Status(Kind kind, double fraction, QString message)
            : m_kind(kind), m_fraction(fraction), m_message(std::move(message)) {}
        Kind m_kind;
        double m_fraction;
        QString m_message;
    };

    // The settings key of the model folders.
    static constexpr const char* kDownloadedFoldersKey = "speech.downloadedFolders";
    // Longer audio than this (30 s at 16 kHz) is cut at pauses inside the recogniser.
    static constexpr std::size_t kChunkingThreshold = 480'000;
    static constexpr int kMaxVocabularyTerms = 60;
    static constexpr std::size_t kMaxPromptTokens = 200;

    // The process-wide engine, created on first use.
    static SpeechEngine& shared();

    // A separate engine (tests); it uses the installed platform's recogniser and settings store.
    SpeechEngine();
    ~SpeechEngine() override;

    Status status() const { return m_status; }
    std::optional<QString> loadedModelID() const { return m_loadedModelID; }

    // Makes sure `modelID` is, or becomes, the loaded model. Returns at once; the download and load
    // run in the background and report through status(). Does nothing when that model is ready or
    // already being prepared; a load of another model is abandoned (silently, its status untouched).
    // A failed model is prepared again by the same call.
    // A remembered model that fails to load is forgotten and downloaded again once.
    void prepare(const QString& modelID);

    // Stops the running download, if any: the status turns to a failure that says so, the part
    // downloaded so far stays, and prepare() goes on from there.
    void cancelDownload();

    // Recognises 16 kHz mono samples. `language` is a code of SpeechLanguages, or nothing for
    // automatic detection; `vocabulary` biases recognition (its first 60 terms become the prompt).
    // Returns the recognised texts joined by single spaces, untrimmed. Throws
    // EngineError::notReady when no model is loaded, and EngineError::recognition with the
    // recogniser's own words when recognition fails.
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> language, QStringList vocabulary);

    // A pass over a recording still in progress, for the words shown while the user speaks. It
    // yields to every transcribe(): it does not start while one holds or awaits the gate (the
    // answer is then nothing, at once), and a transcribe() called while it runs sets its
    // `cancel` flag so the recogniser drops it at its next check and turns to the waiting call.
    // A live pass never takes the gate, so no transcription ever queues behind one. Setting
    // `cancel` stops it too. Nothing when not ready, cancelled or failed; one decoding attempt
    // (no temperature fall-backs), otherwise the options of transcribe().
    Task<std::optional<QString>> transcribeLive(std::vector<float> samples, std::optional<QString> language,
                                                QStringList vocabulary, std::shared_ptr<std::atomic<bool>> cancel);
    // Whether a live pass is running.
    bool liveRunning() const { return m_live->cancel != nullptr; }
    // The loaded recogniser's LoadedRecognizer::fixedWindowSeconds; 0 when none is loaded.
    double fixedWindowSeconds() const;

    // The recogniser's prompt for a vocabulary: its first kMaxVocabularyTerms terms, comma
    // separated, as ordinary tokens (special ones dropped), the last kMaxPromptTokens of them.
    // Empty for an empty vocabulary. Everything that recognises for the user primes it this way.
    static std::vector<int> promptTokens(const RecognizerTokenizer& tokenizer, const QStringList& vocabulary);

    // Whether a folder is remembered for `modelID` and something still exists there.
    bool isDownloaded(const QString& modelID) const;

    // Model id → folder, from the settings; anything but a dictionary of strings reads as empty.
    static QVariantMap downloadedFolders();

    // Where downloads go.
    static QString modelsFolder();

    SerialGate& gate() { return *m_gate; }

signals:
    void statusChanged();
    void loadedModelIDChanged();

private:
    Task<> runLoad(QString modelID, std::uint64_t ticket);
    void downloadProgress(std::uint64_t ticket, double fraction);
    static void rememberFolder(const QString& modelID, const QString& folder);  // empty: forget
    void setStatus(const Status& status);
    void setLoadedModelID(const std::optional<QString>& id);
    static DecodingOptions decodingOptions(const LoadedRecognizer& kit, std::size_t sampleCount,
                                           const std::optional<QString>& language, const QStringList& vocabulary);

    Status m_status = Status::notLoaded();
    std::optional<QString> m_loadedModelID;
    std::shared_ptr<LoadedRecognizer> m_kit;
    RunNumber m_loads;                      // each prepare takes a ticket; a newer one cancels
    bool m_loadRunning = false;
    std::optional<QString> m_loadingModelID;
    std::uint64_t m_downloadingTicket = 0;  // the load whose download may still report progress
    std::shared_ptr<SerialGate> m_gate = std::make_shared<SerialGate>();
    // The running live pass's flag, kept apart so a pass outliving the engine finds it.
    struct LivePass {
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    std::shared_ptr<LivePass> m_live = std::make_shared<LivePass>();
};
