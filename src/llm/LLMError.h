#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The errors of the language-model providers, thrown from their asynchronous calls.
//
// Each case carries the sentence the user sees (errorDescription()), for example in a status
// message or the result line of the settings test. Callers that try several providers treat any
// error as one failed attempt and move on.
class LLMError : public std::exception {
public:
    enum class Kind { unavailable, http, badResponse, refused, timedOut, needsKey };

    // The model cannot be used at all; `message` says why and is shown as it is.
    static LLMError unavailable(const QString& message);
    // The server answered with a status other than success (0: the answer was not HTTP).
    static LLMError http(int status, const QString& body);
    static LLMError badResponse();
    static LLMError refused();
    static LLMError timedOut();
    static LLMError needsKey();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }   // http only
    QString body() const { return m_text; }   // http only
    QString message() const { return m_text; }  // unavailable only

    // The user-facing sentence: the message itself; "Server error 500: " + the first 200
    // characters of the body; or the fixed sentence of the other cases.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    LLMError(Kind kind, int status, QString text);
    Kind m_kind;
    int m_status = 0;
    QString m_text;
    QByteArray m_what;
};

// A reply that should have been JSON and was not, with the parser's explanation.
class JsonParseError : public std::exception {
public:
    explicit JsonParseError(const QString& parserMessage);
    QString errorDescription() const { return QString::fromUtf8(m_what); }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// The user-facing sentence of any error a provider call can end with (LLMError, JsonParseError,
// HttpError, or anything else thrown), for logs and status lines.
QString errorDescription(const std::exception_ptr& error);
