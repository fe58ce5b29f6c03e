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
                                 DictationSettings& settings, Pass pass, Window window)
    : m_controller(controller), m_recorder(recorder), m_settings(settings), m_pass(std::move(pass)),
      m_window(std::move(window))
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

LiveTranscriber::Window LiveTranscriber::engineWindow(SpeechEngine& engine)
{
    return [&engine] {
        const double fixed = engine.fixedWindowSeconds();
        return fixed > 0 ? fixed : kWindowSeconds;
    };
}

double LiveTranscriber::windowSeconds() const
{
    return m_window ? m_window() : kWindowSeconds;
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
    m_recorded = 0;
    m_recordedAtLastPass = 0;
    m_lastStart = 0;
    m_transcript.clear();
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
    m_transcript.clear();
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
    std::vector<float> more = m_recorder.recordedSince(m_recorded);
    m_recorded += more.size();
    m_samples.insert(m_samples.end(), more.begin(), more.end());
    // Only the window is kept: nothing before it is ever looked at again.
    const std::size_t window = std::max<std::size_t>(1, std::size_t(windowSeconds() * kSampleRate));
    if (m_samples.size() > window)
        m_samples.erase(m_samples.begin(), m_samples.end() - std::ptrdiff_t(window));
    if (m_recorded < std::size_t(kFirstPassAfter * kSampleRate) || m_recorded < m_recordedAtLastPass + kMinimumNewSamples) {
        scheduleNext(kMinimumGap);
        return;
    }
    m_recordedAtLastPass = m_recorded;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    runPass(m_runs.current(), m_samples, m_recorded - m_samples.size(), m_cancel);
}

Task<> LiveTranscriber::runPass(std::uint64_t run, std::vector<float> samples, std::size_t start,
                                std::shared_ptr<std::atomic<bool>> cancel)
{
    const std::shared_ptr<bool> alive = m_alive;
    const double started = Env::clock().monotonic();
    const std::optional<QString> text = co_await m_pass(std::move(samples), cancel);
    if (!*alive || !m_runs.isCurrent(run))
        co_return;
    m_cancel.reset();
    // A transcription that took the recogniser cancels the pass; the next one tries again.
    if (text && !cancel->load()) {
        m_controller.setLiveText(m_transcript.add(*text, start > m_lastStart));
        m_lastStart = start;
    }
    // As long a rest as the pass took: live passes keep to about half of the machine.
    scheduleNext(std::max(kMinimumGap, Env::clock().monotonic() - started));
}
