#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The languages the recogniser can be told to expect, with their display names, sorted by name.
// The code "auto" (automatic detection) is not in the list; it is shown as "Auto-detect".
namespace SpeechLanguages {

struct Language {
    QString code;
    QString name;
    bool operator==(const Language&) const = default;
};

// The recogniser's own table: lower-case English names (aliases included) to codes, in the
// table's order. Several names share one code ("castilian" and "spanish" are both "es").
const QList<QPair<QString, QString>>& engineTable();

// One entry per code, built once from engineTable(): the shortest name of each code (the first
// one on a tie), capitalised word by word, sorted by name.
const QList<Language>& all();

// "Auto-detect" for "auto"; the name of a listed code; any other code unchanged.
QString name(const QString& code);

}  // namespace SpeechLanguages
