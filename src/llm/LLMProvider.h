#pragma once

#include "base/Task.h"

#include <QString>

#include <memory>

// One language model the system can ask: the on-device model, a local OpenAI-compatible server,
// the Anthropic Messages API or the OpenAI API.
//
// Providers are small values built afresh from the current settings for every use
// (CleanupSettings::cloudProviderInstance / localProviderInstance) and held through this
// interface; callers try them in an order of their own. They hold no mutable state, and a call
// keeps no reference to the provider after it has started, so a provider may be dropped while its
// call runs. Main thread only (the exchanges themselves run in the HTTP client).
class LLMProvider {
public:
    LLMProvider() = default;
    LLMProvider(const LLMProvider&) = default;
    LLMProvider& operator=(const LLMProvider&) = default;
    virtual ~LLMProvider() = default;

    // A short label naming the service and, where there is one, the model, e.g.
    // "Local LLM (qwen3:4b)". Shown to the user and recorded as the engine of a clean-up.
    virtual QString displayName() const = 0;

    // Sends one system prompt and one user message and resolves with the reply text within
    // `timeout` seconds. Throws LLMError (timedOut when the limit passes, which also aborts the
    // exchange), JsonParseError for a reply that is not JSON, or HttpError when the server could
    // not be reached.
    virtual Task<QString> complete(QString system, QString user, double timeout) const = 0;
};

using ProviderPtr = std::shared_ptr<const LLMProvider>;
