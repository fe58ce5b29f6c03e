#pragma once

#include "storage/Meeting.h"

#include <QList>

#include <cstddef>
#include <vector>

// The two pure rules of a meeting transcript: where to cut a long stretch of audio so that no
// word is split, and which of the microphone's segments are only the other side's voice heard
// again through the speakers.
//
// Stateless; any thread.
namespace MeetingTranscript {

// A sample index near `target` where `samples` (16 kHz) are quietest: the middle of the 0.3 s
// window with the least energy among those starting within 3 s of `target` (stepping by 0.1 s,
// never within 0.3 s of either end; the earlier window wins a tie). When no window fits, `target`
// clamped to the samples.
std::size_t quietSplitPoint(const std::vector<float>& samples, std::size_t target);

// `segments` without the "Me" segments that repeat an "Others" segment: one starting less than
// 30 s away whose words cover more than 60 % of the "Me" segment's distinct words (words compared
// lower-cased, letters and digits only). Everything else, and the order, is kept.
QList<Meeting::Segment> dedupeEcho(const QList<Meeting::Segment>& segments);

}  // namespace MeetingTranscript
