#include "platform/linux/SoundSynth.h"

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace SoundSynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Partial {
    double frequency;      // Hz at the start
    double endFrequency;   // Hz at the end (a glide); 0: no glide
    double amplitude;
    double decay;          // seconds for the level to fall to 1/e
};

struct Note {
    double start;          // seconds
    double length;         // seconds
    std::vector<Partial> partials;
    double tremolo = 0;    // Hz of a level wobble, 0 for none
};

struct Recipe {
    std::vector<Note> notes;
    double noise = 0;      // level of a decaying breath of noise
    double noiseDecay = 0.05;
};

const std::map<QString, Recipe>& recipes()
{
    static const std::map<QString, Recipe> all = {
        {"Tink", {{{0, 0.12, {{2400, 0, 0.45, 0.025}, {4800, 0, 0.1, 0.012}}}}}},
        {"Pop", {{{0, 0.09, {{700, 180, 0.5, 0.03}}}}}},
        {"Bottle", {{{0, 0.35, {{392, 0, 0.4, 0.12}, {784, 0, 0.08, 0.06}}, 6}}, 0.08, 0.03}},
        {"Funk", {{{0, 0.28, {{311, 0, 0.3, 0.09}, {466, 0, 0.22, 0.08}, {622, 0, 0.08, 0.05}}}}}},
        {"Morse", {{{0, 0.05, {{820, 0, 0.4, 1}}}, {0.1, 0.05, {{820, 0, 0.4, 1}}}, {0.2, 0.05, {{820, 0, 0.4, 1}}}}}},
        {"Glass", {{{0, 0.7, {{1760, 0, 0.3, 0.2}, {2637, 0, 0.15, 0.15}, {3520, 0, 0.05, 0.08}}}}}},
        {"Ping", {{{0, 0.45, {{1320, 0, 0.42, 0.12}}}}}},
        {"Purr", {{{0, 0.32, {{180, 0, 0.35, 0.2}, {360, 0, 0.12, 0.1}}, 28}}}},
        {"Basso", {{{0, 0.35, {{110, 0, 0.3, 0.15}, {220, 0, 0.2, 0.1}, {330, 0, 0.12, 0.08}}}}}},
        {"Blow", {{{0, 0.3, {{520, 420, 0.08, 0.1}}}}, 0.35, 0.09}},
        {"Frog", {{{0, 0.08, {{300, 420, 0.4, 0.05}}}, {0.11, 0.08, {{300, 420, 0.4, 0.05}}}}}},
        {"Hero", {{{0, 0.09, {{523, 0, 0.35, 0.2}}}, {0.08, 0.09, {{659, 0, 0.35, 0.2}}}, {0.16, 0.09, {{784, 0, 0.35, 0.2}}},
                   {0.24, 0.25, {{1046, 0, 0.35, 0.12}}}}}},
        {"Sosumi", {{{0, 0.12, {{880, 0, 0.3, 0.06}, {1318, 0, 0.15, 0.05}}}, {0.14, 0.2, {{880, 0, 0.3, 0.08}, {1318, 0, 0.15, 0.06}}}}}},
        {"Submarine", {{{0, 0.7, {{220, 0, 0.4, 0.3}, {440, 0, 0.1, 0.15}}, 4}}}},
        {"beep", {{{0, 0.15, {{880, 0, 0.35, 1}, {1760, 0, 0.05, 1}}}}}},
    };
    return all;
}

}  // namespace

QStringList names()
{
    QStringList list;
    for (const auto& [name, recipe] : recipes())
        list.append(name);
    return list;
}

std::vector<float> render(const QString& name)
{
    const auto found = recipes().find(name);
    if (found == recipes().end())
        return {};
    const Recipe& recipe = found->second;
    double end = 0;
    for (const Note& note : recipe.notes)
        end = std::max(end, note.start + note.length);
    std::vector<float> samples(std::size_t(end * sampleRate) + 1, 0.0f);

    for (const Note& note : recipe.notes) {
        const std::size_t first = std::size_t(note.start * sampleRate);
        const std::size_t count = std::size_t(note.length * sampleRate);
        const double fade = 0.004 * sampleRate;  // short ramps keep the edges from clicking
        for (const Partial& partial : note.partials) {
            double phase = 0;
            for (std::size_t i = 0; i < count && first + i < samples.size(); ++i) {
                const double t = double(i) / sampleRate;
                const double glide = partial.endFrequency > 0 ? (partial.endFrequency - partial.frequency) * t / note.length : 0;
                phase += 2 * kPi * (partial.frequency + glide) / sampleRate;
                double level = partial.amplitude * std::exp(-t / partial.decay);
                if (note.tremolo > 0)
                    level *= 0.75 + 0.25 * std::sin(2 * kPi * note.tremolo * t);
                level *= std::min({1.0, double(i) / fade, double(count - i) / fade});
                samples[first + i] += float(level * std::sin(phase));
            }
        }
    }
    if (recipe.noise > 0) {
        // A fixed linear congruential sequence: the same sound every time.
        std::uint32_t state = 0x2545F491u;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            const double white = double(state >> 8) / double(1u << 24) * 2 - 1;
            const double t = double(i) / sampleRate;
            samples[i] += float(recipe.noise * white * std::exp(-t / recipe.noiseDecay));
        }
    }
    // Ramp the whole sound in and out as well: the noise has no envelope of its own.
    const std::size_t ramp = std::min<std::size_t>(std::size_t(0.004 * sampleRate), samples.size() / 2);
    for (std::size_t i = 0; i < ramp; ++i) {
        const float gain = float(i) / float(ramp);
        samples[i] *= gain;
        samples[samples.size() - 1 - i] *= gain;
    }
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    if (peak > 0.49f) {
        for (float& s : samples)
            s *= 0.49f / peak;
    }
    return samples;
}

QByteArray wav(const std::vector<float>& samples)
{
    QByteArray data;
    const auto put32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); data.append(b, 4); };
    const auto put16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); data.append(b, 2); };
    const quint32 bytes = quint32(samples.size() * 2);
    data.append("RIFF");
    put32(36 + bytes);
    data.append("WAVEfmt ");
    put32(16);
    put16(1);                  // PCM
    put16(1);                  // mono
    put32(sampleRate);
    put32(sampleRate * 2);
    put16(2);
    put16(16);
    data.append("data");
    put32(bytes);
    for (float s : samples)
        put16(quint16(qint16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))));
    return data;
}

std::vector<float> fromWav(const QByteArray& data)
{
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(data.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(data.constData() + at); };
    if (data.size() < 12 || data.left(4) != "RIFF" || data.mid(8, 4) != "WAVE")
        return {};
    bool formatOk = false;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const qsizetype size = qsizetype(u32(at + 4));
        const qsizetype body = at + 8;
        if (size < 0 || body + size > data.size())
            return {};
        if (id == "fmt ") {
            formatOk = size >= 16 && u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == quint32(sampleRate)
                && u16(body + 14) == 16;
        } else if (id == "data") {
            if (!formatOk)
                return {};
            std::vector<float> samples(std::size_t(size / 2));
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(qint16(u16(body + qsizetype(2 * i)))) / 32768.0f;
            return samples;
        }
        at = body + size + (size & 1);
    }
    return {};
}

}  // namespace SoundSynth
