#include "FakeHttpServer.h"
#include "TestSupport.h"

#include "llm/LocalLLMDiscovery.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using LocalLLMDiscovery::Candidate;
using LocalLLMDiscovery::Probe;
using LocalLLMDiscovery::Server;

namespace {

FakeHttpServer::Reply models(const QByteArray& ids)
{
    return {200, "{\"data\":[" + ids + "]}"};
}

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

TEST(LocalLLMDiscoveryTest, WellKnownCandidatesInOrder)
{
    const auto list = LocalLLMDiscovery::candidates();
    ASSERT_EQ(list.size(), 8);
    EXPECT_EQ(list.first().url, QUrl("http://127.0.0.1:11434/v1"));
    EXPECT_EQ(list.first().name, "Ollama");
    EXPECT_EQ(list[1].name, "LM Studio");
    EXPECT_EQ(list.last().url, QUrl("http://127.0.0.1:8082/v1"));
    EXPECT_EQ(list.last().name, "Local server");
}

TEST(LocalLLMDiscoveryTest, ScanListsAnsweringServersByPortAndKeepsTheKeyForTheUsersAddress)
{
    ScopedTestEnv env;
    FakeHttpServer running, locked, broken, garbage, users;
    running.script({models(R"({"id":"qwen3:4b"},{"id":"llama3.2"})")});
    locked.script({{401, "{}"}});
    broken.script({{500, "{}"}});
    garbage.script({{200, "<html>"}});
    users.script({models(R"({"id":"mine"})")});

    const QList<Candidate> list = {
        {running.url(), "Running"}, {locked.url(), "Locked"}, {broken.url(), "Broken"},
        {garbage.url(), "Garbage"}, {QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())), "Nothing"},
    };
    auto outcome = awaitIo(LocalLLMDiscovery::scan(users.url(), QStringLiteral("secret-key"), list));
    ASSERT_TRUE(outcome.value);

    QList<Server> expected = {
        {running.url(), "Running", {"llama3.2", "qwen3:4b"}, false},
        {locked.url(), "Locked", {}, true},
        {users.url(), "Server", {"mine"}, false},
    };
    std::stable_sort(expected.begin(), expected.end(), [](const Server& a, const Server& b) { return a.url.port() < b.url.port(); });
    EXPECT_EQ(*outcome.value, expected);

    // The key goes to the user's own address only.
    EXPECT_EQ(users.requests.first().header("Authorization"), "Bearer secret-key");
    for (FakeHttpServer* other : {&running, &locked, &broken, &garbage}) {
        ASSERT_EQ(other->requests.size(), 1);
        EXPECT_FALSE(other->requests.first().hasHeader("Authorization"));
    }
}

TEST(LocalLLMDiscoveryTest, UsersAddressThatIsACandidateIsAskedOnceUnderItsName)
{
    ScopedTestEnv env;
    FakeHttpServer ollama;
    ollama.script({models(R"({"id":"a"})")});
    auto outcome = awaitIo(LocalLLMDiscovery::scan(ollama.url(), QStringLiteral("k"), {{ollama.url(), "Ollama"}}));
    ASSERT_TRUE(outcome.value);
    ASSERT_EQ(outcome.value->size(), 1);
    EXPECT_EQ(outcome.value->first().name, "Ollama");
    EXPECT_EQ(ollama.requests.size(), 1);
    EXPECT_EQ(ollama.requests.first().header("Authorization"), "Bearer k");
}

TEST(LocalLLMDiscoveryTest, NothingAnsweringGivesAnEmptyListAtTheLimit)
{
    ScopedTestEnv env;
    FakeHttpServer silent;
    silent.script({{200, "", "application/json", 0, true}});
    const QList<Candidate> list = {{silent.url(), "Silent"},
                                   {QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())), "Closed"}};
    Task<QList<Server>> scan = LocalLLMDiscovery::scan(std::nullopt, std::nullopt, list);
    ASSERT_TRUE(pumpUntil([&] { return silent.requests.size() == 1; }));
    env.scheduler.advance(0.8);
    auto outcome = awaitIo(std::move(scan));
    ASSERT_TRUE(outcome.value);
    EXPECT_TRUE(outcome.value->isEmpty());
}

TEST(LocalLLMDiscoveryTest, ProbeAnswers)
{
    ScopedTestEnv env;
    struct Case {
        FakeHttpServer::Reply reply;
        Probe expected;
    };
    const QList<Case> cases = {
        {models(R"({"id":"b"},{"id":"a"})"), {Probe::State::running, {"a", "b"}}},
        {models(""), {Probe::State::running, {}}},
        {{403, "{}"}, {Probe::State::needsKey, {}}},
        {{401, "{}"}, {Probe::State::needsKey, {}}},
        {{404, "{}"}, {Probe::State::notResponding, {}}},
        {{200, "nope"}, {Probe::State::notResponding, {}}},
    };
    for (const Case& c : cases) {
        FakeHttpServer server;
        server.script({c.reply});
        auto outcome = awaitIo(LocalLLMDiscovery::probe(server.url(), std::nullopt, 1.5));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, c.expected) << c.reply.body.constData();
    }
    auto refused = awaitIo(LocalLLMDiscovery::probe(QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort())), std::nullopt, 1.5));
    ASSERT_TRUE(refused.value);
    EXPECT_EQ(refused.value->state, Probe::State::notResponding);
}
