#include "dictation/TextInserter.h"

#include "dictation/AppCategoryMap.h"
#include "platform/Platform.h"

void TextInserter::postKey(int keyCode, std::uint64_t flags)
{
    KeyEvents* keys = Platform::current().keyEvents;
    if (!keys)
        return;
    keys->post(keyCode, true, flags);
    keys->post(keyCode, false, flags);
}

std::uint64_t TextInserter::pasteFlags(const QString& bundleID)
{
    return AppCategoryMap::isTerminal(bundleID) ? kControlFlag | kShiftFlag : kControlFlag;
}

Task<bool> TextInserter::insert(QString text, bool pressEnter)
{
    const Platform& platform = Platform::current();
    if (!platform.accessibility || !platform.accessibility->isTrusted() || !platform.pasteboard)
        co_return false;
    Pasteboard* pasteboard = platform.pasteboard;

    const std::optional<RunningApp> target =
        platform.workspace ? platform.workspace->frontmostApplication() : std::nullopt;
    const PasteboardSnapshot earlier = pasteboard->snapshot();
    pasteboard->writeText(text, /*transient=*/true);
    const qint64 ours = pasteboard->changeCount();

    postKey(kKeyV, pasteFlags(target ? target->bundleID : QString()));
    if (pressEnter) {
        co_await sleepFor(kReturnDelay);
        postKey(kKeyReturn, 0);
    }
    co_await sleepFor(kRestoreDelay);

    // Someone copied meanwhile: their content is newer than the user's old one.
    if (pasteboard->changeCount() == ours)
        pasteboard->restore(earlier);
    co_return true;
}
