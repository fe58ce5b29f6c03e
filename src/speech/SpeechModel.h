#pragma once

#include <QList>
#include <QString>

// One speech model the user can choose. `id` is the recogniser's model variant name and the value
// stored in the "dictation.speechModel" setting.
struct SpeechModel {
    QString id;
    QString name;    // title shown in pickers
    QString detail;  // one-line description
    int sizeMB = 0;  // approximate download size
    bool englishOnly = false;

    bool operator==(const SpeechModel&) const = default;

    // The picker label, e.g. "Balanced (Small) — 216 MB".
    QString pickerLabel() const;

    // The catalogue, the default model first.
    static const QList<SpeechModel>& all();
    // The entry with exactly this id; any other id (empty included) gives the default model.
    static const SpeechModel& find(const QString& id);
};
