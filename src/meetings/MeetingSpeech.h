#pragma once

#include "base/Task.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The speech engine as the meeting recorder uses it: whether the model is ready, getting it
// ready, and recognising one chunk. The application's one is SpeechEngineMeetingSpeech; tests
// script their own recogniser behind it.
//
// Main thread only.
class MeetingSpeech : public QObject {
    Q_OBJECT
public:
    enum class Readiness { preparing, ready, failed };

    using QObject::QObject;

    virtual Readiness readiness() const = 0;
    bool isReady() const { return readiness() == Readiness::ready; }
    // Starts getting the chosen speech model ready (download and load) when it is not already;
    // returns at once.
    virtual void prepare() = 0;
    // Recognises 16 kHz mono samples; throws with a description for the user when recognition
    // fails or no model is loaded. Calls queue behind dictation's, one recognition at a time.
    virtual Task<QString> transcribe(std::vector<float> samples, std::optional<QString> language,
                                     QStringList vocabulary) = 0;

signals:
    // readiness() changed.
    void readinessChanged();
};

// The description of an error thrown by MeetingSpeech::transcribe (or anything else).
QString describeSpeechError(const std::exception_ptr& error);
