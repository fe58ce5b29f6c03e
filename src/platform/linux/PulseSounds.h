#pragma once

#include "platform/Sounds.h"

#include <QHash>

#include <memory>
#include <vector>

class PulseConnection;

// Interface sounds played through the sound server's default output, as streams of their own
// whose volume is the one asked for. Each sound is read the first time it is played from the
// files installed with the application (share/tavlo/sounds/NAME.wav beside bin/), or made by
// SoundSynth where there is none, and kept. Playing hands the samples to the server and
// returns at once; a sound that cannot be played (no server, unknown name) is skipped silently.
// Main thread only.
class PulseSounds final : public Sounds {
public:
    explicit PulseSounds(std::shared_ptr<PulseConnection> connection);
    ~PulseSounds() override;

    void play(const QString& name) override;
    void playAtVolume(const QString& name, float volume) override;
    void beep() override;

    // How many sounds were handed to the server (for tests: playing is otherwise silent).
    int playedCount() const { return m_played; }

private:
    std::shared_ptr<PulseConnection> m_connection;
    QHash<QString, std::shared_ptr<const std::vector<float>>> m_cache;
    int m_played = 0;
};
