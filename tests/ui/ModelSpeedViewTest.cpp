// The predicted time per dictation in the setup guide's speech step and the settings' model
// chooser. With TAVLO_MODEL_SPEED_SHOTS set to a folder, also writes pictures of both.

#include "TestSupport.h"

#include "app/AppSettings.h"
#include "app/DefaultModelChoice.h"
#include "app/Permissions.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "speech/ProductSpeed.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechModel.h"
#include "speech/SpeechModelShape.h"
#include "ui/OnboardingModel.h"
#include "ui/OnboardingView.h"
#include "ui/OnboardingWindow.h"
#include "ui/SettingsPage.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kSmall = QStringLiteral("openai_whisper-small_216MB");
const QString kBase = QStringLiteral("openai_whisper-base");

ProductSpeed measuredComputer()
{
    ProductSpeed speed;
    speed.processor = {QStringLiteral("Test CPU"), 2};
    speed.windowRate = {{"f16", 400e9}, {"q5_0", 300e9}, {"q5_1", 400e9}, {"q8_0", 400e9}};
    speed.stepRate = {{"f16", 40e9}, {"q5_0", 30e9}, {"q5_1", 25e9}, {"q8_0", 35e9}};
    speed.utteranceRate = {{"f16", 250e9}, {"q8_0", 300e9}};
    return speed;
}

Task<ProductSpeed> measureInASecond(ProcessorIdentity processor)
{
    co_await sleepFor(1);
    ProductSpeed speed = measuredComputer();
    speed.processor = processor;
    co_return speed;
}

QString predicted(const QString& modelID, const SettingsStore& store)
{
    return SpeechModelShape::perDictationText(*SpeechModelShape::predictedSeconds(modelID, store));
}

class ModelSpeedViewTest : public ::testing::Test {
protected:
    ModelSpeedViewTest()
    {
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        platform.speech.stepSeconds = 1;
        platform.speech.loadSeconds = 5;
    }
    ~ModelSpeedViewTest() override
    {
        DefaultModelChoice::installCurrent(nullptr);
        if (m_oldDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_oldDataHome);
    }

    SettingsPage* settingsPage()
    {
        SettingsPage::Dependencies d;
        d.settings = &settings;
        d.monitor = &monitor;
        d.engine = &engine;
        d.permissions = &permissions;
        d.cleanup = &cleanup;
        d.cleanupEngine = &cleanupEngine;
        d.services = SettingsModel::Services::system();
        d.services.showSetupGuide = [] {};
        page = std::make_unique<SettingsPage>(d);
        page->resize(720, 900);
        return page.get();
    }

    QLabel* speedLabel() const
    {
        for (QLabel* label : window->window()->findChildren<QLabel*>()) {
            if (label->text().endsWith(QLatin1String("per dictation on this computer")))
                return label;
        }
        return nullptr;
    }

    QTemporaryDir dataHome;
    QByteArray m_oldDataHome;
    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    AppSettings settings{env.settings, &monitor};
    CleanupSettings cleanup{env.settings};
    CleanupEngine cleanupEngine{&cleanup};
    SpeechEngine engine;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    std::unique_ptr<OnboardingWindow> window;
    std::unique_ptr<SettingsPage> page;
};

TEST_F(ModelSpeedViewTest, TheGuideWaitsForTheMeasurementThenDownloadsAndShowsTheChosenModelsTime)
{
    DefaultModelChoice choice(settings, env.settings, &measureInASecond);
    DefaultModelChoice::installCurrent(&choice);
    choice.start();
    window = std::make_unique<OnboardingWindow>(
        OnboardingWindow::Services{settings, permissions, engine, cleanup, monitor, {}});
    window->show();

    // Measuring: nothing downloads, the step says it is preparing, no time is shown yet.
    OnboardingModel& model = window->window()->model();
    EXPECT_EQ(engine.status().kind(), SpeechEngine::Status::Kind::NotLoaded);
    EXPECT_EQ(model.steps()[2].accessory, OnboardingModel::Accessory::preparingModel);
    EXPECT_FALSE(model.modelSpeed().has_value());
    EXPECT_EQ(speedLabel(), nullptr);

    env.scheduler.advance(1);
    const QString chosen = settings.speechModelID();
    EXPECT_FALSE(settings.hasChosenSpeechModel());
    EXPECT_EQ(chosen, DefaultModelChoice::choose(
                          SpeechModel::all(),
                          [this](const SpeechModel& m) { return SpeechModelShape::predictedSeconds(m.id, env.settings); },
                          settings.myLanguages()));
    EXPECT_EQ(engine.status().kind(), SpeechEngine::Status::Kind::Downloading);
    EXPECT_EQ(model.modelSpeed(), predicted(chosen, env.settings));
    QLabel* label = speedLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisibleTo(window->window()));
    EXPECT_EQ(label->text(), predicted(chosen, env.settings));
    EXPECT_EQ(label->accessibleName(), label->text());
}

TEST_F(ModelSpeedViewTest, TheSettingsChooserShowsEveryModelsTimeOnceMeasured)
{
    settings.setSpeechModelID(kSmall);
    QComboBox* box = settingsPage()->modelBox();
    ASSERT_EQ(box->count(), SpeechModel::all().size());
    for (int i = 0; i < box->count(); ++i)
        EXPECT_FALSE(box->itemText(i).contains(QLatin1String("per dictation"))) << i;

    measuredComputer().store(env.settings);
    QApplication::processEvents();
    for (int i = 0; i < box->count(); ++i) {
        const SpeechModel& model = SpeechModel::all()[i];
        EXPECT_EQ(box->itemData(i).toString(), model.id);
        EXPECT_EQ(box->itemText(i), model.pickerLabel() + ", " + predicted(model.id, env.settings));
    }
    EXPECT_EQ(box->currentData().toString(), kSmall);
}

TEST_F(ModelSpeedViewTest, TheGuidesChooserOffersTheModelsForTheUsersLanguagesWithTheirTimes)
{
    DefaultModelChoice choice(settings, env.settings, &measureInASecond);
    DefaultModelChoice::installCurrent(&choice);
    settings.setMyLanguages({QStringLiteral("de")});
    choice.start();
    window = std::make_unique<OnboardingWindow>(
        OnboardingWindow::Services{settings, permissions, engine, cleanup, monitor, {}});
    window->show();
    OnboardingModel& model = window->window()->model();
    QComboBox* chooser = nullptr;
    for (QComboBox* box : window->window()->findChildren<QComboBox*>())
        if (box->accessibleName() == QLatin1String("Speech model"))
            chooser = box;
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(model.modelChoices().isEmpty()) << "nothing to choose from while this computer is measured";
    EXPECT_FALSE(chooser->isVisibleTo(window->window()));

    env.scheduler.advance(1);
    QList<SpeechModel> expected = SpeechModel::offeredFor({QStringLiteral("de")}, settings.speechModelID());
    ASSERT_EQ(chooser->count(), expected.size());
    // The line above says what the times are; each row says the model and its time, short enough
    // that the closed box shows it whole.
    QApplication::processEvents();
    QStyleOptionComboBox box;
    box.initFrom(chooser);
    const QRect field = chooser->style()->subControlRect(QStyle::CC_ComboBox, &box, QStyle::SC_ComboBoxEditField, chooser);
    for (int i = 0; i < chooser->count(); ++i) {
        EXPECT_EQ(chooser->itemData(i).toString(), expected[i].id);
        const double seconds = *SpeechModelShape::predictedSeconds(expected[i].id, env.settings);
        EXPECT_EQ(chooser->itemText(i), expected[i].pickerLabel() + ", " + SpeechModelShape::secondsText(seconds));
        EXPECT_LE(chooser->fontMetrics().horizontalAdvance(chooser->itemText(i)), field.width()) << chooser->itemText(i).toStdString();
        EXPECT_TRUE(expected[i].covers({QStringLiteral("de")})) << "German speakers are not offered English-only models";
    }
    EXPECT_EQ(chooser->currentData().toString(), settings.speechModelID());
    EXPECT_TRUE(chooser->isVisibleTo(window->window()));

    // Picking another model makes it the user's choice and prepares it.
    const int other = chooser->findData(kBase);
    ASSERT_GE(other, 0);
    chooser->setCurrentIndex(other);
    emit chooser->activated(other);
    EXPECT_EQ(settings.speechModelID(), kBase);
    EXPECT_TRUE(settings.hasChosenSpeechModel());
    env.scheduler.advance(0.1);
    EXPECT_NE(engine.status().kind(), SpeechEngine::Status::Kind::NotLoaded);
}

TEST_F(ModelSpeedViewTest, Pictures)
{
    const QString folder = qEnvironmentVariable("TAVLO_MODEL_SPEED_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set TAVLO_MODEL_SPEED_SHOTS to a folder to write the pictures";
    ASSERT_TRUE(QDir().mkpath(folder));
    measuredComputer().store(env.settings);
    settings.setDefaultSpeechModelID(kSmall);

    window = std::make_unique<OnboardingWindow>(
        OnboardingWindow::Services{settings, permissions, engine, cleanup, monitor, {}});
    window->show();
    QApplication::processEvents();
    EXPECT_TRUE(window->window()->grab().save(folder + "/guide-speech-step.png"));
    for (QComboBox* box : window->window()->findChildren<QComboBox*>()) {
        if (box->accessibleName() != QLatin1String("Speech model"))
            continue;
        box->showPopup();
        QApplication::processEvents();
        EXPECT_TRUE(box->view()->window()->grab().save(folder + "/guide-model-chooser.png"));
        box->hidePopup();
    }

    SettingsPage* shown = settingsPage();
    shown->show();
    QApplication::processEvents();
    QWidget* content = shown->widget();
    content->resize(shown->viewport()->width(), content->sizeHint().height());
    EXPECT_TRUE(content->grab().save(folder + "/settings-page.png"));
    shown->modelBox()->showPopup();
    QApplication::processEvents();
    if (QWidget* popup = shown->modelBox()->view()->window()) {
        EXPECT_TRUE(popup->grab().save(folder + "/settings-model-chooser.png"));
    }
}

}  // namespace
