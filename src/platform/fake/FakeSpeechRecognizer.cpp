/*
 * Scripted speech back end. The tokenizer hands out word ids on first sight. The recogniser runs
 * its calls one at a time through its running flag and simulates the work as cancellable sleeps.
 * Download and load replay scripted progress, delays and errors.
 */
#include "platform/fake/FakeSpeechRecognizer.h"

#include "base/Clock.h"
#include "base/Env.h"

#include <QDir>

#include <algorithm>

std::vector<int> FakeTokenizer::encode(const QString& text) const
{
    std::vector<int> out;
    // Splits on spaces. Ids start at 1 and grow with the table, so "a b a" encodes to {1, 2, 1} on
    // a fresh tokenizer.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        auto it = ids.find(word);
        if (it == ids.end())
            it = ids.insert(word, int(ids.size()) + 1);
        out.push_back(*it);
    }
    return out;
}

Task<LoadedRecognizer::Result> FakeRecognizer::recognize(std::vector<float> samples, DecodingOptions options)
{
    // Polls every cancelCheckSeconds while another recognition runs, and waiting counts the
    // callers parked here.
    while (running) {
        ++waiting;
        co_await sleepFor(cancelCheckSeconds);
        --waiting;
    }
    running = true;
    const qsizetype index = calls.size();
    // Recorded only after the wait, so startedAt marks when this recognition's own work begins.
    calls.append(Call{samples.size(), options, Env::clock().monotonic(), -1, false});
    const auto isCancelled = [&options] { return options.cancelled && options.cancelled->load(); };
    // Audio is timed at 16000 samples per second: 32000 samples with delayPerAudioSecond 0.5 and
    // delaySeconds 0.1 give 1.1 seconds.
    const double delay = delaySeconds + delayPerAudioSecond * double(samples.size()) / 16000;
    double waited = 0;
    while (waited < delay && !isCancelled()) {
        // The last step is shortened so that the time waited adds up to the delay: 0.025 in steps
        // of 0.01 waits 0.01, 0.01, then 0.005.
        const double step = std::min(cancelCheckSeconds, delay - waited);
        co_await sleepFor(step);
        waited += step;
    }
    running = false;
    calls[index].endedAt = Env::clock().monotonic();
    // Cancellation wins over a scripted error and marks the call as cancelled.
    if (isCancelled()) {
        calls[index].cancelled = true;
        co_return Result{{}, QStringLiteral("Recognition was cancelled."), {}};
    }
    if (!error.isEmpty())
        co_return Result{{}, error, {}};
    co_return Result{textsFor ? textsFor(samples) : texts, {}, {}};
}

Task<SpeechRecognizer::Download> FakeSpeechRecognizer::download(QString modelID, QString baseFolder,
                                                                std::function<void(double)> progress)
{
    downloads.append(modelID);
    for (double step : progressSteps) {
        if (stepSeconds > 0)
            co_await sleepFor(stepSeconds);
        if (progress)
            progress(step);
    }
    // All progress steps are reported even before a scripted download error.
    if (!downloadError.isEmpty())
        co_return Download{{}, downloadError};
    const QString folder = baseFolder + u'/' + modelID;
    // Creates the model folder on disk, so callers find it in place.
    QDir().mkpath(folder);
    co_return Download{folder, {}};
}

Task<SpeechRecognizer::Load> FakeSpeechRecognizer::load(QString modelID, QString)
{
    loads.append(modelID);
    if (loadSeconds > 0)
        co_await sleepFor(loadSeconds);
    if (!loadError.isEmpty())
        co_return Load{nullptr, loadError};
    co_return Load{recognizer, {}};
}
