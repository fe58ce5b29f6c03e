#pragma once

#include "meetings/MeetingSpeech.h"

#include <functional>

class SpeechEngine;

// MeetingSpeech over the application's speech engine: its status, prepare() of the model chosen
// in the settings (read at every call), and its serial gate, so meetings and dictation take turns.
//
// Main thread only. The engine must outlive this object.
class SpeechEngineMeetingSpeech final : public MeetingSpeech {
public:
    SpeechEngineMeetingSpeech(SpeechEngine& engine, std::function<QString()> modelID, QObject* parent = nullptr);

    Readiness readiness() const override;
    void prepare() override;
    Task<QString> transcribe(std::vector<float> samples, std::optional<QString> language,
                             QStringList vocabulary) override;

private:
    SpeechEngine& m_engine;
    std::function<QString()> m_modelID;
};
