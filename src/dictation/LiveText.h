#pragma once

#include <QString>

// The words recognised so far while a dictation or a Command Mode instruction is still being
// spoken. It is only ever shown, never typed: what is typed comes from the pass over the whole
// recording after the key goes up.
//
// `settled` is the part later passes are not expected to change; `tentative` follows it and may
// still change as more audio arrives (the flow bar draws it fainter). Either may be empty.
struct LiveText {
    QString settled;
    QString tentative;

    bool isEmpty() const { return settled.isEmpty() && tentative.isEmpty(); }
    // Both parts as one line, joined by a space where both have words.
    QString joined() const
    {
        if (settled.isEmpty())
            return tentative;
        if (tentative.isEmpty())
            return settled;
        return settled + QLatin1Char(' ') + tentative;
    }
    bool operator==(const LiveText& other) const = default;
};
