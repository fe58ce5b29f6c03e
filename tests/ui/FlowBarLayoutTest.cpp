#include "ui/FlowBarLayout.h"
#include "ui/FlowBarMotion.h"
#include "ui/ProcessingDots.h"
#include "ui/Waveform.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using FlowBarLayout::Pill;
using Mode = DictationController::Mode;
using State = DictationController::State;

struct StateCase {
    const char* name;
    State state;
    bool hasMessage;
    bool showFlowBar;
    Pill pill;
    QSize size;  // with a message 100.3 px wide
    bool passesInput;
    bool shown;
};

TEST(FlowBarLayout, PillSizeClickThroughAndVisibilityFollowTheState)
{
    const StateCase cases[] = {
        {"idle", State::idle(), false, true, Pill::idleHandle, {84, 28}, false, true},
        {"idle, bar switched off", State::idle(), false, false, Pill::idleHandle, {84, 28}, false, false},
        {"idle message, bar off", State::idle(), true, false, Pill::message, {145, 44}, true, true},
        {"processing, bar off", State::processing(), false, false, Pill::processing, {100, 44}, true, true},
        {"processing with a message", State::processing(), true, true, Pill::processing, {100, 44}, true, true},
        {"hold, bar off", State::recording(Mode::hold), false, false, Pill::recording, {170, 44}, false, true},
        {"hold with a message", State::recording(Mode::hold), true, true, Pill::recording, {170, 44}, false, true},
        {"pending tap", State::recording(Mode::pendingTap), false, true, Pill::recording, {170, 44}, false, true},
        {"hands-free", State::recording(Mode::handsFree), false, true, Pill::recording, {190, 44}, false, true},
        {"command", State::recording(Mode::command), false, true, Pill::recording, {170, 44}, false, true},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlowBarLayout::pill(c.state, c.hasMessage), c.pill);
        EXPECT_EQ(FlowBarLayout::panelSize(c.state, c.hasMessage, 100.3), c.size);
        EXPECT_EQ(FlowBarLayout::passesInput(c.state, c.hasMessage), c.passesInput);
        EXPECT_EQ(FlowBarLayout::isShown(c.state, c.hasMessage, c.showFlowBar), c.shown);
    }
}

TEST(FlowBarLayout, MessageWidthIsCappedAt520)
{
    EXPECT_EQ(FlowBarLayout::panelSize(State::idle(), true, 476).width(), 520);
    EXPECT_EQ(FlowBarLayout::panelSize(State::idle(), true, 476.2).width(), 520);
    EXPECT_EQ(FlowBarLayout::panelSize(State::idle(), true, 900).width(), 520);
    EXPECT_EQ(FlowBarLayout::panelSize(State::idle(), true, 475).width(), 519);
}

struct ScreenCase {
    const char* name;
    QPoint pointer;
    std::optional<int> primary;
    std::optional<int> screen;
    QSize size;
    QRect frame;
};

TEST(FlowBarLayout, BarSitsBottomCentreOfTheAvailableAreaOfThePointersScreen)
{
    // Two monitors side by side; the right one has a 30 px panel at its top, the left one a
    // 30 px dock at its bottom.
    const QList<FlowBarLayout::ScreenArea> screens = {
        {QRect(0, 0, 640, 800), QRect(0, 0, 640, 770)},
        {QRect(640, 0, 640, 800), QRect(640, 30, 640, 770)},
    };
    const ScreenCase cases[] = {
        {"left", {100, 100}, 0, 0, {84, 28}, QRect(278, 736, 84, 28)},
        {"right", {640, 799}, 0, 1, {84, 28}, QRect(918, 766, 84, 28)},
        {"odd width", {10, 10}, 0, 0, {145, 44}, QRect(247, 720, 145, 44)},
        {"pointer off every screen: primary", {5000, 10}, 1, 1, {100, 44}, QRect(910, 750, 100, 44)},
        {"no screen to choose", {5000, 10}, std::nullopt, std::nullopt, {}, {}},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<int> screen = FlowBarLayout::screenFor(screens, c.pointer, c.primary);
        EXPECT_EQ(screen, c.screen);
        if (screen && c.screen) {
            EXPECT_EQ(FlowBarLayout::frame(c.size, screens[*screen].available), c.frame);
        }
    }
    // Mirrored screens: the first in the list wins.
    EXPECT_EQ(FlowBarLayout::screenFor({screens[0], screens[0]}, {1, 1}, 1), 0);
    EXPECT_EQ(FlowBarLayout::screenFor({}, {1, 1}, 0), std::nullopt);
}

TEST(FlowBarLayout, LanguageBadgeNamesTheLanguage)
{
    const struct {
        const char* language;
        const char* text;
        const char* toolTip;
    } cases[] = {
        {"auto", "AUTO", "Dictation language: Auto-detect. Click to switch."},
        {"de", "DE", "Dictation language: German. Click to switch."},
        {"en", "EN", "Dictation language: English. Click to switch."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(FlowBarLayout::badgeText(c.language), c.text);
        EXPECT_EQ(FlowBarLayout::badgeToolTip(c.language), c.toolTip);
    }
}

TEST(FlowBarLayout, IdleHandleGrowsUnderThePointerAndTakesClicksAroundIt)
{
    const QSizeF panel(84, 28);
    EXPECT_EQ(FlowBarLayout::idleHandleRect(panel, 0), QRectF(22, 16, 40, 8));
    EXPECT_EQ(FlowBarLayout::idleHandleRect(panel, 1), QRectF(10, 10, 64, 14));
    EXPECT_EQ(FlowBarLayout::idleHitRect(panel, 0), QRectF(14, 8, 56, 24));
    EXPECT_EQ(FlowBarLayout::idleHitRect(panel, 1), QRectF(2, 2, 80, 30));
}

TEST(FlowBarLayout, WaveformBarsFollowTheLevelUnderTheShape)
{
    const double quarter = std::numbers::pi / 2;
    const struct {
        const char* name;
        int bar;
        double t;
        float level;
        double height;
    } cases[] = {
        {"silence is a stub", 4, 123.4, 0.0f, 2.16},
        {"quiet stays a stub", 0, 0, 0.5f, 2.16},
        {"loud centre at the crest", 4, (quarter - 3.6 + 2 * std::numbers::pi) / 9, 1.0f, 18},
        {"loud centre at t 0", 4, 0, 1.0f, 18 * (0.65 + 0.35 * std::sin(3.6))},
        {"edge bar at the crest", 10, (quarter - 9.0 + 2 * std::numbers::pi) / 9, 1.0f, 18 * 0.35},
        {"half level", 6, (quarter - 5.4 + 2 * std::numbers::pi) / 9, 0.5f, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Waveform::barHeight(c.bar, c.t, c.level), c.height, 1e-9);
    }
}

TEST(FlowBarLayout, ProcessingDotsPulseFromLeftToRight)
{
    const double crest = std::numbers::pi / 12;  // 6t = π/2
    EXPECT_NEAR(ProcessingDots::opacity(0, 0), 0.35, 1e-12);
    EXPECT_NEAR(ProcessingDots::opacity(1, 0), 0.35, 1e-12);
    EXPECT_NEAR(ProcessingDots::opacity(0, crest), 1.0, 1e-12);
    EXPECT_NEAR(ProcessingDots::opacity(1, crest), 0.35 + 0.65 * std::cos(0.8), 1e-12);
    // The second dot peaks 0.8/6 s after the first.
    EXPECT_NEAR(ProcessingDots::opacity(1, crest + 0.8 / 6), 1.0, 1e-12);
}

TEST(FlowBarLayout, MotionCurvesStartAtZeroAndEndAtOne)
{
    EXPECT_EQ(FlowBarMotion::spring(0), 0);
    EXPECT_EQ(FlowBarMotion::spring(FlowBarMotion::kSpringSeconds), 1);
    double peak = 0;
    for (double t = 0; t < FlowBarMotion::kSpringSeconds; t += 0.001)
        peak = std::max(peak, FlowBarMotion::spring(t));
    // Damping 0.8 overshoots a little, once.
    EXPECT_GT(peak, 1.005);
    EXPECT_LT(peak, 1.03);
    EXPECT_NEAR(FlowBarMotion::spring(FlowBarMotion::kSpringSeconds - 1e-6), 1, 1e-3);
    EXPECT_DOUBLE_EQ(FlowBarMotion::easeInOut(0.1, 0.2), 0.5);
    EXPECT_DOUBLE_EQ(FlowBarMotion::easeInOut(0.3, 0.2), 1);
    EXPECT_DOUBLE_EQ(FlowBarMotion::easeOut(0.075, 0.15), 0.75);
}

}  // namespace

namespace {

TEST(FlowBarLayout, LiveWordsShowOnlyWhileRecordingWithTheSettingOn)
{
    const LiveText words{QStringLiteral("hello"), QStringLiteral("there")};
    EXPECT_TRUE(FlowBarLayout::showsLiveWords(State::recording(Mode::hold), words, true));
    EXPECT_TRUE(FlowBarLayout::showsLiveWords(State::recording(Mode::command), words, true));
    EXPECT_FALSE(FlowBarLayout::showsLiveWords(State::recording(Mode::hold), words, false));
    EXPECT_FALSE(FlowBarLayout::showsLiveWords(State::recording(Mode::hold), {}, true));
    EXPECT_FALSE(FlowBarLayout::showsLiveWords(State::processing(), words, true));
}

TEST(FlowBarLayout, LiveWordsWidenThePanelUpTo520AndScrollBeyond)
{
    // A few words: the pill's usual width until the words need more, 22 px taller.
    EXPECT_EQ(FlowBarLayout::panelSize(State::recording(Mode::hold), false, 0, 40.2), QSize(170, 66));
    EXPECT_EQ(FlowBarLayout::panelSize(State::recording(Mode::handsFree), false, 0, 40.2), QSize(190, 66));
    EXPECT_EQ(FlowBarLayout::panelSize(State::recording(Mode::hold), false, 0, 300.2), QSize(345, 66));
    EXPECT_EQ(FlowBarLayout::panelSize(State::recording(Mode::hold), false, 0, 476), QSize(520, 66));
    EXPECT_EQ(FlowBarLayout::panelSize(State::recording(Mode::command), false, 0, 5000), QSize(520, 66));
    // Processing never has the line.
    EXPECT_EQ(FlowBarLayout::panelSize(State::processing(), false, 0, 300), QSize(100, 44));

    const LiveText shortText{QStringLiteral("Hello"), QStringLiteral("there")};
    const FlowBarLayout::LiveLine fits = FlowBarLayout::liveLine(shortText);
    EXPECT_EQ(fits.width, FlowBarLayout::liveWidth(shortText));
    EXPECT_EQ(fits.start, 0);
    EXPECT_FALSE(fits.scrolled());

    LiveText longText{QStringLiteral("one two three four five six seven eight nine ten ").repeated(4),
                      QStringLiteral("newest")};
    const FlowBarLayout::LiveLine scrolled = FlowBarLayout::liveLine(longText);
    ASSERT_GT(scrolled.width, FlowBarLayout::kLiveRoom);
    EXPECT_TRUE(scrolled.scrolled());
    // The newest word ends at the line's right end; the oldest are out to the left.
    EXPECT_DOUBLE_EQ(scrolled.start + scrolled.width, FlowBarLayout::kLiveRoom);
    EXPECT_GT(scrolled.start + scrolled.tentativeStart, 0);
}

TEST(FlowBarLayout, LiveWordsFaintPartStartsAfterTheSettledWords)
{
    const QFontMetricsF metrics(FlowBarLayout::liveFont());
    const struct {
        const char* name;
        LiveText text;
        qreal tentativeStart;
    } cases[] = {
        {"both", {QStringLiteral("one two"), QStringLiteral("three")}, metrics.horizontalAdvance(QStringLiteral("one two "))},
        {"only tentative", {{}, QStringLiteral("three")}, 0},
        {"only settled", {QStringLiteral("one two"), {}}, metrics.horizontalAdvance(QStringLiteral("one two"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(FlowBarLayout::liveLine(c.text).tentativeStart, c.tentativeStart);
    }
}

}  // namespace
