#include "llm/LocalLLMDiscovery.h"

#include "llm/LLMError.h"
#include "llm/OpenAICompatibleProvider.h"

#include <algorithm>
#include <memory>

namespace LocalLLMDiscovery {

QList<Candidate> candidates()
{
    static const QList<QPair<int, const char*>> table = {
        {11434, "Ollama"}, {1234, "LM Studio"},  {8080, "llama.cpp"}, {8000, "vLLM / oMLX"},
        {10240, "oMLX"},   {5001, "KoboldCpp"}, {1337, "Jan"},       {8082, "Local server"},
    };
    QList<Candidate> list;
    for (const auto& [port, name] : table)
        list.append({QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)), QString::fromUtf8(name)});
    return list;
}

Task<Probe> probe(QUrl url, std::optional<QString> apiKey, double timeout)
{
    Probe result;
    try {
        Task<QStringList> listing = OpenAICompatibleProvider::listModels(url, apiKey, timeout);
        result.models = co_await std::move(listing);
        result.state = Probe::State::running;
    } catch (const LLMError& error) {
        result.state = error.kind() == LLMError::Kind::needsKey ? Probe::State::needsKey : Probe::State::notResponding;
    } catch (...) {
        result.state = Probe::State::notResponding;
    }
    co_return result;
}

namespace {

Task<> probeInto(std::shared_ptr<QList<Server>> found, Candidate candidate, std::optional<QString> apiKey)
{
    Task<Probe> asking = probe(candidate.url, apiKey, 0.8);
    const Probe answer = co_await std::move(asking);
    if (answer.state == Probe::State::running)
        found->append({candidate.url, candidate.name, answer.models, false});
    else if (answer.state == Probe::State::needsKey)
        found->append({candidate.url, candidate.name, {}, true});
}

}  // namespace

Task<QList<Server>> scan(std::optional<QUrl> including, std::optional<QString> apiKey, QList<Candidate> list)
{
    bool includingIsCandidate = false;
    if (including) {
        for (const Candidate& c : list)
            includingIsCandidate = includingIsCandidate || c.url == *including;
        if (!includingIsCandidate)
            list.prepend({*including, QStringLiteral("Server")});
    }

    auto found = std::make_shared<QList<Server>>();
    std::vector<Task<>> running;
    running.reserve(list.size());
    for (const Candidate& c : list) {
        const bool usersAddress = including && c.url == *including;
        running.push_back(probeInto(found, c, usersAddress ? apiKey : std::nullopt));
    }
    for (Task<>& t : running)
        co_await t;

    QList<Server> servers = *found;
    std::stable_sort(servers.begin(), servers.end(), [](const Server& a, const Server& b) {
        return std::max(0, a.url.port()) < std::max(0, b.url.port());
    });
    co_return servers;
}

Task<QList<Server>> scan(std::optional<QUrl> including, std::optional<QString> apiKey)
{
    return scan(std::move(including), std::move(apiKey), candidates());
}

}  // namespace LocalLLMDiscovery
