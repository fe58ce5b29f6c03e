#pragma once

#include <QString>

#include <optional>

// The API keys, kept in the platform's secure credential store (the Secret Service on Linux) as
// generic passwords under the service "com.halvren.Corvane", one item per account:
// "claude.apiKey", "openai.apiKey" and "local.apiKey". Keys are never written anywhere else and
// never logged. Main thread only.
//
// Reading the store can wait for the user: a locked keyring shows the desktop's unlock prompt and
// the read returns only when it is answered. get() and set() wait in place, which suits a screen
// the user is looking at and the command line. Whatever runs while the user dictates asks known(),
// which never waits: it answers what the last read found and reads again in the background, so
// the main thread never stops for the keyring.
namespace Keychain {

inline constexpr const char* service = "com.halvren.Corvane";
inline constexpr const char* claudeAccount = "claude.apiKey";
inline constexpr const char* openAIAccount = "openai.apiKey";
inline constexpr const char* localAccount = "local.apiKey";

// The stored key, or nothing when there is none, it is empty, or the store cannot be reached.
std::optional<QString> get(const QString& account);
// Stores `value` for `account`, replacing the old key in one step, or deletes the item when
// `value` is absent or empty. Returns false with a sentence for the user in `error` when the
// store refused or cannot be reached; the old key is then left as it was.
bool set(const std::optional<QString>& value, const QString& account, QString* error = nullptr);

// The three keys, each absent when not stored, empty or unreadable.
struct Keys {
    std::optional<QString> claude;
    std::optional<QString> openAI;
    std::optional<QString> local;
    bool operator==(const Keys&) const = default;
};

// Reads every key now, waiting for the store, and remembers them for known().
Keys getAll();
// The keys without waiting. A store that never waits is read in place. Otherwise the answer is
// what the last read found (nothing before the first read has finished, or keys saved since
// through set()), and a background read starts, unless one runs, so that a key changed elsewhere
// applies to a later use.
Keys known();
// Starts a background read unless one runs (at start-up, so that the first dictation finds the
// keys).
void refresh();
// Waits for a background read to end. The owner of the credential store calls it before
// destroying the store, which the read may still be using.
void finishReads();
// Forgets what was read (tests that install another store).
void forget();

}  // namespace Keychain
