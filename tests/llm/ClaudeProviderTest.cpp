#include "FakeHttpServer.h"
#include "LLMErrorMatchers.h"
#include "TestSupport.h"

#include "llm/ClaudeProvider.h"
#include "llm/LLMError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

class ClaudeProviderTest : public ::testing::Test {
protected:
    ScopedTestEnv env;
    FakeHttpServer server;

    Outcome<QString> ask(const QString& model, const QByteArray& replyBody, int status = 200)
    {
        server.script({{status, replyBody}});
        ClaudeProvider provider("sk-ant-test", model, server.url("/v1/messages"));
        return awaitIo(provider.complete("SYSTEM", "USER", 12));
    }
};

const QByteArray helloThere =
    R"({"stop_reason":"end_turn","content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"Hello "},{"type":"text","text":"there"}]})";

}  // namespace

TEST_F(ClaudeProviderTest, SendsHeadersAndBodyAndJoinsTextBlocks)
{
    auto outcome = ask("claude-haiku-5-5", helloThere);
    ASSERT_TRUE(outcome.value) << describe(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, "Hello there");

    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(request.header("anthropic-version"), "2026-10-21");
    EXPECT_FALSE(request.hasHeader("anthropic-beta"));
    EXPECT_FALSE(request.hasHeader("Authorization"));

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("model").toString(), "claude-haiku-5-5");
    EXPECT_EQ(body.value("max_tokens").toInt(), 4096);
    EXPECT_EQ(body.value("system").toString(), "SYSTEM");
    EXPECT_EQ(body.value("messages").toArray(), (QJsonArray{QJsonObject{{"role", "user"}, {"content", "USER"}}}));
    EXPECT_EQ(body.value("output_config").toObject(), (QJsonObject{{"effort", "low"}}));
    EXPECT_FALSE(body.contains("fallbacks"));
}

TEST_F(ClaudeProviderTest, OpusAndSonnetTakeTheServerSideFallback)
{
    for (const QString model : {"claude-opus-5-5", "claude-sonnet-5-5"}) {
        FakeHttpServer local;
        local.script({{200, helloThere}});
        ClaudeProvider provider("k", model, local.url("/v1/messages"));
        EXPECT_EQ(provider.displayName(), "Claude (" + model + ")");
        auto outcome = awaitIo(provider.complete("s", "u", 12));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(local.requests.first().header("anthropic-beta"), "server-side-fallback-2026-07-01");
        EXPECT_EQ(QJsonDocument::fromJson(local.requests.first().body).object().value("fallbacks").toString(), "default");
    }
}

TEST_F(ClaudeProviderTest, RefusalWinsOverText)
{
    auto outcome = ask("claude-opus-5-5", R"({"stop_reason":"refusal","content":[{"type":"text","text":"No."}]})");
    EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::refused);
}

TEST_F(ClaudeProviderTest, RepliesWithoutTextAreBadResponses)
{
    for (const QByteArray& body : {QByteArray(R"({"content":[]})"), QByteArray(R"({"content":[{"type":"text","text":""}]})"),
                                  QByteArray(R"({"content":"text"})"), QByteArray(R"([1,2])")}) {
        FakeHttpServer local;
        local.script({{200, body}});
        ClaudeProvider provider("k", "claude-haiku-5-5", local.url("/v1/messages"));
        auto outcome = awaitIo(provider.complete("s", "u", 12));
        EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::badResponse) << body.constData();
    }
}

TEST_F(ClaudeProviderTest, OtherStatusesAreHttpErrorsWithTheBody)
{
    for (int status : {401, 529}) {
        FakeHttpServer local;
        local.script({{status, "{\"type\":\"error\"}"}});
        ClaudeProvider provider("k", "claude-haiku-5-5", local.url("/v1/messages"));
        auto outcome = awaitIo(provider.complete("s", "u", 12));
        EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::http);
        EXPECT_EQ(describe(outcome.error), QStringLiteral("Server error %1: {\"type\":\"error\"}").arg(status));
    }
}
