#include "../llm/FakeHttpServer.h"
#include "TestSupport.h"

#include "app/AppSettings.h"
#include "app/DefaultModelChoice.h"
#include "app/Permissions.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "speech/SpeechEngine.h"
#include "ui/OnboardingModel.h"
#include "ui/OnboardingStepMarker.h"
#include "ui/OnboardingView.h"
#include "ui/OnboardingWindow.h"
#include "ui/RelaunchHint.h"

#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Accessory = OnboardingModel::Accessory;
using Server = LocalLLMDiscovery::Server;

const QString kBase = QStringLiteral("openai_whisper-base");

// Everything the guide leans on, over the fakes: nothing granted, no speech model, automatic
// clean-up, the default push-to-talk shortcut.
class OnboardingTest : public ::testing::Test {
protected:
    OnboardingTest()
    {
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        platform.audio.recordingAllowed = false;
        platform.accessibility.trusted = false;
        platform.speech.stepSeconds = 1;
        platform.speech.loadSeconds = 5;
        settings.setSpeechModelID(kBase);
    }
    ~OnboardingTest() override
    {
        if (m_oldDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_oldDataHome);
    }

    OnboardingWindow::Services services(OnboardingModel::Scan scan = {})
    {
        return {settings, permissions, engine, cleanup, monitor, std::move(scan)};
    }

    // The window over the fixture's services, shown.
    OnboardingWindow& shownWindow(OnboardingModel::Scan scan = {})
    {
        window = std::make_unique<OnboardingWindow>(services(std::move(scan)));
        window->onPermissionChange = [this] { ++permissionChanges; };
        window->show();
        return *window;
    }

    template<typename W>
    W* control(const QString& name) const
    {
        for (W* widget : window->window()->findChildren<W*>()) {
            if (widget->accessibleName() == name)
                return widget;
        }
        return nullptr;
    }

    // What each step offers, "done" for a finished one.
    static QStringList summary(const OnboardingModel& model)
    {
        static const QHash<Accessory, QString> names = {
            {Accessory::none, "done"},
            {Accessory::allowMicrophone, "allow microphone"},
            {Accessory::openSettings, "open settings"},
            {Accessory::downloadModel, "download"},
            {Accessory::retryModel, "retry"},
            {Accessory::downloadProgress, "progress"},
            {Accessory::preparingModel, "preparing"},
            {Accessory::detectServer, "detect"},
            {Accessory::shortcutRecorder, "recorder"},
        };
        QStringList out;
        for (const OnboardingModel::Step& step : model.steps()) {
            EXPECT_EQ(step.done, step.accessory == Accessory::none) << step.title.toStdString();
            out << names.value(step.accessory);
        }
        return out;
    }

    QTemporaryDir dataHome;
    QByteArray m_oldDataHome;
    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    AppSettings settings{env.settings, &monitor};
    CleanupSettings cleanup{env.settings};
    SpeechEngine engine;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    std::unique_ptr<OnboardingWindow> window;
    int permissionChanges = 0;
};

TEST_F(OnboardingTest, StepsFollowTheGrantsTheSpeechModelAndTheSettings)
{
    enum class Engine { notLoaded, downloading, failed, loading, ready };
    struct Case {
        const char* name;
        bool microphone;
        bool accessibility;
        bool systemModel;
        Engine engineState;
        CleanupMode mode;
        bool pushToTalk;
        QStringList expected;
        const char* footer;
    };
    const Case cases[] = {
        {"nothing yet", false, false, false, Engine::notLoaded, CleanupMode::automatic, true,
         {"allow microphone", "open settings", "download", "detect", "done"}, "Finish later"},
        {"microphone only", true, false, false, Engine::downloading, CleanupMode::apple, true,
         {"done", "open settings", "progress", "detect", "done"}, "Finish later"},
        {"accessibility only", false, true, false, Engine::failed, CleanupMode::off, true,
         {"allow microphone", "done", "retry", "detect", "done"}, "Finish later"},
        {"both, loading, local server", true, true, false, Engine::loading, CleanupMode::local, true,
         {"done", "done", "preparing", "done", "done"}, "Done"},
        {"cloud clean-up, no shortcut", true, true, false, Engine::ready, CleanupMode::cloud, false,
         {"done", "done", "done", "done", "recorder"}, "Done"},
        {"a system model", true, true, true, Engine::ready, CleanupMode::automatic, true,
         {"done", "done", "done", "done", "done"}, "Done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform.audio.recordingAllowed = c.microphone;
        platform.accessibility.trusted = c.accessibility;
        platform.languageModel.available = c.systemModel;
        permissions.refresh();
        cleanup.setMode(c.mode);
        settings.setShortcut(HotkeyAction::pushToTalk,
                             c.pushToTalk ? std::optional<Shortcut>(Shortcut{ModifierKeys(ModifierKeys::rightControl), {}, {}})
                                          : std::nullopt);

        SpeechEngine caseEngine;
        platform.speech.downloadError = c.engineState == Engine::failed ? QStringLiteral("The disk is full.") : QString();
        if (c.engineState != Engine::notLoaded) {
            caseEngine.prepare(kBase);
            env.scheduler.advance(c.engineState == Engine::downloading ? 1.5 : 3.5);
            if (c.engineState == Engine::ready)
                env.scheduler.advance(5);
        }
        OnboardingModel model(settings, permissions, caseEngine, cleanup);
        EXPECT_EQ(summary(model), c.expected);
        EXPECT_EQ(model.footerTitle(), c.footer);
        if (c.engineState == Engine::downloading) {
            EXPECT_DOUBLE_EQ(model.downloadFraction(), 0.25);
        }
        if (c.engineState == Engine::failed) {
            EXPECT_EQ(model.modelFailure(), QStringLiteral("The disk is full."));
        }
    }
}

TEST_F(OnboardingTest, TextsSayWhatThisComputerDoes)
{
    OnboardingModel model(settings, permissions, engine, cleanup);
    QStringList titles;
    for (const OnboardingModel::Step& step : model.steps())
        titles << step.title;
    EXPECT_EQ(titles, (QStringList{"Microphone", "Accessibility", "Speech model",
                                   "On-device language model (recommended)", "Your shortcut"}));
    const QList<OnboardingModel::Step> steps = model.steps();
    EXPECT_EQ(steps[2].detail, QStringLiteral("Fastest (Base) runs privately on this computer (145 MB, one-time download)."));
    EXPECT_TRUE(steps[1].detail.startsWith(QStringLiteral("Lets Tavlo notice your shortcut and type into other apps. ")));
    EXPECT_TRUE(steps[3].detail.endsWith(QStringLiteral("and click Detect.")));
    for (const OnboardingModel::Step& step : steps) {
        for (const char* word : {"Mac", "System Settings", "Apple", "iCloud"})
            EXPECT_FALSE(step.detail.contains(QLatin1String(word))) << step.detail.toStdString();
    }

    EXPECT_EQ(model.tryCaption(), QStringLiteral("Click in the box, hold Right Ctrl and say something."));
    settings.setShortcut(HotkeyAction::pushToTalk, std::nullopt);
    EXPECT_EQ(model.tryCaption(), QStringLiteral("Click in the box, hold your shortcut and say something."));
}

// In a Wayland session a modifier held alone works only while the keyboards' devices are read;
// otherwise the caption names the key shortcut the desktop delivers.
TEST_F(OnboardingTest, WhileThisComputerIsMeasuredTheModelStepNamesNoModel)
{
    DefaultModelChoice choice(settings, env.settings, [](ProcessorIdentity processor) -> Task<ProductSpeed> {
        co_await sleepFor(1);
        ProductSpeed speed;
        speed.processor = processor;
        co_return speed;
    });
    DefaultModelChoice::installCurrent(&choice);
    choice.start();
    ASSERT_TRUE(choice.isMeasuring());
    OnboardingModel model(settings, permissions, engine, cleanup);
    EXPECT_EQ(model.steps()[2].detail,
              QStringLiteral("Tavlo is measuring this computer's speed to choose the speech model that suits it."));

    env.scheduler.advance(1);
    EXPECT_FALSE(choice.isMeasuring());
    EXPECT_TRUE(model.steps()[2].detail.endsWith(QStringLiteral(" runs privately on this computer (145 MB, one-time download).")))
        << model.steps()[2].detail.toStdString();
    DefaultModelChoice::installCurrent(nullptr);
}

TEST_F(OnboardingTest, TheTryCaptionNamesTheKeysThatWorkInTheSession)
{
    using Access = Permissions::WaylandAccess;
    const Shortcut controlShiftSpace{ModifierKeys(ModifierKeys::leftControl | ModifierKeys::leftShift), 49, {}};
    struct Case {
        const char* name;
        std::optional<Access> wayland;
        std::optional<Shortcut> stored;  // the defaults' Right Ctrl when absent
        QString keys;
    };
    Access bound;
    bound.portalShortcuts = true;
    bound.pushToTalkKeys = QStringLiteral("Meta+Ctrl+Space");
    Access reading = bound;
    reading.keyboardDevices = true;
    Access gnome;
    gnome.desktop = Access::Desktop::gnome;
    const Case cases[] = {
        {"X11", std::nullopt, std::nullopt, QStringLiteral("Right Ctrl")},
        {"Wayland, nothing bound yet", Access{}, std::nullopt, QStringLiteral("Ctrl+Super+Space")},
        {"Wayland, bound", bound, std::nullopt, QStringLiteral("Meta+Ctrl+Space")},
        {"Wayland, a key shortcut not bound yet", Access{}, controlShiftSpace, controlShiftSpace.displayString()},
        {"Wayland, the devices read", reading, std::nullopt, QStringLiteral("Right Ctrl")},
        // GNOME before 48: its custom shortcut runs on key down only, so it is pressed, not held.
        {"GNOME, a custom shortcut", gnome, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setShortcut(HotkeyAction::pushToTalk, c.stored ? c.stored : Shortcuts::defaults().at(HotkeyAction::pushToTalk));
        if (c.wayland)
            permissions.setWaylandProbe([access = *c.wayland] { return access; });
        else
            permissions.setWaylandProbe({});
        OnboardingModel model(settings, permissions, engine, cleanup);
        const QString caption = c.keys.isEmpty()
            ? QStringLiteral("Click in the box, press Ctrl+Super+H, say something and press it again.")
            : QStringLiteral("Click in the box, hold ") + c.keys + QStringLiteral(" and say something.");
        EXPECT_EQ(model.tryCaption(), caption);
    }
}

TEST_F(OnboardingTest, GrantingAccessibilityOnAPollTickRestartsTheHotkeysOnceAndTheFooterSaysDone)
{
    platform.audio.recordingAllowed = true;
    permissions.refresh();
    shownWindow();
    OnboardingView* view = window->window();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Welcome to Tavlo"));
    EXPECT_EQ(view->width(), 560);
    EXPECT_EQ(view->footerButton()->text(), QStringLiteral("Finish later"));
    EXPECT_TRUE(view->footerButton()->isDefault());
    ASSERT_NE(control<OnboardingStepMarker>("Accessibility: not done"), nullptr);
    ASSERT_NE(control<QPushButton>("Open Settings"), nullptr);
    EXPECT_TRUE(control<QPushButton>("Open Settings")->isVisible());

    platform.accessibility.trusted = true;
    env.scheduler.advance(1);
    EXPECT_EQ(permissionChanges, 1);
    EXPECT_EQ(view->footerButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(view->footerButton()->accessibleName(), QStringLiteral("Done"));
    EXPECT_NE(control<OnboardingStepMarker>("Accessibility: done"), nullptr);
    EXPECT_FALSE(control<QPushButton>("Open Settings")->isVisible()) << "a done step offers nothing";
    env.scheduler.advance(3);
    EXPECT_EQ(permissionChanges, 1);
}

TEST_F(OnboardingTest, TheRelaunchHintShowsMoreThanSixSecondsAfterAskingWhileAccessibilityIsMissing)
{
    shownWindow();
    RelaunchHint* hint = window->window()->findChild<RelaunchHint*>();
    ASSERT_NE(hint, nullptr);
    const OnboardingModel& model = window->window()->model();
    EXPECT_FALSE(model.showsRelaunchHint()) << "never asked";

    control<QPushButton>("Open Settings")->click();
    EXPECT_EQ(platform.accessibility.accessRequests, 1);
    env.scheduler.advance(6);
    EXPECT_FALSE(model.showsRelaunchHint()) << "exactly six seconds is not more than six";
    EXPECT_FALSE(hint->isVisible());
    env.scheduler.advance(1);
    EXPECT_TRUE(model.showsRelaunchHint());
    EXPECT_TRUE(hint->isVisible()) << "the polling tick redraws";
    EXPECT_EQ(hint->button()->accessibleName(), QStringLiteral("Relaunch Tavlo"));

    platform.accessibility.trusted = true;
    env.scheduler.advance(1);
    EXPECT_FALSE(model.showsRelaunchHint());
    EXPECT_FALSE(hint->isVisible());
}

TEST_F(OnboardingTest, FinishLaterCompletesTheGuideExactlyAsDoneDoes)
{
    for (bool granted : {false, true}) {
        SCOPED_TRACE(granted ? "both granted" : "nothing granted");
        settings.setHasCompletedOnboarding(false);
        platform.audio.recordingAllowed = granted;
        platform.accessibility.trusted = granted;
        permissions.refresh();
        shownWindow();
        QPushButton* footer = window->window()->footerButton();
        EXPECT_EQ(footer->text(), granted ? QStringLiteral("Done") : QStringLiteral("Finish later"));
        footer->click();
        EXPECT_TRUE(settings.hasCompletedOnboarding());
        EXPECT_TRUE(env.settings.boolean(QStringLiteral("general.onboarded")));
        EXPECT_FALSE(permissions.isPolling());
        EXPECT_FALSE(window->window()->isVisible());
    }
}

TEST_F(OnboardingTest, TheWindowsOwnCloseButtonLeavesTheGuideIncompleteAndKeepsPolling)
{
    shownWindow();
    OnboardingView* view = window->window();
    view->close();
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(settings.hasCompletedOnboarding());
    EXPECT_TRUE(permissions.isPolling());
    platform.audio.recordingAllowed = true;
    env.scheduler.advance(1);
    EXPECT_EQ(permissionChanges, 1);

    window->show();
    EXPECT_EQ(window->window(), view) << "the window is kept and shown again";
    EXPECT_TRUE(view->isVisible());
}

TEST_F(OnboardingTest, ShowingTheGuideStartsTheSpeechModelAndItsStepFollowsTheEngine)
{
    shownWindow();
    EXPECT_EQ(platform.speech.downloads, QStringList{kBase});
    auto* progress = control<QProgressBar>("Speech model download");
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->maximum(), 0) << "busy until the first bytes arrive, not an empty bar";
    env.scheduler.advance(1.5);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->maximum(), 1000);
    EXPECT_EQ(progress->value(), 250);
    EXPECT_EQ(progress->width(), 160);
    env.scheduler.advance(10);
    EXPECT_NE(control<OnboardingStepMarker>("Speech model: done"), nullptr);
    EXPECT_FALSE(progress->isVisible());
}

TEST_F(OnboardingTest, AFailedDownloadOffersRetryWithTheReason)
{
    platform.speech.downloadError = QStringLiteral("The download stopped: no network.");
    shownWindow();
    env.scheduler.advance(5);
    QPushButton* retry = control<QPushButton>("Retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_NE(control<QLabel>("The download stopped: no network."), nullptr);

    platform.speech.downloadError.clear();
    retry->click();
    env.scheduler.advance(10);
    EXPECT_EQ(platform.speech.downloads.size(), 2);
    EXPECT_NE(control<OnboardingStepMarker>("Speech model: done"), nullptr);
}

TEST_F(OnboardingTest, DetectMakesTheFoundServerTheCleanUpServer)
{
    FakeHttpServer ollama;
    ollama.script({{200, R"({"data":[{"id":"qwen3:4b"},{"id":"llama3.2"}]})"}});
    const QUrl url = ollama.url();
    shownWindow([url] { return LocalLLMDiscovery::scan(std::nullopt, std::nullopt, {{url, QStringLiteral("Ollama")}}); });
    OnboardingModel& model = window->window()->model();

    ASSERT_TRUE(awaitIoVoid(model.detect()));
    EXPECT_EQ(cleanup.mode(), CleanupMode::local);
    EXPECT_EQ(cleanup.localURL(), url.toString());
    EXPECT_EQ(cleanup.localModel(), QStringLiteral("llama3.2")) << "the first of the sorted list";
    EXPECT_EQ(model.detectNote(), QStringLiteral("Found Ollama at %1 — clean-up now uses it.").arg(url.toString()));
    EXPECT_NE(control<OnboardingStepMarker>("On-device language model (recommended): done"), nullptr);
}

TEST_F(OnboardingTest, DetectKeepsTheChosenModelWhenTheServerHasIt)
{
    cleanup.setLocalModel(QStringLiteral("qwen3:4b"));
    OnboardingModel model(settings, permissions, engine, cleanup, [] {
        return [] () -> Task<QList<Server>> {
            co_return QList<Server>{{QUrl(QStringLiteral("http://127.0.0.1:1234/v1")), QStringLiteral("LM Studio"),
                                     {QStringLiteral("a"), QStringLiteral("qwen3:4b")}, false}};
        }();
    });
    ASSERT_TRUE(awaitVoid(model.detect(), &env.scheduler));
    EXPECT_EQ(cleanup.localModel(), QStringLiteral("qwen3:4b"));
    EXPECT_EQ(cleanup.localURL(), QStringLiteral("http://127.0.0.1:1234/v1"));
}

TEST_F(OnboardingTest, WhileDetectingTheButtonWaitsAndWhenNothingAnswersALineSaysWhatToDo)
{
    struct Case {
        const char* name;
        QList<Server> found;
        const char* note;
    };
    const Server locked{QUrl(QStringLiteral("http://127.0.0.1:8080/v1")), QStringLiteral("llama.cpp"), {}, true};
    const Case cases[] = {
        {"nothing", {}, "No local model server answered. Start Ollama, LM Studio or the llama.cpp server, then click Detect again."},
        {"needs a key", {locked}, "Found a server at http://127.0.0.1:8080/v1, but it needs an API key. Add the key in "
                                  "Tavlo's settings under clean-up."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Server> found = c.found;
        shownWindow([found]() -> Task<QList<Server>> {
            co_await sleepFor(1);
            co_return found;
        });
        QPushButton* detect = control<QPushButton>("Detect");
        ASSERT_NE(detect, nullptr);
        detect->click();
        EXPECT_EQ(detect->text(), QStringLiteral("Detecting…"));
        EXPECT_FALSE(detect->isEnabled());
        env.scheduler.advance(1);
        EXPECT_EQ(detect->text(), QStringLiteral("Detect"));
        EXPECT_TRUE(detect->isEnabled());
        EXPECT_EQ(window->window()->model().detectNote(), QString::fromUtf8(c.note));
        EXPECT_EQ(cleanup.mode(), CleanupMode::automatic);
    }
}

TEST_F(OnboardingTest, EveryControlHasAnAccessibleName)
{
    settings.setShortcut(HotkeyAction::pushToTalk, std::nullopt);
    shownWindow();
    for (QWidget* widget : window->window()->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QPlainTextEdit*>(widget)
            || qobject_cast<QProgressBar*>(widget) || qobject_cast<OnboardingStepMarker*>(widget)) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
        }
    }
    EXPECT_NE(control<QPlainTextEdit>("Try it here"), nullptr);
    EXPECT_NE(control<QPushButton>("Push-to-talk shortcut: Not set"), nullptr);
    OnboardingStepMarker* marker = control<OnboardingStepMarker>("Your shortcut: not done");
    ASSERT_NE(marker, nullptr);
    // What a screen reader (and the accessibility bus) is told.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(marker);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Your shortcut: not done"));
}

}  // namespace
