#pragma once

#include <QString>

#include <functional>

// The small floating offer that appears when a call starts: the meeting application's name
// ("Zoom call detected"), "Take notes with Tavlo?", and the buttons "Record notes" and "Not now".
// It never takes the keyboard focus from the call. The meeting detector decides when it shows and
// when it goes; the user interface draws it (MeetingPromptWindow), tests use a recording fake.
//
// Main thread only. The actions are called on the main thread, at most one of them once per show.
class MeetingPrompt {
public:
    MeetingPrompt() = default;
    MeetingPrompt(const MeetingPrompt&) = delete;
    MeetingPrompt& operator=(const MeetingPrompt&) = delete;
    virtual ~MeetingPrompt() = default;

    // Shows the offer for `appName`, replacing one already shown. `record` runs when the user
    // chooses "Record notes", `dismiss` when they choose "Not now"; the prompt closes itself
    // before calling either.
    virtual void show(const QString& appName, std::function<void()> record, std::function<void()> dismiss) = 0;
    // Closes the offer without calling an action; harmless when none is shown.
    virtual void close() = 0;
    virtual bool isShown() const = 0;
};
