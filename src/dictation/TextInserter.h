#pragma once

#include "base/Task.h"

#include <QString>

#include <cstdint>

// Types a dictation into the focused application the way a user would paste it: the text goes
// on the clipboard (marked so that clipboard managers skip it), a synthetic Ctrl+V (Ctrl+Shift+V
// in terminals) pastes it, Return follows when asked, and the user's earlier clipboard comes back
// in all its formats unless someone else wrote the clipboard meanwhile.
//
// Main thread only. The waits suspend the coroutine and never block the event loop: while it
// waits, this process still owns the clipboard and must answer the target's paste request.
namespace TextInserter {

inline constexpr int kKeyV = 9;
inline constexpr int kKeyReturn = 36;
// Device-independent modifier flags of the key-event vocabulary.
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr double kReturnDelay = 0.12;   // between the paste and Return
inline constexpr double kRestoreDelay = 0.45;  // between the last key and the clipboard restore

// Pastes `text` and optionally presses Return. Answers false, touching nothing, without the
// accessibility permission (the caller then leaves the text on the clipboard itself); true once
// typed (whether the target accepted the paste is not observed).
Task<bool> insert(QString text, bool pressEnter);

// Posts a key-down and a key-up of `keyCode` with `flags`, marked as this application's own.
void postKey(int keyCode, std::uint64_t flags);

// The paste shortcut's flags for the application `bundleID`.
std::uint64_t pasteFlags(const QString& bundleID);

}  // namespace TextInserter
