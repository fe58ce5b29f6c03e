// The Settings page's sync section over a real engine and folder: choosing the folder starts sync,
// the status and the computers show what the engine did, and the switches start and stop it. With
// TAVLO_SETTINGS_SHOTS set to a folder, also writes a picture of the section.

#include "../llm/FakeHttpServer.h"  // pumpUntil
#include "TestSupport.h"

#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "speech/SpeechEngine.h"
#include "storage/Store.h"
#include "sync/SyncEngine.h"
#include "ui/SettingsPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The folder chosen in the settings, as the application's is; this computer is "Desk".
class ChosenFolder final : public SyncFolder {
public:
    std::optional<QString> root() const override
    {
        const QString chosen = SettingsStore::shared().string(QStringLiteral("sync.folder"));
        return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
    }
    QString computerName() const override { return QStringLiteral("Desk"); }
};


QStringList labelTexts(QWidget* parent)
{
    QStringList texts;
    for (QLabel* label : parent->findChildren<QLabel*>())
        texts << label->text();
    texts.sort();
    return texts;
}

class SettingsSyncTest : public ::testing::Test {
protected:
    SettingsSyncTest()
    {
        SyncEngine::Config config;
        config.appVersion = QStringLiteral("1.2.3");
        config.watchFolder = false;
        sync = std::make_unique<SyncEngine>(store, env.settings, folder, std::move(config));
        sync->start();
        // Another computer already uses the folder.
        SettingsStore laptopSettings;
        SettingsStore::installShared(&laptopSettings);
        {
            Store laptopStore(Store::Location::inMemory());
            FakeSyncFolder laptopFolder;
            laptopFolder.folder = shared.path();
            laptopFolder.name = QStringLiteral("Laptop");
            SyncEngine::Config laptopConfig;
            laptopConfig.appVersion = QStringLiteral("1.2.0");
            SyncEngine laptop(laptopStore, laptopSettings, laptopFolder, laptopConfig);
            EXPECT_TRUE(awaitVoid(laptop.syncNow()));
        }
        SettingsStore::installShared(&env.settings);

        SettingsPage::Dependencies d;
        d.settings = &settings;
        d.monitor = &monitor;
        d.engine = &engine;
        d.permissions = &permissions;
        d.cleanup = &cleanup;
        d.cleanupEngine = &cleanupEngine;
        d.services.showSetupGuide = [] {};
        d.services.sync = sync.get();
        page = std::make_unique<SettingsPage>(d);
        page->chooseSyncFolder = [this](const QString&) { return shared.path(); };
        page->resize(700, 900);
        page->show();
    }

    QGroupBox* section() const
    {
        for (QGroupBox* box : page->sections())
            if (box->accessibleName() == u"Sync")
                return box;
        return nullptr;
    }

    ScopedTestEnv env{1741529107.0};
    QTemporaryDir shared;
    FakePlatform platform;
    Store store{Store::Location::inMemory()};
    ChosenFolder folder;
    std::unique_ptr<SyncEngine> sync;
    HotkeyMonitor monitor;
    AppSettings settings{env.settings, &monitor};
    SpeechEngine engine;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    CleanupSettings cleanup{env.settings};
    CleanupEngine cleanupEngine{&cleanup};
    std::unique_ptr<SettingsPage> page;
};

using Switch = SettingsModel::Switch;

TEST_F(SettingsSyncTest, ChoosingTheFolderSyncsAndShowsTheComputers)
{
    EXPECT_EQ(page->syncFolderLabel()->text(), QStringLiteral("None chosen"));
    EXPECT_TRUE(page->syncStatusLabel()->text().startsWith(QStringLiteral("No sync folder is chosen")));
    EXPECT_FALSE(page->syncDevicesBox()->isVisible());

    page->chooseSyncFolderButton()->click();
    EXPECT_EQ(page->syncFolderLabel()->text(), shared.path());
    EXPECT_EQ(page->syncStatusLabel()->text(), QStringLiteral("Syncing…"));
    EXPECT_FALSE(page->syncNowButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return !sync->isSyncing(); }));
    EXPECT_EQ(page->syncStatusLabel()->text(), QStringLiteral("Last synced now"));
    EXPECT_TRUE(page->syncNowButton()->isEnabled());
    ASSERT_TRUE(page->syncDevicesBox()->isVisible());
    EXPECT_EQ(labelTexts(page->syncDevicesBox()),
              (QStringList{"Desk (this computer)", "Laptop", "v1.2.0 · now", "v1.2.3 · now"}));

    env.scheduler.advance(2 * 3600);  // the polls meanwhile find nothing new
    ASSERT_TRUE(pumpUntil([&] { return !sync->isSyncing(); }));
    page->syncNowButton()->click();
    EXPECT_TRUE(sync->isSyncing());
    ASSERT_TRUE(pumpUntil([&] { return !sync->isSyncing(); }));
    EXPECT_TRUE(labelTexts(page->syncDevicesBox()).contains(QStringLiteral("v1.2.0 · 2 hours ago")));

    const QString shots = qEnvironmentVariable("TAVLO_SETTINGS_SHOTS");
    if (!shots.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(shots));
        page->ensureWidgetVisible(section());
        QApplication::processEvents();
        EXPECT_TRUE(section()->grab().save(shots + "/settings-sync.png"));
    }
}

TEST_F(SettingsSyncTest, TheSwitchesStartAndStopSync)
{
    page->chooseSyncFolderButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !sync->isSyncing(); }));
    QCheckBox* enabled = page->switchFor(Switch::syncEnabled);
    QCheckBox* history = page->switchFor(Switch::syncHistory);
    ASSERT_TRUE(enabled->isEnabled() && enabled->isChecked());
    ASSERT_TRUE(history->isEnabled() && !history->isChecked());

    history->click();  // turning history on syncs at once
    EXPECT_TRUE(env.settings.boolean(QStringLiteral("sync.history")));
    EXPECT_TRUE(sync->isSyncing());
    ASSERT_TRUE(pumpUntil([&] { return !sync->isSyncing(); }));

    enabled->click();
    EXPECT_FALSE(env.settings.boolean(QStringLiteral("sync.enabled"), true));
    EXPECT_EQ(page->syncStatusLabel()->text(), QStringLiteral("Off"));
    EXPECT_FALSE(sync->isStarted());
    EXPECT_FALSE(history->isEnabled());
    EXPECT_FALSE(page->syncNowButton()->isEnabled());

    enabled->click();
    EXPECT_TRUE(sync->isStarted());
    ASSERT_TRUE(pumpUntil([&] { return !sync->isSyncing(); }));
    EXPECT_EQ(page->syncStatusLabel()->text(), QStringLiteral("Last synced now"));
}

}  // namespace
