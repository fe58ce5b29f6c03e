/*
 * Wraps one WebRTC audio processing module: the constructor builds and configures it, or leaves
 * m_apm empty so that process() only copies samples. Microphone samples gather in m_pending and go
 * to the module one 160-sample frame at a time. Before each frame, feedFarEnd() takes what
 * addFarEnd() queued under m_farLock and feeds the module whole far-end frames as its reverse
 * stream. Echo cancellation is switched on at the first far end; until then only the high-pass
 * filter and noise suppression act.
 */
#include "audio/EchoCanceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

// Keeps the WebRTC types out of the header; `stream` serves as both input and output description
// of every call.
struct EchoCanceller::Module {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig stream{kSampleRate, 1};
};

EchoCanceller::EchoCanceller()
{
    webrtc::Config config;
    // The tap and the microphone are separate captures with no shared clock and a delay between
    // them that depends on the output's buffering: let the canceller measure the delay itself,
    // with the longer filter that tolerates echo paths of a real room.
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    // If creation or initialisation fails, the constructor returns with m_apm null, so isValid()
    // is false.
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm)
        return;
    // Input, output, reverse input and reverse output are all 16 kHz mono, so the module converts
    // nothing.
    const webrtc::ProcessingConfig processing = {{webrtc::StreamConfig(kSampleRate, 1), webrtc::StreamConfig(kSampleRate, 1),
                                                  webrtc::StreamConfig(kSampleRate, 1), webrtc::StreamConfig(kSampleRate, 1)}};
    if (apm->Initialize(processing) != webrtc::AudioProcessing::kNoError)
        return;
    apm->high_pass_filter()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    // Echo cancellation is configured here but stays off; feedFarEnd() enables it once far end has
    // been seen.
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    m_apm = std::make_unique<Module>();
    m_apm->apm = std::move(apm);
}

EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::addFarEnd(const float* samples, std::size_t count)
{
    if (count == 0)
        return;
    std::lock_guard lock(m_farLock);
    m_farSeen = true;
    m_farQueue.insert(m_farQueue.end(), samples, samples + count);
    // 1.0 s × 16000 = 16000 samples: a queue of 16400 loses its oldest 400.
    const std::size_t limit = std::size_t(kMaxFarEndBacklog * kSampleRate);
    if (m_farQueue.size() > limit)
        m_farQueue.erase(m_farQueue.begin(), m_farQueue.end() - std::ptrdiff_t(limit));
}

bool EchoCanceller::hasFarEnd() const
{
    std::lock_guard lock(m_farLock);
    return m_farSeen;
}

void EchoCanceller::feedFarEnd()
{
    {
        // Only the append-or-take happens under the lock; the module is fed outside it, so the
        // tap's thread waits for a copy at most.
        std::lock_guard lock(m_farLock);
        if (!m_farSeen)
            return;
        m_farFrames.insert(m_farFrames.end(), m_farQueue.begin(), m_farQueue.end());
        m_farQueue.clear();
    }
    if (!m_cancelling) {
        m_apm->apm->echo_cancellation()->Enable(true);
        m_cancelling = true;
    }
    std::size_t used = 0;
    // Only whole frames are fed: 350 samples give two frames (320), and 30 wait for the next call.
    for (; used + kFrame <= m_farFrames.size(); used += kFrame) {
        float* channel = m_farFrames.data() + used;
        m_apm->apm->ProcessReverseStream(&channel, m_apm->stream, m_apm->stream, &channel);
    }
    m_farFrames.erase(m_farFrames.begin(), m_farFrames.begin() + std::ptrdiff_t(used));
}

void EchoCanceller::processFrame(float* frame)
{
    feedFarEnd();
    // The delay is left at 0 because the delay-agnostic mode set in the constructor estimates it
    // itself.
    if (m_cancelling)
        m_apm->apm->set_stream_delay_ms(0);
    // Processes in place: the same pointer is input and output.
    m_apm->apm->ProcessStream(&frame, m_apm->stream, m_apm->stream, &frame);
}

void EchoCanceller::process(const float* samples, std::size_t count, std::vector<float>& out)
{
    if (!m_apm) {
        out.insert(out.end(), samples, samples + count);
        return;
    }
    m_pending.insert(m_pending.end(), samples, samples + count);
    std::size_t used = 0;
    // E.g. 100 pending plus 250 new = 350: frames at 0 and 160 are cleaned and appended, and 30
    // samples stay.
    for (; used + kFrame <= m_pending.size(); used += kFrame) {
        processFrame(m_pending.data() + used);
        out.insert(out.end(), m_pending.begin() + std::ptrdiff_t(used), m_pending.begin() + std::ptrdiff_t(used + kFrame));
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(used));
}

void EchoCanceller::flush(std::vector<float>& out)
{
    if (m_pending.empty())
        return;
    const std::size_t count = m_pending.size();
    // E.g. 30 waiting samples are padded to 160 with silence and processed, and only the first 30
    // are appended.
    m_pending.resize(kFrame, 0.0f);
    if (m_apm)
        processFrame(m_pending.data());
    out.insert(out.end(), m_pending.begin(), m_pending.begin() + std::ptrdiff_t(count));
    m_pending.clear();
}
