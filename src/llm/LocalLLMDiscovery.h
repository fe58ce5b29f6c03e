#pragma once

#include "base/Task.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Finds language-model servers on the user's own computer and checks one address.
//
// Local servers (Ollama, LM Studio, llama.cpp, vLLM, KoboldCpp, Jan …) speak the OpenAI-compatible
// protocol on well-known loopback ports, so discovery asks each likely address for its model list,
// all at once, with a short time limit. Neither operation fails: anything but a model list or a
// 401/403 answer means "not there".
//
// The user's local-server key goes only to the address the user set. The well-known ports are
// asked without it: any program may listen there, and a 401 or 403 already says that a key is
// needed.
namespace LocalLLMDiscovery {

struct Server {
    QUrl url;             // API root, e.g. http://127.0.0.1:11434/v1
    QString name;         // "Ollama" …, or "Server" for the user's own address
    QStringList models;   // sorted; empty when a key is needed
    bool needsKey = false;
    bool operator==(const Server&) const = default;
};

struct Probe {
    enum class State { running, needsKey, notResponding };
    State state = State::notResponding;
    QStringList models;  // when running (possibly empty)
    bool operator==(const Probe&) const = default;
};

struct Candidate {
    QUrl url;
    QString name;
};

// The well-known addresses, in the order they are asked.
QList<Candidate> candidates();

// Asks every candidate (and `including`, the address the user typed, in front unless it is one of
// them, as "Server") concurrently with a 0.8 s limit each. `apiKey` is sent only to `including`.
// The result is sorted by port (no port counts as 0), ties in the order the answers came.
Task<QList<Server>> scan(std::optional<QUrl> including, std::optional<QString> apiKey);
// The same over another candidate list (tests use free ports).
Task<QList<Server>> scan(std::optional<QUrl> including, std::optional<QString> apiKey, QList<Candidate> candidates);

// Asks one address for its model list within `timeout` seconds.
Task<Probe> probe(QUrl url, std::optional<QString> apiKey, double timeout);

}  // namespace LocalLLMDiscovery
