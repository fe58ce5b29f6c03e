#include "speech/SpeechModel.h"

QString SpeechModel::pickerLabel() const
{
    return name + QStringLiteral(" — ") + QString::number(sizeMB) + QStringLiteral(" MB");
}

const QList<SpeechModel>& SpeechModel::all()
{
    static const QList<SpeechModel> models{
        {QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB"), QStringLiteral("Best (Large v3 Turbo)"),
         QStringLiteral("Most accurate, 100+ languages. Recommended."), 632, false},
        {QStringLiteral("distil-whisper_distil-large-v3_turbo_600MB"), QStringLiteral("Best for English (Distil Large v3)"),
         QStringLiteral("Very accurate and quicker, English only."), 600, true},
        {QStringLiteral("openai_whisper-small_216MB"), QStringLiteral("Balanced (Small)"),
         QStringLiteral("Good accuracy, smaller download, 100+ languages."), 216, false},
        {QStringLiteral("openai_whisper-base"), QStringLiteral("Fastest (Base)"),
         QStringLiteral("Lowest accuracy, tiny download."), 145, false},
    };
    return models;
}

const SpeechModel& SpeechModel::find(const QString& id)
{
    for (const SpeechModel& model : all()) {
        if (model.id == id)
            return model;
    }
    return all().first();
}
