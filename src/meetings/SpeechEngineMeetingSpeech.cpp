#include "meetings/SpeechEngineMeetingSpeech.h"

#include "speech/SpeechEngine.h"

SpeechEngineMeetingSpeech::SpeechEngineMeetingSpeech(SpeechEngine& engine, std::function<QString()> modelID,
                                                     QObject* parent)
    : MeetingSpeech(parent), m_engine(engine), m_modelID(std::move(modelID))
{
    connect(&engine, &SpeechEngine::statusChanged, this, &MeetingSpeech::readinessChanged);
}

MeetingSpeech::Readiness SpeechEngineMeetingSpeech::readiness() const
{
    switch (m_engine.status().kind()) {
    case SpeechEngine::Status::Kind::Ready: return Readiness::ready;
    case SpeechEngine::Status::Kind::Failed: return Readiness::failed;
    default: return Readiness::preparing;
    }
}

void SpeechEngineMeetingSpeech::prepare()
{
    if (m_modelID)
        m_engine.prepare(m_modelID());
}

Task<QString> SpeechEngineMeetingSpeech::transcribe(std::vector<float> samples, std::optional<QString> language,
                                                    QStringList vocabulary)
{
    return m_engine.transcribe(std::move(samples), std::move(language), std::move(vocabulary));
}
