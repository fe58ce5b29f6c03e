// The Styles and Settings pages: every row reads and writes its setting, changes made elsewhere
// show at once and survive the next edit, API keys never come back out, and the export lands
// where the user chose, readable by them only.

#include "../llm/FakeHttpServer.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "app/UpdateControl.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "cleanup/CleanupSettingsSection.h"
#include "context/StyleSettings.h"
#include "dictation/AppCategoryMap.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "speech/ProductSpeed.h"
#include "speech/SpeechEngine.h"
#include "ui/ApiKeyField.h"
#include "ui/CleanupSectionView.h"
#include "ui/MyLanguagesDialog.h"
#include "ui/SettingsModel.h"
#include "ui/SettingsPage.h"
#include "ui/StylesModel.h"
#include "ui/StylesPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Everything written to standard error (where the log goes) while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file = std::tmpfile();
        dup2(fileno(m_file), STDERR_FILENO);
    }
    ~CapturedLog()
    {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        std::fclose(m_file);
    }
    QByteArray text()
    {
        std::fflush(stderr);
        std::rewind(m_file);
        QByteArray all;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, m_file))
            all.append(buffer, qsizetype(n));
        return all;
    }

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

class SettingsPagesTest : public ::testing::Test {
protected:
    SettingsPagesTest()
    {
        services.inputDevices = [this] { return devices; };
        services.pruneHistory = [this] { ++prunes; };
        services.deleteAllHistory = [this] { ++deletions; };
        services.exportDocument = [this] {
            if (exportFails)
                throw std::runtime_error("disk I/O error");
            return QByteArray("{\n    \"app\": \"Tavlo 1.0\"\n}\n");
        };
        services.showSetupGuide = [this] { ++guides; };
    }

    SettingsPage::Dependencies dependencies()
    {
        SettingsPage::Dependencies d;
        d.settings = &settings;
        d.monitor = &monitor;
        d.engine = &engine;
        d.permissions = &permissions;
        d.cleanup = &cleanup;
        d.cleanupEngine = &cleanupEngine;
        d.services = services;
        return d;
    }

    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    AppSettings settings{env.settings, &monitor};
    SpeechEngine engine;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    CleanupSettings cleanup{env.settings};
    CleanupEngine cleanupEngine{&cleanup};
    QList<AudioDevices::Device> devices;
    int prunes = 0;
    int deletions = 0;
    int guides = 0;
    bool exportFails = false;
    SettingsModel::Services services;
};

using Switch = SettingsModel::Switch;

TEST_F(SettingsPagesTest, EverySwitchReadsAndWritesItsSetting)
{
    struct Case {
        Switch row;
        const char* key;  // null: the login item
        bool whenAbsent;
    };
    const Case cases[] = {
        {Switch::duckAudio, "dictation.duckAudio", false},  {Switch::keepAudio, "privacy.keepAudio", true},
        {Switch::launchAtLogin, nullptr, false},             {Switch::showFlowBar, "general.showFlowBar", true},
        {Switch::playSounds, "general.playSounds", true},    {Switch::autoCheck, "updates.autoCheck", true},
        {Switch::autoInstall, "updates.autoInstall", true},  {Switch::readKeyboards, "wayland.readKeyboards", false},
        {Switch::showLiveWords, "dictation.showLiveWords", false},
    };
    // An updater, so that the update switches can be changed.
    struct Updater : UpdateControl {
        std::optional<QString> availableVersion() const override { return std::nullopt; }
        Phase phase() const override { return Phase::idle; }
        void checkInteractively() override {}
        void install() override {}
    } updater;
    SettingsModel model(settings, engine, permissions, &updater, services);
    ASSERT_EQ(std::size(cases) + 2, SettingsModel::switches().size()) << "every switch but sync's is in the table";

    for (const Case& c : cases) {
        SCOPED_TRACE(SettingsModel::label(c.row).toStdString());
        EXPECT_EQ(model.isOn(c.row), c.whenAbsent);
        model.setOn(c.row, !c.whenAbsent);
        EXPECT_EQ(model.isOn(c.row), !c.whenAbsent);
        if (c.key)
            EXPECT_EQ(env.settings.value(c.key), QVariant(!c.whenAbsent));
        else
            EXPECT_EQ(platform.loginItem.enabled, !c.whenAbsent);
        // Written by someone else: read back at once.
        if (c.key) {
            env.settings.set(c.key, c.whenAbsent);
            settings.reloadFromDefaults();
            EXPECT_EQ(model.isOn(c.row), c.whenAbsent);
        }
    }

    // Automatic installation follows automatic checking; without an updater neither can change.
    model.setOn(Switch::autoCheck, false);
    EXPECT_FALSE(model.isEnabled(Switch::autoInstall));
    model.setOn(Switch::autoInstall, false);
    EXPECT_EQ(env.settings.value("updates.autoInstall"), QVariant(true));
    SettingsModel without(settings, engine, permissions, nullptr, services);
    EXPECT_FALSE(without.isEnabled(Switch::autoCheck));
    EXPECT_FALSE(without.isEnabled(Switch::syncEnabled));
    EXPECT_EQ(without.updatesStatus(), "Updates aren't available in this version of Tavlo yet.");
}

TEST_F(SettingsPagesTest, PickersReadAndWriteTheirSettings)
{
    SettingsModel model(settings, engine, permissions, nullptr, services);

    EXPECT_EQ(model.language(), "en");
    EXPECT_EQ(SettingsModel::languageOptions().first(), (SettingsModel::Option{"auto", "Auto-detect"}));
    model.setLanguage("de");
    EXPECT_EQ(env.settings.string("dictation.language"), "de");

    EXPECT_EQ(model.commandNoSelection(), "perplexity");
    model.setCommandNoSelection("typeAnswer");
    EXPECT_EQ(env.settings.string("command.noSelection"), "typeAnswer");

    EXPECT_EQ(model.retention(), "forever");
    model.setRetention("never");
    EXPECT_EQ(env.settings.string("privacy.retention"), "never");
    EXPECT_EQ(prunes, 1) << "shortening the period deletes older dictations at once";
    model.deleteAllHistory();
    EXPECT_EQ(deletions, 1);

    const QString other = model.modelOptions().last().value;
    model.setSpeechModel(other);
    EXPECT_EQ(env.settings.string("dictation.speechModel"), other);
    EXPECT_NE(engine.status().kind(), SpeechEngine::Status::Kind::NotLoaded) << "the engine prepares the new model";

    // Microphones: the default, the inputs, and a chosen input that has gone away.
    devices = {{"usb-1", "USB Microphone", false}, {"builtin", "Built-in Audio", true}};
    model.appeared();
    model.setMicrophone("usb-1");
    EXPECT_EQ(env.settings.string("dictation.microphoneUID"), "usb-1");
    EXPECT_EQ(model.microphoneOptions().size(), 3);
    devices.removeFirst();
    model.appeared();
    EXPECT_EQ(model.microphoneOptions().last(),
              (SettingsModel::Option{"usb-1", "Disconnected microphone (using the system default)"}));
    model.setMicrophone({});
    EXPECT_FALSE(env.settings.contains("dictation.microphoneUID"));

    model.showSetupGuide();
    EXPECT_EQ(guides, 1);
}

TEST_F(SettingsPagesTest, TheLastDistinctLanguageCannotBeRemoved)
{
    SettingsModel model(settings, engine, permissions, nullptr, services);
    struct Case {
        QStringList mine;
        const char* code;
        bool on;
        bool accepted;
        QStringList after;
    };
    const Case cases[] = {
        {{"en"}, "en", false, false, {"en"}},
        {{"en", "en"}, "en", false, false, {"en", "en"}},  // one language written twice
        {{"en", "de", "en"}, "en", false, true, {"de"}},
        {{"en", "de"}, "fr", true, true, {"en", "de", "fr"}},
        {{"en", "de"}, "de", true, true, {"en", "de"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mine.join(',').toStdString() + " " + c.code);
        settings.setMyLanguages(c.mine);
        EXPECT_EQ(model.setLanguageOn(c.code, c.on), c.accepted);
        EXPECT_EQ(settings.myLanguages(), c.after);
        EXPECT_EQ(env.settings.stringList("dictation.myLanguages"), c.after);
    }
    settings.setMyLanguages({"en", "de"});
    EXPECT_EQ(model.myLanguagesText(), "English, German");
    const QList<SettingsModel::LanguageChoice> germans = model.languageChoices("GERM");
    ASSERT_EQ(germans.size(), 1);
    EXPECT_TRUE(germans.first().on);
}

TEST_F(SettingsPagesTest, AChangeFromElsewhereShowsAtOnceAndIsNotOverwritten)
{
    SettingsPage page(dependencies());
    page.show();
    MyLanguagesDialog sheet(page.model());

    // The tray's language menu, the flow bar's badge and sync change the settings meanwhile.
    settings.setLanguage("fr");
    settings.setMyLanguages({"en", "fr"});
    env.settings.set("general.playSounds", false);
    settings.reloadFromDefaults();
    EXPECT_EQ(page.languageBox()->currentData().toString(), "fr");
    EXPECT_EQ(page.myLanguagesLabel()->text(), "English, French");
    EXPECT_FALSE(page.switchFor(Switch::playSounds)->isChecked());

    // The next edits here keep all of that.
    page.switchFor(Switch::showFlowBar)->click();
    QListWidgetItem* german = sheet.list()->findItems("German", Qt::MatchExactly).value(0);
    ASSERT_NE(german, nullptr);
    german->setCheckState(Qt::Checked);
    EXPECT_EQ(settings.myLanguages(), (QStringList{"en", "fr", "de"}));
    EXPECT_EQ(settings.language(), "fr");
    EXPECT_FALSE(settings.playSounds());
    EXPECT_FALSE(settings.showFlowBar());

    // The sheet refuses to drop the last language and shows it still on.
    settings.setMyLanguages({"de", "de"});
    german->setCheckState(Qt::Unchecked);
    EXPECT_EQ(german->checkState(), Qt::Checked);
    EXPECT_EQ(settings.myLanguages(), (QStringList{"de", "de"}));
}

TEST_F(SettingsPagesTest, AnEnteredKeyGoesOnlyToTheCredentialStore)
{
    const QString secret = QStringLiteral("sk-ant-very-secret-0123456789");
    CapturedLog log;
    SettingsPage page(dependencies());
    page.show();
    ApiKeyField* field = page.cleanupView()->claudeKeyField();
    EXPECT_EQ(field->edit()->echoMode(), QLineEdit::Password);
    field->edit()->setText("  " + secret);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field->edit(), &press);

    EXPECT_EQ(platform.credentials.secrets.value("com.halvren.Corvane/claude.apiKey"), secret);
    EXPECT_TRUE(page.cleanupSection().hasClaudeKey());
    // Never shown again: the field is gone in favour of "Key saved", Replace and Remove.
    EXPECT_TRUE(field->edit()->text().isEmpty());
    EXPECT_FALSE(field->edit()->isVisible());
    EXPECT_TRUE(field->replaceButton()->isVisible());
    for (QLineEdit* edit : page.findChildren<QLineEdit*>())
        EXPECT_FALSE(edit->text().contains(secret)) << edit->accessibleName().toStdString();
    for (QLabel* label : page.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(secret));
    for (const QString& key : env.settings.keys())
        EXPECT_FALSE(QJsonDocument::fromVariant(QVariantMap{{key, env.settings.value(key)}}).toJson().contains(secret.toUtf8()))
            << key.toStdString();
    EXPECT_FALSE(log.text().contains(secret.toUtf8()));

    // Replace offers an empty field; Remove deletes the key.
    field->replaceButton()->click();
    EXPECT_TRUE(field->edit()->isVisible());
    EXPECT_TRUE(field->edit()->text().isEmpty());
    field->removeButton()->click();
    EXPECT_FALSE(platform.credentials.secrets.contains("com.halvren.Corvane/claude.apiKey"));
    EXPECT_FALSE(page.cleanupSection().hasClaudeKey());
}

TEST_F(SettingsPagesTest, AddressesAreShownWithoutCredentialsAndPlainHttpKeysWarn)
{
    EXPECT_EQ(CleanupSectionView::displayedAddress("http://bob:hunter2@192.168.1.5:8080/v1"), "http://192.168.1.5:8080/v1");
    EXPECT_EQ(CleanupSectionView::displayedAddress("http://127.0.0.1:11434/v1"), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(CleanupSettingsSection::serverTitle({QUrl("http://bob:hunter2@10.0.0.2:1234/v1"), "LM Studio", {"m"}, false}),
              "Use LM Studio at http://10.0.0.2:1234/v1 (1 models)");

    cleanup.setLocalURL("http://bob:hunter2@192.168.1.5:8080/v1");
    SettingsPage page(dependencies());
    page.show();
    EXPECT_EQ(page.cleanupView()->addressField()->text(), "http://192.168.1.5:8080/v1");
    EXPECT_FALSE(page.cleanupView()->warningLabel()->isVisible());
    page.cleanupSection().setLocalKey("k");
    EXPECT_TRUE(page.cleanupView()->warningLabel()->isVisible());
    EXPECT_EQ(page.cleanupView()->warningLabel()->text(), *cleanup.localKeyWarning());
}

TEST_F(SettingsPagesTest, ExportWritesTheDocumentToTheChosenFileForItsOwnerOnly)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("mine.json");
    SettingsPage page(dependencies());
    page.chooseExportFile = [&](const QString& suggested) {
        EXPECT_TRUE(suggested.endsWith("/Tavlo Export 2023-11-14.json")) << suggested.toStdString();
        return path;
    };
    page.exportData();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\n    \"app\": \"Tavlo 1.0\"\n}\n"));
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Cancelled: nothing happens. A failed read leaves the previous file.
    page.chooseExportFile = [](const QString&) { return QString(); };
    page.exportData();
    exportFails = true;
    SettingsModel failing(settings, engine, permissions, nullptr, services);
    QString error;
    EXPECT_FALSE(failing.exportTo(path, &error));
    EXPECT_TRUE(error.contains("disk I/O error"));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\n    \"app\": \"Tavlo 1.0\"\n}\n"));
}

TEST_F(SettingsPagesTest, SettingsPageListsItsSectionsInOrder)
{
    SettingsPage page(dependencies());
    QStringList titles;
    for (QGroupBox* section : page.sections())
        titles.append(section->accessibleName());
    EXPECT_EQ(titles, (QStringList{"Shortcuts", "Speech", "Clean-up", "Microphone", "Permissions", "Sync",
                                   "Data & privacy", "General", "Version & updates"}));
    // Every control can be found by a screen reader.
    for (QWidget* control : page.findChildren<QWidget*>()) {
        const bool isControl = qobject_cast<QPushButton*>(control) || qobject_cast<QComboBox*>(control)
            || qobject_cast<QCheckBox*>(control) || qobject_cast<QLineEdit*>(control);
        // A combo box's own line edit is read through the combo box.
        if (isControl && !qobject_cast<QComboBox*>(control->parentWidget())) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    }
}

TEST_F(SettingsPagesTest, ModelStatusRow)
{
    SettingsModel model(settings, engine, permissions, nullptr, services);
    EXPECT_EQ(model.modelStatus(), "Not downloaded");
    QTemporaryDir folder;
    env.settings.set("speech.downloadedFolders", QVariantMap{{settings.speechModelID(), folder.path()}});
    EXPECT_EQ(model.modelStatus(), "Downloaded");
    EXPECT_TRUE(model.modelCaption().endsWith(" Runs entirely on this computer."));
}

TEST_F(SettingsPagesTest, ShowWordsAsISpeakSaysWhyItIsOffOnASlowComputer)
{
    SettingsPage page(dependencies());
    QCheckBox* live = page.switchFor(Switch::showLiveWords);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->accessibleName(), "Show words as I speak");
    QLabel* note = page.liveWordsNoteLabel();
    EXPECT_FALSE(live->isChecked());
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), "Off until Tavlo has measured this computer's speed.");

    // A computer that needs far more than half a second for 10 s of speech.
    ProductSpeed slow;
    slow.processor = {QStringLiteral("Slow CPU"), 2};
    for (const char* type : {"f16", "q5_0", "q5_1", "q8_0"}) {
        slow.windowRate.insert(type, 2e9);
        slow.stepRate.insert(type, 2e8);
        slow.utteranceRate.insert(type, 2e9);
    }
    slow.store(env.settings);
    settings.setDefaultSpeechModelID(QStringLiteral("nvidia_parakeet-tdt-0.6b-v2"));
    ASSERT_GT(settings.liveWordsPassSeconds().value_or(0), 0.5);
    EXPECT_FALSE(live->isChecked());
    EXPECT_TRUE(note->text().startsWith("This computer needs about ")) << note->text().toStdString();
    EXPECT_TRUE(note->text().endsWith("so this is off unless you turn it on.")) << note->text().toStdString();

    live->click();
    EXPECT_EQ(env.settings.value("dictation.showLiveWords"), QVariant(true));
    EXPECT_TRUE(live->isChecked());
    EXPECT_TRUE(note->text().endsWith("so the words may lag behind you.")) << note->text().toStdString();

    // Fast enough: nothing to explain.
    ProductSpeed fast = slow;
    for (auto* rates : {&fast.windowRate, &fast.stepRate, &fast.utteranceRate})
        for (auto it = rates->begin(); it != rates->end(); ++it)
            *it *= 1000;
    fast.store(env.settings);
    settings.setDefaultSpeechModelID(QStringLiteral("nvidia_parakeet-tdt-0.6b-v2"));
    EXPECT_TRUE(note->isHidden());
}

// Processes events (network answers) until `done`, for at most a few seconds of them.
TEST_F(SettingsPagesTest, DetectFindsALocalServerAndTheTestShowsItsCleanedSample)
{
    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request& request) -> FakeHttpServer::Reply {
        if (request.path.endsWith("/models"))
            return {200, R"({"data":[{"id":"qwen3:4b"},{"id":"llama3.2"}]})"};
        if (request.path.endsWith("/chat/completions"))
            return {200, R"({"choices":[{"message":{"role":"assistant","content":"Let's meet at 4 PM. We need to bring:\n\n1. The slides\n2. The budget\n3. The contract"}}]})"};
        return {404, {}};
    });
    cleanup.setMode(CleanupMode::local);
    SettingsPage page(dependencies());
    page.show();
    CleanupSectionView& view = *page.cleanupView();

    // No on-device model here: Automatic says it falls back to the rules.
    EXPECT_EQ(view.modeBox()->itemText(view.modeBox()->findData("automatic")),
              "Automatic (local LLM when running, otherwise basic rules only)");

    const QString address = server.url().toString();
    view.addressField()->setFocus();
    QKeyEvent typing(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, address);
    QApplication::sendEvent(view.addressField(), &typing);
    EXPECT_EQ(cleanup.localURL(), address);

    view.detectButton()->click();
    EXPECT_EQ(view.detectButton()->text(), "Scanning…");
    EXPECT_FALSE(view.detectButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] {
        for (QPushButton* button : view.serverButtons())
            if (button->text().contains(address))
                return true;
        return false;
    }));
    EXPECT_EQ(view.detectButton()->text(), "Detect");
    QPushButton* found = nullptr;
    for (QPushButton* button : view.serverButtons())
        if (button->text().contains(address))
            found = button;
    EXPECT_EQ(found->text(), "Use Server at " + address + " (2 models)");
    found->click();
    ASSERT_TRUE(pumpUntil([&] { return page.cleanupSection().localStatus() == QStringLiteral("Running · 2 models"); }));
    EXPECT_EQ(cleanup.localModel(), "llama3.2") << "the first of the sorted list";

    view.testButton()->click();
    EXPECT_EQ(view.testButton()->text(), "Cleaning…");
    ASSERT_TRUE(pumpUntil([&] { return !view.testResultLabel()->text().isEmpty(); }));
    // The engine's name carries the time it took.
    EXPECT_TRUE(view.testResultLabel()->text().startsWith(
              "You said: " + CleanupSettingsSection::testSample()
                  + "\n\nTavlo typed:\nLet's meet at 4 PM. We need to bring:\n\n1. The slides\n2. The budget\n3. The "
                    "contract\n\nEngine: Local LLM (llama3.2)"))
        << view.testResultLabel()->text().toStdString();
    EXPECT_EQ(view.testButton()->text(), "Test clean-up");
}

// ---- Styles ----

TEST_F(SettingsPagesTest, StylesPageStoresTonesDeveloperModeAndOverrides)
{
    env.settings.set("styles.seenApps", QVariantMap{{"org.gnome.Evolution", "Evolution"},
                                                    {"com.apple.mail", "Mail"}, {"slack", "Slack"}});
    StylesPage page;
    page.show();

    for (AppCategory category : AppCategories::all())
        EXPECT_EQ(page.toneTile(category, StyleTone::formal) != nullptr, category != AppCategory::code);
    page.toneTile(AppCategory::email, StyleTone::veryCasual)->click();
    EXPECT_EQ(env.settings.string("styles.tone.email"), "veryCasual");
    EXPECT_TRUE(page.toneTile(AppCategory::email, StyleTone::veryCasual)->isChecked());
    EXPECT_FALSE(page.toneTile(AppCategory::email, StyleTone::formal)->isChecked());
    // Sync writes a tone: shown at once.
    StyleSettings::setTone(StyleTone::formal, AppCategory::personal, env.settings);
    EXPECT_TRUE(page.toneTile(AppCategory::personal, StyleTone::formal)->isChecked());

    EXPECT_TRUE(page.developerModeSwitch()->isChecked());
    page.developerModeSwitch()->click();
    EXPECT_EQ(env.settings.value("styles.developerMode"), QVariant(false));

    // The cards and the developer-mode text name what Linux users run.
    EXPECT_EQ(StylesModel::appliesIn(AppCategory::personal), "Signal, Telegram Desktop, Element, Discord");
    EXPECT_EQ(StylesModel::appliesIn(AppCategory::email), "Thunderbird, Evolution, Geary, Gmail in a browser");
    EXPECT_TRUE(StylesModel::developerModeText().endsWith("Applies in VS Code, terminals, JetBrains IDEs."));

    EXPECT_EQ(StylesModel::automaticLabel("com.apple.mail"), "Automatic (Email)");
    EXPECT_EQ(StylesModel::automaticLabel("org.example.unknown"), "Automatic (detect)");
    QComboBox* mail = page.appPicker("com.apple.mail");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->itemText(0), "Automatic (Email)");
    EXPECT_EQ(mail->currentIndex(), 0);
    mail->setCurrentIndex(mail->findData("code"));
    emit mail->activated(mail->currentIndex());
    EXPECT_EQ(AppCategoryMap::overrides().value("com.apple.mail"), AppCategory::code);
    page.model().setOverride("slack", AppCategory::personal);
    mail->setCurrentIndex(0);
    emit mail->activated(0);
    EXPECT_FALSE(AppCategoryMap::overrides().contains("com.apple.mail"));
    EXPECT_EQ(AppCategoryMap::overrides().value("slack"), AppCategory::personal) << "other overrides are kept";
    EXPECT_EQ(page.appPicker("slack")->currentData().toString(), "personal");
}

}  // namespace
