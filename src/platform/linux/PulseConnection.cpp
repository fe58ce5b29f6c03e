#include "platform/linux/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <chrono>

void PulseConnection::Completion::finish()
{
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
    changed.notify_all();
}

PulseConnection::PulseConnection(QString applicationName) : m_applicationName(std::move(applicationName))
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        return;
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        return;
    }
    pa_threaded_mainloop_lock(m_mainloop);
    connectContext();
    pa_threaded_mainloop_unlock(m_mainloop);
}

PulseConnection::~PulseConnection()
{
    if (!m_mainloop)
        return;
    pa_threaded_mainloop_lock(m_mainloop);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_mainloop);
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

// Called with the server lock held.
void PulseConnection::connectContext()
{
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, m_applicationName.toUtf8().constData());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tavlo");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "tavlo");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), m_applicationName.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
    // Never spawn a server of our own: the user's session decides whether there is one.
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

void PulseConnection::onContextState(pa_context*, void* self)
{
    auto* connection = static_cast<PulseConnection*>(self);
    std::lock_guard<std::mutex> guard(connection->m_stateMutex);
    connection->m_stateChanged.notify_all();
}

bool PulseConnection::ensureReady(int timeoutMs)
{
    if (!m_mainloop)
        return false;
    pa_threaded_mainloop_lock(m_mainloop);
    pa_context_state_t state = m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED;
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        connectContext();
        state = m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED;
    }
    pa_threaded_mainloop_unlock(m_mainloop);
    if (state == PA_CONTEXT_READY)
        return true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> guard(m_stateMutex);
    for (;;) {
        pa_threaded_mainloop_lock(m_mainloop);
        state = m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED;
        pa_threaded_mainloop_unlock(m_mainloop);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        if (m_stateChanged.wait_until(guard, deadline) == std::cv_status::timeout)
            return false;
    }
}

bool PulseConnection::call(const std::function<pa_operation*(pa_context*)>& start, Completion& completion,
                           int timeoutMs)
{
    if (!ensureReady(timeoutMs))
        return false;
    pa_threaded_mainloop_lock(m_mainloop);
    pa_operation* operation = start(m_context);
    pa_threaded_mainloop_unlock(m_mainloop);
    if (!operation)
        return false;

    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(completion.mutex);
        finished = completion.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                               [&] { return completion.done; });
    }
    pa_threaded_mainloop_lock(m_mainloop);
    if (!finished) {
        // Under the lock no callback is running; after cancelling none will.
        std::lock_guard<std::mutex> guard(completion.mutex);
        finished = completion.done;
        if (!finished)
            pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(m_mainloop);
    return finished;
}

void PulseConnection::lock()
{
    if (m_mainloop)
        pa_threaded_mainloop_lock(m_mainloop);
}

void PulseConnection::unlock()
{
    if (m_mainloop)
        pa_threaded_mainloop_unlock(m_mainloop);
}
