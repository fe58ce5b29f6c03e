/*
 * Test doubles for the meeting recorder. TrackSource hands out a prepared sample vector at 16000
 * samples per second of the clock installed in Env. ScriptedSpeech logs every transcription
 * request and answers through a replaceable function, optionally after a wait on the installed
 * scheduler. Tests set failures, answers, delays and readiness through public fields, then inspect
 * the counters and call logs. A TrackSource yields samples only between start and stop.
 */
#pragma once

// Scripted stand-ins for the meeting recorder's audio streams and speech engine.

#include "base/Clock.h"
#include "base/Env.h"
#include "base/Scheduler.h"
#include "base/Task.h"
#include "meetings/MeetingAudioSource.h"
#include "meetings/MeetingSpeech.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

// Plays a prepared track in real time on the installed clock: drain() gives the samples between
// the last drain and now.
class TrackSource final : public MeetingAudioSource {
public:
    explicit TrackSource(std::vector<float> track = {}) : track(std::move(track)) {}

    std::optional<QString> start() override
    {
        ++starts;
        // A preset failure is returned without starting, but the attempt is still counted in
        // starts.
        if (failure)
            return failure;
        running = true;
        m_startedAt = Env::clock().now();
        m_position = 0;
        return std::nullopt;
    }
    std::vector<float> drain() override
    {
        if (!running)
            return {};
        // Elapsed seconds times 16000, rounded to nearest: 0.25 s after start gives 4000.5, so
        // 4000 samples are due. The max keeps a clock reading earlier than the start from going
        // negative.
        const auto due = std::size_t(std::max(0.0, (Env::clock().now() - m_startedAt) * 16000.0 + 0.5));
        const std::size_t end = std::min(due, track.size());
        std::vector<float> out;
        if (end > m_position)
            out.assign(track.begin() + std::ptrdiff_t(m_position), track.begin() + std::ptrdiff_t(end));
        // The position never moves back, so a clock that steps backwards yields empty drains
        // rather than repeating samples.
        m_position = std::max(m_position, end);
        return out;
    }
    std::vector<float> stop() override
    {
        // Only what is due by now is returned; the part of the track past the current time is
        // never delivered.
        std::vector<float> rest = drain();
        running = false;
        return rest;
    }

    std::vector<float> track;
    std::optional<QString> failure;
    bool running = false;
    int starts = 0;

private:
    double m_startedAt = 0;
    std::size_t m_position = 0;
};

// A recogniser that answers through `answer`, after `delay` seconds on the installed scheduler,
// and only while ready.
class ScriptedSpeech final : public MeetingSpeech {
public:
    Readiness readiness() const override { return m_readiness; }
    void prepare() override { ++prepares; }
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> language, QStringList vocabulary) override
    {
        // The call is logged before the task runs, so requests that later fail are recorded too.
        calls.append({samples, language, vocabulary});
        return run(this, std::move(samples));
    }
    void setReadiness(Readiness readiness)
    {
        m_readiness = readiness;
        emit readinessChanged();
    }

    struct Call {
        std::vector<float> samples;
        std::optional<QString> language;
        QStringList vocabulary;
    };
    QList<Call> calls;
    std::function<QString(const std::vector<float>&)> answer = [](const std::vector<float>&) { return QStringLiteral("hello"); };
    double delay = 0;
    int prepares = 0;

private:
    static Task<QString> run(ScriptedSpeech* self, std::vector<float> samples)
    {
        if (self->delay > 0)
            co_await sleepFor(self->delay);
        // Readiness is checked after the delay, so a setReadiness during the wait decides whether
        // the call fails.
        if (!self->isReady())
            throw std::runtime_error("The speech model is not ready.");
        co_return self->answer(samples);
    }
    Readiness m_readiness = Readiness::ready;
};
