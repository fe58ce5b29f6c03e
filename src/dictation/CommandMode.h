#pragma once

#include "base/Task.h"
#include "dictation/TextInserter.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class CleanupEngine;
class CleanupSettings;
class SettingsStore;

// Command Mode: the user selects text anywhere, holds the Command Mode shortcut and says what to
// do with it; the instruction and the selection go to a language model whose answer replaces the
// selection. With nothing selected the spoken words are a question, answered by the model and
// typed, or opened as a web search, as the user chose (CommandNoSelection).
//
// These are the pieces the dictation pipeline uses: whether the mode is on, reading the
// selection, the prompts, and asking the first model that answers. Main thread only.
namespace CommandMode {

// The "command.enabled" setting: on unless a Bool says off.
bool isEnabled(const SettingsStore& settings);
bool isEnabled();

// The text selected in the frontmost application, or nothing. Reads the focused element's
// selection through accessibility; when that gives nothing, copies with the application's copy
// keys (Ctrl+C; Ctrl+Shift+C in terminals), waits 0.18 s, takes the copied text and puts the
// user's clipboard back in all its formats. In the xterm family the selection is PRIMARY already:
// it is read from there, without a key. When nothing was copied the clipboard is not touched. Selections of only white space
// count as nothing; others are returned untrimmed. Secrets are never taken: a focused password
// field gets no copy at all, and a copy marked as a secret (a password manager's) gives nothing.
Task<std::optional<QString>> selectedText();

struct Answer {
    QString text;    // trimmed
    QString engine;  // the provider's display name
};

// Asks the clean-up engine's providers in order (the on-device model alone when that list is
// empty and it is available; the configured cloud provider appended when not already listed),
// each with a 25-second limit, and returns the first non-empty answer. Fails with
// LLMError::unavailable when there is no model at all, otherwise with the last provider's error
// (or the no-model error when every provider answered with nothing).
Task<Answer> run(QString system, QString user);
Task<Answer> run(QString system, QString user, CleanupEngine& engine, CleanupSettings& settings);

inline constexpr double kModelTimeout = 25;
inline constexpr double kCopyWait = 0.18;
inline constexpr int kKeyC = TextInserter::kKeyC;

// The system prompt with a selection in the application `appName`, and its user message.
QString selectionSystemPrompt(const QString& appName);
QString selectionUserMessage(const QString& selectedText, const QString& instruction);
// The system prompt for a question without a selection (the user message is the question).
QString answerSystemPrompt();
// The error when no model can be asked.
QString noModelMessage();

}  // namespace CommandMode

// What Command Mode does when nothing is selected. Stored under "command.noSelection" by its raw
// value.
enum class CommandNoSelection { typeAnswer, perplexity, google, chatgpt, claude };

namespace CommandNoSelections {
const QList<CommandNoSelection>& all();
QString rawValue(CommandNoSelection choice);
std::optional<CommandNoSelection> fromRawValue(const QString& raw);
// The label in the settings picker and the history.
QString label(CommandNoSelection choice);

// The setting; Perplexity when absent or not a known raw value.
CommandNoSelection current(const SettingsStore& settings);
CommandNoSelection current();
void setCurrent(CommandNoSelection choice, SettingsStore& settings);
void setCurrent(CommandNoSelection choice);

// The web address that searches for the spoken `query`, or nothing for typeAnswer. The query is
// one query component: every character but the RFC 3986 unreserved ones is percent-encoded as
// UTF-8, so "C++" and "salt & pepper" arrive whole. Open it with Workspace::openUrl, never a shell.
std::optional<QUrl> url(CommandNoSelection choice, const QString& query);
}  // namespace CommandNoSelections
