#include "audio/AudioDucker.h"

#include "platform/Platform.h"

#include <algorithm>

namespace {
struct State {
    bool saved = false;
    float volume = 0;
};
State& state()
{
    static State s;
    return s;
}
}  // namespace

void AudioDucker::duck(float factor)
{
    State& s = state();
    if (s.saved)
        return;
    Audio* audio = Platform::current().audio;
    if (!audio)
        return;
    const std::optional<float> volume = audio->outputVolume();
    if (!volume || *volume <= 0.01f)
        return;
    if (!audio->setOutputVolume(std::clamp(factor * *volume, 0.0f, 1.0f)))
        return;
    s.saved = true;
    s.volume = *volume;
}

void AudioDucker::restore()
{
    State& s = state();
    if (!s.saved)
        return;
    if (Audio* audio = Platform::current().audio)
        audio->setOutputVolume(std::clamp(s.volume, 0.0f, 1.0f));
    s = State{};
}

bool AudioDucker::isDucking()
{
    return state().saved;
}
