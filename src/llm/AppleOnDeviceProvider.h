#pragma once

#include "llm/LLMProvider.h"

#include <optional>

// The provider for the operating system's own on-device language model (the platform's
// SystemLanguageModel). It needs no settings, key or network.
//
// Linux has no such model: there the platform offers none (or one that is never available), so
// this provider is never available and every clean-up mode falls through to the other providers.
class AppleOnDeviceProvider final : public LLMProvider {
public:
    QString displayName() const override { return QStringLiteral("Apple on-device model"); }

    // Fails at once with LLMError::unavailable(reason) when the model cannot answer; otherwise
    // asks a fresh session (greedy, at most 1500 tokens) inside withTimeout(timeout).
    Task<QString> complete(QString system, QString user, double timeout) const override;

    static bool isAvailable();
    // Why the model cannot be used, in words for the user; nothing when it is available.
    static std::optional<QString> unavailableReason();
};
