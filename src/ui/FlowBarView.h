#pragma once

#include "base/Scheduler.h"
#include "dictation/DictationController.h"
#include "ui/FlowBarLayout.h"

#include <QWidget>

#include <array>

class AppSettings;
class IdleHandle;
class MessagePill;
class PopEffect;
class ProcessingPill;
class RecordingPill;

// What the flow bar's panel shows: one pill at its bottom centre, 4 px above the bottom, chosen
// from the dictation controller's state and message (FlowBarLayout::pill). While recording with
// "Show words as I speak" on, the recording pill shows the live words above its waveform. A pill that comes
// after a state change pops in on a spring while the one before pops out; after a message
// change the two fade over 0.2 s.
//
// Frames: the waveform, the dots and every change in motion are drawn from the frame time, on a
// 60 Hz timer from the installed scheduler that runs only while recording, while processing or
// while something is still moving. Idle, nothing repaints and no timer runs.
//
// The view never sizes or places the panel (FlowBarController does). Main thread only;
// `dictation` and `settings` must outlive the view.
class FlowBarView final : public QWidget {
    Q_OBJECT
public:
    using Pill = FlowBarLayout::Pill;

    FlowBarView(DictationController& dictation, AppSettings& settings, QWidget* parent = nullptr);
    ~FlowBarView() override;

    // The pill being shown (the one coming in, during a change).
    Pill pill() const { return m_pill; }
    QWidget* pillWidget(Pill pill) const;
    IdleHandle* idleHandle() const { return m_idle; }
    MessagePill* messagePill() const { return m_message; }
    ProcessingPill* processingPill() const { return m_processing; }
    RecordingPill* recordingPill() const { return m_recording; }

    // Whether the frame timer runs.
    bool isAnimating() const { return m_frames.isActive(); }
    // Brings every change in motion to its end at once.
    void settle();

    // A click on the idle handle, read against the state at that moment: idle starts hands-free
    // recording, a recording is finished, processing is left alone.
    void clickIdleHandle();

    // The outline of what the view shows at rest: the current pill's capsule, or the idle handle
    // at the size it is heading for. For a panel that cannot be translucent and is cut to it.
    QRegion shape() const;

signals:
    // shape() may have changed.
    void shapeChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // One pill coming (to 1) or going (to 0), from when it began.
    struct Change {
        double from = 0;
        double to = 0;
        double start = -1e9;
        bool spring = true;
    };

    void sync();
    void showLiveWords();
    void begin(Pill pill, double to, double now, bool spring);
    double amount(const Change& change, double now) const;
    bool isMoving(const Change& change, double now) const;
    bool needsFrames() const;
    void startFrames();
    void frame();
    void layoutPills();

    DictationController& m_dictation;
    AppSettings& m_settings;
    IdleHandle* m_idle;
    MessagePill* m_message;
    ProcessingPill* m_processing;
    RecordingPill* m_recording;
    std::array<PopEffect*, 4> m_effects{};
    std::array<Change, 4> m_changes;
    Pill m_pill = Pill::idleHandle;
    DictationController::State m_state;
    Timer m_frames;
};
