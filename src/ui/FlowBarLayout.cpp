#include "ui/FlowBarLayout.h"

#include "speech/SpeechLanguages.h"

#include <QApplication>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace FlowBarLayout {

namespace {
bool messageShows(const State& state, bool hasMessage)
{
    return hasMessage && state.kind == State::Kind::idle;
}
}  // namespace

Pill pill(const State& state, bool hasMessage)
{
    if (messageShows(state, hasMessage))
        return Pill::message;
    switch (state.kind) {
    case State::Kind::processing: return Pill::processing;
    case State::Kind::idle: return Pill::idleHandle;
    case State::Kind::recording: break;
    }
    return Pill::recording;
}

bool isShown(const State& state, bool hasMessage, bool showFlowBar)
{
    return showFlowBar || hasMessage || state.kind != State::Kind::idle;
}

bool passesInput(const State& state, bool hasMessage)
{
    return state.kind == State::Kind::processing || messageShows(state, hasMessage);
}

QFont messageFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

qreal messageWidth(const QString& text)
{
    return QFontMetricsF(messageFont()).horizontalAdvance(text);
}

bool showsLiveWords(const State& state, const LiveText& text, bool showLiveWords)
{
    return showLiveWords && state.isRecording() && !text.isEmpty();
}

QFont liveFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    return font;
}

qreal liveWidth(const LiveText& text)
{
    return QFontMetricsF(liveFont()).horizontalAdvance(text.joined());
}

LiveLine liveLine(const LiveText& text, qreal room)
{
    const QFontMetricsF metrics(liveFont());
    LiveLine line;
    line.width = metrics.horizontalAdvance(text.joined());
    line.start = std::min(0.0, room - line.width);
    if (!text.settled.isEmpty() && !text.tentative.isEmpty())
        line.tentativeStart = metrics.horizontalAdvance(text.settled + QLatin1Char(' '));
    else if (text.tentative.isEmpty())
        line.tentativeStart = line.width;
    return line;
}

QSize panelSize(const State& state, bool hasMessage, qreal messageWidth, std::optional<qreal> liveWidth)
{
    if (messageShows(state, hasMessage))
        return {std::min(kMaxWidth, int(std::ceil(messageWidth)) + kMessageExtra), 44};
    switch (state.kind) {
    case State::Kind::idle: return {84, 28};
    case State::Kind::processing: return {100, 44};
    case State::Kind::recording: break;
    }
    const QSize pill(state.mode == DictationController::Mode::handsFree ? 190 : 170, 44);
    if (!liveWidth)
        return pill;
    const int forWords = std::min(kMaxWidth, int(std::ceil(*liveWidth)) + 2 * kLivePadding + 16);
    return {std::max(pill.width(), forWords), pill.height() + kLiveLineHeight};
}

std::optional<int> screenFor(const QList<ScreenArea>& screens, QPoint pointer, std::optional<int> primary)
{
    for (int i = 0; i < screens.size(); ++i) {
        if (screens[i].geometry.contains(pointer))
            return i;
    }
    if (primary && *primary >= 0 && *primary < screens.size())
        return primary;
    return std::nullopt;
}

QRect frame(QSize size, const QRect& available)
{
    // QRect::bottom() is the last row inside, so the area ends at y + height.
    const int x = available.x() + int(std::floor((available.width() - size.width()) / 2.0));
    const int y = available.y() + available.height() - kScreenGap - size.height();
    return {QPoint(x, y), size};
}

QString badgeText(const QString& language)
{
    return language == QLatin1String("auto") ? QStringLiteral("AUTO") : language.toUpper();
}

QString badgeToolTip(const QString& language)
{
    return QStringLiteral("Dictation language: ") + SpeechLanguages::name(language) + QStringLiteral(". Click to switch.");
}

QRectF idleHandleRect(const QSizeF& area, double hover)
{
    const double width = 40 + (64 - 40) * hover;
    const double height = 8 + (14 - 8) * hover;
    return {(area.width() - width) / 2, area.height() - kPillBottomPadding - height, width, height};
}

QRectF idleHitRect(const QSizeF& area, double hover)
{
    return idleHandleRect(area, hover).adjusted(-8, -8, 8, 8);
}

}  // namespace FlowBarLayout
