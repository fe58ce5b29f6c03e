#pragma once

#include <QString>

#include <optional>

// Points in time as text. Times are seconds since 1970-01-01 UTC (as Clock::now() gives them).
//
// Database form: "yyyy-MM-dd HH:mm:ss.SSS" in UTC, milliseconds truncated (never rounded), so
// that comparing the texts compares the times.
//
// ISO form, for sync files and the export: "yyyy-MM-ddTHH:mm:ssZ" in UTC with whole seconds.
// The reader is strict: fractions of a second, numeric offsets, missing "Z" or impossible dates
// are rejected.
namespace TimeText {

QString database(double seconds);
// Also accepts the form without milliseconds.
std::optional<double> parseDatabase(const QString& text);

QString iso(double seconds);
std::optional<double> parseIso(const QString& text);

}  // namespace TimeText
