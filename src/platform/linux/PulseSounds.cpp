#include "platform/linux/PulseSounds.h"

#include "platform/linux/PulseConnection.h"
#include "platform/linux/SoundSynth.h"

#include <QCoreApplication>
#include <QFile>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace {

// One sound on its way to the server; lives on the server thread from creation until the
// server has played it (or refused it), then deletes itself with its stream.
struct Playback {
    std::shared_ptr<const std::vector<float>> samples;
    std::size_t written = 0;   // in samples
    pa_stream* stream = nullptr;
    bool draining = false;

    void finish()
    {
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        delete this;
    }

    static void onDrained(pa_stream*, int, void* self) { static_cast<Playback*>(self)->finish(); }

    static void onWrite(pa_stream* stream, size_t bytes, void* self)
    {
        auto* playback = static_cast<Playback*>(self);
        const std::vector<float>& all = *playback->samples;
        const std::size_t left = all.size() - playback->written;
        const std::size_t count = std::min(left, bytes / sizeof(float));
        if (count > 0) {
            pa_stream_write(stream, all.data() + playback->written, count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            playback->written += count;
        }
        if (playback->written >= all.size() && !playback->draining) {
            playback->draining = true;
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            if (pa_operation* op = pa_stream_drain(stream, &Playback::onDrained, playback))
                pa_operation_unref(op);
            else
                playback->finish();
        }
    }

    static void onState(pa_stream* stream, void* self)
    {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            static_cast<Playback*>(self)->finish();
    }
};

// The sound as installed with the application (a packager may replace the files), or nothing.
std::vector<float> installed(const QString& name)
{
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tavlo/sounds/") + name
               + QStringLiteral(".wav"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return {};
    return SoundSynth::fromWav(file.readAll());
}

}  // namespace

PulseSounds::PulseSounds(std::shared_ptr<PulseConnection> connection) : m_connection(std::move(connection)) {}

PulseSounds::~PulseSounds() = default;

void PulseSounds::play(const QString& name)
{
    playAtVolume(name, 1.0f);
}

void PulseSounds::playAtVolume(const QString& name, float volume)
{
    // Never wait for the server here: a missing one costs the sound, not the caller's time.
    if (!m_connection->ensureReady(0))
        return;
    auto samples = m_cache.value(name);
    if (!samples) {
        std::vector<float> rendered = installed(name);
        if (rendered.empty())
            rendered = SoundSynth::render(name);
        if (rendered.empty())
            return;
        samples = std::make_shared<const std::vector<float>>(std::move(rendered));
        m_cache.insert(name, samples);
    }

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = SoundSynth::sampleRate;
    spec.channels = 1;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(props, PA_PROP_EVENT_ID, name.toUtf8().constData());

    m_connection->lock();
    pa_stream* stream = pa_stream_new_with_proplist(m_connection->context(), name.toUtf8().constData(), &spec, nullptr, props);
    if (stream) {
        auto* playback = new Playback{samples, 0, stream, false};
        pa_stream_set_state_callback(stream, &Playback::onState, playback);
        pa_stream_set_write_callback(stream, &Playback::onWrite, playback);
        pa_cvolume level;
        pa_cvolume_set(&level, 1, pa_sw_volume_from_linear(std::clamp(double(volume), 0.0, 1.0)));
        if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, &level, nullptr) < 0)
            playback->finish();
        else
            ++m_played;
    }
    m_connection->unlock();
    pa_proplist_free(props);
}

void PulseSounds::beep()
{
    play(QStringLiteral("beep"));
}
