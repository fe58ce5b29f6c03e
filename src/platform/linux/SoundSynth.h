#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The short interface sounds, made from a few sine partials and envelopes instead of recordings,
// so that nothing of anyone else's is shipped. Each name of the system sound set ("Tink", "Pop",
// "Bottle", "Funk", "Morse" …) has its own recipe; "beep" is the alert beep.
namespace SoundSynth {

constexpr int sampleRate = 48000;

// Every name with a recipe.
QStringList names();
// Mono samples at `sampleRate`, peaks below 0.5; empty for an unknown name.
std::vector<float> render(const QString& name);
// The samples as a 16-bit PCM WAV file.
QByteArray wav(const std::vector<float>& samples);
// The samples of a WAV file as `wav` writes them (16-bit PCM, mono, at `sampleRate`); empty for
// anything else.
std::vector<float> fromWav(const QByteArray& data);

}  // namespace SoundSynth
