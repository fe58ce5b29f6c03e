/*
 * start() asks the platform's audio for a capture of the output that leaves out this process's own
 * sound, with a callback holding that capture's own Capture and only a weak reference to Shared.
 * Each block is resampled to 16 kHz mono, appended to Shared::samples and, if the canceller set
 * through setEchoCanceller() is still alive, given to it as far end. stopCapture() destroys the
 * stream first, then closes the Capture and appends the resampler's tail; drain() takes the
 * buffer. Samples survive stop() and a new start() until drained.
 */
#include "audio/SystemAudioTap.h"

#include "audio/EchoCanceller.h"
#include "audio/StreamResampler.h"
#include "platform/Platform.h"

// State shared between the owner and the capture callbacks.
struct SystemAudioTap::Shared {
    std::mutex lock;
    std::vector<float> samples;              // guarded by lock
    std::weak_ptr<EchoCanceller> canceller;  // guarded by lock
};

// One capture's conversion state, used by its callbacks only; the owner touches it after the
// stream has been destroyed (which ends the callbacks).
struct SystemAudioTap::Capture {
    // Serialises the callback against stopCapture()'s flush; once `closed` is set, a callback
    // returns without converting.
    std::mutex lock;
    bool closed = false;
    std::unique_ptr<StreamResampler> resampler;
    std::vector<float> converted;
};

namespace {

QString tapErrorText(const QString& step, const QString& reason)
{
    // E.g. step "start" with reason "X." gives "Couldn't capture system audio (start). X. Check
    // …"; an empty reason drops the space and reason.
    QString text = QStringLiteral("Couldn't capture system audio (") + step + QStringLiteral(").");
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + reason;
    return text + QStringLiteral(" Check that the sound server (PulseAudio or PipeWire) is running.");
}

}  // namespace

SystemAudioTap::TapError::TapError(const QString& step, const QString& reason)
    : std::runtime_error(tapErrorText(step, reason).toStdString())
    , m_step(step)
    , m_reason(reason)
    , m_description(tapErrorText(step, reason))
{
}

// Shared is made once per tap and outlives each capture, so undrained samples are kept across
// stop() and start().
SystemAudioTap::SystemAudioTap() : m_shared(std::make_shared<Shared>()) {}

SystemAudioTap::~SystemAudioTap()
{
    stopCapture();
}

QString SystemAudioTap::noSoundWarning()
{
    return QStringLiteral(
        "No sound heard from the computer yet. Check the video is playing and not muted, and that it plays on the "
        "output Tavlo listens to (the default output in your sound settings).");
}

bool SystemAudioTap::excludesOwnAudio() const
{
    return m_stream && m_stream->excludesOwnAudio();
}

void SystemAudioTap::setEchoCanceller(const std::shared_ptr<EchoCanceller>& canceller)
{
    std::lock_guard lock(m_shared->lock);
    // Stored weakly: the callback locks it once per block and skips the far end when the canceller
    // is gone.
    m_shared->canceller = canceller;
}

void SystemAudioTap::stopCapture()
{
    // The stream goes first, so its callbacks have ended before the resampler is flushed.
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
    }
    // The tail is appended after the capture lock is released, so this function never holds both
    // locks at once.
    if (!tail.empty()) {
        std::lock_guard lock(m_shared->lock);
        m_shared->samples.insert(m_shared->samples.end(), tail.begin(), tail.end());
    }
}

void SystemAudioTap::start()
{
    stopCapture();
    Audio* audio = Platform::current().audio;
    if (!audio)
        throw TapError(QStringLiteral("connect"), QStringLiteral("There is no sound server."));

    CaptureRequest request;
    request.source = CaptureRequest::Source::OutputMonitor;
    request.excludeOwnAudio = true;

    auto capture = std::make_shared<Capture>();
    std::weak_ptr<Shared> weakShared = m_shared;
    // Holding the Capture by value keeps it alive for the callback after m_capture is moved away;
    // the weak Shared lets a callback that outlives the tap simply return.
    CaptureCallback callback = [capture, weakShared](const float* interleaved, int frames, int channels, int rate) {
        const std::shared_ptr<Shared> shared = weakShared.lock();
        if (!shared || frames <= 0 || channels <= 0 || rate <= 0)
            return;
        std::lock_guard captureLock(capture->lock);
        if (capture->closed)
            return;
        // Made on the first block and remade when the rate or channel count changes, which drops
        // the old filter state.
        if (!capture->resampler || capture->resampler->inputRate() != rate || capture->resampler->channels() != channels)
            capture->resampler = std::make_unique<StreamResampler>(rate, channels, kSampleRate);
        if (!capture->resampler->isValid())
            return;
        // Reused for every block so its capacity stays.
        capture->converted.clear();
        capture->resampler->process(interleaved, frames, capture->converted);
        if (capture->converted.empty())
            return;
        std::shared_ptr<EchoCanceller> canceller;
        {
            std::lock_guard lock(shared->lock);
            shared->samples.insert(shared->samples.end(), capture->converted.begin(), capture->converted.end());
            canceller = shared->canceller.lock();
        }
        // Called after the buffer lock is released, so the canceller's own lock is never taken
        // inside it.
        if (canceller)
            canceller->addFarEnd(capture->converted);
    };

    QString error;
    std::unique_ptr<CaptureStream> stream = audio->startCapture(request, std::move(callback), &error);
    if (!stream)
        throw TapError(QStringLiteral("start"), error);
    // A throw here destroys the new stream and capture with the locals, before the members are
    // touched.
    if (stream->sampleRate() <= 0 || stream->channels() <= 0)
        throw TapError(QStringLiteral("read format"), QStringLiteral("The computer's output has no usable format."));
    // Members are set only after every check, so a failed start() leaves the tap not running.
    m_capture = std::move(capture);
    m_stream = std::move(stream);
}

void SystemAudioTap::stop()
{
    stopCapture();
}

std::vector<float> SystemAudioTap::drain()
{
    std::lock_guard lock(m_shared->lock);
    // Copied and cleared rather than moved, so the buffer keeps its capacity.
    std::vector<float> taken(m_shared->samples.begin(), m_shared->samples.end());
    m_shared->samples.clear();
    return taken;
}
