#pragma once

#include "meetings/MeetingPrompt.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The meeting detector's offer, drawn: a small floating window at the top right of the primary
// screen's work area (330 × 92, 16 px from both edges) with the application's icon, the title
// "<app> call detected", the line "Take notes with Tavlo?" and the buttons "Record notes" and
// "Not now". It stays above other windows and never takes the keyboard focus from the call; its
// buttons are named for screen readers, which can press them without focusing the window.
//
// Main thread only.
class MeetingPromptWindow final : public QWidget, public MeetingPrompt {
    Q_OBJECT
public:
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 92;
    static constexpr int kMargin = 16;

    explicit MeetingPromptWindow(QWidget* parent = nullptr);
    ~MeetingPromptWindow() override;

    void show(const QString& appName, std::function<void()> record, std::function<void()> dismiss) override;
    void close() override;
    bool isShown() const override { return isVisible(); }

    QString title() const;
    QPushButton* recordButton() const { return m_record; }
    QPushButton* dismissButton() const { return m_dismiss; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void choose(std::function<void()>& action);

    QLabel* m_title;
    QLabel* m_question;
    QPushButton* m_record;
    QPushButton* m_dismiss;
    std::function<void()> m_onRecord;
    std::function<void()> m_onDismiss;
};
