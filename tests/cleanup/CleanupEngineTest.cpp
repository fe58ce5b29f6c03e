#include "../llm/FakeHttpServer.h"
#include "ScriptedProvider.h"
#include "TestSupport.h"

#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "llm/AppleOnDeviceProvider.h"
#include "platform/fake/FakePlatform.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

AppContext mailContext()
{
    AppContext c;
    c.bundleID = "thunderbird";
    c.appName = "Thunderbird";
    c.category = AppCategory::email;
    return c;
}

AppContext chatContext()
{
    AppContext c;
    c.bundleID = "slack";
    c.appName = "Slack";
    c.category = AppCategory::work;
    return c;
}

class CleanupEngineTest : public ::testing::Test {
protected:
    ScopedTestEnv env;
    FakePlatform platform;
    CleanupSettings settings{env.settings};
    CleanupEngine engine{&settings};

    void useProviders(QList<ProviderPtr> list)
    {
        engine.providerSource = [list]() -> Task<QList<ProviderPtr>> { co_return list; };
    }

    CleanupEngine::Output run(const QString& raw, const AppContext& context = mailContext(),
                              const Personalizer& personal = Personalizer())
    {
        auto out = await(engine.process(raw, context, personal), &env.scheduler);
        EXPECT_TRUE(out.has_value());
        return out.value_or(CleanupEngine::Output{});
    }

    QList<ProviderPtr> providers()
    {
        return await(engine.providers(), &env.scheduler).value_or(QList<ProviderPtr>{});
    }

    static QStringList names(const QList<ProviderPtr>& list)
    {
        QStringList out;
        for (const auto& p : list)
            out.append(p->displayName());
        return out;
    }

    void storeKey(const QString& account, const QString& key)
    {
        platform.credentials.secrets.insert("com.halvren.Corvane/" + account, key);
    }
};

const QString kLongRaw = QStringLiteral("um so I was thinking we could meet at three tomorrow");

}  // namespace

TEST_F(CleanupEngineTest, WholeSnippetIsTypedAsItsExpansionAndKeepsPressEnter)
{
    auto model = ScriptedProvider::replying("Model", "never used");
    useProviders({model});
    const Personalizer personal({}, {{"my address", "1 Main Street\nSpringfield"}});
    const auto out = run("My address. Press enter", mailContext(), personal);
    EXPECT_EQ(out, (CleanupEngine::Output{"1 Main Street\nSpringfield", true, "Snippet"}));
    EXPECT_TRUE(model->calls().isEmpty());
}

TEST_F(CleanupEngineTest, RulesOnlyCases)
{
    auto model = ScriptedProvider::replying("Model", "never used");
    useProviders({model});
    EXPECT_EQ(run("um uh"), (CleanupEngine::Output{"", false, "Rules"}));
    // Two words never reach a model; the tone still applies (casual: no final full stop).
    EXPECT_EQ(run("sounds good", chatContext()), (CleanupEngine::Output{"Sounds good", false, "Rules"}));
    EXPECT_TRUE(model->calls().isEmpty());
}

TEST_F(CleanupEngineTest, AcceptedReplyNamesTheProviderAndItsTime)
{
    auto model = ScriptedProvider::replying("Local LLM (qwen3:4b)", "So I was thinking we could meet at 3 tomorrow.", 1.23);
    useProviders({model});
    const auto out = run(kLongRaw);
    EXPECT_EQ(out.text, "So I was thinking we could meet at 3 tomorrow.");
    EXPECT_EQ(out.engine, QStringLiteral("Local LLM (qwen3:4b) · 1.2s"));
    ASSERT_EQ(model->calls().size(), 1);
    EXPECT_TRUE(model->calls().first().user.startsWith("<transcript>\n"));
    EXPECT_TRUE(model->calls().first().user.endsWith("\n</transcript>"));
    EXPECT_TRUE(model->calls().first().system.contains("Context: the text will be typed into Thunderbird (email)."));
}

TEST_F(CleanupEngineTest, DamagedPlaceholderOrUnheardTermMovesOnToTheNextProvider)
{
    const Personalizer personal({{"Kubernetes", std::nullopt, 3}}, {{"my address", "1 Main Street"}});
    auto dropsToken = ScriptedProvider::replying("First", "Please send it to the team by Friday.");
    auto addsTerm = ScriptedProvider::replying("Second", "Please send ⟦1⟧ to the Kubernetes team by Friday.");
    auto good = ScriptedProvider::replying("Third", "Please send ⟦1⟧ to the team by Friday.");
    useProviders({dropsToken, addsTerm, good});

    const auto out = run("please send my address to the team by friday", mailContext(), personal);
    EXPECT_EQ(out.text, "Please send 1 Main Street to the team by Friday.");
    EXPECT_EQ(out.engine, QStringLiteral("Third · 0.0s"));
    EXPECT_EQ(dropsToken->calls().size(), 1);
    EXPECT_EQ(addsTerm->calls().size(), 1);
    EXPECT_TRUE(good->calls().first().system.contains("⟦1⟧"));
    EXPECT_TRUE(good->calls().first().user.contains("⟦1⟧"));
}

TEST_F(CleanupEngineTest, EveryProviderFailingGivesTheRulesTextWithDictionaryToneAndSnippets)
{
    const Personalizer personal({{"PostgreSQL", QStringLiteral("postgres"), 1}}, {{"my signature", "— Ana"}});
    useProviders({ScriptedProvider::failing("Local LLM (x)", std::make_exception_ptr(LLMError::http(500, "boom"))),
                  ScriptedProvider::replying("Refuses", "I'm sorry, I can't help with that."),
                  ScriptedProvider::replying("Empty", "   ")});
    const auto out = run("we moved the data to postgres yesterday my signature", mailContext(), personal);
    EXPECT_EQ(out.engine, "Rules");
    EXPECT_TRUE(out.text.contains("PostgreSQL")) << out.text.toStdString();
    EXPECT_TRUE(out.text.contains("— Ana")) << out.text.toStdString();
    EXPECT_FALSE(out.text.contains(QStringLiteral("⟦")));
}

TEST_F(CleanupEngineTest, CodeEditorWithDeveloperModeGetsNoTone)
{
    useProviders({});
    AppContext editor;
    editor.appName = "Code";
    editor.category = AppCategory::code;
    EXPECT_EQ(run("run the tests again please", editor).text.endsWith(u'.'), false);
    env.settings.set("styles.developerMode", false);
    EXPECT_EQ(run("run the tests again please", editor).text.endsWith(u'.'), true);
}

TEST_F(CleanupEngineTest, ProviderOrderByMode)
{
    platform.languageModel.available = true;
    storeKey("claude.apiKey", "sk-ant");
    settings.setCloudFallback(true);

    settings.setMode(CleanupMode::off);
    EXPECT_TRUE(providers().isEmpty()) << "off ignores the cloud fall-back";
    settings.setMode(CleanupMode::apple);
    EXPECT_EQ(names(providers()), QStringList({"Apple on-device model", "Claude (claude-opus-5-5)"}));
    settings.setMode(CleanupMode::cloud);
    EXPECT_EQ(names(providers()), QStringList({"Claude (claude-opus-5-5)", "Apple on-device model"}));
    settings.setMode(CleanupMode::local);
    settings.setLocalURL("http://127.0.0.1:9/v1");
    settings.setLocalModel("qwen3:4b");
    EXPECT_EQ(names(providers()),
              QStringList({"Local LLM (qwen3:4b)", "Apple on-device model", "Claude (claude-opus-5-5)"}));
    settings.setCloudFallback(false);
    platform.languageModel.available = false;
    EXPECT_EQ(names(providers()), QStringList({"Local LLM (qwen3:4b)"}));
}

TEST_F(CleanupEngineTest, AutomaticModeProbesTheLocalServerAtMostEvery30Seconds)
{
    FakeHttpServer server;
    server.script({{500, "down"}});
    platform.languageModel.available = true;
    settings.setMode(CleanupMode::automatic);
    settings.setLocalURL(server.url("/v1").toString() + "  ");
    settings.setLocalModel("llama3.2");

    auto first = awaitIo(engine.providers());
    ASSERT_TRUE(first.value);
    EXPECT_EQ(names(*first.value), QStringList({"Apple on-device model"}));
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.first().path, "/v1/models");

    env.scheduler.advance(29);
    awaitIo(engine.providers());
    EXPECT_EQ(server.requests.size(), 1) << "cached";

    server.script({{200, "{\"data\":[{\"id\":\"llama3.2\"}]}"}});
    env.scheduler.advance(1.5);
    auto later = awaitIo(engine.providers());
    EXPECT_EQ(server.requests.size(), 2);
    EXPECT_EQ(names(*later.value), QStringList({"Local LLM (llama3.2)", "Apple on-device model"}));

    // A new address is measured afresh.
    FakeHttpServer other;
    other.script({{401, "{}"}});
    settings.setLocalURL(other.url("/v1").toString());
    auto moved = awaitIo(engine.providers());
    EXPECT_EQ(other.requests.size(), 1);
    EXPECT_EQ(names(*moved.value), QStringList({"Apple on-device model"}));
}

TEST_F(CleanupEngineTest, LocalServerDownFallsThroughToTheNextModel)
{
    FakeHttpServer server;
    server.script({{503, "loading model"}});
    platform.languageModel.available = true;
    platform.languageModel.reply = {true, "So I was thinking we could meet at 3 tomorrow.", {}};
    settings.setMode(CleanupMode::local);
    settings.setLocalURL(server.url("/v1").toString());
    settings.setLocalModel("llama3.2");

    auto out = awaitIo(engine.process(kLongRaw, mailContext(), Personalizer()));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(out.value->text, "So I was thinking we could meet at 3 tomorrow.");
    EXPECT_EQ(out.value->engine, QStringLiteral("Apple on-device model · 0.0s"));
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.first().path, "/v1/chat/completions");
}

TEST_F(CleanupEngineTest, ASilentModelIsAbandonedAtItsTimeLimit)
{
    platform.languageModel.available = true;
    platform.languageModel.delaySeconds = 600;
    auto backup = ScriptedProvider::replying("Backup", "So I was thinking we could meet at 3 tomorrow.");
    useProviders({std::make_shared<AppleOnDeviceProvider>(), backup});
    const double start = env.scheduler.clock().monotonic();
    const auto out = run(kLongRaw);
    EXPECT_EQ(out.engine, QStringLiteral("Backup · 0.0s"));
    EXPECT_NEAR(env.scheduler.clock().monotonic() - start, 6.0, 1e-9);
    EXPECT_EQ(backup->calls().first().timeout, 10);
}
