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
        const std::optional<QString> before = c.before ? std::optional<QString>(q(*c.before)) : std::nullopt;
        EXPECT_EQ(InsertionContext::adapt(q(c.text), before).toStdString(), c.expected) << c.text;
    }
}

TEST(InsertionContextPrecedingCharacter, ReadsBeforeTheCaret)
{
    FakePlatform platform;
    auto& field = *platform.accessibility.focused;
    field.text = q("Hello word");
    field.selection = TextRange{10, 0};
    EXPECT_EQ(InsertionContext::precedingCharacter(), q("d"));
    EXPECT_EQ(platform.accessibility.timeoutsSeen.last(), 0.2);

    field.selection = TextRange{0, 0};
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());

    // Range queries unsupported: the field's value serves.
    field.rangeQueriesFail = true;
    field.selection = TextRange{6, 3};
    EXPECT_EQ(InsertionContext::precedingCharacter(), q(" "));
    field.text = q("ok 👍");
    field.selection = TextRange{5, 0};
    EXPECT_EQ(InsertionContext::precedingCharacter(), q("👍"));
    field.selection = TextRange{9, 0};
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());

    field.selection = TextRange{2, 0};
    field.roleValue = QStringLiteral("AXSecureTextField");
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());
    field.roleValue.reset();

    field.selection.reset();
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());
    platform.accessibility.trusted = false;
    field.selection = TextRange{2, 0};
    EXPECT_FALSE(InsertionContext::precedingCharacter().has_value());
}

struct Insertion {
    Insertion()
    {
        platform.pasteboard.userCopies(q("user's clipboard"));
        before = platform.pasteboard.snapshot();
        platform.keys.onPost = [this](const FakeKeyEvents::Posted& key) {
            log.append({env.scheduler.clock().monotonic() - start, key});
            clipboardAtPost.append(platform.pasteboard.text());
            transientAtPost.append(platform.pasteboard.lastWriteTransient());
        };
        start = env.scheduler.clock().monotonic();
    }

    ScopedTestEnv env;
    FakePlatform platform;
    PasteboardSnapshot before;
    double start = 0;
    QList<std::pair<double, FakeKeyEvents::Posted>> log;
    QStringList clipboardAtPost;
    QList<bool> transientAtPost;
};

TEST(TextInserter, PastesWithCtrlVThenRestores)
{
    Insertion t;
    bool done = false;
    // The closure is kept alive: a lambda coroutine reaches its captures through it.
    auto body = [&]() -> Task<> {
        const bool typed = co_await TextInserter::insert(q("Hello there"), false);
        EXPECT_TRUE(typed);
        done = true;
    };
    Task<> run = body();
    // The paste is posted at once and the wait does not block: the event loop keeps running.
    ASSERT_EQ(t.log.size(), 2);
    EXPECT_FALSE(done);
    EXPECT_EQ(t.clipboardAtPost.first(), q("Hello there"));
    EXPECT_TRUE(t.transientAtPost.first());
    EXPECT_EQ(t.log[0].second, (FakeKeyEvents::Posted{9, true, 0x40000}));
    EXPECT_EQ(t.log[1].second, (FakeKeyEvents::Posted{9, false, 0x40000}));

    t.env.scheduler.advance(0.449);
    EXPECT_FALSE(done);
    EXPECT_EQ(t.platform.pasteboard.text(), q("Hello there"));
    t.env.scheduler.advance(0.002);
    EXPECT_TRUE(done);
    EXPECT_EQ(t.platform.pasteboard.snapshot(), t.before);
}

TEST(TextInserter, ReturnFollowsAfter120msAndTerminalsGetCtrlShiftV)
{
    Insertion t;
    t.platform.workspace.frontmost = RunningApp{q("gnome-terminal-server"), q("Terminal"), 5};
    ASSERT_EQ(await(TextInserter::insert(q("ls -la"), true), &t.env.scheduler), true);
    ASSERT_EQ(t.log.size(), 4);
    EXPECT_EQ(t.log[0].second, (FakeKeyEvents::Posted{9, true, 0x40000 | 0x20000}));
    EXPECT_DOUBLE_EQ(t.log[0].first, 0.0);
    EXPECT_EQ(t.log[2].second, (FakeKeyEvents::Posted{36, true, 0}));
    EXPECT_EQ(t.log[3].second, (FakeKeyEvents::Posted{36, false, 0}));
    EXPECT_NEAR(t.log[2].first, 0.12, 1e-9);
    EXPECT_NEAR(t.env.scheduler.clock().monotonic() - t.start, 0.12 + 0.45, 1e-9);
    EXPECT_EQ(t.platform.pasteboard.snapshot(), t.before);
}

TEST(TextInserter, KeepsWhatSomeoneCopiedMeanwhile)
{
    Insertion t;
    Timer copy = t.env.scheduler.after(0.3, [&] { t.platform.pasteboard.userCopies(q("newer")); });
    ASSERT_EQ(await(TextInserter::insert(q("Hello"), false), &t.env.scheduler), true);
    EXPECT_EQ(t.platform.pasteboard.text(), q("newer"));
}

TEST(TextInserter, RestoresAnEmptyClipboardAsEmpty)
{
    ScopedTestEnv env;
    FakePlatform platform;
    ASSERT_EQ(await(TextInserter::insert(q("Hello"), false), &env.scheduler), true);
    EXPECT_TRUE(platform.pasteboard.snapshot().isEmpty());
}

TEST(TextInserter, WithoutPermissionTouchesNothing)
{
    Insertion t;
    t.platform.accessibility.trusted = false;
    const int writes = t.platform.pasteboard.writes;
    ASSERT_EQ(await(TextInserter::insert(q("Hello"), true), &t.env.scheduler), false);
    EXPECT_TRUE(t.log.isEmpty());
    EXPECT_EQ(t.platform.pasteboard.writes, writes);
}

}  // namespace
