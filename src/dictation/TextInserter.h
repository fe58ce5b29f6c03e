#pragma once

#include "base/Task.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Types a dictation into the focused application the way a user would paste it: the text is
// offered on the clipboard and on PRIMARY (marked so that clipboard managers skip it), the paste
// keys the target really honours are pressed (Ctrl+V; Ctrl+Shift+V in terminals; Shift+Insert in
// the xterm family, which pastes PRIMARY), Return follows when asked, and the user's earlier
// clipboard and PRIMARY come back in all their formats unless someone else wrote them meanwhile.
//
// Nothing is lost silently. The restore waits until the target has asked for the offered text
// (at least kRestoreDelay, at most kRequestTimeout). Where the target shows its text on the
// accessibility bus, the text must then be seen to arrive (the caret moved by its length, or the
// field holds it once more); where it does not, the request itself is the proof. Without proof,
// or when the keys could not be posted, the dictation stays on the clipboard, and the notice
// "Copied — press Ctrl+V to paste" (with the target's paste keys) goes to the notice handler. Each
// outcome is logged, without the text.
//
// Main thread only. The waits suspend the coroutine and never block the event loop: while it
// waits, this process still owns the selections and must answer the target's paste request.
// Accessibility reads run on the thread pool.
namespace TextInserter {

inline constexpr int kKeyV = 9;
inline constexpr int kKeyC = 8;
inline constexpr int kKeyReturn = 36;
inline constexpr int kKeyInsert = 114;
// Device-independent modifier flags of the key-event vocabulary.
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr double kReturnDelay = 0.12;     // between the paste and Return
inline constexpr double kRestoreDelay = 0.45;    // the least time between the last key and the restore
inline constexpr double kRequestTimeout = 3;     // the most time, from the paste, to wait for the request
inline constexpr double kRequestPoll = 0.05;
inline constexpr double kArrivalTimeout = 1;     // for the pasted text to show on the accessibility bus
inline constexpr double kArrivalPoll = 0.1;
inline constexpr double kFieldQueryTimeout = 0.2;
inline constexpr double kNoticeSeconds = 4;
inline constexpr double kKeysSentTimeout = 1;    // above the longest a backend holds keys back
inline constexpr double kKeysSentPoll = 0.03;

// What the insertion reads about its target before it pastes: the frontmost application (whose
// paste keys it presses), the focused field as it was (to see the text arrive) and the character
// before its caret (to adapt the text to), and the clipboard's and PRIMARY's content (to put back
// afterwards) with their change counts. All of it can be read while the user speaks (read());
// refresh() at release then reads again only what changed since: the field when the focus, the
// caret or the frontmost application moved (or the accessibility backend cannot tell), a
// selection when someone wrote it (or its snapshot was incomplete).
struct Readings {
    std::optional<RunningApp> target;
    struct Field {
        bool readable = false;  // a text field of the target, not a password field
        std::optional<qsizetype> caret;
        std::optional<QString> value;
    };
    Field field;
    std::optional<QString> preceding;
    PasteboardSnapshot clipboard;
    PasteboardSnapshot primary;
    qint64 clipboardCount = -1;
    qint64 primaryCount = -1;
    // The accessibility backend's count of focus and caret changes when the field was read.
    std::optional<std::uint64_t> focusChanges;
    bool trusted = false;
};
// Reads everything (blocking queries run on the thread pool).
Task<Readings> read();
// `earlier` brought up to date, reading again only what changed since it was read.
Task<Readings> refresh(Readings earlier);

enum class Outcome {
    typed,             // pasted, and seen to arrive (or asked for, where it cannot be seen)
    leftOnClipboard,   // not seen to arrive: on the clipboard, with the notice
    notAllowed,        // no accessibility permission: nothing touched
};

// Pastes `text` and optionally presses Return, and says what became of it. With `readings` (up to
// date: refresh()), nothing is read before the paste.
Task<Outcome> insertText(QString text, bool pressEnter, std::optional<Readings> readings = std::nullopt);
// The same, answering false only without the accessibility permission (the caller then leaves
// the text on the clipboard itself); true once typed or left on the clipboard with the notice.
Task<bool> insert(QString text, bool pressEnter);

struct KeyStroke {
    int keyCode = 0;
    std::uint64_t flags = 0;
    bool operator==(const KeyStroke&) const = default;
};

// Posts a key-down and a key-up of `keyCode` with `flags`, marked as this application's own.
// Answers false when there is no keyboard to post to, or the backend refused the key.
bool postKey(int keyCode, std::uint64_t flags);
// Waits until the keys posted so far have left the keyboard backend (one that spaces keys out or
// holds them behind a shortcut the user still holds), at most kKeysSentTimeout; at once where
// keys leave as they are posted.
Task<void> keysSent();

// The keys that paste into the application `bundleID`, and that copy its selection (none for the
// xterm family, whose selection is PRIMARY already).
KeyStroke pasteStroke(const QString& bundleID);
std::optional<KeyStroke> copyStroke(const QString& bundleID);
// The notice for a dictation left on the clipboard of `bundleID`.
QString copiedNotice(const QString& bundleID);

// Where notices go (the flow bar's message); set once at start-up.
using NoticeHandler = std::function<void(const QString& text, double seconds)>;
void setNoticeHandler(NoticeHandler handler);

}  // namespace TextInserter
