/*
 * Keeps each started capture as a shared Live record in a list guarded by m_mutex. feed() delivers
 * test samples to the records whose source matches, and the Stream handed back to the caller holds
 * its record alive. Destroying the Stream removes its record, and runningCaptures() counts the
 * records left. A capture always reports the fake's nativeRate and nativeChannels, whatever the
 * request asked for. Output volumes live in a map keyed by device name, which setOutputVolume
 * edits and logs.
 */
#include "platform/fake/FakeAudio.h"

#include <algorithm>

class FakeAudio::Stream final : public CaptureStream {
public:
    Stream(FakeAudio* owner, std::shared_ptr<Live> live) : m_owner(owner), m_live(std::move(live)) {}
    // Removes by pointer identity, so only this stream's record leaves the list. A feed() already
    // under way still holds its own copy of the pointer.
    ~Stream() override
    {
        std::lock_guard lock(m_owner->m_mutex);
        m_owner->m_live.removeAll(m_live);
    }
    int sampleRate() const override { return m_live->rate; }
    int channels() const override { return m_live->channels; }
    bool excludesOwnAudio() const override { return m_live->excludesOwnAudio; }

private:
    FakeAudio* m_owner;
    std::shared_ptr<Live> m_live;
};

std::unique_ptr<CaptureStream> FakeAudio::startCapture(const CaptureRequest& request, CaptureCallback callback,
                                                       QString* error)
{
    // Every request is recorded, including one that then fails.
    requests.append(request);
    // A scripted failure wins over the permission message: with both set, the error reported is
    // failCapture.
    if (!failCapture.isEmpty() || !recordingAllowed) {
        if (error)
            *error = failCapture.isEmpty() ? QStringLiteral("Recording is not allowed.") : failCapture;
        return nullptr;
    }
    // Own audio is left out only when all three hold: the source is the output monitor, the
    // request asks for it, and the server records each application.
    const bool excludes = request.source == CaptureRequest::Source::OutputMonitor && request.excludeOwnAudio
                          && perApplicationCapture;
    auto live = std::make_shared<Live>(Live{request, std::move(callback), nativeRate, nativeChannels, excludes});
    {
        std::lock_guard lock(m_mutex);
        m_live.append(live);
    }
    return std::make_unique<Stream>(this, live);
}

std::optional<OutputVolume> FakeAudio::outputVolume(const QString& device) const
{
    // An empty device name means the default output.
    const QString name = device.isEmpty() ? defaultOutput : device;
    if (!outputReadable || !outputs.contains(name))
        return std::nullopt;
    return OutputVolume{name, outputs.value(name)};
}

bool FakeAudio::setOutputVolume(const OutputVolume& volume)
{
    const auto found = outputs.find(volume.device);
    if (found == outputs.end() || volume.channels.isEmpty())
        return false;
    // A matching channel count replaces the volumes one for one. Otherwise every channel takes the
    // loudest value given: {0.2, 0.7} onto a three-channel device gives {0.7, 0.7, 0.7}.
    if (volume.channels.size() == found->size())
        *found = volume.channels;
    else
        found->fill(*std::max_element(volume.channels.begin(), volume.channels.end()));
    // Logs the volume as stored, after any spreading, not as requested.
    volumeChanges.append(OutputVolume{volume.device, *found});
    return true;
}

void FakeAudio::feed(CaptureRequest::Source source, const std::vector<float>& interleaved)
{
    // Targets are copied under the lock and called after it is released, so a callback may start
    // or drop captures without blocking on m_mutex.
    QList<std::shared_ptr<Live>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& live : m_live) {
            if (live->request.source == source)
                targets.append(live);
        }
    }
    // The frame count is the sample count divided by the channel count: 960 samples on two
    // channels give 480 frames.
    for (const auto& live : targets)
        live->callback(interleaved.data(), int(interleaved.size()) / live->channels, live->channels, live->rate);
}

int FakeAudio::runningCaptures() const
{
    std::lock_guard lock(m_mutex);
    return int(m_live.size());
}
