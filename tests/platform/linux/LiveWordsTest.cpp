// Words on screen while the key is held, with the real application from an empty home under
// Xvfb: the virtual microphone plays a clip at its own pace while Right Ctrl is held, and the test
// reads the flow bar's live words through AT-SPI, as a screen reader does, and listens for the
// change events a screen reader follows. After the release, the GTK 3 entry holds the final pass's
// text, with "Show words as I speak" on and off. With TAVLO_LIVE_WORDS_SHOTS naming a folder, it
// saves the screen as the live words first showed and as they last changed before the release.

#include "DictationDesk.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>

#include <atspi/atspi.h>
#include <gtest/gtest.h>

namespace {

// AT-SPI events from Tavlo's status bars (the live words), as a screen reader receives them.
class LiveRegionListener {
public:
    explicit LiveRegionListener(qint64 pid) : m_pid(pid)
    {
        m_listener = atspi_event_listener_new(&LiveRegionListener::heard, this, nullptr);
        for (const char* event : {"object:text-changed", "object:property-change:accessible-name"})
            atspi_event_listener_register(m_listener, event, nullptr);
    }
    ~LiveRegionListener()
    {
        for (const char* event : {"object:text-changed", "object:property-change:accessible-name"})
            atspi_event_listener_deregister(m_listener, event, nullptr);
        g_object_unref(m_listener);
    }
    QStringList events;

private:
    static void heard(AtspiEvent* event, void* self)
    {
        auto* listener = static_cast<LiveRegionListener*>(self);
        if (event->source && atspi_accessible_get_process_id(event->source, nullptr) == guint(listener->m_pid)
            && atspi_accessible_get_role(event->source, nullptr) == ATSPI_ROLE_STATUS_BAR)
            listener->events.append(QString::fromUtf8(event->type));
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    qint64 m_pid;
    AtspiEventListener* m_listener = nullptr;
};

// One dictation of the clip into a new GTK 3 entry; the live words read while it played, and
// what the entry holds once the history has the dictation.
struct Dictation {
    QStringList liveWords;  // each different text the flow bar's live words showed, in order
    QString typed;
    QString history;
    QPixmap firstShown;     // the screen as the words first showed, and as they last changed
    QPixmap lastShown;
};

std::optional<Dictation> dictateClip(DictationDesk& desk, int rowsBefore)
{
    GtkEntry entry;
    if (!entry.start())
        return std::nullopt;
    Dictation dictation;
    auto readLiveWords = [&] {
        const QList<ScreenReader::Node> bars = desk.reader->all(QStringLiteral("status bar"));
        const QString words = bars.isEmpty() ? QString() : bars.first().text();
        if (!words.isEmpty() && (dictation.liveWords.isEmpty() || dictation.liveWords.last() != words)) {
            dictation.liveWords.append(words);
            if (qEnvironmentVariableIsSet("TAVLO_LIVE_WORDS_SHOTS")) {
                (dictation.firstShown.isNull() ? dictation.firstShown : dictation.lastShown)
                    = QGuiApplication::primaryScreen()->grabWindow(0);
            }
        }
    };
    if (!desk.holdShortcut())
        return std::nullopt;
    const bool played = desk.microphone.playSpeech(readLiveWords);
    desk.releaseShortcut();
    if (!played)
        return std::nullopt;
    waitUntil([&] {
        const QStringList texts = desk.app.historyTexts();
        dictation.history = texts.size() > rowsBefore ? texts.last() : QString();
        dictation.typed = entry.text();
        return !dictation.history.isEmpty() && dictation.typed == dictation.history;
    }, 60000);
    return dictation;
}

TEST(LiveWordsTest, TheFlowBarShowsTheWordsWhileTheKeyIsHeldAndTheFinalPassIsTyped)
{
    TAVLO_REQUIRE_X();
    TAVLO_REQUIRE_SESSION_BUS();
    TAVLO_REQUIRE_SOUND_SERVER();
    TAVLO_REQUIRE_TESTDATA("audio/jfk.wav");
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    TAVLO_REQUIRE_SERVER(qEnvironmentVariableIsSet("TAVLO_TEST_WM"), "window manager (scripts/test-servers starts openbox)");
    DictationDesk desk;
    TAVLO_REQUIRE_SERVER(desk.microphone.isReady(), "virtual microphone (scripts/test starts PulseAudio with one)");
    QString why;
    // The generated tiny Parakeet file, whose passes take a few tens of milliseconds here.
    const QJsonObject settings{{QStringLiteral("dictation.showLiveWords"), true},
                               {QStringLiteral("dictation.speechModel"), QStringLiteral("nvidia_parakeet-tdt-0.6b-v2")}};
    ASSERT_TRUE(desk.start(settings, &why)) << why.toStdString();

    std::optional<Dictation> on;
    {
        SCOPED_TRACE("Show words as I speak: on");
        LiveRegionListener listener(desk.app.pid());
        on = dictateClip(desk, 0);
        ASSERT_TRUE(on);
        EXPECT_GE(on->liveWords.size(), 2) << "the live words changed at least twice while the key was held: ["
                                           << on->liveWords.join(QStringLiteral("|")).toStdString() << "]";
        EXPECT_GE(listener.events.size(), 2) << "a screen reader heard the changes";
        EXPECT_FALSE(on->history.isEmpty());
        EXPECT_EQ(on->typed, on->history) << "the entry holds the final text";
        if (const QString shots = qEnvironmentVariable("TAVLO_LIVE_WORDS_SHOTS"); !shots.isEmpty()) {
            QDir().mkpath(shots);
            EXPECT_TRUE(on->firstShown.save(shots + QStringLiteral("/live-words-first.png")));
            EXPECT_TRUE(on->lastShown.save(shots + QStringLiteral("/live-words-last.png")));
        }
    }
    {
        SCOPED_TRACE("Show words as I speak: off");
        ASSERT_TRUE(desk.restart({{QStringLiteral("dictation.showLiveWords"), false}}, &why)) << why.toStdString();
        const std::optional<Dictation> off = dictateClip(desk, 1);
        ASSERT_TRUE(off);
        EXPECT_TRUE(off->liveWords.isEmpty()) << "no words while speaking: ["
                                              << off->liveWords.join(QStringLiteral("|")).toStdString() << "]";
        EXPECT_EQ(off->typed, off->history) << "the entry holds the final text";
        // The two dictations' texts are not compared: the clip starts a few milliseconds later or
        // sooner after the key goes down each time, so the two recordings differ, and a
        // random-weight model's words with them. That the live words leave the typed text alone on
        // the same audio is the pipeline's and the engines' tests' to show.
    }
    EXPECT_TRUE(desk.app.quit());
}

}  // namespace
