#include "audio/AudioRecorder.h"

#include "audio/AudioDSP.h"
#include "audio/AudioDevices.h"
#include "audio/EchoCanceller.h"
#include "audio/StreamResampler.h"
#include "base/Clock.h"
#include "base/Env.h"
#include "base/Log.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

// State shared between the owner and the capture callbacks. It outlives the recorder for as long
// as a posted level still refers to it.
struct AudioRecorder::Shared {
    std::mutex lock;
    std::vector<float> samples;  // guarded by lock

    std::atomic<bool> wantsLevels{false};
    std::function<void(float)> onLevel;  // main thread only
    // Capture thread only (one capture runs at a time); never reset by start().
    double lastLevelTime = -std::numeric_limits<double>::infinity();
};

// One capture's conversion state, made on the capture thread with the first block. The owner
// touches it only after the stream has been destroyed (which ends the callbacks); the lock and
// the closed flag also keep a late callback of a backend that does not wait from touching it.
struct AudioRecorder::Capture {
    std::mutex lock;
    bool closed = false;
    std::unique_ptr<StreamResampler> resampler;
    std::shared_ptr<EchoCanceller> canceller;  // voice processing only
    std::vector<float> converted;
    std::vector<float> cleaned;
};

AudioRecorder::RecorderError::RecorderError(Kind kind, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description)
{
}

AudioRecorder::RecorderError AudioRecorder::RecorderError::noInput()
{
    return RecorderError(Kind::NoInput, QStringLiteral("No microphone input is available."));
}

AudioRecorder::RecorderError AudioRecorder::RecorderError::captureFailed(const QString& message)
{
    return RecorderError(Kind::CaptureFailed, message);
}

AudioRecorder::AudioRecorder() : m_shared(std::make_shared<Shared>()) {}

AudioRecorder::~AudioRecorder()
{
    stopCapture();
}

void AudioRecorder::setOnLevel(std::function<void(float)> onLevel)
{
    m_shared->wantsLevels = bool(onLevel);
    m_shared->onLevel = std::move(onLevel);
}

float AudioRecorder::normalisedLevel(const float* samples, std::size_t count)
{
    if (count == 0)
        return 0;
    const float rms = AudioDSP::rms(samples, count);
    const float dB = 20.0f * std::log10(std::max(rms, 1e-7f));
    return std::clamp((dB + 55.0f) / 45.0f, 0.0f, 1.0f);
}

void AudioRecorder::stopCapture()
{
    // The stream goes first: destroying it ends the capture and waits for a running callback,
    // so the conversion state below is never released or replaced under the capture thread.
    m_stream.reset();
    const std::shared_ptr<Capture> capture = std::move(m_capture);
    if (!capture)
        return;
    std::vector<float> tail;
    {
        std::lock_guard captureLock(capture->lock);
        capture->closed = true;
        if (capture->resampler)
            capture->resampler->flush(tail);
        if (capture->canceller) {
            std::vector<float> cleaned;
            capture->canceller->process(tail.data(), tail.size(), cleaned);
            capture->canceller->flush(cleaned);
            tail.swap(cleaned);
        }
    }
    if (!tail.empty()) {
        std::lock_guard lock(m_shared->lock);
        m_shared->samples.insert(m_shared->samples.end(), tail.begin(), tail.end());
    }
}

void AudioRecorder::start(const std::optional<QString>& deviceUID, bool voiceProcessing)
{
    stopCapture();
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->samples.clear();
    }
    Audio* audio = Platform::current().audio;
    if (!audio)
        throw RecorderError::noInput();

    CaptureRequest request;
    request.source = CaptureRequest::Source::Microphone;
    request.voiceProcessing = voiceProcessing;
    // A UID that names no current input is ignored: the default input records instead.
    if (deviceUID && !deviceUID->isEmpty()) {
        if (const auto id = AudioDevices::deviceID(*deviceUID))
            request.deviceID = *id;
    }

    auto capture = std::make_shared<Capture>();
    if (voiceProcessing)
        capture->canceller = std::make_shared<EchoCanceller>();
    std::weak_ptr<Shared> weakShared = m_shared;
    CaptureCallback callback = [capture, weakShared](const float* interleaved, int frames, int channels, int rate) {
        const std::shared_ptr<Shared> shared = weakShared.lock();
        if (!shared || frames <= 0 || channels <= 0 || rate <= 0)
            return;
        std::lock_guard captureLock(capture->lock);
        if (capture->closed)
            return;
        if (!capture->resampler || capture->resampler->inputRate() != rate || capture->resampler->channels() != channels)
            capture->resampler = std::make_unique<StreamResampler>(rate, channels, kSampleRate);
        if (!capture->resampler->isValid())
            return;
        capture->converted.clear();
        capture->resampler->process(interleaved, frames, capture->converted);
        if (capture->canceller) {
            capture->cleaned.clear();
            capture->canceller->process(capture->converted.data(), capture->converted.size(), capture->cleaned);
            capture->converted.swap(capture->cleaned);
        }
        if (capture->converted.empty())
            return;
        {
            std::lock_guard lock(shared->lock);
            shared->samples.insert(shared->samples.end(), capture->converted.begin(), capture->converted.end());
        }
        if (!shared->wantsLevels)
            return;
        const double now = Env::clock().monotonic();
        if (now - shared->lastLevelTime <= kLevelInterval)
            return;
        shared->lastLevelTime = now;
        const float level = normalisedLevel(capture->converted);
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [weakShared, level] {
                    if (const auto target = weakShared.lock(); target && target->onLevel)
                        target->onLevel(level);
                },
                Qt::QueuedConnection);
        }
    };

    QString error;
    std::unique_ptr<CaptureStream> stream = audio->startCapture(request, callback, &error);
    if (!stream && !request.deviceID.isEmpty()) {
        // The chosen microphone could not be used: say so and record from the default input.
        Log::line(QStringLiteral("could not select microphone ") + request.deviceID + QStringLiteral(": ") + error);
        request.deviceID.clear();
        error.clear();
        stream = audio->startCapture(request, callback, &error);
    }
    if (!stream)
        throw RecorderError::captureFailed(error.isEmpty() ? QStringLiteral("The microphone could not be started.") : error);
    if (stream->sampleRate() <= 0 || stream->channels() <= 0) {
        stream.reset();
        throw RecorderError::noInput();
    }
    m_capture = std::move(capture);
    m_stream = std::move(stream);
}

std::shared_ptr<EchoCanceller> AudioRecorder::echoCanceller() const
{
    return m_capture ? m_capture->canceller : nullptr;
}

std::vector<float> AudioRecorder::stop()
{
    stopCapture();
    std::vector<float> taken;
    std::lock_guard lock(m_shared->lock);
    taken.swap(m_shared->samples);
    return taken;
}

std::vector<float> AudioRecorder::drain()
{
    std::lock_guard lock(m_shared->lock);
    std::vector<float> taken(m_shared->samples.begin(), m_shared->samples.end());
    m_shared->samples.clear();
    return taken;
}

std::vector<float> AudioRecorder::copySince(std::size_t offset) const
{
    std::lock_guard lock(m_shared->lock);
    const std::vector<float>& samples = m_shared->samples;
    if (offset >= samples.size())
        return {};
    return std::vector<float>(samples.begin() + std::ptrdiff_t(offset), samples.end());
}
