#pragma once

// A language-model provider for the clean-up and Command Mode tests: answers, fails or stays
// silent as scripted, optionally after a delay on the installed scheduler, and records its calls.

#include "base/Task.h"
#include "llm/LLMError.h"
#include "llm/LLMProvider.h"

#include <QList>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

class ScriptedProvider final : public LLMProvider {
public:
    struct Call {
        QString system;
        QString user;
        double timeout = 0;
    };
    struct Log {
        QList<Call> calls;
    };

    static std::shared_ptr<ScriptedProvider> replying(const QString& name, const QString& reply, double delay = 0)
    {
        auto p = std::make_shared<ScriptedProvider>(name);
        p->m_reply = reply;
        p->m_delay = delay;
        return p;
    }
    static std::shared_ptr<ScriptedProvider> failing(const QString& name, std::exception_ptr error)
    {
        auto p = std::make_shared<ScriptedProvider>(name);
        p->m_error = std::move(error);
        return p;
    }

    explicit ScriptedProvider(QString name) : m_name(std::move(name)), m_log(std::make_shared<Log>()) {}

    QString displayName() const override { return m_name; }
    Task<QString> complete(QString system, QString user, double timeout) const override
    {
        m_log->calls.append({system, user, timeout});
        return run(m_reply, m_error, m_delay);
    }

    const QList<Call>& calls() const { return m_log->calls; }

private:
    static Task<QString> run(std::optional<QString> reply, std::exception_ptr error, double delay)
    {
        if (delay > 0)
            co_await sleepFor(delay);
        if (error)
            std::rethrow_exception(error);
        co_return reply.value_or(QString());
    }

    QString m_name;
    std::optional<QString> m_reply;
    std::exception_ptr m_error;
    double m_delay = 0;
    std::shared_ptr<Log> m_log;
};
