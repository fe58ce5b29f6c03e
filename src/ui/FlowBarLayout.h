#pragma once

#include "dictation/DictationController.h"
#include "dictation/LiveText.h"

#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

// The flow bar's decisions, apart from any window: which pill shows for a state, how big the
// floating panel is, which screen it goes to and where, whether clicks pass through it, what the
// language badge says and where the idle handle sits. FlowBarController and FlowBarView apply
// them; keeping them here lets the rules be tested without a display.
//
// Sizes are device-independent pixels; Qt's y axis grows downwards. Main thread only
// (messageWidth() measures with the application font).
namespace FlowBarLayout {

using State = DictationController::State;

// What the bar shows, first that holds: a message while idle, the dots while processing, the
// idle handle, the recording pill. A message that arrives while recording or processing waits:
// the pill of the state is shown.
enum class Pill { message, processing, idleHandle, recording };
Pill pill(const State& state, bool hasMessage);

// Idle with nothing to say and the bar switched off: the panel is hidden. Recording, processing
// and messages show it even when it is switched off.
bool isShown(const State& state, bool hasMessage, bool showFlowBar);

// Clicks go through the panel to the window beneath while processing and while a message shows;
// the idle handle and the recording pill's buttons take them.
bool passesInput(const State& state, bool hasMessage);

// The message pill's text: the application font at 12 px, medium weight.
QFont messageFont();
qreal messageWidth(const QString& text);

inline constexpr int kMaxWidth = 520;
// Around the message text: 14 px of padding each side inside the pill, 8 px each side around it.
inline constexpr int kMessageExtra = 44;
// Between the bottom of the panel and the bottom of the screen's available area.
inline constexpr int kScreenGap = 6;
// Between the bottom of a pill and the bottom of the panel.
inline constexpr int kPillBottomPadding = 4;

// The live words: while recording, with "Show words as I speak" on, the words recognised so far
// show on a line above the recording pill's waveform (Command Mode's instruction too). The line is
// as wide as its words, up to the widest panel; beyond that the newest words stay in view at its
// right end and the older ones scroll out to the left. The words that may still change are drawn
// fainter.
bool showsLiveWords(const State& state, const LiveText& text, bool showLiveWords);
// The line's text: the application font at 13 px.
QFont liveFont();
// The line's height, added to the recording pill's capsule (and the panel) while it shows.
inline constexpr int kLiveLineHeight = 22;
// Between the capsule's ends and the words.
inline constexpr int kLivePadding = 14;
// The most room the words get: the widest panel less the padding and the space around the capsule.
inline constexpr int kLiveRoom = kMaxWidth - kMessageExtra;
// Where the words go in a line `room` px wide, in px from its left end: the line's whole width,
// where it starts (below 0 once it no longer fits: its newest word ends at the right end) and
// where the fainter part starts.
struct LiveLine {
    qreal width = 0;
    qreal start = 0;
    qreal tentativeStart = 0;
    bool scrolled() const { return start < 0; }
};
LiveLine liveLine(const LiveText& text, qreal room = kLiveRoom);
qreal liveWidth(const LiveText& text);

// The panel's size for the state; `messageWidth` is the width of the message text (used only
// when the message pill shows), `liveWidth` the width of the live words while their line shows.
QSize panelSize(const State& state, bool hasMessage, qreal messageWidth, std::optional<qreal> liveWidth = std::nullopt);

// One screen as the bar sees it: its whole area (to find the pointer) and the part that panels
// and docks leave free (to place the bar).
struct ScreenArea {
    QRect geometry;
    QRect available;
};
// The screen the bar goes to: the first whose geometry holds the pointer, else the primary
// screen, else none (the frame is then left as it was).
std::optional<int> screenFor(const QList<ScreenArea>& screens, QPoint pointer, std::optional<int> primary);
// The panel's frame: centred horizontally on the available area, its bottom 6 px above it.
QRect frame(QSize size, const QRect& available);

// The language badge: the language code in capitals, "AUTO" for automatic detection.
QString badgeText(const QString& language);
QString badgeToolTip(const QString& language);

// The idle handle in an area the size of the panel: 40 × 8 at rest, 64 × 14 under the pointer
// (`hover` runs from 0 to 1 between the two), centred, its bottom 4 px above the area's. The hit
// area is that rectangle grown by 8 px on every side.
QRectF idleHandleRect(const QSizeF& area, double hover);
QRectF idleHitRect(const QSizeF& area, double hover);

}  // namespace FlowBarLayout
