#pragma once

#include <QString>

// Meeting times as the user's locale writes them (ICU's date styles, local time zone): the
// abbreviated date with the short time for titles and list rows ("Dec 13, 2026, 9:41 AM"), the
// complete date with the short time for the notes' header ("Sunday, December 13, 2026 at 9:41 AM").
//
// Any thread.
namespace MeetingDates {

QString abbreviated(double seconds);
QString complete(double seconds);

}  // namespace MeetingDates
