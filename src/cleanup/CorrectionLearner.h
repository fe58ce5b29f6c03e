#pragma once

#include "base/RunNumber.h"
#include "base/Scheduler.h"
#include "platform/Accessibility.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class SettingsStore;
class TermStore;

// Learns the user's spellings from the corrections they make right after a dictation.
//
// After a dictation was typed, watch() looks at the focused text field 0.4 s later and, if the
// dictation is in it, watches the field every 1.5 s for a minute. When the user has edited the
// field and left it unchanged for two ticks, the edit is compared with what was there before;
// when one to three words that the system typed were replaced by a similar spelling, the new words
// go into the personal dictionary with the old ones as their heard-as variant, and onLearned
// tells the user ("Added “X” to your dictionary").
//
// Timers come from the installed scheduler (Env). Main thread only. Only one watch exists at a
// time: a new dictation always ends the previous watch, including its pending first look.
class CorrectionLearner {
public:
    // One learned replacement: the words as the system typed them and the user's words.
    struct Correction {
        QString oldWords;
        QString newWords;
        bool operator==(const Correction&) const = default;
    };

    static constexpr double kFirstLookDelay = 0.4;
    static constexpr double kTickInterval = 1.5;
    static constexpr double kWatchLength = 60;
    static constexpr int kLongestWatchedValue = 20'000;  // characters
    static constexpr int kInsertedPrefixLength = 40;     // characters
    static constexpr int kStableTicksBeforeExamining = 2;

    CorrectionLearner() = default;
    ~CorrectionLearner() = default;
    CorrectionLearner(const CorrectionLearner&) = delete;
    CorrectionLearner& operator=(const CorrectionLearner&) = delete;

    static CorrectionLearner& shared();

    // The "learning.enabled" switch: on unless a Bool says off.
    static bool isEnabled();
    static bool isEnabled(const SettingsStore& settings);

    // Called with the new words after each learned term, to show the notice.
    std::function<void(const QString& newWords)> onLearned;
    // The notice for a learned term: "Added “X” to your dictionary".
    static QString learnedNotice(const QString& newWords);
    // Where learned terms go (not owned). Without one, nothing is learned.
    void setTermStore(TermStore* store) { m_store = store; }

    // Starts watching the focused field for corrections of `inserted`, which was just typed into
    // it. Ends any earlier watch first.
    void watch(const QString& inserted);
    void stop();
    // One look at the watched field; run by the watch timer.
    void tick();
    bool isWatching() const { return m_element != nullptr; }

    // The one correction (or none) that turning the field text `from` into `to` makes of words
    // from `inserted`.
    static QList<Correction> corrections(const QString& from, const QString& to, const QString& inserted);
    // 1 − edit distance ÷ longer length, over characters with spaces removed; 0 when either is
    // empty. Characters compare by canonical equivalence.
    static double similarity(const QString& a, const QString& b);
    // The words of `text`: cut at white space, surrounding punctuation trimmed except - _ . @ # + '
    // (then surrounding full stops), empty words dropped. "(node.js)," gives "node.js".
    static QStringList tokens(const QString& text);

private:
    void firstLook(std::uint64_t run);

    TermStore* m_store = nullptr;
    RunNumber m_run;
    Timer m_firstLook;
    Timer m_timer;
    ElementPtr m_element;
    QString m_inserted;
    QString m_baseline;
    QString m_lastSeen;
    int m_stableTicks = 0;
    double m_deadline = 0;
};
