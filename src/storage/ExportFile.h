#pragma once

#include <QByteArray>
#include <QString>

// Writing an export where the user chose. The file is replaced atomically: on any failure the
// previous file (or none) remains, never a partial one. A new file is readable by its owner only,
// as it holds the user's private history; an existing file keeps its permissions.
namespace ExportFile {

// The suggested file name, "Tavlo Export 2025-03-09.json", for the local date of `now`.
QString suggestedName(double now);
// Writes `bytes` to `path`. On failure returns false and sets `error` to a sentence.
bool write(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace ExportFile
