/*
 * Tests text insertion against the fake platform. InsertionContext adapts dictated text to the
 * character before the caret. TextInserter puts the text on the clipboard, posts the paste
 * keystroke the frontmost app's family expects, and waits for the target to request the data. It
 * then restores the clipboard and primary selection, or leaves the text there with a notice when
 * no paste is confirmed. The Insertion fixture logs each posted key with its time and the
 * clipboard state at that moment, and collects notices. The last test reads the target early,
 * refreshes only what changed, and pastes from those readings.
 */
#include "dictation/CommandMode.h"
#include "dictation/InsertionContext.h"
#include "dictation/TextInserter.h"

#include "platform/fake/FakePlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

QString q(const char* s)
{
    return QString::fromUtf8(s);
}

TEST(InsertionContextAdapt, SpacingAndCapitalisation)
{
    struct Case {
        const char* text;
        std::optional<const char*> before;
        const char* expected;
    };
    // A capital is lowered after a letter, comma, semicolon or digit, but kept after '.', for "I"
    // forms, and for names such as Berlin and London. A space goes in after a letter, digit or
    // punctuation, but not after whitespace, an opening bracket or quote, '@', '#' or '/', nor
    // when the text starts with punctuation. With no preceding character the text is left
    // unchanged.
    const Case cases[] = {
        {"The plan is ready.", "d", " the plan is ready."},
        {"I'm here", "d", " I'm here"},
        {"I think so", "d", " I think so"},
        {"Yesterday was fine", "d", " yesterday was fine"},
        {"Berlin is next", "d", " Berlin is next"},
        {"London is next.", "s", " London is next."},
        {"Thanks", " ", "Thanks"},
        {"Thanks", "\n", "Thanks"},
        {"The end", ",", " the end"},
        {"The end", ";", " the end"},
        {"The end", "7", " the end"},
        {"The end", ".", " The end"},
        {"name", "@", "name"},
        {"note", "(", "note"},
        {"tag", "#", "tag"},
        {"quoted", "\u201C", "quoted"},
        {"path", "/", "path"},
        {". Done", "d", ". Done"},
        {", and", "d", ", and"},
        {") ok", "d", ") ok"},
        {"Hello", std::nullopt, "Hello"},
        {"", "d", ""},
        {"Émile est là", "a", " Émile est là"},
    };
    for (const Case& c : cases) {
        // nullopt here means no character could be read before the caret, which is passed to adapt
        // unchanged.
        const std::optional<QString> before = c.before ? std::optional<QString>(q(*c.before)) : std::nullopt;
        EXPECT_EQ(InsertionContext::adapt(q(c.text), before).toStdString(), c.expected) << c.text;
    }
}

TEST(InsertionContextPrecedingCharacter, ReadsBeforeTheCaret)
{
    FakePlatform platform;
    auto& field = *platform.accessibility.focused;
    field.text = q("Hello word");
    // A caret at offset 10 with no selection sits after "word", so 'd' comes back, read with a 0.2
    // s accessibility timeout.
    field.selection = TextRange{10, 0};
    EXPECT_EQ(InsertionContext::precedingCharacter(), q("d"));
    EXPECT_EQ(platform.accessibility.timeoutsSeen.last(), 0.2);

    field.selection = TextRange{0, 0};
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());

    // Range queries unsupported: the field's value serves.
    field.rangeQueriesFail = true;
    // With range queries failing, the field's value is used. The character before selection start
    // 6 in "Hello word" is the space at index 5, and the selection length does not matter.
    field.selection = TextRange{6, 3};
    EXPECT_EQ(InsertionContext::precedingCharacter(), q(" "));
    field.text = q("ok 👍");
    // "ok 👍" is five UTF-16 units because the emoji takes two, so offset 5 yields the whole emoji,
    // and offset 9, past the end, yields nothing.
    field.selection = TextRange{5, 0};
    EXPECT_EQ(InsertionContext::precedingCharacter(), q("👍"));
    field.selection = TextRange{9, 0};
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());

    field.selection = TextRange{2, 0};
    // A secure text field never yields its content.
    field.roleValue = QStringLiteral("AXSecureTextField");
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());
    field.roleValue.reset();

    // No selection yields nothing. So does a missing accessibility trust, even when a selection is
    // present.
    field.selection.reset();
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());
    platform.accessibility.trusted = false;
    field.selection = TextRange{2, 0};
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());
}

// Seeds distinct clipboard and primary-selection contents and snapshots both, so a test can check
// that both come back unchanged. onPost logs each posted key with its time since start, the
// clipboard text and whether the last write was transient, then passes the key to onKey for
// reactions the test sets up.
struct Insertion {
    Insertion()
    {
        platform.pasteboard.userCopies(q("user's clipboard"));
        platform.pasteboard.userSelects(q("user's selection"));
        before = platform.pasteboard.snapshot();
        primaryBefore = platform.pasteboard.snapshot(Selection::primary);
        platform.keys.onPost = [this](const FakeKeyEvents::Posted& key) {
            log.append({now() - start, key});
            clipboardAtPost.append(platform.pasteboard.text());
            transientAtPost.append(platform.pasteboard.lastWriteTransient());
            if (onKey)
                onKey(key);
        };
        // The handler is reset in the destructor so no handler pointing at a destroyed fixture
        // stays installed for later tests.
        TextInserter::setNoticeHandler([this](const QString& text, double) { notices.append(text); });
        // Taken last, so logged times count from the start of the test body.
        start = now();
    }
    ~Insertion() { TextInserter::setNoticeHandler(nullptr); }
    double now() const { return env.scheduler.clock().monotonic(); }

    ScopedTestEnv env;
    FakePlatform platform;
    PasteboardSnapshot before;
    PasteboardSnapshot primaryBefore;
    double start = 0;
    QList<std::pair<double, FakeKeyEvents::Posted>> log;
    QStringList clipboardAtPost;
    QList<bool> transientAtPost;
    QStringList notices;
    std::function<void(const FakeKeyEvents::Posted&)> onKey;
};

TEST(TextInserter, PastesWithCtrlVThenRestoresBothSelections)
{
    Insertion t;
    double restoredAt = -1;
    // The false argument means no Return, so only the down and up of Ctrl+V (key 9, flags 0x40000)
    // are posted.
    ASSERT_EQ(await(TextInserter::insertText(q("Hello there"), false), &t.env.scheduler), TextInserter::Outcome::typed);
    restoredAt = t.now() - t.start;
    ASSERT_EQ(t.log.size(), 2);
    EXPECT_EQ(t.clipboardAtPost.first(), q("Hello there"));
    // At the key-down the clipboard already holds the dictation, written as a transient entry.
    EXPECT_TRUE(t.transientAtPost.first());
    EXPECT_EQ(t.log[0].second, (FakeKeyEvents::Posted{9, true, 0x40000}));
    EXPECT_EQ(t.log[1].second, (FakeKeyEvents::Posted{9, false, 0x40000}));
    // Asked for at once: restored after the minimum wait.
    EXPECT_NEAR(restoredAt, 0.45, 1e-9);
    EXPECT_EQ(t.platform.pasteboard.snapshot(), t.before);
    EXPECT_EQ(t.platform.pasteboard.snapshot(Selection::primary), t.primaryBefore);
    EXPECT_TRUE(t.notices.isEmpty());
}

TEST(TextInserter, PasteAndCopyKeysFollowTheTerminalFamily)
{
    struct Case {
        const char* app;
        TextInserter::KeyStroke paste;
        std::optional<TextInserter::KeyStroke> copy;
        const char* notice;
    };
    // Each stroke is a key code and a flag mask: 0x40000 is Ctrl, 0x20000 is Shift (used alone
    // with Insert, key 114), and 0x60000 is the two together.
    const TextInserter::KeyStroke ctrlV{9, 0x40000}, ctrlShiftV{9, 0x60000}, shiftInsert{114, 0x20000};
    const TextInserter::KeyStroke ctrlC{8, 0x40000}, ctrlShiftC{8, 0x60000};
    // Unrecognised apps, including an empty name and a browser, get Ctrl+V and Ctrl+C.
    // gnome-terminal and kitty get the Ctrl+Shift pair. The xterm and rxvt family, including
    // variants such as UXTerm and xterm-256color, get Shift+Insert and no copy key.
    const Case cases[] = {
        {"gtk3-entry", ctrlV, ctrlC, "Copied — press Ctrl+V to paste"},
        {"", ctrlV, ctrlC, "Copied — press Ctrl+V to paste"},
        {"navigator", ctrlV, ctrlC, "Copied — press Ctrl+V to paste"},
        {"gnome-terminal-server", ctrlShiftV, ctrlShiftC, "Copied — press Ctrl+Shift+V to paste"},
        {"kitty", ctrlShiftV, ctrlShiftC, "Copied — press Ctrl+Shift+V to paste"},
        {"xterm", shiftInsert, std::nullopt, "Copied — press Shift+Insert to paste"},
        {"UXTerm", shiftInsert, std::nullopt, "Copied — press Shift+Insert to paste"},
        {"urxvt", shiftInsert, std::nullopt, "Copied — press Shift+Insert to paste"},
        {"rxvt-unicode", shiftInsert, std::nullopt, "Copied — press Shift+Insert to paste"},
        {"xterm-256color", shiftInsert, std::nullopt, "Copied — press Shift+Insert to paste"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextInserter::pasteStroke(q(c.app)), c.paste) << c.app;
        EXPECT_EQ(TextInserter::copyStroke(q(c.app)), c.copy) << c.app;
        EXPECT_EQ(TextInserter::copiedNotice(q(c.app)), q(c.notice)) << c.app;
    }
}

TEST(TextInserter, ReturnFollowsAfter120msAndXtermGetsShiftInsert)
{
    Insertion t;
    t.platform.workspace.frontmost = RunningApp{q("xterm"), q("XTerm"), 5};
    ASSERT_EQ(await(TextInserter::insert(q("ls -la"), true), &t.env.scheduler), true);
    ASSERT_EQ(t.log.size(), 4);
    // Shift+Insert pastes in xterm, and the Return asked for by true comes as the third key, 0.12
    // s after the paste key-down.
    EXPECT_EQ(t.log[0].second, (FakeKeyEvents::Posted{114, true, 0x20000}));
    EXPECT_EQ(t.log[2].second, (FakeKeyEvents::Posted{36, true, 0}));
    EXPECT_NEAR(t.log[2].first - t.log[0].first, 0.12, 1e-9);
    EXPECT_EQ(t.platform.pasteboard.snapshot(Selection::primary), t.primaryBefore);
}

TEST(TextInserter, WaitsForALateTargetsRequestUpToThreeSeconds)
{
    Insertion t;
    // The fake target no longer requests the clipboard by itself, so the inserter has to wait for
    // a request.
    t.platform.pasteboard.targetsPaste = false;
    Timer ask;
    QString clipboardAtAsk;
    t.onKey = [&](const FakeKeyEvents::Posted& key) {
        if (key.down)
            ask = t.env.scheduler.after(0.8, [&] {
                clipboardAtAsk = t.platform.pasteboard.text();
                t.platform.pasteboard.targetRequests();
            });
    };
    ASSERT_EQ(await(TextInserter::insertText(q("late"), false), &t.env.scheduler), TextInserter::Outcome::typed);
    EXPECT_EQ(clipboardAtAsk, q("late")) << "the target got the dictation, not the user's old clipboard";
    EXPECT_GE(t.now() - t.start, 0.8);
    EXPECT_LT(t.now() - t.start, 0.9);
    EXPECT_EQ(t.platform.pasteboard.snapshot(), t.before);
}

TEST(TextInserter, ATargetThatNeverAsksLeavesTheDictationWithTheNotice)
{
    Insertion t;
    // With no request ever, the wait ends after about 3 s. The dictation stays as an ordinary
    // clipboard entry, and the notice names gnome-terminal's Ctrl+Shift+V.
    t.platform.pasteboard.targetsPaste = false;
    t.platform.workspace.frontmost = RunningApp{q("gnome-terminal-server"), q("Terminal"), 5};
    ASSERT_EQ(await(TextInserter::insertText(q("lost words"), false), &t.env.scheduler),
              TextInserter::Outcome::leftOnClipboard);
    EXPECT_NEAR(t.now() - t.start, 3.0, 0.06);
    EXPECT_EQ(t.platform.pasteboard.text(), q("lost words"));
    EXPECT_FALSE(t.platform.pasteboard.lastWriteTransient()) << "kept as an ordinary clipboard entry";
    EXPECT_EQ(t.platform.pasteboard.snapshot(Selection::primary), t.primaryBefore);
    EXPECT_EQ(t.notices, QStringList{q("Copied — press Ctrl+Shift+V to paste")});
}

// A field on the accessibility bus must show the text; a request alone does not prove a paste there.
TEST(TextInserter, AReadableFieldMustShowThePastedText)
{
    // Runs once with a fresh fixture for each case. When the field takes the text, "Dear Sam," (9)
    // plus " thanks" (7) leaves the caret at 16 and the user's clipboard returns. Otherwise the
    // dictation stays on the clipboard with one notice.
    for (const bool fieldTakesIt : {true, false}) {
        Insertion t;
        auto& field = *t.platform.accessibility.focused;
        field.text = q("Dear Sam,");
        field.selection = TextRange{9, 0};
        t.onKey = [&](const FakeKeyEvents::Posted& key) {
            if (key.down && fieldTakesIt) {
                field.text = *field.text + q(" thanks");
                field.selection = TextRange{16, 0};
            }
        };
        const auto outcome = await(TextInserter::insertText(q(" thanks"), false), &t.env.scheduler);
        EXPECT_EQ(outcome, fieldTakesIt ? TextInserter::Outcome::typed : TextInserter::Outcome::leftOnClipboard);
        EXPECT_EQ(t.platform.pasteboard.text(), fieldTakesIt ? q("user's clipboard") : q(" thanks"));
        EXPECT_EQ(t.notices.size(), fieldTakesIt ? 0 : 1);
    }
}

// The xterm family's selection is PRIMARY already: Command Mode reads it without a key.
TEST(CommandModeCopy, XtermSelectionIsReadFromPrimaryWithoutAKey)
{
    ScopedTestEnv env;
    FakePlatform platform;
    // No focused accessible field, so selectedText goes by the frontmost app alone.
    platform.accessibility.focused.reset();
    platform.workspace.frontmost = RunningApp{q("xterm"), q("XTerm"), 5};
    platform.pasteboard.userCopies(q("clipboard"));
    platform.pasteboard.userSelects(q("selected in xterm"));
    // The write count shows that reading PRIMARY puts nothing on the clipboard.
    const int writes = platform.pasteboard.writes;
    EXPECT_EQ(await(CommandMode::selectedText(), &env.scheduler), std::optional<QString>(q("selected in xterm")));
    EXPECT_TRUE(platform.keys.posted.isEmpty());
    EXPECT_EQ(platform.pasteboard.writes, writes);

    platform.workspace.frontmost = RunningApp{q("kitty"), q("kitty"), 6};
    // For kitty a Ctrl+Shift+C (8, 0x60000) is posted, and the fake copies on key-down. Afterwards
    // the user's own clipboard is put back.
    platform.keys.onPost = [&](const FakeKeyEvents::Posted& key) {
        if (key.down)
            platform.pasteboard.userCopies(q("copied in kitty"));
    };
    EXPECT_EQ(await(CommandMode::selectedText(), &env.scheduler), std::optional<QString>(q("copied in kitty")));
    ASSERT_FALSE(platform.keys.posted.isEmpty());
    EXPECT_EQ(platform.keys.posted.first(), (FakeKeyEvents::Posted{8, true, 0x60000}));
    EXPECT_EQ(platform.pasteboard.text(), q("clipboard"));
}

TEST(TextInserter, KeepsWhatSomeoneCopiedMeanwhile)
{
    Insertion t;
    // The copy at 0.3 s lands before the 0.45 s restore, so the newer copy is kept instead of the
    // saved one.
    Timer copy = t.env.scheduler.after(0.3, [&] { t.platform.pasteboard.userCopies(q("newer")); });
    ASSERT_EQ(await(TextInserter::insert(q("Hello"), false), &t.env.scheduler), true);
    EXPECT_EQ(t.platform.pasteboard.text(), q("newer"));
}

TEST(TextInserter, RestoresAnEmptyClipboardAsEmpty)
{
    ScopedTestEnv env;
    FakePlatform platform;
    // A fresh platform has empty selections, and the restore must leave them empty rather than
    // holding the dictation.
    ASSERT_EQ(await(TextInserter::insert(q("Hello"), false), &env.scheduler), true);
    EXPECT_TRUE(platform.pasteboard.snapshot().isEmpty());
    EXPECT_TRUE(platform.pasteboard.snapshot(Selection::primary).isEmpty());
}

TEST(TextInserter, WithoutPermissionTouchesNothing)
{
    Insertion t;
    // Without accessibility trust, insert returns false before posting any key or writing the
    // clipboard.
    t.platform.accessibility.trusted = false;
    const int writes = t.platform.pasteboard.writes;
    ASSERT_EQ(await(TextInserter::insert(q("Hello"), true), &t.env.scheduler), false);
    EXPECT_TRUE(t.log.isEmpty());
    EXPECT_EQ(t.platform.pasteboard.writes, writes);
}

}  // namespace

// Read while the user speaks, the target is read again at release only where something changed
// since; the paste check and the restore then work from those readings as they always did.
TEST(TextInserter, ReadingsFromWhileTheUserSpokeAreReadAgainOnlyWhereSomethingChanged)
{
    Insertion t;
    auto& accessibility = t.platform.accessibility;
    auto& pasteboard = t.platform.pasteboard;
    auto& field = *accessibility.focused;
    field.text = q("Dear Sam,");
    field.selection = TextRange{9, 0};
    // refresh takes an unchanged focusCount to mean the field is unchanged, and a missing one as
    // unknown, which forces a new read.
    accessibility.focusCount = 7;
    // read() collects the preceding character, the caret and snapshots of both selections in one
    // pass.
    const TextInserter::Readings early = *await(TextInserter::read(), &t.env.scheduler);
    EXPECT_EQ(early.preceding, q(","));
    EXPECT_EQ(early.field.caret, 9);
    EXPECT_EQ(early.clipboard, t.before);
    EXPECT_EQ(early.primary, t.primaryBefore);

    // These counters show below whether refresh queried the field or took new snapshots.
    const qsizetype queries = accessibility.timeoutsSeen.size();
    const int clipboardReads = pasteboard.clipboardSnapshots;
    const int primaryReads = pasteboard.primarySnapshots;
    {
        SCOPED_TRACE("nothing changed: nothing is read");
        const TextInserter::Readings same = *await(TextInserter::refresh(early), &t.env.scheduler);
        EXPECT_EQ(accessibility.timeoutsSeen.size(), queries);
        EXPECT_EQ(pasteboard.clipboardSnapshots, clipboardReads);
        EXPECT_EQ(pasteboard.primarySnapshots, primaryReads);
        EXPECT_EQ(same.preceding, q(","));
    }
    TextInserter::Readings fresh;
    {
        SCOPED_TRACE("the user copied and moved the caret meanwhile: those are read again");
        pasteboard.userCopies(q("copied while speaking"));
        field.text = q("Dear Sam, ");
        field.selection = TextRange{10, 0};
        accessibility.focusCount = 8;
        // Only the clipboard changed, so it is snapshotted once more and PRIMARY is not, while the
        // new caret 10 gives a space as the preceding character.
        fresh = *await(TextInserter::refresh(early), &t.env.scheduler);
        EXPECT_GT(accessibility.timeoutsSeen.size(), queries);
        EXPECT_EQ(pasteboard.clipboardSnapshots, clipboardReads + 1);
        EXPECT_EQ(pasteboard.primarySnapshots, primaryReads);
        EXPECT_EQ(fresh.preceding, q(" "));
        EXPECT_EQ(fresh.field.caret, 10);
        EXPECT_EQ(fresh.clipboard.text(), q("copied while speaking"));
    }
    {
        SCOPED_TRACE("a backend that cannot tell: the field is read again");
        accessibility.focusCount.reset();
        const qsizetype before = accessibility.timeoutsSeen.size();
        await(TextInserter::refresh(fresh), &t.env.scheduler);
        EXPECT_GT(accessibility.timeoutsSeen.size(), before);
        // Set back to 8 so the paste below sees the same focus recorded in fresh.
        accessibility.focusCount = 8;
    }

    // The paste from the readings: nothing is read before it, the field must still show the text,
    // and the clipboard copied while speaking is the one that comes back.
    t.onKey = [&](const FakeKeyEvents::Posted& key) {
        if (key.down) {
            field.text = *field.text + q("thanks");
            field.selection = TextRange{16, 0};
        }
    };
    const int readsBeforePaste = pasteboard.clipboardSnapshots;
    // With readings passed in, no clipboard snapshot is taken before the paste. The restore uses
    // fresh, so the copy made while speaking comes back, and the field grows from 10 to 16
    // characters.
    EXPECT_EQ(await(TextInserter::insertText(q("thanks"), false, fresh), &t.env.scheduler), TextInserter::Outcome::typed);
    EXPECT_EQ(pasteboard.clipboardSnapshots, readsBeforePaste);
    EXPECT_EQ(pasteboard.text(), q("copied while speaking"));
    EXPECT_EQ(pasteboard.snapshot(Selection::primary), t.primaryBefore);
    EXPECT_TRUE(t.notices.isEmpty());
}
