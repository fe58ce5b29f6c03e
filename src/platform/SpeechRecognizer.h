#pragma once

#include "base/Task.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The on-device speech recogniser the speech engine drives: download a model into a folder, load
// it, encode prompt text with its tokenizer, and recognise 16 kHz mono samples.
//
// All operations are awaited on the main thread; the work runs on the recogniser's own threads.
// Failures are reported as the error text of the returned value, in words for the user.

// The decoding options the speech engine hands over with every recognition. Defaults are the
// values the engine always uses; the engine sets language, detection, prompt and chunking.
struct DecodingOptions {
    bool translate = false;                       // task: always transcribe
    std::optional<QString> language;              // nothing: detect
    bool detectLanguage = false;
    bool usePrefillPrompt = true;                 // start with the language and task tokens
    double temperature = 0.0;
    double temperatureIncrementOnFallback = 0.2;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;                       // tokens per 30 s window
    int topK = 5;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    bool wordTimestamps = false;
    std::optional<double> maxInitialTimestamp;
    double windowClipTime = 1.0;
    std::vector<int> promptTokens;                // vocabulary prompt, already tokenised
    std::vector<int> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    std::optional<double> compressionRatioThreshold = 2.4;
    std::optional<double> logProbThreshold = -1.0;
    std::optional<double> firstTokenLogProbThreshold = -1.5;
    std::optional<double> noSpeechThreshold = 0.6;
    int concurrentWorkerCount = 0;                // 0: the runtime's default
    bool chunkByVoiceActivity = false;            // long audio is cut at pauses
    // When given and set (from any thread), the recognition stops at the recogniser's next
    // check (between layers or decoding steps) and answers with an error instead of texts.
    std::shared_ptr<const std::atomic<bool>> cancelled;
};

class RecognizerTokenizer {
public:
    virtual ~RecognizerTokenizer() = default;
    virtual std::vector<int> encode(const QString& text) const = 0;
    // Ids at or above this value are special tokens.
    virtual int firstSpecialTokenId() const = 0;
};

class LoadedRecognizer {
public:
    LoadedRecognizer() = default;
    LoadedRecognizer(const LoadedRecognizer&) = delete;
    LoadedRecognizer& operator=(const LoadedRecognizer&) = delete;
    virtual ~LoadedRecognizer() = default;

    virtual const RecognizerTokenizer* tokenizer() const = 0;

    // The seconds of audio every recognition costs however little it is given (Whisper encodes a
    // whole 30 s window for any audio up to that); 0 when the cost follows the audio's length.
    virtual double fixedWindowSeconds() const { return 0; }

    struct Result {
        QStringList texts;   // recognised texts, in order
        QString error;       // empty on success
        QString language;    // the code of the language recognised (given or detected); empty: unknown
    };
    virtual Task<Result> recognize(std::vector<float> samples, DecodingOptions options) = 0;
};

class SpeechRecognizer {
public:
    SpeechRecognizer() = default;
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;
    virtual ~SpeechRecognizer() = default;

    struct Download {
        QString folder;  // where the model now is; empty on failure
        QString error;
    };
    // Fetches model `modelID` into `baseFolder`, reporting progress 0…1 on the main thread.
    virtual Task<Download> download(QString modelID, QString baseFolder, std::function<void(double)> progress) = 0;
    // Stops a running download of `modelID` into `baseFolder`: its download() then ends with an
    // error. A recogniser whose downloads cannot be stopped ignores it.
    virtual void cancelDownload(const QString& modelID, const QString& baseFolder)
    {
        Q_UNUSED(modelID);
        Q_UNUSED(baseFolder);
    }

    struct Load {
        std::shared_ptr<LoadedRecognizer> recognizer;  // null on failure
        QString error;
    };
    virtual Task<Load> load(QString modelID, QString folder) = 0;
};
