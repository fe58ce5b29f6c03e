#include "dictation/LiveTranscriber.h"

#include "audio/AudioDSP.h"
#include "base/Clock.h"
#include "audio/AudioRecorder.h"
#include "dictation/DictationController.h"
#include "dictation/DictationRecorder.h"
#include "dictation/DictationSettings.h"
#include "meetings/TranscriptNoiseFilter.h"
#include "speech/SpeechEngine.h"

#include <algorithm>

namespace {

constexpr std::size_t kSampleRate = AudioRecorder::kSampleRate;
// New audio worth another pass: less than this and the words could hardly change.
constexpr std::size_t kMinimumNewSamples = kSampleRate / 5;

}  // namespace

LiveTranscriber::LiveTranscriber(DictationController& controller, DictationRecorder& recorder,
                                 DictationSettings& settings, Pass pass)
    : m_controller(controller), m_recorder(recorder), m_settings(settings), m_pass(std::move(pass))
{
    connect(&m_controller, &DictationController::stateChanged, this, &LiveTranscriber::stateChanged);
    stateChanged();
}

LiveTranscriber::~LiveTranscriber()
{
    *m_alive = false;
    if (m_cancel)
        m_cancel->store(true);
}

LiveTranscriber::Pass LiveTranscriber::enginePass(SpeechEngine& engine, std::function<std::optional<QString>()> language,
                                                  std::function<QStringList()> vocabulary)
{
    return [&engine, language = std::move(language), vocabulary = std::move(vocabulary)](
               std::vector<float> samples, std::shared_ptr<std::atomic<bool>> cancel) -> Task<std::optional<QString>> {
        std::vector<float> normalised = AudioDSP::normalise(samples, AudioDSP::kTargetPeak, AudioDSP::kMaxGain);
        const std::optional<QString> code = language ? language() : std::nullopt;
        const QStringList terms = vocabulary ? vocabulary() : QStringList();
        const std::optional<QString> text
            = co_await engine.transcribeLive(std::move(normalised), code, terms, std::move(cancel));
        if (!text)
            co_return std::nullopt;
        co_return TranscriptNoiseFilter::apply(*text);
    };
}

LiveText LiveTranscriber::split(const QString& previous, const QString& newest)
{
    const QStringList before = previous.split(u' ', Qt::SkipEmptyParts);
    const QStringList words = newest.split(u' ', Qt::SkipEmptyParts);
    qsizetype agreed = 0;
    while (agreed < before.size() && agreed < words.size() && before[agreed] == words[agreed])
        ++agreed;
    return {words.mid(0, agreed).join(u' '), words.mid(agreed).join(u' ')};
}

void LiveTranscriber::meetingStateChanged()
{
    if (m_active && meetingRecording())
        end();
}

void LiveTranscriber::stateChanged()
{
    const bool recording = m_controller.state().isRecording();
    if (recording && !m_active)
        begin();
    else if (!recording && m_active)
        end();
}

void LiveTranscriber::begin()
{
    if (!m_settings.showLiveWords() || meetingRecording())
        return;
    m_active = true;
    m_runs.start();
    m_samples.clear();
    m_samplesAtLastPass = 0;
    m_previous.clear();
    scheduleNext(kFirstPassAfter);
}

void LiveTranscriber::end()
{
    m_active = false;
    m_runs.invalidate();
    m_timer.cancel();
    if (const std::shared_ptr<std::atomic<bool>> cancel = std::exchange(m_cancel, nullptr))
        cancel->store(true);
    m_samples = {};
    m_previous.clear();
}

void LiveTranscriber::scheduleNext(double seconds)
{
    m_timer = Env::scheduler().after(seconds, [this] { tick(); });
}

void LiveTranscriber::tick()
{
    if (!m_active || m_cancel)
        return;
    if (meetingRecording() || !m_settings.showLiveWords()) {
        end();
        return;
    }
    std::vector<float> more = m_recorder.recordedSince(m_samples.size());
    m_samples.insert(m_samples.end(), more.begin(), more.end());
    if (m_samples.size() < std::size_t(kFirstPassAfter * kSampleRate)
        || m_samples.size() < m_samplesAtLastPass + kMinimumNewSamples) {
        scheduleNext(kMinimumGap);
        return;
    }
    m_samplesAtLastPass = m_samples.size();
    const std::size_t window = std::size_t(kMaxPassSeconds * kSampleRate);
    const auto from = m_samples.size() > window ? m_samples.end() - std::ptrdiff_t(window) : m_samples.begin();
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    runPass(m_runs.current(), std::vector<float>(from, m_samples.end()), m_cancel);
}

Task<> LiveTranscriber::runPass(std::uint64_t run, std::vector<float> samples, std::shared_ptr<std::atomic<bool>> cancel)
{
    const std::shared_ptr<bool> alive = m_alive;
    const double started = Env::clock().monotonic();
    const std::optional<QString> text = co_await m_pass(std::move(samples), cancel);
    if (!*alive || !m_runs.isCurrent(run))
        co_return;
    m_cancel.reset();
    // A transcription that took the recogniser cancels the pass; the next one tries again.
    if (text && !cancel->load()) {
        m_controller.setLiveText(split(m_previous, *text));
        m_previous = *text;
    }
    // As long a rest as the pass took: live passes keep to about half of the machine.
    scheduleNext(std::max(kMinimumGap, Env::clock().monotonic() - started));
}
