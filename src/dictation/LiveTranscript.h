#pragma once

#include "dictation/LiveText.h"

#include <QString>
#include <QStringList>

// The line of live words over a recording whose passes each cover only its newest seconds (a
// window that slides as the recording grows). The words before the newest pass's window are kept
// from earlier passes; the newest pass's words are stitched on where the two passes agree.
//
// - While the window still starts where the previous pass's did (the start of the recording),
//   the newest pass replaces the previous pass's words. `settled` is the kept words and what the
//   two passes agree on from the start; `tentative` the rest.
// - Once the window has moved, the newest pass's words overlap the tail of the previous pass's.
//   The two are aligned word by word (words compared without case or punctuation; agreeing words
//   count for, differing or skipped ones against, the previous pass's words before the window and
//   the newest pass's words after it free). The seam is the first word of that alignment both
//   agree on: the previous pass's words before it are kept for good (they lie before the new
//   window, or had more of the speech before them in view), the newest pass's words before it are
//   dropped (the window's edge cuts through a word there), and from the seam on the newest pass's
//   words follow, so a correction the newest pass makes inside the overlap shows. `settled` is the
//   kept words and the run of agreeing words from the seam; `tentative` the rest.
// - No word in common (the overlap was a pause, or nothing was recognised alike): all the previous
//   pass's words are kept and the newest pass's follow. A pass that recognised nothing changes
//   nothing, and its successor is matched against the words before it.
class LiveTranscript {
public:
    // Takes the newest pass's text; `windowMoved` says its audio starts later in the recording than
    // the previous pass's. Returns the line to show.
    LiveText add(const QString& text, bool windowMoved);
    const LiveText& line() const { return m_line; }
    void clear();

private:
    QStringList m_kept;    // words no later pass changes
    QStringList m_newest;  // the newest pass's words from the seam on
    LiveText m_line;
};
