#include "llm/LLMError.h"

#include "base/Characters.h"
#include "llm/HttpClient.h"

LLMError::LLMError(Kind kind, int status, QString text)
    : m_kind(kind), m_status(status), m_text(std::move(text))
{
    m_what = errorDescription().toUtf8();
}

LLMError LLMError::unavailable(const QString& message) { return LLMError(Kind::unavailable, 0, message); }
LLMError LLMError::http(int status, const QString& body) { return LLMError(Kind::http, status, body); }
LLMError LLMError::badResponse() { return LLMError(Kind::badResponse, 0, {}); }
LLMError LLMError::refused() { return LLMError(Kind::refused, 0, {}); }
LLMError LLMError::timedOut() { return LLMError(Kind::timedOut, 0, {}); }
LLMError LLMError::needsKey() { return LLMError(Kind::needsKey, 0, {}); }

QString LLMError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return m_text;
    case Kind::http:
        return QStringLiteral("Server error %1: %2").arg(m_status).arg(Characters::prefix(m_text, 200));
    case Kind::badResponse:
        return QStringLiteral("Unexpected response from the model.");
    case Kind::refused:
        return QStringLiteral("The model declined this request.");
    case Kind::timedOut:
        return QStringLiteral("The model took too long to respond.");
    case Kind::needsKey:
        return QStringLiteral("The server needs an API key (or the key is wrong).");
    }
    return {};
}

JsonParseError::JsonParseError(const QString& parserMessage)
    : m_what(QStringLiteral("The model's answer is not valid JSON (%1).").arg(parserMessage).toUtf8())
{
}

QString errorDescription(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const LLMError& e) {
        return e.errorDescription();
    } catch (const HttpError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}
