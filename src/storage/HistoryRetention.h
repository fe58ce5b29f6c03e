#pragma once

#include <QString>

// How long dictation history stays, stored under "privacy.retention" by its raw value.
enum class HistoryRetention {
    Forever,  // "forever": nothing is deleted by age
    Days30,   // "days30": transcripts older than 30 days are deleted
    Days7,    // "days7": transcripts older than 7 days are deleted
    Never,    // "never": no history is kept; existing history is deleted
};

namespace HistoryRetentionSetting {

inline constexpr const char* key = "privacy.retention";

// The setting's value; a missing or unrecognised value reads as Forever.
HistoryRetention current();
void set(HistoryRetention retention);

QString rawValue(HistoryRetention retention);
// Forever for an unrecognised value.
HistoryRetention fromRawValue(const QString& raw);
// The age past which transcripts are deleted, in seconds, or 0 when age does not matter
// (Forever) or everything goes (Never).
double maximumAge(HistoryRetention retention);

}  // namespace HistoryRetentionSetting
