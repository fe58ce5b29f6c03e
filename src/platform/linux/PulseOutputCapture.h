#pragma once

#include "platform/Audio.h"

#include <QString>

#include <memory>

class PulseConnection;

// Records what the computer plays, application by application, leaving out our own sounds.
//
// PulseAudio (and PipeWire's PulseAudio service) can record one playback stream on its own (a
// record stream tied to a sink input, pa_stream_set_monitor_stream). This capture follows the
// server's playback streams as they come, move and go, records every one except those of this
// process, and mixes them. The default output's monitor is recorded alongside, as the clock: each
// block it delivers is answered with a block of the same length of the applications' mix, so the
// result runs at the output's rate without gaps even while nothing plays (silence then). A short
// queue per stream absorbs the jitter between the server's deliveries.
//
// It has a server connection (and so a server thread) of its own, whose subscription to playback
// streams nobody else shares. `ownClient` is the index of this process's main connection, whose
// streams (the interface sounds) are left out, as is anything with our process id.
//
// Made and destroyed on the main thread; the callback runs on this capture's server thread.
// Destruction waits for a running callback, after which none arrives.
class PulseOutputCapture final : public CaptureStream {
public:
    // Starts the capture, or returns null with `error` set when the server does not allow it.
    static std::unique_ptr<PulseOutputCapture> open(std::uint32_t ownClient, CaptureCallback callback, QString* error);
    ~PulseOutputCapture() override;

    int sampleRate() const override;
    int channels() const override;
    bool excludesOwnAudio() const override { return true; }

    struct State;

private:
    PulseOutputCapture() = default;
    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<State> m_state;
};
