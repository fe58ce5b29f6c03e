#pragma once

#include <QString>

#include <stdexcept>

// Errors of the speech engine. Each carries the sentence shown to the user; what() gives it in
// UTF-8 so that callers can show any thrown error the same way.
class EngineError : public std::runtime_error {
public:
    enum class Kind {
        NotReady,     // no model is loaded; the payload is the status label at the time
        Recognition,  // the recogniser failed; its own words are passed on unchanged
    };

    static EngineError notReady(const QString& statusLabel);
    static EngineError recognition(const QString& message);

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }

private:
    EngineError(Kind kind, const QString& description);

    Kind m_kind;
    QString m_description;
};
