#pragma once

#include <QString>

// A point in time as people say it relative to now, in the user's language: "now",
// "2 minutes ago", "yesterday", "last week", "in 3 hours". Named forms are used where the
// language has them ("yesterday" rather than "1 day ago"); units are written out in full.
namespace RelativeDate {

QString named(double seconds, double now);

}  // namespace RelativeDate
