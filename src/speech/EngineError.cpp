#include "speech/EngineError.h"

EngineError::EngineError(Kind kind, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description)
{
}

EngineError EngineError::notReady(const QString& statusLabel)
{
    return EngineError(Kind::NotReady, QStringLiteral("The speech model isn't ready yet (") + statusLabel + QStringLiteral(")."));
}

EngineError EngineError::recognition(const QString& message)
{
    return EngineError(Kind::Recognition, message);
}
