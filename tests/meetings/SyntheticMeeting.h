#pragma once

// A synthetic meeting built from the shared synthetic speech clips: two speakers, each with
// sentences of their own, taking turns with pauses between sentences, the other side leaking into
// the microphone 10 ms late at −20 dB. A recogniser over it "hears" a chunk by
// finding where in which track the chunk was cut from (the recorder only ever raises a chunk's
// level), and answers the sentences whose speech is centred inside it: the speaker's own when
// there are any, else the leaked ones, as a recogniser hears the loudest voice.

#include "TestSupport.h"

#include "audio/AudioFileLoader.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <optional>
#include <vector>

struct SyntheticClip {
    QString file;
    std::vector<float> samples;
    QString text;
    std::size_t speechCentre = 0;  // middle of the part louder than the hiss
};

struct PlacedClip {
    int track = 0;  // 0 "Others", 1 "Me"
    std::size_t centre = 0;
    QString text;
};

struct HeardChunk {
    int track = -1;
    std::size_t offset = 0;
    std::size_t length = 0;
    QString text;
};

inline QList<SyntheticClip> loadSyntheticClips()
{
    QList<SyntheticClip> clips;
    QFile list(testDataDir() + QStringLiteral("/audio/synth/transcripts.tsv"));
    if (!list.open(QIODevice::ReadOnly))
        return clips;
    QTextStream in(&list);
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(u'\t');
        if (fields.size() != 2)
            continue;
        SyntheticClip clip;
        clip.samples = AudioFileLoader::load(testDataDir() + QStringLiteral("/audio/synth/") + fields[0]);
        clip.file = fields[0];
        clip.text = fields[1];
        std::size_t first = 0, last = 0;
        for (std::size_t i = 0; i < clip.samples.size(); ++i) {
            if (std::abs(clip.samples[i]) > 0.05f) {
                if (first == 0)
                    first = i;
                last = i;
            }
        }
        clip.speechCentre = (first + last) / 2;
        clips.append(std::move(clip));
    }
    return clips;
}

class SyntheticMeeting {
public:
    struct Turn {
        int who;         // 0 the other side, 1 the microphone's user
        double seconds;
    };

    // The sentences the microphone's user says: ten whose words the other side's twenty sentences
    // mostly do not use (at most 3 of 7 in any one), so that echo removal cannot mistake them.
    static bool isMine(const SyntheticClip& clip)
    {
        static const QStringList mine{"synth-051.wav", "synth-058.wav", "synth-135.wav", "synth-137.wav",
                                      "synth-156.wav", "synth-175.wav", "synth-179.wav", "synth-186.wav",
                                      "synth-191.wav", "synth-195.wav"};
        return mine.contains(clip.file);
    }

    SyntheticMeeting(const QList<SyntheticClip>& all, double seconds, const QList<Turn>& turns)
    {
        QList<SyntheticClip> clips[2];
        for (const SyntheticClip& clip : all)
            clips[isMine(clip) ? 1 : 0].append(clip);
        const auto total = std::size_t(seconds * 16000);
        tracks[0].assign(total, 0.0f);
        tracks[1].assign(total, 0.0f);
        int next[2] = {0, 0};
        double turnStart = 0;
        for (const Turn& turn : turns) {
            auto at = std::size_t((turnStart + 0.5) * 16000);
            const auto end = std::min(total, std::size_t((turnStart + turn.seconds - 0.3) * 16000));
            turnStart += turn.seconds;
            for (int pause = 0;; ++pause) {
                const SyntheticClip& clip = clips[turn.who][next[turn.who] % clips[turn.who].size()];
                if (at + clip.samples.size() > end)
                    break;
                ++next[turn.who];
                // A slow swell of the level over the whole meeting, so that no stretch of a track
                // repeats another, even where a sentence comes back.
                for (std::size_t i = 0; i < clip.samples.size(); ++i) {
                    const double swell = 0.65 + 0.3 * std::sin(double(at + i) * 2 * M_PI / (16000 * 7.3));
                    tracks[turn.who][at + i] = float(swell) * clip.samples[i];
                }
                placed.append({turn.who, at + clip.speechCentre, clip.text});
                at += clip.samples.size() + std::size_t((0.7 + 0.4 * (pause % 3)) * 16000);
            }
        }
        // The other side reaches the microphone 10 ms later at −20 dB.
        for (std::size_t i = kEchoDelay; i < total; ++i)
            tracks[1][i] += 0.1f * tracks[0][i - kEchoDelay];
    }

    static constexpr std::size_t kEchoDelay = 160;

    // The sentences of `track`, in order, joined by spaces.
    QString said(int track) const
    {
        QStringList texts;
        for (const PlacedClip& p : placed)
            if (p.track == track)
                texts << p.text;
        return texts.join(u' ');
    }

    // Where `chunk` (the recorder raises the level of what it cuts, nothing else) was cut from,
    // and what a recogniser hears in it. Cuts fall on 800-sample steps.
    HeardChunk hear(const std::vector<float>& chunk) const
    {
        HeardChunk heard;
        heard.length = chunk.size();
        std::size_t peak = 0;
        std::vector<std::size_t> sounding;  // where the chunk is not silent: every one must match
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (std::abs(chunk[i]) > std::abs(chunk[peak]))
                peak = i;
            if (std::abs(chunk[i]) > 1e-3f)
                sounding.push_back(i);
        }
        for (int t = 0; t < 2 && heard.track < 0; ++t) {
            const std::vector<float>& track = tracks[t];
            for (std::size_t offset = 0; offset + chunk.size() <= track.size(); offset += 800) {
                const float reference = track[offset + peak];
                if (std::abs(reference) < 1e-4f)
                    continue;
                const float gain = chunk[peak] / reference;
                if (gain < 0.99f || gain > 16.5f)
                    continue;
                bool same = true;
                for (std::size_t k = 0; k < sounding.size() && same; ++k) {
                    const std::size_t i = sounding[k];
                    same = std::abs(chunk[i] - gain * track[offset + i]) <= 2e-3f;
                }
                if (same) {
                    heard.track = t;
                    heard.offset = offset;
                    break;
                }
            }
        }
        if (heard.track < 0)
            return heard;
        for (int voice : {heard.track, 0}) {
            QStringList texts;
            for (const PlacedClip& p : placed)
                if (p.track == voice && p.centre >= heard.offset && p.centre < heard.offset + heard.length)
                    texts << p.text;
            if (!texts.isEmpty()) {
                heard.text = texts.join(u' ');
                break;
            }
        }
        return heard;
    }

    std::vector<float> tracks[2];
    QList<PlacedClip> placed;
};
