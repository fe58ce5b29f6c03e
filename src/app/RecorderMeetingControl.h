#pragma once

#include "app/MeetingControl.h"

class MeetingRecorder;

// The tray menu's meeting items over the meeting recorder: its state as the phase, its elapsed
// time, and start and stop without an application name. Main thread only; the recorder must
// outlive it.
class RecorderMeetingControl final : public MeetingControl {
    Q_OBJECT
public:
    explicit RecorderMeetingControl(MeetingRecorder& recorder, QObject* parent = nullptr);

    Phase phase() const override;
    double elapsed() const override;
    void start(Source source) override;
    void stop() override;

private:
    MeetingRecorder& m_recorder;
};
