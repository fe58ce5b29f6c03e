#pragma once

#include "storage/Meeting.h"

#include <QWidget>

// One line of a meeting transcript: its time, the speaker ("Me" in the accent colour, anyone
// else in purple) and the text, selectable and wrapping. Main thread only.
class SegmentRow final : public QWidget {
    Q_OBJECT
public:
    explicit SegmentRow(const Meeting::Segment& segment, QWidget* parent = nullptr);
};
