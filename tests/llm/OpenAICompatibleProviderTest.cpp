#include "FakeHttpServer.h"
#include "LLMErrorMatchers.h"
#include "TestSupport.h"

#include "llm/HttpClient.h"
#include "llm/LLMError.h"
#include "llm/OpenAICompatibleProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

int statusOf(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const LLMError& e) {
        return e.status();
    } catch (...) {
    }
    return -1;
}

QByteArray chatReply(const QString& content)
{
    const QJsonObject reply{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"}, {"content", content}}}}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QJsonObject bodyOf(const FakeHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

class OpenAICompatibleProviderTest : public ::testing::Test {
protected:
    ScopedTestEnv env;
    FakeHttpServer server;

    OpenAICompatibleProvider provider(const QString& model, std::optional<QString> key = std::nullopt)
    {
        return OpenAICompatibleProvider("Local LLM (" + model + ")", server.url("/v1"), model, key);
    }
};

}  // namespace

TEST_F(OpenAICompatibleProviderTest, SendsTheChatRequestAndReturnsTheStrippedReply)
{
    server.script({{200, chatReply("<think>check names</think>\n\nHello there")}});
    auto outcome = awaitIo(provider("llama3.2", QStringLiteral("sk-local")).complete("SYS", "USER", 10));
    ASSERT_TRUE(outcome.value) << describe(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, "Hello there");

    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-local");
    const QJsonObject body = bodyOf(request);
    EXPECT_EQ(body.value("model").toString(), "llama3.2");
    EXPECT_EQ(body.value("temperature").toInt(-1), 0);
    EXPECT_EQ(body.value("stream").toBool(true), false);
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("role").toString(), "system");
    EXPECT_EQ(messages[0].toObject().value("content").toString(), "SYS");
    EXPECT_EQ(messages[1].toObject().value("role").toString(), "user");
    EXPECT_EQ(messages[1].toObject().value("content").toString(), "USER");
    EXPECT_FALSE(body.contains("chat_template_kwargs"));
}

TEST_F(OpenAICompatibleProviderTest, EmptyKeySendsNoAuthorization)
{
    server.script({{200, chatReply("ok")}});
    auto outcome = awaitIo(provider("llama3.2", QString()).complete("s", "u", 10));
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(server.requests.first().hasHeader("Authorization"));
}

TEST_F(OpenAICompatibleProviderTest, HintedRequestRejectedIsRetriedOncePlainly)
{
    server.script({{400, "{\"error\":\"unknown field\"}"}, {200, chatReply("second")}});
    auto outcome = awaitIo(provider("Qwen3-8B").complete("s", "u", 10));
    ASSERT_TRUE(outcome.value) << describe(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, "second");
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(bodyOf(server.requests[0]).value("chat_template_kwargs").toObject().value("enable_thinking").toBool(true),
              false);
    EXPECT_FALSE(bodyOf(server.requests[1]).contains("chat_template_kwargs"));
}

TEST_F(OpenAICompatibleProviderTest, RetryHappensOnlyOnceAndOnlyWithHints)
{
    struct Case {
        QString model;
        int status;
        int expectedRequests;
    };
    for (const Case& c : QList<Case>{{"qwen3:4b", 400, 2}, {"gpt-oss:20b", 422, 2}, {"llama3.2", 400, 1}, {"qwen3:4b", 500, 1}}) {
        FakeHttpServer local;
        local.script({{c.status, "rejected"}});
        OpenAICompatibleProvider p("x", local.url("/v1"), c.model, std::nullopt);
        auto outcome = awaitIo(p.complete("s", "u", 10));
        EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::http) << c.model.toStdString();
        EXPECT_EQ(statusOf(outcome.error), c.status);
        EXPECT_EQ(describe(outcome.error), QStringLiteral("Server error %1: rejected").arg(c.status));
        EXPECT_EQ(local.requests.size(), c.expectedRequests) << c.model.toStdString();
    }
}

TEST_F(OpenAICompatibleProviderTest, UnauthorisedIsHttpForCompleteButNeedsKeyForListModels)
{
    server.script({{401, "{\"error\":\"bad key\"}"}});
    auto completed = awaitIo(provider("llama3.2", QStringLiteral("wrong")).complete("s", "u", 10));
    EXPECT_EQ(kindOf(completed.error), LLMError::Kind::http);
    EXPECT_EQ(statusOf(completed.error), 401);

    auto listed = awaitIo(OpenAICompatibleProvider::listModels(server.url("/v1"), QStringLiteral("wrong"), 5));
    EXPECT_EQ(kindOf(listed.error), LLMError::Kind::needsKey);
}

TEST_F(OpenAICompatibleProviderTest, BadReplyShapes)
{
    struct Case {
        QByteArray body;
        bool parseError;
    };
    const QList<Case> cases = {
        {"{\"choices\":[]}", false},
        {"[]", false},
        {"{\"choices\":[{\"message\":{\"content\":5}}]}", false},
        {"{\"choices\":[{\"text\":\"hi\"}]}", false},
        {"{}", false},
        {"not json at all", true},
    };
    for (const Case& c : cases) {
        FakeHttpServer local;
        local.script({{200, c.body}});
        OpenAICompatibleProvider p("x", local.url("/v1"), "llama3.2", std::nullopt);
        auto outcome = awaitIo(p.complete("s", "u", 10));
        ASSERT_TRUE(outcome.error) << c.body.constData();
        if (c.parseError)
            EXPECT_TRUE(describe(outcome.error).startsWith("The model's answer is not valid JSON")) << describe(outcome.error).toStdString();
        else
            EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::badResponse) << c.body.constData();
    }
}

TEST_F(OpenAICompatibleProviderTest, ListModelsSortsIdsAndJudgesStatuses)
{
    server.script({{200, "{\"data\":[{\"id\":\"b\"},{\"id\":\"a\"},{\"object\":\"model\"}]}"}});
    auto listed = awaitIo(OpenAICompatibleProvider::listModels(server.url("/v1"), std::nullopt, 5));
    ASSERT_TRUE(listed.value) << describe(listed.error).toStdString();
    EXPECT_EQ(*listed.value, QStringList({"a", "b"}));
    EXPECT_EQ(server.requests.first().method, "GET");
    EXPECT_EQ(server.requests.first().path, "/v1/models");
    EXPECT_FALSE(server.requests.first().hasHeader("Authorization"));
    EXPECT_FALSE(server.requests.first().hasHeader("Content-Type"));

    struct Case {
        int status;
        QByteArray body;
        LLMError::Kind kind;
    };
    for (const Case& c : QList<Case>{{403, "", LLMError::Kind::needsKey},
                                     {500, "oops", LLMError::Kind::badResponse},
                                     {200, "{\"data\":{}}", LLMError::Kind::badResponse}}) {
        FakeHttpServer local;
        local.script({{c.status, c.body}});
        auto outcome = awaitIo(OpenAICompatibleProvider::listModels(local.url("/v1"), QStringLiteral("k"), 5));
        EXPECT_EQ(kindOf(outcome.error), c.kind) << c.status;
        EXPECT_EQ(local.requests.first().header("Authorization"), "Bearer k");
    }
    FakeHttpServer empty;
    empty.script({{200, "{\"data\":[]}"}});
    auto none = awaitIo(OpenAICompatibleProvider::listModels(empty.url("/v1/"), std::nullopt, 5));
    ASSERT_TRUE(none.value);
    EXPECT_TRUE(none.value->isEmpty());
    EXPECT_EQ(empty.requests.first().path, "/v1/models");
}

TEST_F(OpenAICompatibleProviderTest, AnswerWithinTheLimitDoesNotWaitForIt)
{
    server.script({{200, chatReply("quick"), "application/json", 0.2}});
    const double start = env.scheduler.clock().monotonic();
    Task<QString> call = provider("llama3.2").complete("s", "u", 5);
    ASSERT_TRUE(pumpUntil([&] { return server.requests.size() == 1; }));
    env.scheduler.advance(0.2);
    auto outcome = awaitIo(std::move(call));
    ASSERT_TRUE(outcome.value) << describe(outcome.error).toStdString();
    EXPECT_EQ(*outcome.value, "quick");
    EXPECT_NEAR(env.scheduler.clock().monotonic() - start, 0.2, 1e-9);
    EXPECT_LT(env.scheduler.nextDue(), 0) << "a time-out is still armed";
}

TEST_F(OpenAICompatibleProviderTest, ServerThatNeverAnswersIsAbandonedAtTheLimit)
{
    server.script({{200, "", "application/json", 0, true}});
    Task<QString> call = provider("llama3.2").complete("s", "u", 5);
    ASSERT_TRUE(pumpUntil([&] { return server.requests.size() == 1; }));
    env.scheduler.advance(4.9);
    EXPECT_EQ(server.closedByClient, 0);
    env.scheduler.advance(0.1);
    auto outcome = awaitIo(std::move(call));
    EXPECT_EQ(kindOf(outcome.error), LLMError::Kind::timedOut);
    EXPECT_TRUE(pumpUntil([&] { return server.closedByClient == 1; })) << "the exchange was not aborted";
}

TEST(OpenAICompatibleRequestTest, ReasoningHintsByModelFamily)
{
    EXPECT_TRUE(OpenAICompatibleProvider::reasoningHints("llama3.2").isEmpty());
    EXPECT_TRUE(OpenAICompatibleProvider::reasoningHints("qwen3-30b-a3b-instruct-2507").isEmpty());
    EXPECT_EQ(OpenAICompatibleProvider::reasoningHints("Qwen3-8B"),
              (QJsonObject{{"chat_template_kwargs", QJsonObject{{"enable_thinking", false}}}}));

    const QJsonObject hints = OpenAICompatibleProvider::reasoningHints("gpt-oss:20b");
    const QJsonObject body = OpenAICompatibleProvider::requestBody("gpt-oss:20b", "Clean.", "text", hints);
    EXPECT_EQ(body.value("reasoning_effort").toString(), "low");
    EXPECT_EQ(body.value("chat_template_kwargs").toObject().value("reasoning_effort").toString(), "low");
    EXPECT_EQ(body.value("messages").toArray()[0].toObject().value("content").toString(), "Reasoning: low\n\nClean.");
    // The prefix stays on the plain retry.
    const QJsonObject plain = OpenAICompatibleProvider::requestBody("gpt-oss:20b", "Clean.", "text", {});
    EXPECT_EQ(plain.value("messages").toArray()[0].toObject().value("content").toString(), "Reasoning: low\n\nClean.");
    EXPECT_FALSE(plain.contains("reasoning_effort"));
}

TEST(OpenAICompatibleRequestTest, StripReasoning)
{
    const QList<QPair<QString, QString>> cases = {
        {"<think>check names</think>\n\nHello there", "Hello there"},
        {"<|channel|>analysis<|message|>thinking...<|end|><|start|>assistant<|channel|>final<|message|>Hi<|return|>", "Hi"},
        {"<think>a</think>One<think>\nb\n</think> two", "One two"},
        {"  plain text \n", "plain text"},
        {"Keep <THINK> as typed", "Keep <THINK> as typed"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(OpenAICompatibleProvider::stripReasoning(input), expected) << input.toStdString();
}

TEST(HttpClientTest, OnlyHttpAndHttpsAddressesAreSent)
{
    ScopedTestEnv env;
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "http:///nohost", "javascript:alert(1)"}) {
        HttpRequest request;
        request.url = QUrl(address);
        auto outcome = awaitIo(HttpClient::shared().send(request));
        ASSERT_TRUE(outcome.error) << address;
        try {
            std::rethrow_exception(outcome.error);
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::unsupportedUrl);
        } catch (...) {
            ADD_FAILURE() << "not an HttpError for " << address;
        }
    }
    EXPECT_EQ(HttpClient::appendingPath(QUrl("http://h:1/v1"), "models"), QUrl("http://h:1/v1/models"));
    EXPECT_EQ(HttpClient::appendingPath(QUrl("http://h:1/v1/"), "chat/completions"), QUrl("http://h:1/v1/chat/completions"));
    EXPECT_EQ(HttpClient::appendingPath(QUrl("http://h:1"), "models"), QUrl("http://h:1/models"));
}

TEST(HttpClientTest, CancellingAbortsTheExchangeAndItsOwnTimeOutToo)
{
    ScopedTestEnv env;
    FakeHttpServer server;
    server.script({{200, "", "text/plain", 0, true}});

    CancelSource source;
    HttpRequest request;
    request.url = server.url("/slow");
    Task<HttpResponse> call = HttpClient::shared().send(request, source.token());
    ASSERT_TRUE(pumpUntil([&] { return server.requests.size() == 1; }));
    source.cancel();
    auto outcome = awaitIo(std::move(call));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(pumpUntil([&] { return server.closedByClient == 1; }));

    request.timeout = 3;
    Task<HttpResponse> timed = HttpClient::shared().send(request);
    ASSERT_TRUE(pumpUntil([&] { return server.requests.size() == 2; }));
    env.scheduler.advance(3);
    auto late = awaitIo(std::move(timed));
    ASSERT_TRUE(late.error);
    try {
        std::rethrow_exception(late.error);
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::timedOut);
    } catch (...) {
        ADD_FAILURE() << "not an HttpError";
    }
}

TEST(HttpClientTest, ErrorStatusesAreAnswersAndRedirectsAreNotFollowed)
{
    ScopedTestEnv env;
    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request& r) {
        if (r.path == "/moved")
            return FakeHttpServer::Reply{301, "moved", "text/plain"};
        return FakeHttpServer::Reply{500, "broken", "text/plain"};
    });
    HttpRequest request;
    request.url = server.url("/x");
    auto outcome = awaitIo(HttpClient::shared().send(request));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->status, 500);
    EXPECT_EQ(outcome.value->body, "broken");

    request.url = server.url("/moved");
    auto moved = awaitIo(HttpClient::shared().send(request));
    ASSERT_TRUE(moved.value) << describe(moved.error).toStdString();
    EXPECT_EQ(moved.value->status, 301);
    EXPECT_EQ(server.requests.size(), 2);
}
