/*
 * Checks how AppSettings reads and writes the settings store: registered defaults that answer
 * reads without being written, values of the wrong type read as defaults, and changes written at
 * once. It also checks shortcuts stored as JSON that are handed to the HotkeyMonitor, language
 * cycling, the login item state from the fake platform, and the dock signal. Each test builds a
 * fresh AppSettings over env.settings, sometimes a second one to show what a restart reads back.
 * The monitor is passed only where a shortcut change must reach it.
 */
#include "app/AppSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
};

TEST_F(AppSettingsTest, FirstRunReadsTheDefaults)
{
    AppSettings settings(env.settings, &monitor);
    EXPECT_FALSE(settings.showInDock());
    EXPECT_TRUE(settings.playSounds());
    EXPECT_TRUE(settings.showFlowBar());
    EXPECT_FALSE(settings.hasCompletedOnboarding());
    EXPECT_FALSE(settings.launchAtLogin());
    EXPECT_EQ(settings.speechModelID(), "openai_whisper-large-v3-v20240930_turbo_632MB");
    EXPECT_EQ(settings.language(), "en");
    EXPECT_EQ(settings.myLanguages(), QStringList{"en"});
    EXPECT_FALSE(settings.duckAudio());
    EXPECT_FALSE(settings.microphoneUID().has_value());
    EXPECT_EQ(settings.shortcuts(), Shortcuts::defaults());
    // Registered defaults answer readers of the store; nothing is written at creation.
    EXPECT_TRUE(env.settings.boolean("general.playSounds"));
    EXPECT_EQ(env.settings.string("dictation.speechModel"), settings.speechModelID());
    // The registered defaults answer the reads above, yet the store holds no key.
    EXPECT_TRUE(env.settings.keys().isEmpty());
}

TEST_F(AppSettingsTest, WrongTypesReadAsDefaults)
{
    // Each key holds a value of the wrong type: text for a flag, a number for a language, a list
    // with a number in it, a number for the shortcut table.
    env.settings.set("general.playSounds", "yes");
    env.settings.set("dictation.language", 7);
    env.settings.set("dictation.myLanguages", QVariantList{"en", 3});
    env.settings.set("dictation.shortcuts", 12);
    AppSettings settings(env.settings, &monitor);
    EXPECT_TRUE(settings.playSounds());
    EXPECT_EQ(settings.language(), "en");
    // One non-text element makes the whole list read as the default, not as a filtered list.
    EXPECT_EQ(settings.myLanguages(), QStringList{"en"});
    EXPECT_EQ(settings.shortcuts(), Shortcuts::defaults());
}

TEST_F(AppSettingsTest, ChangesAreWrittenAtOnce)
{
    AppSettings settings(env.settings, &monitor);
    settings.setDuckAudio(true);
    settings.setMyLanguages({"de", "fr"});
    settings.setMicrophoneUID(QStringLiteral("usb-mic"));
    EXPECT_TRUE(env.settings.boolean("dictation.duckAudio"));
    EXPECT_EQ(env.settings.stringList("dictation.myLanguages"), (QStringList{"de", "fr"}));
    EXPECT_EQ(env.settings.string("dictation.microphoneUID"), "usb-mic");
    settings.setMicrophoneUID(std::nullopt);
    // Clearing the microphone removes the key, so no empty value is stored.
    EXPECT_FALSE(env.settings.contains("dictation.microphoneUID"));

    AppSettings reread(env.settings, &monitor);
    EXPECT_TRUE(reread.duckAudio());
    EXPECT_EQ(reread.myLanguages(), (QStringList{"de", "fr"}));
}

TEST_F(AppSettingsTest, ClearedShortcutStaysClearedAfterARestart)
{
    AppSettings settings(env.settings, &monitor);
    settings.setShortcut(HotkeyAction::handsFree, Shortcut{ModifierKeys(), 96, QStringLiteral("F5")});
    // Cleared shortcuts are left out of the stored bytes; because pushToTalk is still there, a
    // restart keeps them cleared and does not fall back to the defaults.
    settings.setShortcut(HotkeyAction::handsFree, std::nullopt);
    settings.setShortcut(HotkeyAction::commandMode, std::nullopt);
    const QByteArray stored = env.settings.bytes("dictation.shortcuts");
    EXPECT_FALSE(stored.contains("handsFree"));
    EXPECT_FALSE(stored.contains("commandMode"));
    EXPECT_TRUE(stored.contains("pushToTalk"));

    AppSettings restarted(env.settings, &monitor);
    EXPECT_FALSE(restarted.shortcut(HotkeyAction::handsFree).has_value());
    EXPECT_FALSE(restarted.shortcut(HotkeyAction::commandMode).has_value());
    EXPECT_EQ(restarted.shortcut(HotkeyAction::pushToTalk), Shortcuts::defaults().at(HotkeyAction::pushToTalk));
}

TEST_F(AppSettingsTest, StoredShortcutsAsTextOrNotAnObject)
{
    // Text is accepted as well as bytes; the unknown action "foo" is dropped, leaving one
    // shortcut.
    env.settings.set("dictation.shortcuts", R"({"pushToTalk":{"modifiers":8},"foo":{"modifiers":1}})");
    EXPECT_EQ(AppSettings(env.settings).shortcuts().size(), 1u);
    // An array is not an object, so the whole table reads as the defaults.
    env.settings.set("dictation.shortcuts", QByteArray("[]"));
    EXPECT_EQ(AppSettings(env.settings).shortcuts(), Shortcuts::defaults());
}

TEST_F(AppSettingsTest, StoringShortcutsHandsThemToTheMonitor)
{
    // The monitor must be running for a key event to make a binding active.
    ASSERT_TRUE(monitor.start());
    AppSettings settings(env.settings, &monitor);
    monitor.setBindings(settings.shortcuts());
    // Right control alone matches the default pushToTalk binding, so one press becomes active.
    platform.keys.flagsChanged(62, ModifierKeys::rightControl);
    ASSERT_EQ(monitor.active().size(), 1u);
    const Shortcut rightAlt{ModifierKeys(ModifierKeys::rightOption), std::nullopt, std::nullopt};
    // Changing the binding ends the active press and hands the monitor the new table.
    settings.setShortcut(HotkeyAction::pushToTalk, rightAlt);
    EXPECT_TRUE(monitor.active().empty());
    EXPECT_EQ(monitor.bindings().at(HotkeyAction::pushToTalk), rightAlt);
}

TEST_F(AppSettingsTest, CycleLanguage)
{
    struct Case {
        QStringList mine;
        QString start;
        QStringList sequence;
    };
    // The rows show the rule: step through my languages and wrap; a single language alternates
    // with "auto"; a start outside the list goes to its first entry; an empty list stays on
    // "auto".
    const Case cases[] = {
        {{"en", "de"}, "en", {"de", "en", "de"}},
        {{"en"}, "en", {"auto", "en", "auto"}},
        {{"en", "fr"}, "es", {"en"}},
        {{}, "auto", {"auto", "auto"}},
    };
    for (const Case& c : cases) {
        AppSettings settings(env.settings);
        settings.setMyLanguages(c.mine);
        settings.setLanguage(c.start);
        for (const QString& expected : c.sequence) {
            settings.cycleLanguage();
            EXPECT_EQ(settings.language(), expected) << c.start.toStdString();
        }
        // Cycling never changes the list itself.
        EXPECT_EQ(settings.myLanguages(), c.mine);
    }
}

TEST_F(AppSettingsTest, LanguageForEngineIsAbsentForAuto)
{
    AppSettings settings(env.settings);
    EXPECT_EQ(settings.languageForEngine(), QStringLiteral("en"));
    settings.setLanguage("auto");
    // "auto" means no language is given to the engine.
    EXPECT_FALSE(settings.languageForEngine().has_value());
}

TEST_F(AppSettingsTest, ReloadTakesOnlyItsKeys)
{
    AppSettings settings(env.settings);
    env.settings.set("general.showInDock", true);
    env.settings.set("general.playSounds", false);
    env.settings.set("dictation.language", "de");
    env.settings.set("dictation.myLanguages", QVariantList{"de", "en"});
    env.settings.set("dictation.duckAudio", true);
    env.settings.set("general.onboarded", true);
    // The reload takes the changed language, sound, list and ducking keys, while the dock and
    // onboarding values keep what this instance already held.
    settings.reloadFromDefaults();
    EXPECT_FALSE(settings.showInDock());
    EXPECT_FALSE(settings.hasCompletedOnboarding());
    EXPECT_FALSE(settings.playSounds());
    EXPECT_EQ(settings.language(), "de");
    EXPECT_EQ(settings.myLanguages(), (QStringList{"de", "en"}));
    EXPECT_TRUE(settings.duckAudio());
}

TEST_F(AppSettingsTest, LaunchAtLoginShowsTheRealState)
{
    AppSettings settings(env.settings);
    settings.setLaunchAtLogin(true);
    EXPECT_TRUE(settings.launchAtLogin());
    EXPECT_TRUE(platform.loginItem.enabled);
    // The fake platform will now refuse to change the login item.
    platform.loginItem.failure = QStringLiteral("read-only folder");
    settings.setLaunchAtLogin(false);
    EXPECT_TRUE(settings.launchAtLogin()) << "the refusal leaves it on, and the switch says so";
    platform.loginItem.enabled = true;
    // A new instance reads the platform's real state, not a stored setting.
    EXPECT_TRUE(AppSettings(env.settings).launchAtLogin());
}

TEST_F(AppSettingsTest, ShowInDockSignalsTheChange)
{
    AppSettings settings(env.settings);
    QList<bool> seen;
    QObject::connect(&settings, &AppSettings::showInDockChanged, [&](bool show) { seen << show; });
    settings.setShowInDock(true);
    // Setting the same value again emits nothing.
    settings.setShowInDock(true);
    EXPECT_EQ(seen, QList<bool>{true});
    EXPECT_TRUE(env.settings.boolean("general.showInDock"));
}

}  // namespace
