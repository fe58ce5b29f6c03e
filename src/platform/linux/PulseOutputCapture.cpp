#include "platform/linux/PulseOutputCapture.h"

#include "platform/linux/PulseConnection.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr int kReadyTimeoutMs = 2000;
constexpr int kFragmentMs = 20;
// A stream's queue is mixed in once it holds this much, so the server's uneven deliveries never
// leave a gap in the middle of its sound; beyond the maximum the oldest part is dropped (a stream
// on another output runs on another clock and would otherwise drift away).
constexpr int kPrimeMs = 60;
constexpr int kMaxQueueMs = 400;

struct DefaultSink {
    PulseConnection::Completion completion;
    bool found = false;
    QByteArray monitor;
    pa_sample_spec spec{};
};

void onDefaultSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* sink = static_cast<DefaultSink*>(userdata);
    if (eol != 0) {
        sink->completion.finish();
        return;
    }
    sink->found = true;
    sink->monitor = QByteArray(info->monitor_source_name ? info->monitor_source_name : "");
    sink->spec = info->sample_spec;
}

}  // namespace

// Everything below runs on the capture's server thread under its server lock, except where a
// function says it runs on the main thread (and then takes the lock).
struct PulseOutputCapture::State {
    struct AppStream {
        State* owner = nullptr;
        std::uint32_t sinkInput = PA_INVALID_INDEX;
        std::uint32_t sink = PA_INVALID_INDEX;
        pa_stream* stream = nullptr;
        std::vector<float> queue;  // interleaved, at the capture's spec
        bool primed = false;
        bool dead = false;
    };

    pa_context* context = nullptr;
    pa_sample_spec spec{};
    std::uint32_t ownClient = PA_INVALID_INDEX;
    qint64 ownPid = 0;
    CaptureCallback callback;
    pa_stream* clock = nullptr;
    std::map<std::uint32_t, std::unique_ptr<AppStream>> streams;
    std::vector<pa_operation*> operations;
    std::vector<float> mix;

    std::mutex clockMutex;  // pairs with clockChanged only
    std::condition_variable clockChanged;
    pa_stream_state_t clockState = PA_STREAM_UNCONNECTED;

    std::size_t samples(int ms) const { return std::size_t(spec.rate) * spec.channels * std::size_t(ms) / 1000; }

    void keep(pa_operation* operation)
    {
        if (!operation)
            return;
        // Finished operations are let go as new ones come, so the list stays short.
        operations.erase(std::remove_if(operations.begin(), operations.end(),
                                        [](pa_operation* o) {
                                            if (pa_operation_get_state(o) == PA_OPERATION_RUNNING)
                                                return false;
                                            pa_operation_unref(o);
                                            return true;
                                        }),
                         operations.end());
        operations.push_back(operation);
    }

    static void release(pa_stream* stream)
    {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    void remove(std::uint32_t sinkInput)
    {
        const auto found = streams.find(sinkInput);
        if (found == streams.end())
            return;
        release(found->second->stream);
        streams.erase(found);
    }

    void consider(const pa_sink_input_info* info)
    {
        const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if ((ownClient != PA_INVALID_INDEX && info->client == ownClient) || (pid && QByteArray(pid).toLongLong() == ownPid))
            return;
        const auto found = streams.find(info->index);
        if (found != streams.end()) {
            // A stream that moved to another output loses its recording; record it there anew.
            if (found->second->sink == info->sink && !found->second->dead)
                return;
            remove(info->index);
        }
        auto app = std::make_unique<AppStream>();
        app->owner = this;
        app->sinkInput = info->index;
        app->sink = info->sink;
        app->stream = pa_stream_new(context, "Tavlo system audio", &spec, nullptr);
        if (!app->stream)
            return;
        if (pa_stream_set_monitor_stream(app->stream, info->index) < 0) {
            pa_stream_unref(app->stream);
            return;
        }
        pa_stream_set_read_callback(app->stream, &State::onAppRead, app.get());
        pa_stream_set_state_callback(app->stream, &State::onAppState, app.get());
        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));
        // No source named: the server records the sink input's own output's monitor.
        if (pa_stream_connect_record(app->stream, nullptr, &attributes,
                                     pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY))
            < 0) {
            release(app->stream);
            return;
        }
        streams[info->index] = std::move(app);
    }

    static void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self)
    {
        if (eol == 0 && info)
            static_cast<State*>(self)->consider(info);
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self)
    {
        auto* state = static_cast<State*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
            return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            state->remove(index);
            return;
        }
        state->keep(pa_context_get_sink_input_info(context, index, &State::onSinkInputInfo, state));
    }

    static void onAppState(pa_stream* stream, void* self)
    {
        const pa_stream_state_t now = pa_stream_get_state(stream);
        if (now == PA_STREAM_FAILED || now == PA_STREAM_TERMINATED)
            static_cast<AppStream*>(self)->dead = true;  // released by the next clock block
    }

    static void onAppRead(pa_stream* stream, size_t, void* self)
    {
        auto* app = static_cast<AppStream*>(self);
        const State& state = *app->owner;
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            const std::size_t count = bytes / sizeof(float);
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                app->queue.insert(app->queue.end(), samples, samples + count);
            } else {
                app->queue.insert(app->queue.end(), count, 0.0f);  // a hole in the stream
            }
            pa_stream_drop(stream);
        }
        const std::size_t limit = state.samples(kMaxQueueMs);
        if (app->queue.size() > limit)
            app->queue.erase(app->queue.begin(), app->queue.end() - std::ptrdiff_t(limit));
    }

    static void onClockState(pa_stream* stream, void* self)
    {
        auto* state = static_cast<State*>(self);
        std::lock_guard<std::mutex> guard(state->clockMutex);
        state->clockState = pa_stream_get_state(stream);
        state->clockChanged.notify_all();
    }

    // Each block of the output's monitor is answered by as long a block of the applications' mix.
    static void onClockRead(pa_stream* stream, size_t, void* self)
    {
        auto* state = static_cast<State*>(self);
        const std::size_t frameBytes = sizeof(float) * state->spec.channels;
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            pa_stream_drop(stream);
            state->deliver(bytes / frameBytes);
        }
    }

    void deliver(std::size_t frames)
    {
        for (auto it = streams.begin(); it != streams.end();) {
            if (it->second->dead) {
                release(it->second->stream);
                it = streams.erase(it);
            } else {
                ++it;
            }
        }
        const std::size_t wanted = frames * spec.channels;
        mix.assign(wanted, 0.0f);
        const std::size_t prime = samples(kPrimeMs);
        for (auto& [index, app] : streams) {
            if (!app->primed && app->queue.size() >= prime)
                app->primed = true;
            if (!app->primed)
                continue;
            const std::size_t taken = std::min(wanted, app->queue.size());
            for (std::size_t i = 0; i < taken; ++i)
                mix[i] += app->queue[i];
            app->queue.erase(app->queue.begin(), app->queue.begin() + std::ptrdiff_t(taken));
            if (taken < wanted)
                app->primed = false;  // ran dry: wait for a queue's worth again
        }
        for (float& sample : mix)
            sample = std::clamp(sample, -1.0f, 1.0f);
        if (callback && frames > 0)
            callback(mix.data(), int(frames), spec.channels, int(spec.rate));
    }
};

std::unique_ptr<PulseOutputCapture> PulseOutputCapture::open(std::uint32_t ownClient, CaptureCallback callback,
                                                             QString* error)
{
    std::unique_ptr<PulseOutputCapture> capture(new PulseOutputCapture());
    capture->m_connection = std::make_unique<PulseConnection>(QStringLiteral("Tavlo"));
    PulseConnection& connection = *capture->m_connection;
    if (!connection.ensureReady(kReadyTimeoutMs)) {
        *error = QStringLiteral("Could not connect to the sound server.");
        return nullptr;
    }
    DefaultSink sink;
    if (!connection.call(
            [&](pa_context* c) { return pa_context_get_sink_info_by_name(c, "@DEFAULT_SINK@", onDefaultSink, &sink); },
            sink.completion)
        || !sink.found || sink.monitor.isEmpty()) {
        *error = QStringLiteral("The computer's audio output cannot be recorded.");
        return nullptr;
    }

    capture->m_state = std::make_unique<State>();
    State& state = *capture->m_state;
    state.spec.format = PA_SAMPLE_FLOAT32LE;
    state.spec.rate = sink.spec.rate ? sink.spec.rate : 48000;
    state.spec.channels = std::uint8_t(std::clamp<int>(sink.spec.channels, 1, 2));
    state.ownClient = ownClient;
    state.ownPid = QCoreApplication::applicationPid();
    state.callback = std::move(callback);

    connection.lock();
    state.context = connection.context();
    state.clock = pa_stream_new(state.context, "Tavlo system audio clock", &state.spec, nullptr);
    bool started = false;
    if (state.clock) {
        pa_stream_set_state_callback(state.clock, &State::onClockState, &state);
        pa_stream_set_read_callback(state.clock, &State::onClockRead, &state);
        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &state.spec));
        started = pa_stream_connect_record(state.clock, sink.monitor.constData(), &attributes,
                                           pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY))
            >= 0;
        if (started) {
            pa_context_set_subscribe_callback(state.context, &State::onEvent, &state);
            state.keep(pa_context_subscribe(state.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
            state.keep(pa_context_get_sink_input_info_list(state.context, &State::onSinkInputInfo, &state));
        }
    }
    connection.unlock();
    if (!started) {
        *error = QStringLiteral("The sound server refused to record the computer's audio.");
        return nullptr;  // the destructor releases what was made
    }

    std::unique_lock<std::mutex> guard(state.clockMutex);
    const bool settled = state.clockChanged.wait_for(guard, std::chrono::milliseconds(kReadyTimeoutMs), [&] {
        return state.clockState != PA_STREAM_UNCONNECTED && state.clockState != PA_STREAM_CREATING;
    });
    if (!settled || state.clockState != PA_STREAM_READY) {
        *error = settled ? QStringLiteral("The sound server refused to record the computer's audio.")
                         : QStringLiteral("The sound server did not start recording the computer's audio in time.");
        guard.unlock();
        return nullptr;
    }
    return capture;
}

PulseOutputCapture::~PulseOutputCapture()
{
    if (!m_connection || !m_state)
        return;
    State& state = *m_state;
    m_connection->lock();
    if (state.context)
        pa_context_set_subscribe_callback(state.context, nullptr, nullptr);
    for (pa_operation* operation : state.operations) {
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    state.operations.clear();
    for (auto& [index, app] : state.streams)
        State::release(app->stream);
    state.streams.clear();
    if (state.clock)
        State::release(state.clock);
    state.clock = nullptr;
    m_connection->unlock();
    m_connection.reset();
}

int PulseOutputCapture::sampleRate() const
{
    return int(m_state->spec.rate);
}

int PulseOutputCapture::channels() const
{
    return m_state->spec.channels;
}
