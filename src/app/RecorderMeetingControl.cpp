#include "app/RecorderMeetingControl.h"

#include "meetings/MeetingRecorder.h"

RecorderMeetingControl::RecorderMeetingControl(MeetingRecorder& recorder, QObject* parent)
    : MeetingControl(parent), m_recorder(recorder)
{
    connect(&recorder, &MeetingRecorder::changed, this, &MeetingControl::changed);
}

MeetingControl::Phase RecorderMeetingControl::phase() const
{
    switch (m_recorder.state()) {
    case MeetingRecorder::State::idle: return Phase::idle;
    case MeetingRecorder::State::recording: return Phase::recording;
    case MeetingRecorder::State::finishing: return Phase::finishing;
    case MeetingRecorder::State::summarising: return Phase::summarising;
    }
    return Phase::idle;
}

double RecorderMeetingControl::elapsed() const
{
    return m_recorder.state() == MeetingRecorder::State::idle ? 0 : m_recorder.elapsed();
}

void RecorderMeetingControl::start(Source source)
{
    m_recorder.start(std::nullopt, source == Source::meeting ? MeetingRecorder::Source::meeting
                                                             : MeetingRecorder::Source::computerAudio);
}

void RecorderMeetingControl::stop()
{
    m_recorder.stop();
}
