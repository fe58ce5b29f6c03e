#pragma once

#include <QString>

#include <stdexcept>

// A recording that could not be written or read. The message is a sentence for the user's status
// line, naming the file and the reason.
class AudioFileError : public std::runtime_error {
public:
    explicit AudioFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
