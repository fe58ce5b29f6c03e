#pragma once

#include <QString>

#include <functional>
#include <memory>

class DictationController;
class MeetingControl;
class MeetingDetector;
class MeetingPromptWindow;

// The meeting detector of the running application, with its prompt window: it watches for calls
// every 8 seconds from start-up, stays quiet while the meeting recorder runs or the user dictates,
// and its "Record notes" starts a meeting recording.
//
// Main thread only. `meetings` and `dictation` may be null (that service does not exist yet);
// both must outlive this object.
class MeetingDetection {
public:
    // `record` starts the meeting recorder in meeting mode for the named application; without it,
    // "Record notes" starts `meetings` in meeting mode.
    MeetingDetection(MeetingControl* meetings, DictationController* dictation,
                     std::function<void(const QString& appName)> record = {});
    ~MeetingDetection();
    MeetingDetection(const MeetingDetection&) = delete;
    MeetingDetection& operator=(const MeetingDetection&) = delete;

    MeetingDetector& detector() { return *m_detector; }

private:
    std::unique_ptr<MeetingPromptWindow> m_prompt;
    std::unique_ptr<MeetingDetector> m_detector;
};

// Makes the detection and starts its checks.
std::unique_ptr<MeetingDetection> startMeetingDetection(MeetingControl* meetings, DictationController* dictation,
                                                        std::function<void(const QString& appName)> record = {});
