#pragma once

#include "platform/SpeechRecognizer.h"

#include <QHash>

// A recogniser that answers scripted texts. Like the real ones it runs one recognition at a
// time: a call made while another runs waits for it. A recognition takes `delaySeconds` and
// `delayPerAudioSecond` for each second of its audio, and notices its cancel flag every
// `cancelCheckSeconds`, answering an error then. Downloads report the scripted progress steps, each
// after `stepSeconds` on the installed scheduler; loads take `loadSeconds`. The tokenizer gives
// each distinct word its own id (in order of first appearance), below firstSpecialTokenId.
class FakeTokenizer final : public RecognizerTokenizer {
public:
    std::vector<int> encode(const QString& text) const override;
    int firstSpecialTokenId() const override { return special; }
    int special = 50257;
    mutable QHash<QString, int> ids;
};

class FakeRecognizer final : public LoadedRecognizer {
public:
    const RecognizerTokenizer* tokenizer() const override { return hasTokenizer ? &tokens : nullptr; }
    double fixedWindowSeconds() const override { return fixedWindow; }
    Task<Result> recognize(std::vector<float> samples, DecodingOptions options) override;

    FakeTokenizer tokens;
    bool hasTokenizer = true;
    QStringList texts{QStringLiteral("hello world")};
    QString error;
    double delaySeconds = 0;
    double delayPerAudioSecond = 0;
    double cancelCheckSeconds = 0.01;
    double fixedWindow = 0;
    // Answers for the texts, given the samples; when set it replaces `texts`.
    std::function<QStringList(const std::vector<float>&)> textsFor;
    struct Call {
        std::size_t sampleCount;
        DecodingOptions options;
        double startedAt = 0;  // when it began recognising, after any wait for the one before
        double endedAt = -1;
        bool cancelled = false;
    };
    QList<Call> calls;
    bool running = false;
    int waiting = 0;
};

class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    Task<Download> download(QString modelID, QString baseFolder, std::function<void(double)> progress) override;
    Task<Load> load(QString modelID, QString folder) override;

    QList<double> progressSteps{0.25, 0.5, 1.0};
    double stepSeconds = 0;
    double loadSeconds = 0;
    QString downloadError;
    QString loadError;
    QStringList downloads;  // model ids, in order
    QStringList loads;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
};
