#pragma once

#include "base/Task.h"

#include <QString>

// The operating system's own on-device language model, where there is one.
class SystemLanguageModel {
public:
    SystemLanguageModel() = default;
    SystemLanguageModel(const SystemLanguageModel&) = delete;
    SystemLanguageModel& operator=(const SystemLanguageModel&) = delete;
    virtual ~SystemLanguageModel() = default;

    // Whether the model can answer now; when not, `reason` says why in words for the user.
    virtual bool isAvailable(QString* reason) const = 0;

    struct Reply {
        bool ok = false;
        QString text;   // the answer when ok
        QString error;  // what failed otherwise
    };
    // One exchange in a fresh session: `instructions` as the system part, `prompt` as the user's.
    virtual Task<Reply> respond(QString instructions, QString prompt, double temperature, int maxTokens) = 0;
};
