#pragma once

#include "dictation/LiveText.h"

#include <QWidget>

#include <optional>

// The line of live words above the recording pill's waveform: the words recognised so far, in
// white, the part that may still change fainter. It is as wide as its words up to
// FlowBarLayout::kLiveRoom (plus its padding); longer text keeps its newest words in view at the
// right end, the older ones fading out at the left (FlowBarLayout::liveLine).
//
// On the accessibility bus it is a live region as AT-SPI knows one: a status bar (the role a
// polite live region has there) whose name and text are the words, announcing every change as a
// name change and as the text removed and inserted from the first character that differs, so a
// screen reader speaks the new words without the ones it already read.
//
// Main thread only.
class LiveWordsLine final : public QWidget {
    Q_OBJECT
public:
    explicit LiveWordsLine(QWidget* parent = nullptr);

    LiveText text() const { return m_text; }
    void setText(const LiveText& text);

    // What one change of the words announces: the text removed and inserted from the first
    // character that differs; nothing when the words read the same.
    struct TextChange {
        int position = 0;
        QString removed;
        QString inserted;
        bool operator==(const TextChange&) const = default;
    };
    static std::optional<TextChange> textChange(const QString& before, const QString& after);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The faint part's opacity against the settled words' full white.
    static constexpr double kTentativeOpacity = 0.55;
    // How far from the left end the older words fade out once the line scrolls.
    static constexpr int kFadeWidth = 24;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveText m_text;
};
