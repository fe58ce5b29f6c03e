#include "FlowBarRig.h"
#include "TestSupport.h"
#include "ui/FlowBarController.h"
#include "ui/FlowBarMotion.h"
#include "ui/FlowBarView.h"
#include "ui/IdleHandle.h"
#include "ui/LanguageBadge.h"
#include "ui/LiveWordsLine.h"
#include "ui/MessagePill.h"
#include "ui/ProcessingPill.h"
#include "ui/RecordingPill.h"
#include "ui/RoundButton.h"
#include "ui/Waveform.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

using flowbar_test::DictationRig;
using Mode = DictationController::Mode;
using Pill = FlowBarLayout::Pill;
using Kind = DictationController::State::Kind;

// A left click at `pos` in `widget`, as the window system would deliver it.
void click(QWidget& widget, QPointF pos)
{
    const QPointF global = widget.mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

void click(QWidget* widget)
{
    click(*widget, QRectF(widget->rect()).center());
}

// The offscreen platform cannot raise windows and says so each time the bar comes to the front.
QtMessageHandler loudHandler = nullptr;

void quietRaise(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support raise()"))
        return;
    if (loudHandler)
        loudHandler(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

class FlowBarTest : public ::testing::Test {
protected:
    FlowBarTest()
    {
        loudHandler = qInstallMessageHandler(quietRaise);
        bar.start();
    }
    ~FlowBarTest() override { qInstallMessageHandler(loudHandler); }

    FlowBarView& view() { return *bar.view(); }
    QWidget& panel() { return *bar.panel(); }
    DictationController& dictation() { return *rig.controller; }
    bool passesInput() { return panel().windowHandle()->flags().testFlag(Qt::WindowTransparentForInput); }
    // Lets every change in motion end.
    void settle() { env.scheduler.advance(1); }

    ScopedTestEnv env;
    DictationRig rig{env.settings, env.scheduler};
    FlowBarController bar{*rig.controller, rig.settings};
};

TEST_F(FlowBarTest, PanelNeverTakesFocusAndFloatsAboveEverything)
{
    const Qt::WindowFlags flags = panel().windowFlags();
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
                                Qt::X11BypassWindowManagerHint})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(panel().testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel().testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(panel().accessibleName(), "Tavlo flow bar");
    const QList<QWidget*> children = panel().findChildren<QWidget*>();
    for (QWidget* child : children)
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
}

struct Scene {
    const char* name;
    std::function<void(DictationRig&)> reach;
    bool showFlowBar;
    bool shown;
    Pill pill;
    QSize size;
    bool passesInput;
};

TEST_F(FlowBarTest, PanelFollowsTheDictation)
{
    const QString tooLong = QString(300, u'w');
    const Scene scenes[] = {
        {"idle", [](DictationRig&) {}, true, true, Pill::idleHandle, {84, 28}, false},
        {"idle, bar switched off", [](DictationRig&) {}, false, false, Pill::idleHandle, {84, 28}, false},
        {"recording, bar off", [](DictationRig& r) { r.record(Mode::hold); }, false, true, Pill::recording, {170, 44}, false},
        {"hands-free", [](DictationRig& r) { r.record(Mode::handsFree); }, true, true, Pill::recording, {190, 44}, false},
        {"command", [](DictationRig& r) { r.record(Mode::command); }, true, true, Pill::recording, {170, 44}, false},
        {"processing, bar off", [](DictationRig& r) { r.process(); }, false, true, Pill::processing, {100, 44}, true},
        {"message, bar off", [](DictationRig& r) { r.say(QStringLiteral("Didn't catch that — no speech heard")); },
         false, true, Pill::message, {}, true},
        {"long message", [&](DictationRig& r) { r.say(tooLong); }, true, true, Pill::message, {520, 44}, true},
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        rig.settings.setShowFlowBar(s.showFlowBar);
        s.reach(rig);
        settle();
        EXPECT_EQ(panel().isVisible(), s.shown);
        EXPECT_EQ(view().pill(), s.pill);
        if (s.shown) {
            const QSize size = s.size.isValid() ? s.size : bar.panelSize();
            EXPECT_EQ(panel().size(), size);
            EXPECT_EQ(passesInput(), s.passesInput);
            EXPECT_TRUE(view().pillWidget(s.pill)->isVisible());
            for (Pill other : {Pill::message, Pill::processing, Pill::idleHandle, Pill::recording}) {
                if (other != s.pill) {
                    EXPECT_FALSE(view().pillWidget(other)->isVisible()) << int(other);
                }
            }
        }
        // Back to idle with nothing to say.
        rig.controller->cancel(true);
        rig.endProcessing();
        env.scheduler.advance(4);
        ASSERT_EQ(dictation().state().kind, Kind::idle);
        ASSERT_FALSE(dictation().message().has_value());
    }
}

TEST_F(FlowBarTest, MessagePillShowsTheMessageOnOneLine)
{
    rig.say(QStringLiteral("Didn't catch that — no speech heard"));
    settle();
    const MessagePill& pill = *view().messagePill();
    EXPECT_EQ(pill.accessibleName(), "Didn't catch that — no speech heard");
    EXPECT_EQ(pill.shownText(), "Didn't catch that — no speech heard");
    const qreal width = FlowBarLayout::messageWidth(pill.message());
    EXPECT_EQ(panel().width(), int(std::ceil(width)) + 44);
    // The capsule: the text and 14 px each side.
    EXPECT_EQ(pill.capsuleRect().width(), int(std::ceil(width)) + 28);

    const QString long_ = QStringLiteral("A message much longer than any bar could hold, ").repeated(4);
    rig.say(long_);
    settle();
    EXPECT_EQ(panel().width(), 520);
    EXPECT_EQ(pill.accessibleName(), long_);
    EXPECT_TRUE(pill.shownText().endsWith(QChar(0x2026)));
    EXPECT_LE(pill.capsuleRect().width(), 520 - 16);
    EXPECT_EQ(pill.height() - 2 * FlowBarPill::kShadowMargin, 30);
}

TEST_F(FlowBarTest, RecordingPillItemsFollowTheMode)
{
    RecordingPill& pill = *view().recordingPill();
    const struct {
        Mode mode;
        bool buttons;
        bool wand;
        bool badge;
        int waveWidth;
        QColor tint;
    } cases[] = {
        {Mode::hold, false, false, true, 76, Qt::white},
        {Mode::handsFree, true, false, false, 76, Qt::white},
        {Mode::command, false, true, true, 60, QColor::fromRgbF(0.8f, 0.6f, 1.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        rig.record(c.mode);
        settle();
        EXPECT_EQ(pill.cancelButton()->isVisible(), c.buttons);
        EXPECT_EQ(pill.finishButton()->isVisible(), c.buttons);
        EXPECT_EQ(pill.modeIcon()->isVisible(), c.wand);
        EXPECT_EQ(pill.languageBadge()->isVisible(), c.badge);
        EXPECT_EQ(pill.waveform()->width(), c.waveWidth);
        EXPECT_EQ(pill.waveform()->height(), 18);
        EXPECT_EQ(pill.waveform()->tint(), c.tint);
        EXPECT_EQ(pill.waveform()->bars(), 11);
        // The pill fits the panel, its capsule 34 high and 4 px above the panel's bottom.
        const QRect capsule = pill.capsuleRect().translated(pill.pos());
        EXPECT_EQ(capsule.height(), 34);
        EXPECT_EQ(capsule.bottom() + 1, panel().height() - 4);
        EXPECT_GE(capsule.left(), 0);
        EXPECT_LE(capsule.right(), panel().width());
        rig.controller->cancel(true);
    }
    EXPECT_EQ(pill.cancelButton()->accessibleName(), "Cancel");
    EXPECT_EQ(pill.cancelButton()->toolTip(), "Cancel (Esc)");
    EXPECT_EQ(pill.finishButton()->accessibleName(), "Finish");
    EXPECT_EQ(pill.finishButton()->toolTip(), "Finish");
    EXPECT_EQ(pill.finishButton()->size(), QSize(22, 22));
}

TEST_F(FlowBarTest, ButtonsDriveTheDictation)
{
    rig.record(Mode::handsFree);
    click(view().recordingPill()->cancelButton());
    EXPECT_EQ(dictation().state().kind, Kind::idle);
    EXPECT_EQ(rig.platform.sounds.played.value(rig.platform.sounds.played.size() - 1), "Bottle");

    rig.record(Mode::handsFree);
    env.scheduler.advance(1);
    click(view().recordingPill()->finishButton());
    EXPECT_EQ(dictation().state().kind, Kind::processing);
}

TEST_F(FlowBarTest, IdleHandleClickReadsTheStateAtThatMoment)
{
    // Once the state has changed the handle is gone, but a click already on its way still
    // lands: it is judged by the state at that moment.
    const struct {
        const char* name;
        std::function<void()> reach;
        DictationController::State after;
    } cases[] = {
        {"idle starts hands-free", [] {}, DictationController::State::recording(Mode::handsFree)},
        {"recording finishes", [&] { rig.record(Mode::hold); env.scheduler.advance(1); },
         DictationController::State::processing()},
        {"processing is left alone", [&] { rig.process(); }, DictationController::State::processing()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        view().clickIdleHandle();
        EXPECT_EQ(dictation().state(), c.after);
        rig.controller->cancel(true);
        rig.endProcessing();
        settle();
    }
}

TEST_F(FlowBarTest, IdleHandleTakesClicksOnlyNearIt)
{
    IdleHandle& handle = *view().idleHandle();
    EXPECT_EQ(handle.accessibleName(), "Start hands-free dictation");
    EXPECT_EQ(handle.toolTip(), "Click to start hands-free dictation");
    // 8 px beside the resting handle is inside; the panel's far corner is not.
    const QRectF rest = FlowBarLayout::idleHandleRect(QSizeF(handle.size()), 0);
    click(handle, QPointF(1, 1));
    EXPECT_EQ(dictation().state().kind, Kind::idle);
    click(handle, QPointF(rest.left() - 7, rest.center().y()));
    EXPECT_EQ(dictation().state(), DictationController::State::recording(Mode::handsFree));
}

TEST_F(FlowBarTest, IdleHandleGrowsWhileThePointerIsOverIt)
{
    IdleHandle& handle = *view().idleHandle();
    const QPointF inside = FlowBarLayout::idleHandleRect(QSizeF(handle.size()), 0).center();
    QMouseEvent move(QEvent::MouseMove, inside, handle.mapToGlobal(inside), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&handle, &move);
    EXPECT_TRUE(handle.isHovering());
    EXPECT_TRUE(view().isAnimating());
    env.scheduler.advance(0.075);
    EXPECT_NEAR(handle.hoverAmount(), 0.75, 1e-6);
    settle();
    EXPECT_EQ(handle.hoverAmount(), 1);
    EXPECT_FALSE(view().isAnimating());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&handle, &leave);
    EXPECT_FALSE(handle.isHovering());
    settle();
    EXPECT_EQ(handle.hoverAmount(), 0);

    // Clicked while grown: it comes back at rest, wherever the pointer went meanwhile.
    QApplication::sendEvent(&handle, &move);
    settle();
    rig.record(Mode::handsFree);
    settle();
    rig.controller->cancel(true);
    EXPECT_FALSE(handle.isHovering());
    EXPECT_EQ(handle.hoverAmount(), 0);
}

TEST_F(FlowBarTest, LanguageBadgeSwitchesTheLanguage)
{
    rig.settings.setMyLanguages({QStringLiteral("en"), QStringLiteral("de")});
    rig.settings.setLanguage(QStringLiteral("de"));
    rig.record(Mode::hold);
    LanguageBadge& badge = *view().recordingPill()->languageBadge();
    EXPECT_EQ(badge.text(), "DE");
    EXPECT_EQ(badge.accessibleName(), "Dictation language");
    EXPECT_EQ(badge.toolTip(), "Dictation language: German. Click to switch.");
    click(&badge);
    EXPECT_EQ(rig.settings.language(), "en");
    EXPECT_EQ(badge.text(), "EN");
    rig.settings.setMyLanguages({QStringLiteral("en")});
    click(&badge);
    EXPECT_EQ(rig.settings.language(), "auto");
    EXPECT_EQ(badge.text(), "AUTO");
    // The wider badge still sits inside the pill, and the pill inside the panel.
    settle();
    RecordingPill& pill = *view().recordingPill();
    EXPECT_LE(badge.geometry().right(), pill.capsuleRect().right());
    EXPECT_LE(pill.capsuleRect().translated(pill.pos()).right(), panel().width());
}

TEST_F(FlowBarTest, FramesRunOnlyWhileSomethingMoves)
{
    settle();
    EXPECT_FALSE(view().isAnimating());
    EXPECT_EQ(env.scheduler.pendingCount(), 0);

    rig.record(Mode::hold);
    EXPECT_TRUE(view().isAnimating());
    rig.process(Mode::hold);
    settle();
    EXPECT_TRUE(view().isAnimating());

    rig.endProcessing();
    EXPECT_EQ(dictation().state().kind, Kind::idle);
    // The dots pop out, then everything stops.
    EXPECT_TRUE(view().isAnimating());
    settle();
    EXPECT_FALSE(view().isAnimating());
    EXPECT_EQ(env.scheduler.pendingCount(), 0);
}

TEST_F(FlowBarTest, PillsPopInOnASpring)
{
    rig.record(Mode::hold);
    QWidget* recording = view().pillWidget(Pill::recording);
    QWidget* idle = view().pillWidget(Pill::idleHandle);
    EXPECT_TRUE(recording->isVisible());
    EXPECT_TRUE(idle->isVisible());  // still fading out
    EXPECT_TRUE(idle->testAttribute(Qt::WA_TransparentForMouseEvents));
    env.scheduler.advance(0.25);
    EXPECT_TRUE(idle->isVisible());
    settle();
    EXPECT_FALSE(idle->isVisible());
    EXPECT_TRUE(recording->isVisible());
}

// The waveform as drawn: the height of bar `i`'s painted column.
int paintedBarHeight(Waveform& waveform, int i)
{
    QImage image(waveform.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    waveform.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int rowWidth = 11 * 3 + 10 * 3;
    const int x = (waveform.width() - rowWidth) / 2 + i * 6 + 1;
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        rows += qAlpha(image.pixel(x, y)) > 127;
    return rows;
}

TEST_F(FlowBarTest, WaveformDrawsTheLiveLevel)
{
    rig.record(Mode::hold);
    Waveform& waveform = *view().recordingPill()->waveform();
    // Move the clock to a crest of the centre bar: sin(9t + 3.6) = 1.
    const double t = FlowBarMotion::frameTime();
    const double crest = (std::numbers::pi / 2 - 3.6) / 9;
    const double period = 2 * std::numbers::pi / 9;
    env.scheduler.manualClock().advance(crest - t + std::ceil((t - crest) / period) * period);
    rig.setLevel(1.0f);
    env.scheduler.advance(1.0 / 60);
    EXPECT_EQ(waveform.level(), 1.0f);
    EXPECT_NEAR(paintedBarHeight(waveform, 4), 18, 1);
    rig.setLevel(0.0f);
    env.scheduler.advance(0.05);
    EXPECT_NEAR(paintedBarHeight(waveform, 4), 2, 1);
}

TEST_F(FlowBarTest, WithoutTranslucencyThePanelIsCutToItsPill)
{
    bool translucent = true;
    bar.setTranslucencyProbe([&] { return translucent; });
    rig.record(Mode::hold);
    EXPECT_TRUE(panel().mask().isEmpty());

    translucent = false;
    rig.controller->cancel(true);
    settle();
    // The handle alone, then the handle grown under the pointer.
    const QRect handle = FlowBarLayout::idleHandleRect(QSizeF(panel().size()), 0).toAlignedRect();
    EXPECT_EQ(panel().mask().boundingRect(), handle);
    IdleHandle& idle = *view().idleHandle();
    const QPointF inside = QRectF(handle).center();
    QMouseEvent move(QEvent::MouseMove, inside, idle.mapToGlobal(inside), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&idle, &move);
    EXPECT_EQ(panel().mask().boundingRect(), FlowBarLayout::idleHandleRect(QSizeF(panel().size()), 1).toAlignedRect());

    rig.record(Mode::handsFree);
    settle();
    RecordingPill& pill = *view().recordingPill();
    const QRect capsule = pill.capsuleRect().translated(pill.pos());
    EXPECT_EQ(panel().mask().boundingRect(), capsule);
    // Rounded ends: the capsule's corners are outside.
    EXPECT_FALSE(panel().mask().contains(capsule.topLeft()));
    EXPECT_TRUE(panel().mask().contains(capsule.center()));

    translucent = true;
    rig.controller->cancel(true);
    EXPECT_TRUE(panel().mask().isEmpty());
}

TEST_F(FlowBarTest, PanelGoesToTheScreenUnderThePointer)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QCursor::setPos(screen->geometry().center());
    rig.record(Mode::handsFree);
    EXPECT_EQ(panel().geometry(), FlowBarLayout::frame({190, 44}, screen->availableGeometry()));
}

}  // namespace

namespace {

// The strongest white of each column of the line's text area, painted.
QList<int> columnAlpha(QWidget& line)
{
    QImage image(line.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    line.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QList<int> alpha;
    for (int x = FlowBarLayout::kLivePadding; x < image.width() - FlowBarLayout::kLivePadding; ++x) {
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            most = std::max(most, qAlpha(image.pixel(x, y)));
        alpha.append(most);
    }
    return alpha;
}

int strongest(const QList<int>& alpha, qreal from, qreal to)
{
    int most = 0;
    for (int x = std::max(0, int(from)); x < std::min(int(alpha.size()), int(to)); ++x)
        most = std::max(most, alpha[x]);
    return most;
}

TEST_F(FlowBarTest, LiveWordsShowAboveTheWaveformWhileRecording)
{
    rig.settings.setShowLiveWords(true);
    RecordingPill& pill = *view().recordingPill();
    LiveWordsLine& line = *pill.liveWords();
    rig.record(Mode::hold);
    settle();
    EXPECT_FALSE(line.isVisible()) << "no words yet: the usual pill";
    EXPECT_EQ(panel().size(), QSize(170, 44));

    const LiveText words{QStringLiteral("Hello there"), QStringLiteral("how are")};
    dictation().setLiveText(words);
    settle();
    EXPECT_TRUE(line.isVisible());
    EXPECT_EQ(panel().size(), bar.panelSize());
    EXPECT_EQ(panel().height(), 66);
    const QRect capsule = pill.capsuleRect().translated(pill.pos());
    EXPECT_EQ(capsule.height(), 34 + FlowBarLayout::kLiveLineHeight);
    EXPECT_EQ(capsule.bottom() + 1, panel().height() - 4);
    EXPECT_LE(capsule.right(), panel().width());
    // Above the waveform, inside the capsule.
    EXPECT_LE(line.geometry().bottom(), pill.waveform()->geometry().top());
    EXPECT_GE(line.geometry().top(), pill.capsuleRect().top());
    EXPECT_EQ(line.text(), words);

    // The words that may still change are fainter than the settled ones.
    const QList<int> alpha = columnAlpha(line);
    const FlowBarLayout::LiveLine layout = FlowBarLayout::liveLine(words, alpha.size());
    const int settled = strongest(alpha, layout.start, layout.start + layout.tentativeStart - 4);
    const int tentative = strongest(alpha, layout.start + layout.tentativeStart, layout.start + layout.width);
    EXPECT_GT(settled, 240);
    EXPECT_GT(tentative, 60);
    EXPECT_LT(tentative, settled * 0.7);

    // Switched off mid-recording: the line goes and the pill is the usual one again.
    rig.settings.setShowLiveWords(false);
    settle();
    EXPECT_FALSE(line.isVisible());
    EXPECT_EQ(panel().size(), QSize(170, 44));
    rig.settings.setShowLiveWords(true);
    settle();
    EXPECT_TRUE(line.isVisible());

    // Released: the words go with the recording; the next one starts without them.
    rig.process(Mode::hold);
    settle();
    EXPECT_EQ(panel().size(), QSize(100, 44));
    rig.endProcessing();
    rig.record(Mode::command);
    settle();
    EXPECT_FALSE(line.isVisible());
    // Command Mode shows its instruction the same way.
    dictation().setLiveText({{}, QStringLiteral("make it formal")});
    settle();
    EXPECT_TRUE(line.isVisible());
    EXPECT_EQ(line.text().joined(), "make it formal");
}

TEST_F(FlowBarTest, LongLiveWordsKeepTheNewestInViewWithinTheWidestBar)
{
    rig.settings.setShowLiveWords(true);
    rig.record(Mode::handsFree);
    const LiveText words{QStringLiteral("and the oldest words of this long dictation scroll away to the left while ").repeated(3),
                         QStringLiteral("newest")};
    dictation().setLiveText(words);
    settle();
    RecordingPill& pill = *view().recordingPill();
    LiveWordsLine& line = *pill.liveWords();
    EXPECT_EQ(panel().size(), QSize(520, 66));
    EXPECT_LE(pill.capsuleRect().translated(pill.pos()).right(), panel().width());
    EXPECT_EQ(line.width(), FlowBarLayout::kLiveRoom + 2 * FlowBarLayout::kLivePadding);

    const QList<int> alpha = columnAlpha(line);
    // The right end holds the (faint) newest word; the left end fades out.
    const FlowBarLayout::LiveLine layout = FlowBarLayout::liveLine(words, alpha.size());
    EXPECT_TRUE(layout.scrolled());
    EXPECT_GT(strongest(alpha, alpha.size() - 20, alpha.size()), 60);
    EXPECT_LT(strongest(alpha, 0, 3), 60) << "the oldest words fade out at the left end";
    EXPECT_GT(strongest(alpha, LiveWordsLine::kFadeWidth, LiveWordsLine::kFadeWidth + 40), 240);
}

TEST_F(FlowBarTest, LiveWordsAreALiveRegionForScreenReaders)
{
    rig.settings.setShowLiveWords(true);
    rig.record(Mode::hold);
    LiveWordsLine& line = *view().recordingPill()->liveWords();
    dictation().setLiveText({QStringLiteral("Hello there friend"), QStringLiteral("again")});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&line);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StatusBar);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Hello there friend again");
    ASSERT_NE(accessible->textInterface(), nullptr);
    EXPECT_EQ(accessible->textInterface()->characterCount(), 24);
    EXPECT_EQ(accessible->textInterface()->text(6, 11), "there");
    EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty());

    // What a change announces: the text from the first character that differs.
    const struct {
        const char* before;
        const char* after;
        std::optional<LiveWordsLine::TextChange> change;
    } cases[] = {
        {"", "Hello there", LiveWordsLine::TextChange{0, "", "Hello there"}},
        {"Hello there", "Hello there friend", LiveWordsLine::TextChange{11, "", " friend"}},
        {"Hello there", "Hello their friend", LiveWordsLine::TextChange{9, "re", "ir friend"}},
        {"Hello there", "", LiveWordsLine::TextChange{0, "Hello there", ""}},
        {"Hello there", "Hello there", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        EXPECT_EQ(LiveWordsLine::textChange(c.before, c.after), c.change);
    }
}

}  // namespace
