/*
 * Pastes dictated text into the frontmost application and decides whether it arrived. Readings
 * record the target, its focused field, and snapshots and change counts of the clipboard and
 * PRIMARY; read() takes them fully and refresh() rereads only what changed. insertText() offers
 * the text, posts the target's paste keys and waits for the keys to leave. It then waits for the
 * target to request the text, and polls the field for arrival. If the text arrived, it restores
 * the selections nobody else wrote; if not, it keeps the text on the clipboard and sends a notice.
 */
#include "dictation/TextInserter.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "dictation/AppCategoryMap.h"
#include "dictation/InsertionContext.h"
#include "platform/Platform.h"

#include <type_traits>

namespace {

TextInserter::NoticeHandler& noticeHandler()
{
    // Empty until setNoticeHandler(); insertText checks it before notifying.
    static TextInserter::NoticeHandler handler;
    return handler;
}

using FieldState = TextInserter::Readings::Field;

FieldState readField(Accessibility* accessibility, qint64 targetPid)
{
    FieldState state;
    const ElementPtr element = accessibility->focusedElement(TextInserter::kFieldQueryTimeout);
    // No element or a password field yields readable == false, which disables the arrival check
    // later.
    if (!element || element->role() == QLatin1String("AXSecureTextField"))
        return state;
    // The bus may still report the element focused before the target took the keyboard.
    if (targetPid > 0 && element->processId() > 0 && element->processId() != targetPid)
        return state;
    // The caret is the start of the selected range.
    if (const std::optional<TextRange> range = element->selectedRange())
        state.caret = range->location;
    state.value = element->value();
    // The field is readable if either the caret or the value could be read.
    state.readable = state.caret.has_value() || state.value.has_value();
    return state;
}

Task<FieldState> readFieldInPool(Accessibility* accessibility, qint64 targetPid)
{
    // readField makes blocking accessibility queries, so it runs on the pool; the pointer and pid
    // are captured by value.
    auto work = [accessibility, targetPid] { return readField(accessibility, targetPid); };
    Task<FieldState> reading = inPool(std::move(work));
    co_return co_await std::move(reading);
}

// Whether `after` shows the text pasted into the field as `before` showed it.
bool arrived(const FieldState& before, const FieldState& after, const QString& text)
{
    // For a five-character paste, a caret at 10 before and 15 after proves arrival. Otherwise the
    // text must occur more often: "hi" counted once before and twice after.
    if (before.caret && after.caret && *after.caret - *before.caret == text.size())
        return true;
    return before.value && after.value && after.value->count(text) > before.value->count(text);
}

QString keysLabel(const TextInserter::KeyStroke& stroke)
{
    if (stroke.keyCode == TextInserter::kKeyInsert)
        return QStringLiteral("Shift+Insert");
    return (stroke.flags & TextInserter::kShiftFlag) ? QStringLiteral("Ctrl+Shift+V") : QStringLiteral("Ctrl+V");
}

double now()
{
    return Env::scheduler().clock().monotonic();
}

}  // namespace

void TextInserter::setNoticeHandler(NoticeHandler handler)
{
    noticeHandler() = std::move(handler);
}

bool TextInserter::postKey(int keyCode, std::uint64_t flags)
{
    KeyEvents* keys = Platform::current().keyEvents;
    if (!keys)
        return false;
    // A backend that can tell whether the window system took the key answers it.
    if constexpr (std::is_same_v<decltype(keys->post(keyCode, true, flags)), bool>) {
        const bool down = keys->post(keyCode, true, flags);
        const bool up = keys->post(keyCode, false, flags);
        // Both key-down and key-up must be accepted for the key to count as posted.
        return down && up;
    } else {
        keys->post(keyCode, true, flags);
        keys->post(keyCode, false, flags);
        // A backend that reports nothing is taken to have accepted both keys.
        return true;
    }
}

Task<void> TextInserter::keysSent()
{
    const double start = now();
    // Polls every kKeysSentPoll until the backend reports no keys in flight, for at most
    // kKeysSentTimeout. A missing keyboard ends the wait at once.
    while (now() - start < kKeysSentTimeout) {
        KeyEvents* keys = Platform::current().keyEvents;
        if (!keys || !keys->keysInFlight())
            break;
        co_await sleepFor(kKeysSentPoll);
    }
}

TextInserter::KeyStroke TextInserter::pasteStroke(const QString& bundleID)
{
    // ctrlV breaks out to the Ctrl+V return after the switch, which also covers any value the
    // switch does not list.
    switch (AppCategoryMap::pasteKeys(bundleID)) {
    case AppCategoryMap::PasteKeys::shiftInsert:
        return {kKeyInsert, kShiftFlag};
    case AppCategoryMap::PasteKeys::ctrlShiftV:
        return {kKeyV, kControlFlag | kShiftFlag};
    case AppCategoryMap::PasteKeys::ctrlV:
        break;
    }
    return {kKeyV, kControlFlag};
}

std::optional<TextInserter::KeyStroke> TextInserter::copyStroke(const QString& bundleID)
{
    switch (AppCategoryMap::pasteKeys(bundleID)) {
    case AppCategoryMap::PasteKeys::shiftInsert:
        // No copy stroke for the Shift+Insert family.
        return std::nullopt;
    case AppCategoryMap::PasteKeys::ctrlShiftV:
        return KeyStroke{kKeyC, kControlFlag | kShiftFlag};
    case AppCategoryMap::PasteKeys::ctrlV:
        break;
    }
    return KeyStroke{kKeyC, kControlFlag};
}

QString TextInserter::copiedNotice(const QString& bundleID)
{
    return QStringLiteral("Copied — press ") + keysLabel(pasteStroke(bundleID)) + QStringLiteral(" to paste");
}

Task<bool> TextInserter::insert(QString text, bool pressEnter)
{
    const Outcome outcome = co_await insertText(std::move(text), pressEnter);
    // Both typed and leftOnClipboard answer true.
    co_return outcome != Outcome::notAllowed;
}

namespace {

std::optional<RunningApp> frontmost(const Platform& platform)
{
    return platform.workspace ? platform.workspace->frontmostApplication() : std::nullopt;
}

bool sameApplication(const std::optional<RunningApp>& a, const std::optional<RunningApp>& b)
{
    // Two absent applications count as the same; one absent and one present differ.
    if (!a || !b)
        return !a && !b;
    // Comparing pid as well as bundle ID makes a relaunched application a different target.
    return a->pid == b->pid && a->bundleID == b->bundleID;
}

Task<std::optional<QString>> precedingInPool()
{
    co_return co_await inPool([] { return InsertionContext::precedingCharacter(); });
}

// Reads the focused field (and the character before its caret), noting the focus count first so
// that a change while reading shows as a change later.
Task<> readFocus(Accessibility* accessibility, TextInserter::Readings* readings, bool preceding)
{
    // The count is taken before the field is read. A focus change during the read then differs at
    // the next refresh() and forces a reread.
    readings->focusChanges = accessibility->focusChanges();
    const qint64 targetPid = readings->target ? readings->target->pid : 0;
    readings->field = co_await readFieldInPool(accessibility, targetPid);
    if (preceding)
        readings->preceding = co_await precedingInPool();
}

// The same for a selection: its count first, then its content.
Task<> readSelection(Pasteboard* pasteboard, Selection selection, TextInserter::Readings* readings)
{
    const bool clipboard = selection == Selection::clipboard;
    (clipboard ? readings->clipboardCount : readings->primaryCount) = pasteboard->changeCount(selection);
    PasteboardSnapshot snapshot = co_await pasteboard->takeSnapshot(selection);
    (clipboard ? readings->clipboard : readings->primary) = std::move(snapshot);
}

Task<TextInserter::Readings> readAll(bool preceding)
{
    TextInserter::Readings readings;
    const Platform platform = Platform::current();
    // Without permission or a pasteboard, the default readings come back with trusted == false.
    // refresh() and insertText() treat that as nothing read.
    if (!platform.accessibility || !platform.accessibility->isTrusted() || !platform.pasteboard)
        co_return readings;
    readings.trusted = true;
    // The target is read first because readField uses its pid to reject focus still held by
    // another process.
    readings.target = frontmost(platform);
    co_await readFocus(platform.accessibility, &readings, preceding);
    co_await readSelection(platform.pasteboard, Selection::clipboard, &readings);
    co_await readSelection(platform.pasteboard, Selection::primary, &readings);
    co_return readings;
}

}  // namespace

Task<TextInserter::Readings> TextInserter::read()
{
    co_return co_await readAll(true);
}

Task<TextInserter::Readings> TextInserter::refresh(Readings earlier)
{
    const Platform platform = Platform::current();
    if (!earlier.trusted || !platform.accessibility || !platform.accessibility->isTrusted() || !platform.pasteboard)
        co_return co_await read();
    Readings readings = std::move(earlier);
    const std::optional<RunningApp> target = frontmost(platform);
    const std::optional<std::uint64_t> focus = platform.accessibility->focusChanges();
    // A backend that gives no focus count (focus empty) always forces the field to be reread.
    if (!sameApplication(target, readings.target) || !focus || focus != readings.focusChanges) {
        readings.target = target;
        co_await readFocus(platform.accessibility, &readings, true);
    }
    for (Selection selection : {Selection::clipboard, Selection::primary}) {
        const bool clipboard = selection == Selection::clipboard;
        const qint64 count = clipboard ? readings.clipboardCount : readings.primaryCount;
        const bool complete = clipboard ? readings.clipboard.complete : readings.primary.complete;
        if (platform.pasteboard->changeCount(selection) != count || !complete)
            co_await readSelection(platform.pasteboard, selection, &readings);
    }
    co_return readings;
}

Task<TextInserter::Outcome> TextInserter::insertText(QString text, bool pressEnter, std::optional<Readings> readings)
{
    const Platform platform = Platform::current();
    if (!platform.accessibility || !platform.accessibility->isTrusted() || !platform.pasteboard)
        co_return Outcome::notAllowed;
    Pasteboard* pasteboard = platform.pasteboard;
    Accessibility* accessibility = platform.accessibility;

    // readAll(false) skips the preceding character, which the paste itself does not use.
    if (!readings || !readings->trusted) {
        Task<Readings> reading = readAll(false);
        readings = co_await std::move(reading);
    }
    const std::optional<RunningApp> target = readings->target;
    const QString bundleID = target ? target->bundleID : QString();
    const QString targetName = target && !target->name.isEmpty() ? target->name : QStringLiteral("the focused application");
    // A pid of 0 turns off readField's process filter.
    const qint64 targetPid = target ? target->pid : 0;
    const KeyStroke paste = pasteStroke(bundleID);

    const FieldState before = readings->field;
    const PasteboardSnapshot earlierClipboard = readings->clipboard;
    const PasteboardSnapshot earlierPrimary = readings->primary;

    // Taken before offering, so any request for this paste raises the count.
    const qint64 requestsBefore = pasteboard->requestCount();
    pasteboard->offerForPaste(text);
    // These counts mark our own write. A different count later means someone else copied or
    // selected meanwhile.
    const qint64 ourClipboard = pasteboard->changeCount(Selection::clipboard);
    const qint64 ourPrimary = pasteboard->changeCount(Selection::primary);
    bool posted = postKey(paste.keyCode, paste.flags);
    // Where the keys leave late, the target's time to ask counts from when they left.
    co_await keysSent();
    const double pastedAt = now();
    if (pressEnter) {
        co_await sleepFor(kReturnDelay);
        // A failed Return also clears `posted`, so the text is left on the clipboard.
        posted = postKey(kKeyReturn, 0) && posted;
        co_await keysSent();
    }
    co_await sleepFor(kRestoreDelay);

    // A slow target asks late; restoring first would paste the user's previous clipboard.
    while (pasteboard->requestCount() == requestsBefore && now() - pastedAt < kRequestTimeout)
        co_await sleepFor(kRequestPoll);
    const bool requested = pasteboard->requestCount() > requestsBefore;

    bool seen = false;
    bool checked = false;
    // Arrival is checked only when the field was readable before the paste; otherwise the request
    // alone decides.
    if (posted && requested && before.readable) {
        const double checkStart = now();
        for (;;) {
            const FieldState after = co_await readFieldInPool(accessibility, targetPid);
            if (!after.readable)
                break;  // the field went away: the request stands as the proof
            checked = true;
            seen = arrived(before, after, text);
            if (seen || now() - checkStart >= kArrivalTimeout)
                break;
            co_await sleepFor(kArrivalPoll);
        }
    }
    // If the field was readable afterwards but the text never showed within kArrivalTimeout,
    // checked is true and seen false, so the text is not counted as typed.
    const bool typed = posted && requested && (seen || !checked);

    // Someone copied or selected meanwhile: their content is newer than the user's old one.
    const bool clipboardOurs = pasteboard->changeCount(Selection::clipboard) == ourClipboard;
    const bool primaryOurs = pasteboard->changeCount(Selection::primary) == ourPrimary;
    // Shift+Insert pastes from PRIMARY.
    const bool pastesPrimary = paste.keyCode == kKeyInsert;
    if (typed) {
        if (clipboardOurs)
            pasteboard->restore(earlierClipboard, Selection::clipboard);
        if (primaryOurs)
            pasteboard->restore(earlierPrimary, Selection::primary);
        Log::line(QStringLiteral("Typed %1 characters into %2 with %3 (%4)")
                      .arg(text.size())
                      .arg(targetName, keysLabel(paste),
                           seen ? QStringLiteral("seen in the field") : QStringLiteral("the target asked for the text")));
        co_return Outcome::typed;
    }

    // Not seen to arrive: the dictation stays for the user to paste. A kept entry is an ordinary
    // one, so a clipboard manager keeps it too; the xterm family pastes PRIMARY, which keeps it.
    if (clipboardOurs)
        pasteboard->writeText(text, /*transient=*/false);
    // PRIMARY is restored only for targets that do not paste from it. For the xterm family it
    // keeps the offered text so the user can paste it again.
    if (primaryOurs && !pastesPrimary)
        pasteboard->restore(earlierPrimary, Selection::primary);
    // The first failed step names the reason: posting, then the request, then arrival.
    const QString why = !posted ? QStringLiteral("the paste keys could not be posted")
        : !requested            ? QStringLiteral("it never asked for the text")
                                : QStringLiteral("the text did not show in its field");
    Log::line(QStringLiteral("Left %1 characters on the clipboard for %2 (%3 with %4)")
                  .arg(text.size())
                  .arg(targetName, why, keysLabel(paste)));
    if (!clipboardOurs)
        Log::line(QStringLiteral("Someone else wrote the clipboard meanwhile; the dictation is in the history"));
    // Nothing is shown when no handler was set.
    if (const NoticeHandler& notify = noticeHandler())
        notify(copiedNotice(bundleID), kNoticeSeconds);
    co_return Outcome::leftOnClipboard;
}
