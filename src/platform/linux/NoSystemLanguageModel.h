#pragma once

#include "platform/SystemLanguageModel.h"

// Linux has no language model built into the operating system: this stand-in is never available
// and says so in words for the user. Clean-up and Command Mode then use the user's local server or
// cloud service.
class NoSystemLanguageModel final : public SystemLanguageModel {
public:
    bool isAvailable(QString* reason) const override;
    Task<Reply> respond(QString instructions, QString prompt, double temperature, int maxTokens) override;
};
