#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the types a selection's owner offers mean to us, the same on X11 and Wayland: which hold
// text, and which a clipboard snapshot reads to give the user's content back.
namespace SelectionTypes {

// "text/plain" with or without parameters.
bool isMimeText(const QString& type);
// Any name text goes by, the MIME ones and X11's own (UTF8_STRING, STRING, TEXT).
bool isText(const QString& type);

// The types worth reading for a snapshot, in the owner's order, as (index in `types`, type to keep
// it under): every MIME type but the pictures beyond one (owners offer one picture in many
// encodings; PNG is kept when offered, else the first) and Qt's made-up image types; the clipboard
// managers' secret hint; and UTF8_STRING, kept as UTF-8 text, when no MIME text is offered. Other
// names without a slash are X11's own targets (TARGETS, TIMESTAMP …) and hold no content.
QList<QPair<int, QString>> worthKeeping(const QStringList& types);

}  // namespace SelectionTypes
