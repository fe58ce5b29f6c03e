#pragma once

#include "platform/SpeechRecognizer.h"

#include <QThreadPool>

#include <memory>
#include <mutex>
#include <vector>

class QNetworkAccessManager;

namespace whisper {
class Engine;
class Tokenizer;
}

// Our Whisper runtime behind the speech engine's recogniser binding.
//
// `download` fetches the catalogue model's ggml file from the model hub (see ModelDownloader);
// `load` opens the model in a folder (or a model file given directly), and the loaded recogniser
// runs recognitions one at a time on a thread of its own, with the runtime's worker threads
// under it. The main thread only awaits.
class WhisperSpeechRecognizer final : public SpeechRecognizer {
public:
    // `threads` ≤ 0: the setting "speech.threads", else every core.
    explicit WhisperSpeechRecognizer(int threads = 0);
    ~WhisperSpeechRecognizer() override;

    Task<Download> download(QString modelID, QString baseFolder, std::function<void(double)> progress) override;
    void cancelDownload(const QString& modelID, const QString& baseFolder) override;
    Task<Load> load(QString modelID, QString folder) override;

    // The model file for `modelID` in `folder`: the hub file's name when present, else the one
    // ggml file there; `folder` itself when it is a file. Empty when there is none.
    static QString modelFileIn(const QString& modelID, const QString& folder);

private:
    std::unique_ptr<QNetworkAccessManager> network_;
    int threads_;
};

class WhisperRecognizerTokenizer final : public RecognizerTokenizer {
public:
    explicit WhisperRecognizerTokenizer(const whisper::Tokenizer& tokenizer) : tokenizer_(tokenizer) {}
    std::vector<int> encode(const QString& text) const override;
    int firstSpecialTokenId() const override;

private:
    const whisper::Tokenizer& tokenizer_;
};

// A recognition that can be cancelled (a pass over a recording still in progress) leaves its
// first window's tokens as the draft of the next recognition that cannot (the pass over the whole
// recording), which then checks them several at a time; the text is the same with or without.
class WhisperLoadedRecognizer final : public LoadedRecognizer {
public:
    explicit WhisperLoadedRecognizer(std::shared_ptr<whisper::Engine> engine);
    ~WhisperLoadedRecognizer() override;

    const RecognizerTokenizer* tokenizer() const override { return &tokenizer_; }
    double fixedWindowSeconds() const override;
    Task<Result> recognize(std::vector<float> samples, DecodingOptions options) override;

private:
    std::shared_ptr<whisper::Engine> engine_;
    WhisperRecognizerTokenizer tokenizer_;
    struct Draft {
        std::mutex lock;
        std::vector<int> tokens;
    };
    std::shared_ptr<Draft> draft_ = std::make_shared<Draft>();
    QThreadPool thread_;  // one thread: the engine takes one recognition at a time
};
