#include "platform/linux/PulseAudio.h"

#include "platform/linux/PulseConnection.h"
#include "platform/linux/PulseOutputCapture.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <QSet>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kReadyTimeoutMs = 2000;

struct SourceInfo {
    QString name;
    QString description;
    bool isMonitor = false;
    quint32 index = PA_INVALID_INDEX;
    pa_sample_spec spec{};
};

struct SourceList {
    PulseConnection::Completion completion;
    QList<SourceInfo> sources;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* list = static_cast<SourceList*>(userdata);
    if (eol != 0) {
        list->completion.finish();
        return;
    }
    SourceInfo source;
    source.name = QString::fromUtf8(info->name);
    source.description = QString::fromUtf8(info->description ? info->description : info->name);
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    source.index = info->index;
    source.spec = info->sample_spec;
    list->sources.append(source);
}

struct ServerInfo {
    PulseConnection::Completion completion;
    QString defaultSource;
    QString defaultSink;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* server = static_cast<ServerInfo*>(userdata);
    if (info) {
        server->defaultSource = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
        server->defaultSink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
    }
    server->completion.finish();
}

struct SinkVolume {
    PulseConnection::Completion completion;
    bool found = false;
    pa_cvolume volume{};
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* sink = static_cast<SinkVolume*>(userdata);
    if (eol != 0) {
        sink->completion.finish();
        return;
    }
    sink->found = true;
    sink->volume = info->volume;
}

struct Success {
    PulseConnection::Completion completion;
    bool ok = false;
};

void onSuccess(pa_context*, int success, void* userdata)
{
    auto* result = static_cast<Success*>(userdata);
    result->ok = success != 0;
    result->completion.finish();
}

struct SourceOutputList {
    PulseConnection::Completion completion;
    struct Output {
        quint32 client;
        quint32 source;
        qint64 pid;
        QString binary;
        QString name;
        bool peakMeter;
    };
    QList<Output> outputs;
};

QString property(const pa_proplist* props, const char* key)
{
    const char* value = props ? pa_proplist_gets(props, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

void onSourceOutputInfo(pa_context*, const pa_source_output_info* info, int eol, void* userdata)
{
    auto* list = static_cast<SourceOutputList*>(userdata);
    if (eol != 0) {
        list->completion.finish();
        return;
    }
    SourceOutputList::Output output;
    output.client = info->client;
    output.source = info->source;
    output.pid = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong();
    output.binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    output.name = property(info->proplist, PA_PROP_APPLICATION_NAME);
    // Level meters (the mixer's peak detection) only watch a source; they do not record it.
    output.peakMeter = info->resample_method && qstrcmp(info->resample_method, "peaks") == 0;
    list->outputs.append(output);
}

QList<SourceInfo> sources(PulseConnection& connection, bool* ok)
{
    SourceList list;
    *ok = connection.call([&](pa_context* c) { return pa_context_get_source_info_list(c, onSourceInfo, &list); },
                          list.completion);
    return list.sources;
}

std::optional<SourceInfo> sourceNamed(PulseConnection& connection, const QString& name)
{
    SourceList list;
    const QByteArray utf8 = name.toUtf8();
    if (!connection.call(
            [&](pa_context* c) { return pa_context_get_source_info_by_name(c, utf8.constData(), onSourceInfo, &list); },
            list.completion)
        || list.sources.isEmpty())
        return std::nullopt;
    return list.sources.first();
}

// A recording stream. Frames are handed to the callback on the server thread; destruction takes
// the server lock, so once it returns no callback is running or will run.
class PulseCapture final : public CaptureStream {
public:
    PulseCapture(std::shared_ptr<PulseConnection> connection, CaptureCallback callback, pa_sample_spec spec)
        : m_connection(std::move(connection)), m_callback(std::move(callback)), m_spec(spec)
    {
    }

    ~PulseCapture() override
    {
        m_connection->lock();
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        m_connection->unlock();
    }

    int sampleRate() const override { return int(m_spec.rate); }
    int channels() const override { return m_spec.channels; }

    bool open(const QString& sourceName, const char* role, QString* error)
    {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, role);
        m_connection->lock();
        m_stream = pa_stream_new_with_proplist(m_connection->context(), "Tavlo recording", &m_spec, nullptr, props);
        pa_proplist_free(props);
        if (!m_stream) {
            m_connection->unlock();
            *error = QStringLiteral("The sound server refused a recording stream.");
            return false;
        }
        pa_stream_set_state_callback(m_stream, &PulseCapture::onState, this);
        pa_stream_set_read_callback(m_stream, &PulseCapture::onRead, this);
        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &m_spec));
        const QByteArray source = sourceName.toUtf8();
        const int result = pa_stream_connect_record(m_stream, source.constData(), &attributes, PA_STREAM_ADJUST_LATENCY);
        m_connection->unlock();
        if (result < 0) {
            *error = QStringLiteral("The sound server refused a recording stream.");
            return false;
        }

        std::unique_lock<std::mutex> guard(m_stateMutex);
        const bool settled = m_stateChanged.wait_for(guard, std::chrono::milliseconds(kReadyTimeoutMs),
                                                     [&] { return m_state != PA_STREAM_UNCONNECTED && m_state != PA_STREAM_CREATING; });
        if (!settled || m_state != PA_STREAM_READY) {
            *error = settled ? QStringLiteral("The sound server refused to record from the input.")
                             : QStringLiteral("The sound server did not start the recording in time.");
            return false;
        }
        return true;
    }

private:
    static void onState(pa_stream* stream, void* self)
    {
        auto* capture = static_cast<PulseCapture*>(self);
        std::lock_guard<std::mutex> guard(capture->m_stateMutex);
        capture->m_state = pa_stream_get_state(stream);
        capture->m_stateChanged.notify_all();
    }

    static void onRead(pa_stream* stream, size_t, void* self)
    {
        auto* capture = static_cast<PulseCapture*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            const int frameBytes = int(sizeof(float)) * capture->m_spec.channels;
            if (data && capture->m_callback)
                capture->m_callback(static_cast<const float*>(data), int(bytes) / frameBytes, capture->m_spec.channels,
                                    int(capture->m_spec.rate));
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<PulseConnection> m_connection;
    CaptureCallback m_callback;
    pa_sample_spec m_spec;
    pa_stream* m_stream = nullptr;
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    pa_stream_state_t m_state = PA_STREAM_UNCONNECTED;
};

}  // namespace

PulseAudio::PulseAudio(std::shared_ptr<PulseConnection> connection) : m_connection(std::move(connection)) {}

PulseAudio::~PulseAudio() = default;

bool PulseAudio::canRecord() const
{
    bool ok = false;
    const QList<SourceInfo> all = sources(*m_connection, &ok);
    return ok && std::any_of(all.begin(), all.end(), [](const SourceInfo& s) { return !s.isMonitor; });
}

QList<AudioDevice> PulseAudio::inputDevices() const
{
    QList<AudioDevice> devices;
    ServerInfo server;
    if (!m_connection->call([&](pa_context* c) { return pa_context_get_server_info(c, onServerInfo, &server); },
                            server.completion))
        return devices;
    bool ok = false;
    for (const SourceInfo& source : sources(*m_connection, &ok)) {
        if (source.isMonitor)
            continue;
        devices.append({source.name, source.description, source.name == server.defaultSource});
    }
    return devices;
}

std::unique_ptr<CaptureStream> PulseAudio::startCapture(const CaptureRequest& request, CaptureCallback callback,
                                                        QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (!m_connection->ensureReady(kReadyTimeoutMs)) {
        *error = QStringLiteral("Could not connect to the sound server.");
        return nullptr;
    }
    const bool monitor = request.source == CaptureRequest::Source::OutputMonitor;
    if (monitor && request.excludeOwnAudio && request.deviceID.isEmpty()) {
        // Each other application's playback on its own, where the server allows it; else the
        // whole output, our own sounds included, is better than nothing.
        m_connection->lock();
        const std::uint32_t ownClient = pa_context_get_index(m_connection->context());
        m_connection->unlock();
        QString refused;
        if (auto capture = PulseOutputCapture::open(ownClient, callback, &refused))
            return capture;
        Log::line(QStringLiteral("recording the whole output instead of each application: ") + refused);
    }
    QString sourceName = request.deviceID;
    if (sourceName.isEmpty())
        sourceName = monitor ? QStringLiteral("@DEFAULT_MONITOR@") : QStringLiteral("@DEFAULT_SOURCE@");
    const std::optional<SourceInfo> source = sourceNamed(*m_connection, sourceName);
    if (!source) {
        *error = monitor ? QStringLiteral("The computer's audio output cannot be recorded.")
                         : QStringLiteral("The microphone is not available.");
        return nullptr;
    }
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = source->spec.rate ? source->spec.rate : 48000;
    spec.channels = std::uint8_t(std::clamp<int>(source->spec.channels, 1, 2));
    auto capture = std::make_unique<PulseCapture>(m_connection, std::move(callback), spec);
    if (!capture->open(source->name, monitor ? "production" : "phone", error))
        return nullptr;
    return capture;
}

std::optional<OutputVolume> PulseAudio::outputVolume(const QString& device) const
{
    // The default sink is looked up by name, so that the name given back with its volume is the
    // sink it came from even when the default changes meanwhile.
    QString sinkName = device;
    if (sinkName.isEmpty()) {
        ServerInfo server;
        if (!m_connection->call([&](pa_context* c) { return pa_context_get_server_info(c, onServerInfo, &server); },
                                server.completion)
            || server.defaultSink.isEmpty())
            return std::nullopt;
        sinkName = server.defaultSink;
    }
    SinkVolume sink;
    const QByteArray name = sinkName.toUtf8();
    if (!m_connection->call(
            [&](pa_context* c) { return pa_context_get_sink_info_by_name(c, name.constData(), onSinkInfo, &sink); },
            sink.completion)
        || !sink.found || sink.volume.channels == 0)
        return std::nullopt;
    OutputVolume volume{sinkName, {}};
    for (int i = 0; i < sink.volume.channels; ++i)
        volume.channels.append(float(sink.volume.values[i]) / float(PA_VOLUME_NORM));
    return volume;
}

bool PulseAudio::setOutputVolume(const OutputVolume& volume)
{
    if (volume.device.isEmpty() || volume.channels.isEmpty() || volume.channels.size() > PA_CHANNELS_MAX)
        return false;
    // Asked by name: a sink that has gone answers nothing, and nothing else gets its volume.
    SinkVolume sink;
    const QByteArray name = volume.device.toUtf8();
    if (!m_connection->call(
            [&](pa_context* c) { return pa_context_get_sink_info_by_name(c, name.constData(), onSinkInfo, &sink); },
            sink.completion)
        || !sink.found || sink.volume.channels == 0)
        return false;
    const auto level = [](float v) {
        return pa_volume_t(std::clamp<double>(std::lround(double(v) * PA_VOLUME_NORM), PA_VOLUME_MUTED, PA_VOLUME_MAX));
    };
    pa_cvolume target;
    if (volume.channels.size() == sink.volume.channels) {
        target.channels = sink.volume.channels;
        for (int i = 0; i < target.channels; ++i)
            target.values[i] = level(volume.channels[i]);
    } else {
        pa_cvolume_set(&target, sink.volume.channels,
                       level(*std::max_element(volume.channels.begin(), volume.channels.end())));
    }
    Success result;
    return m_connection->call(
               [&](pa_context* c) {
                   return pa_context_set_sink_volume_by_name(c, name.constData(), &target, onSuccess, &result);
               },
               result.completion)
        && result.ok;
}

QList<MicrophoneUser> PulseAudio::applicationsUsingMicrophone() const
{
    QList<MicrophoneUser> users;
    bool ok = false;
    const QList<SourceInfo> all = sources(*m_connection, &ok);
    if (!ok)
        return users;
    QSet<quint32> monitors;
    for (const SourceInfo& source : all) {
        if (source.isMonitor)
            monitors.insert(source.index);
    }
    SourceOutputList list;
    if (!m_connection->call(
            [&](pa_context* c) { return pa_context_get_source_output_info_list(c, onSourceOutputInfo, &list); },
            list.completion))
        return users;
    m_connection->lock();
    const quint32 ourClient = pa_context_get_index(m_connection->context());
    m_connection->unlock();
    const qint64 ourPid = QCoreApplication::applicationPid();
    for (const auto& output : list.outputs) {
        if (output.client == ourClient || output.pid == ourPid || output.peakMeter || monitors.contains(output.source))
            continue;
        MicrophoneUser user{output.pid, output.binary, output.name.isEmpty() ? output.binary : output.name};
        if (!users.contains(user))
            users.append(user);
    }
    return users;
}
