#pragma once

#include "dictation/DictationController.h"
#include "dictation/LiveText.h"
#include "ui/FlowBarPill.h"

#include <optional>

class AppSettings;
class LanguageBadge;
class LiveWordsLine;
class RoundButton;
class Waveform;

// The pill shown while recording, with the live waveform. Hands-free: a cancel button before it
// and a finish button after it. Command Mode: the wand symbol before it, the waveform narrower and
// violet. Every mode but hands-free: the language badge after it. With live words, a line of them
// above the row (LiveWordsLine), the capsule FlowBarLayout::kLiveLineHeight taller.
//
// The buttons call the dictation controller directly. Main thread only; `dictation` and
// `settings` must outlive the pill.
class RecordingPill final : public FlowBarPill {
    Q_OBJECT
public:
    using Mode = DictationController::Mode;

    RecordingPill(DictationController& dictation, AppSettings& settings, QWidget* parent = nullptr);

    void setMode(Mode mode);
    Mode mode() const { return m_mode; }
    // The words to show above the waveform; nothing hides the line.
    void setLiveText(const std::optional<LiveText>& text);

    RoundButton* cancelButton() const { return m_cancel; }
    RoundButton* finishButton() const { return m_finish; }
    QWidget* modeIcon() const { return m_wand; }
    Waveform* waveform() const { return m_waveform; }
    LanguageBadge* languageBadge() const { return m_badge; }
    LiveWordsLine* liveWords() const { return m_live; }

    // The Command Mode tint of the waveform.
    static QColor commandTint();

private:
    Mode m_mode = Mode::hold;
    RoundButton* m_cancel;
    QWidget* m_wand;
    Waveform* m_waveform;
    LanguageBadge* m_badge;
    RoundButton* m_finish;
    LiveWordsLine* m_live;
};
