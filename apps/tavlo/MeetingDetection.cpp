#include "MeetingDetection.h"

#include "app/MeetingControl.h"
#include "dictation/AppCategoryMap.h"
#include "dictation/ContextDetector.h"
#include "dictation/DictationController.h"
#include "meetings/MeetingDetector.h"
#include "ui/MeetingPromptWindow.h"

#include <QPointer>

MeetingDetection::MeetingDetection(MeetingControl* meetings, DictationController* dictation,
                                   std::function<void(const QString& appName)> record)
    : m_prompt(std::make_unique<MeetingPromptWindow>())
{
    QPointer<MeetingControl> control(meetings);
    QPointer<DictationController> dictating(dictation);
    MeetingDetector::Hooks hooks;
    hooks.recorderIdle = [control] { return !control || control->phase() == MeetingControl::Phase::idle; };
    hooks.dictating = [dictating] { return dictating && dictating->state().isRecording(); };
    hooks.isBrowser = &AppCategoryMap::isBrowser;
    hooks.captureContext = &ContextDetector::capture;
    if (record) {
        hooks.record = std::move(record);
    } else {
        hooks.record = [control](const QString&) {
            if (control)
                control->start(MeetingControl::Source::meeting);
        };
    }
    m_detector = std::make_unique<MeetingDetector>(std::move(hooks), *m_prompt);
}

MeetingDetection::~MeetingDetection()
{
    // The detector closes the prompt as it goes, so it goes first.
    m_detector.reset();
}

std::unique_ptr<MeetingDetection> startMeetingDetection(MeetingControl* meetings, DictationController* dictation,
                                                        std::function<void(const QString& appName)> record)
{
    auto detection = std::make_unique<MeetingDetection>(meetings, dictation, std::move(record));
    detection->detector().start();
    return detection;
}
