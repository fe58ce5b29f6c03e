/*
 * Answers prompts with the platform's SystemLanguageModel when the platform has one. isAvailable()
 * and unavailableReason() query the model's availability. complete() checks availability the same
 * way and throws LLMError::unavailable if the model cannot answer. It then runs respond() inside
 * withTimeout, which turns a failed reply into an exception.
 */
#include "llm/AppleOnDeviceProvider.h"

#include "llm/LLMError.h"
#include "llm/WithTimeout.h"
#include "platform/Platform.h"

#include <functional>
#include <stdexcept>

namespace {

// What the user reads where the platform offers no model at all (as on Linux).
QString noModelReason()
{
    return QStringLiteral("This computer has no on-device language model.");
}

Task<QString> respond(SystemLanguageModel* model, QString system, QString user)
{
    Task<SystemLanguageModel::Reply> pending = model->respond(system, user, 0.0, 1500);
    const SystemLanguageModel::Reply reply = co_await std::move(pending);
    // A failed reply is thrown with the platform's error text as the message.
    if (!reply.ok)
        throw std::runtime_error(reply.error.toStdString());
    co_return reply.text;
}

}  // namespace

bool AppleOnDeviceProvider::isAvailable()
{
    SystemLanguageModel* model = Platform::current().languageModel;
    // The reason is not used here; only the availability answer is.
    QString reason;
    return model && model->isAvailable(&reason);
}

std::optional<QString> AppleOnDeviceProvider::unavailableReason()
{
    SystemLanguageModel* model = Platform::current().languageModel;
    if (!model)
        return noModelReason();
    QString reason;
    if (model->isAvailable(&reason))
        return std::nullopt;
    // An unavailable model that gives no reason yields nothing, the same as an available one.
    if (reason.isEmpty())
        return std::nullopt;
    return reason;
}

Task<QString> AppleOnDeviceProvider::complete(QString system, QString user, double timeout) const
{
    SystemLanguageModel* model = Platform::current().languageModel;
    QString reason;
    if (!model || !model->isAvailable(&reason)) {
        // The reason comes from the same rules as unavailableReason(); "Unavailable" fills in when
        // the model gave no words.
        const std::optional<QString> why = model ? (reason.isEmpty() ? std::nullopt : std::optional(reason))
                                                 : std::optional(noModelReason());
        throw LLMError::unavailable(why.value_or(QStringLiteral("Unavailable")));
    }
    // The platform's call cannot be interrupted; when the limit passes its answer is dropped.
    std::function<Task<QString>(CancelToken)> ask = [model, system, user](CancelToken) {
        // The token is ignored, since the platform call cannot be cancelled.
        return respond(model, system, user);
    };
    Task<QString> pending = withTimeout<QString>(timeout, std::move(ask));
    co_return co_await std::move(pending);
}
