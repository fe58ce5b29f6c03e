#include "platform/fake/FakeKeyEvents.h"

// Stores the observer that start() receives and hands it each scripted event through send().
// send() updates the pressed keys and modifier flags first, so the observer already sees the
// event's own state. post() records what the code under test sends out.
bool FakeKeyEvents::start(Observer observer, QString* error)
{
    // Counted before the failure check, so failed attempts count too.
    ++startAttempts;
    if (failStart) {
        if (error)
            *error = startError;
        return false;
    }
    m_observer = std::move(observer);
    return true;
}

bool FakeKeyEvents::post(int keyCode, bool down, std::uint64_t postFlags)
{
    // A refused key leaves no record and never reaches onPost.
    if (unpostable.contains(keyCode))
        return false;
    posted.append({keyCode, down, postFlags});
    if (onPost)
        onPost(posted.last());
    return true;
}

bool FakeKeyEvents::send(const KeyEvent& event)
{
    if (event.kind == KeyEvent::Kind::KeyDown)
        keysDown.insert(event.keyCode);
    else if (event.kind == KeyEvent::Kind::KeyUp)
        keysDown.remove(event.keyCode);
    // Every kind of event replaces the flags, FlagsChanged included, while only key downs and ups
    // touch keysDown.
    flags = event.flags;
    return m_observer ? m_observer(event) : true;
}

bool FakeKeyEvents::keyDown(int keyCode, std::uint64_t eventFlags, bool autoRepeat)
{
    return send({KeyEvent::Kind::KeyDown, keyCode, eventFlags, autoRepeat, false});
}

bool FakeKeyEvents::keyUp(int keyCode, std::uint64_t eventFlags)
{
    return send({KeyEvent::Kind::KeyUp, keyCode, eventFlags, false, false});
}

bool FakeKeyEvents::flagsChanged(int keyCode, std::uint64_t eventFlags)
{
    return send({KeyEvent::Kind::FlagsChanged, keyCode, eventFlags, false, false});
}
