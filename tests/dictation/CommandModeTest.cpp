#include "../cleanup/ScriptedProvider.h"
#include "TestSupport.h"

#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/CommandMode.h"
#include "dictation/TextInserter.h"
#include "llm/AppleOnDeviceProvider.h"
#include "platform/fake/FakePlatform.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

class CommandModeTest : public ::testing::Test {
protected:
    ScopedTestEnv env;
    FakePlatform platform;
    CleanupSettings settings{env.settings};
    CleanupEngine engine{&settings};

    void useProviders(QList<ProviderPtr> list)
    {
        engine.providerSource = [list]() -> Task<QList<ProviderPtr>> { co_return list; };
    }

    struct RunResult {
        std::optional<CommandMode::Answer> answer;
        QString error;
    };
    RunResult ask()
    {
        auto capture = [](Task<CommandMode::Answer> t) -> Task<RunResult> {
            RunResult r;
            try {
                r.answer = co_await std::move(t);
            } catch (...) {
                r.error = errorDescription(std::current_exception());
            }
            co_return r;
        };
        return await(capture(CommandMode::run("SYSTEM", "USER", engine, settings)), &env.scheduler).value_or(RunResult{});
    }

    std::optional<QString> selection()
    {
        return await(CommandMode::selectedText(), &env.scheduler).value_or(std::nullopt);
    }

    // The user's clipboard before Command Mode: an image and its text alternative.
    PasteboardSnapshot userClipboard()
    {
        PasteboardItem item;
        item.types = {{"image/png", QByteArray("\x89PNG...", 7)}, {"text/plain;charset=utf-8", "caption"}};
        PasteboardSnapshot snapshot;
        snapshot.items = {item};
        platform.pasteboard.restore(snapshot, Selection::clipboard);
        return snapshot;
    }
};

}  // namespace

TEST_F(CommandModeTest, SettingsDefaults)
{
    EXPECT_TRUE(CommandMode::isEnabled());
    env.settings.set("command.enabled", "no");
    EXPECT_TRUE(CommandMode::isEnabled());
    env.settings.set("command.enabled", false);
    EXPECT_FALSE(CommandMode::isEnabled());

    EXPECT_EQ(CommandNoSelections::current(), CommandNoSelection::perplexity);
    env.settings.set("command.noSelection", "bing");
    EXPECT_EQ(CommandNoSelections::current(), CommandNoSelection::perplexity);
    CommandNoSelections::setCurrent(CommandNoSelection::typeAnswer);
    EXPECT_EQ(env.settings.string("command.noSelection"), "typeAnswer");
    EXPECT_EQ(CommandNoSelections::current(), CommandNoSelection::typeAnswer);
    EXPECT_EQ(CommandNoSelections::label(CommandNoSelection::claude), "Ask Claude");
    EXPECT_EQ(CommandNoSelections::label(CommandNoSelection::typeAnswer), "Answer with AI and type it at the cursor");
}

TEST_F(CommandModeTest, SelectionFromAccessibilityIsReturnedUntrimmed)
{
    platform.accessibility.focused->selectedTextOverride = QStringLiteral("  Dear team,\n");
    EXPECT_EQ(selection(), QStringLiteral("  Dear team,\n"));
    EXPECT_TRUE(platform.keys.posted.isEmpty()) << "no copy needed";
}

TEST_F(CommandModeTest, BlankSelectionFallsBackToCopyingAndRestoresTheClipboard)
{
    platform.accessibility.focused->selectedTextOverride = QStringLiteral(" \n ");
    const PasteboardSnapshot before = userClipboard();
    platform.keys.onPost = [this](const FakeKeyEvents::Posted& key) {
        if (key.keyCode == CommandMode::kKeyC && !key.down)
            platform.pasteboard.userCopies(QStringLiteral("copied words"));
    };
    const double start = env.scheduler.clock().monotonic();
    EXPECT_EQ(selection(), QStringLiteral("copied words"));
    EXPECT_NEAR(env.scheduler.clock().monotonic() - start, 0.18, 1e-9);
    EXPECT_EQ(platform.pasteboard.snapshot(), before);
    ASSERT_EQ(platform.keys.posted.size(), 2);
    EXPECT_EQ(platform.keys.posted.first(), (FakeKeyEvents::Posted{8, true, TextInserter::kControlFlag}));
}

// A keyboard that holds the copy keys back (until the user lets go of the shortcut) must not make
// the copy land after the read gave up: the target's time counts from when the keys left.
TEST_F(CommandModeTest, CopyKeysThatLeaveLateAreWaitedFor)
{
    platform.accessibility.focused->selectedTextOverride = QStringLiteral(" \n ");
    const PasteboardSnapshot before = userClipboard();
    const double start = env.scheduler.clock().monotonic();
    bool delivered = false;
    platform.keys.inFlight = [&] {
        if (env.scheduler.clock().monotonic() - start < 0.6)
            return true;
        if (!delivered)
            platform.pasteboard.userCopies(QStringLiteral("copied late"));
        delivered = true;
        return false;
    };
    EXPECT_EQ(selection(), QStringLiteral("copied late"));
    EXPECT_EQ(platform.pasteboard.snapshot(), before) << "the user's clipboard is put back";
}

TEST_F(CommandModeTest, AnApplicationThatDoesNotCopyLeavesTheClipboardAlone)
{
    platform.accessibility.trusted = false;
    userClipboard();
    const int writes = platform.pasteboard.writes;
    EXPECT_EQ(selection(), std::nullopt);
    EXPECT_EQ(platform.pasteboard.writes, writes);
    EXPECT_EQ(platform.keys.posted.size(), 2);
}

TEST_F(CommandModeTest, SecretsAreNeverTakenAsTheSelection)
{
    struct Case {
        const char* name;
        bool passwordField;  // the focused element is a password field
        bool copiesSecret;   // Ctrl+C lands a password manager's entry
        bool expectCopy;
    };
    const Case cases[] = {
        {"password field: no copy is even tried", true, false, false},
        {"password manager's list: the copied password is dropped", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.keys.posted.clear();
        platform.accessibility.focused->roleValue =
            c.passwordField ? std::optional<QString>(QStringLiteral("AXSecureTextField")) : std::nullopt;
        platform.accessibility.focused->selectedTextOverride = std::nullopt;
        const PasteboardSnapshot before = userClipboard();
        platform.keys.onPost = [&](const FakeKeyEvents::Posted& key) {
            if (key.keyCode == CommandMode::kKeyC && !key.down && c.copiesSecret)
                platform.pasteboard.passwordManagerCopies(QStringLiteral("hunter2"));
        };
        EXPECT_EQ(selection(), std::nullopt);
        EXPECT_EQ(platform.pasteboard.snapshot(), before) << "the user's clipboard is back";
        EXPECT_EQ(platform.keys.posted.isEmpty(), !c.expectCopy);
    }
}

TEST_F(CommandModeTest, TerminalsCopyWithShift)
{
    platform.accessibility.trusted = false;
    platform.workspace.frontmost = RunningApp{"org.gnome.Terminal", "Terminal", 42};
    selection();
    ASSERT_FALSE(platform.keys.posted.isEmpty());
    EXPECT_EQ(platform.keys.posted.first().flags, TextInserter::kControlFlag | TextInserter::kShiftFlag);
}

TEST_F(CommandModeTest, FirstProviderTimingOutHandsOverToTheNext)
{
    platform.languageModel.available = true;
    platform.languageModel.delaySeconds = 600;
    auto second = ScriptedProvider::replying("Local LLM (llama3.2)", "  The answer.\n");
    useProviders({std::make_shared<AppleOnDeviceProvider>(), second});
    const double start = env.scheduler.clock().monotonic();
    const RunResult r = ask();
    ASSERT_TRUE(r.answer) << r.error.toStdString();
    EXPECT_EQ(r.answer->text, "The answer.");
    EXPECT_EQ(r.answer->engine, "Local LLM (llama3.2)");
    EXPECT_NEAR(env.scheduler.clock().monotonic() - start, 25.0, 1e-9);
    EXPECT_EQ(second->calls().first().timeout, 25);
    EXPECT_EQ(second->calls().first().system, "SYSTEM");
    EXPECT_EQ(second->calls().first().user, "USER");
}

TEST_F(CommandModeTest, BlankAnswersAreSkippedAndErrorsRemembered)
{
    useProviders({ScriptedProvider::failing("A", std::make_exception_ptr(LLMError::refused())),
                  ScriptedProvider::replying("B", " \n ")});
    EXPECT_EQ(ask().error, "The model declined this request.");

    useProviders({ScriptedProvider::replying("B", " ")});
    EXPECT_EQ(ask().error, CommandMode::noModelMessage());
}

TEST_F(CommandModeTest, NoModelAtAll)
{
    settings.setMode(CleanupMode::off);
    EXPECT_EQ(ask().error,
              "No AI model is available. Turn on an on-device language model, start your local LLM, or add a cloud key in Settings.");

    // The on-device model steps in when the clean-up list is empty.
    platform.languageModel.available = true;
    platform.languageModel.reply = {true, "Forty-two.", {}};
    const RunResult r = ask();
    ASSERT_TRUE(r.answer) << r.error.toStdString();
    EXPECT_EQ(r.answer->engine, "Apple on-device model");
}

TEST_F(CommandModeTest, ConfiguredCloudIsNotAskedTwice)
{
    platform.credentials.secrets.insert("com.halvren.Corvane/claude.apiKey", "sk-ant");
    auto cloud = ScriptedProvider::failing("Claude (claude-opus-5-5)", std::make_exception_ptr(LLMError::http(529, "overloaded")));
    useProviders({cloud});
    EXPECT_EQ(ask().error, "Server error 529: overloaded");
    EXPECT_EQ(cloud->calls().size(), 1);
}

TEST(CommandModePromptTest, PromptsAndMessages)
{
    EXPECT_EQ(CommandMode::selectionSystemPrompt("Firefox"),
              "You are the editing assistant inside a voice dictation app. The user selected some text in Firefox and "
              "spoke an instruction about it.\n"
              "Apply the instruction to the selected text and output only the resulting text that should replace the "
              "selection.\n"
              "Do not add explanations, quotes, headings or commentary. Keep the original language unless asked to "
              "translate.\n"
              "Preserve formatting such as line breaks and lists unless the instruction changes them.\n"
              "If the instruction is a question about the text rather than an edit, output the answer only.");
    EXPECT_EQ(CommandMode::selectionUserMessage(" text ", "make it formal"),
              "<selected_text>\n text \n</selected_text>\n\n<instruction>\nmake it formal\n</instruction>");
    EXPECT_EQ(CommandMode::answerSystemPrompt(),
              "You answer quick questions asked by voice. Reply with just the answer, concise and plain text, ready to "
              "be typed into the user's document. No preamble.");
}

TEST(CommandModeSearchTest, QueriesAreOneEncodedComponent)
{
    struct Case {
        CommandNoSelection choice;
        QString query;
        QByteArray address;
    };
    const QList<Case> cases = {
        {CommandNoSelection::google, "what is C++", "https://www.google.com/search?q=what%20is%20C%2B%2B"},
        {CommandNoSelection::perplexity, "salt & pepper", "https://www.perplexity.ai/search?q=salt%20%26%20pepper"},
        {CommandNoSelection::chatgpt, "café crème?", "https://chatgpt.com/?q=caf%C3%A9%20cr%C3%A8me%3F"},
        {CommandNoSelection::claude, "a=b#c/d", "https://claude.ai/new?q=a%3Db%23c%2Fd"},
        {CommandNoSelection::google, "50% off-road_trip~", "https://www.google.com/search?q=50%25%20off-road_trip~"},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url = CommandNoSelections::url(c.choice, c.query);
        ASSERT_TRUE(url && url->isValid()) << c.query.toStdString();
        EXPECT_EQ(url->toEncoded(), c.address) << c.query.toStdString();
        EXPECT_EQ(QUrlQuery(*url).queryItemValue("q", QUrl::FullyDecoded), c.query);
    }
    EXPECT_EQ(CommandNoSelections::url(CommandNoSelection::typeAnswer, "anything"), std::nullopt);
}
