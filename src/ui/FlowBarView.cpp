#include "ui/FlowBarView.h"

#include "app/AppSettings.h"
#include "base/Env.h"
#include "ui/FlowBarMotion.h"
#include "ui/IdleHandle.h"
#include "ui/MessagePill.h"
#include "ui/PopEffect.h"
#include "ui/ProcessingDots.h"
#include "ui/ProcessingPill.h"
#include "ui/RecordingPill.h"
#include "ui/Waveform.h"

#include <QPainterPath>
#include <QRegion>

namespace {

using Pill = FlowBarLayout::Pill;
using Kind = DictationController::State::Kind;

constexpr double kFrameSeconds = 1.0 / 60;
constexpr double kMessageFadeSeconds = 0.2;
constexpr std::array<Pill, 4> kPills = {Pill::message, Pill::processing, Pill::idleHandle, Pill::recording};

std::size_t slot(Pill pill)
{
    return std::size_t(pill);
}

}  // namespace

FlowBarView::FlowBarView(DictationController& dictation, AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_dictation(dictation)
    , m_settings(settings)
    , m_idle(new IdleHandle(this))
    , m_message(new MessagePill(this))
    , m_processing(new ProcessingPill(this))
    , m_recording(new RecordingPill(dictation, settings, this))
{
    for (Pill pill : kPills) {
        auto* effect = new PopEffect(this);
        effect->setScales(pill != Pill::idleHandle);
        pillWidget(pill)->setGraphicsEffect(effect);
        m_effects[slot(pill)] = effect;
    }
    connect(m_idle, &QAbstractButton::clicked, this, &FlowBarView::clickIdleHandle);
    connect(m_idle, &IdleHandle::animationStarted, this, &FlowBarView::startFrames);
    connect(m_idle, &IdleHandle::animationStarted, this, &FlowBarView::shapeChanged);
    for (FlowBarPill* pill : {static_cast<FlowBarPill*>(m_message), static_cast<FlowBarPill*>(m_processing),
                              static_cast<FlowBarPill*>(m_recording)})
        connect(pill, &FlowBarPill::placed, this, &FlowBarView::shapeChanged);
    connect(&dictation, &DictationController::stateChanged, this, &FlowBarView::sync);
    connect(&dictation, &DictationController::messageChanged, this, &FlowBarView::sync);
    connect(&dictation, &DictationController::liveTextChanged, this, &FlowBarView::showLiveWords);
    connect(&settings, &AppSettings::changed, this, &FlowBarView::showLiveWords);

    // The first pill is there from the start, the others hidden.
    m_state = dictation.state();
    m_pill = FlowBarLayout::pill(m_state, dictation.message().has_value());
    if (m_pill == Pill::message)
        m_message->setMessage(*dictation.message());
    m_recording->setMode(m_state.mode);
    for (Pill pill : kPills) {
        const bool current = pill == m_pill;
        m_changes[slot(pill)] = {current ? 1.0 : 0.0, current ? 1.0 : 0.0, -1e9, true};
        m_effects[slot(pill)]->setAmount(current ? 1 : 0);
        pillWidget(pill)->setVisible(current);
    }
    layoutPills();
    if (needsFrames())
        startFrames();
}

FlowBarView::~FlowBarView() = default;

QWidget* FlowBarView::pillWidget(Pill pill) const
{
    switch (pill) {
    case Pill::message: return m_message;
    case Pill::processing: return m_processing;
    case Pill::idleHandle: return m_idle;
    case Pill::recording: break;
    }
    return m_recording;
}

void FlowBarView::clickIdleHandle()
{
    switch (m_dictation.state().kind) {
    case Kind::idle: m_dictation.startRecording(DictationController::Mode::handsFree); break;
    case Kind::recording: m_dictation.finishRecording(); break;
    case Kind::processing: break;
    }
}

QRegion FlowBarView::shape() const
{
    QRectF capsule;
    qreal radius = 0;
    if (m_pill == Pill::idleHandle) {
        capsule = FlowBarLayout::idleHandleRect(QSizeF(size()), m_idle->isHovering() ? 1 : 0);
        radius = capsule.height() / 2;
    } else {
        const auto* pill = static_cast<const FlowBarPill*>(pillWidget(m_pill));
        capsule = QRectF(pill->capsuleRect().translated(pill->pos()));
        radius = pill->cornerRadius();
    }
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

void FlowBarView::sync()
{
    const DictationController::State state = m_dictation.state();
    const std::optional<QString> message = m_dictation.message();
    const Pill next = FlowBarLayout::pill(state, message.has_value());
    const bool stateChanged = !(state == m_state);
    m_state = state;
    if (next == Pill::message)
        m_message->setMessage(*message);
    if (next == Pill::recording)
        m_recording->setMode(state.mode);
    showLiveWords();
    if (next != m_pill) {
        const double now = FlowBarMotion::now();
        begin(m_pill, 0, now, stateChanged);
        begin(next, 1, now, stateChanged);
        m_pill = next;
    }
    layoutPills();
    frame();
    if (needsFrames())
        startFrames();
    emit shapeChanged();
}

void FlowBarView::showLiveWords()
{
    const LiveText text = m_dictation.liveText();
    // A recording pill on its way out keeps the words it had.
    if (m_dictation.state().isRecording())
        m_recording->setLiveText(FlowBarLayout::showsLiveWords(m_dictation.state(), text, m_settings.showLiveWords())
                                     ? std::optional<LiveText>(text)
                                     : std::nullopt);
}

void FlowBarView::begin(Pill pill, double to, double now, bool spring)
{
    Change& change = m_changes[slot(pill)];
    change = {amount(change, now), to, now, spring};
    QWidget* widget = pillWidget(pill);
    // A pill on its way out is only a picture: clicks go to the one coming in.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, to == 0);
    if (to > 0) {
        widget->show();
        widget->raise();
    }
}

double FlowBarView::amount(const Change& change, double now) const
{
    const double elapsed = now - change.start;
    const double progress = change.spring ? FlowBarMotion::spring(elapsed)
                                          : FlowBarMotion::easeInOut(elapsed, kMessageFadeSeconds);
    return change.from + (change.to - change.from) * progress;
}

bool FlowBarView::isMoving(const Change& change, double now) const
{
    return now - change.start < (change.spring ? FlowBarMotion::kSpringSeconds : kMessageFadeSeconds);
}

bool FlowBarView::needsFrames() const
{
    if (m_state.kind != Kind::idle)
        return true;
    const double now = FlowBarMotion::now();
    for (const Change& change : m_changes) {
        if (isMoving(change, now))
            return true;
    }
    return m_idle->isAnimating();
}

void FlowBarView::startFrames()
{
    if (!m_frames.isActive())
        m_frames = Env::scheduler().every(kFrameSeconds, [this] { frame(); });
}

void FlowBarView::settle()
{
    for (Change& change : m_changes)
        change = {change.to, change.to, -1e9, change.spring};
    frame();
}

void FlowBarView::frame()
{
    const double now = FlowBarMotion::now();
    for (Pill pill : kPills) {
        const Change& change = m_changes[slot(pill)];
        m_effects[slot(pill)]->setAmount(amount(change, now));
        if (change.to == 0 && !isMoving(change, now))
            pillWidget(pill)->hide();
    }
    if (m_state.kind == Kind::recording) {
        m_recording->waveform()->setLevel(m_dictation.level());
        m_recording->waveform()->update();
    } else if (m_state.kind == Kind::processing) {
        m_processing->dots()->update();
    }
    if (m_idle->isVisible())
        m_idle->update();
    if (!needsFrames())
        m_frames.cancel();
}

void FlowBarView::layoutPills()
{
    m_idle->setGeometry(rect());
    m_message->placeIn(rect());
    m_processing->placeIn(rect());
    m_recording->placeIn(rect());
    emit shapeChanged();
}

void FlowBarView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPills();
}

void FlowBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    layoutPills();
}
