#include "app/AppSettings.h"

#include "base/Log.h"
#include "base/SettingsStore.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/Platform.h"
#include "speech/ProductSpeed.h"
#include "speech/SpeechModelShape.h"

namespace {

const QString kShowInDock = QStringLiteral("general.showInDock");
const QString kPlaySounds = QStringLiteral("general.playSounds");
const QString kShowFlowBar = QStringLiteral("general.showFlowBar");
const QString kOnboarded = QStringLiteral("general.onboarded");
const QString kShortcuts = QStringLiteral("dictation.shortcuts");
const QString kMicrophone = QStringLiteral("dictation.microphoneUID");
const QString kSpeechModel = QStringLiteral("dictation.speechModel");
const QString kLanguage = QStringLiteral("dictation.language");
const QString kMyLanguages = QStringLiteral("dictation.myLanguages");
const QString kDuckAudio = QStringLiteral("dictation.duckAudio");
const QString kShowLiveWords = QStringLiteral("dictation.showLiveWords");
const QString kAuto = QStringLiteral("auto");

// A stored list counts only when every element is a string.
std::optional<QStringList> storedStringList(const SettingsStore& store, const QString& key)
{
    const QVariant value = store.value(key);
    if (value.metaType().id() != QMetaType::QVariantList && value.metaType().id() != QMetaType::QStringList)
        return std::nullopt;
    QStringList strings;
    for (const QVariant& element : value.toList()) {
        if (element.metaType().id() != QMetaType::QString)
            return std::nullopt;
        strings << element.toString();
    }
    return strings;
}

std::optional<QString> storedString(const SettingsStore& store, const QString& key)
{
    if (!store.isString(key))
        return std::nullopt;
    return store.string(key);
}

bool loginItemEnabled()
{
    LoginItem* item = Platform::current().loginItem;
    return item && item->isEnabled();
}

}  // namespace

AppSettings::AppSettings(SettingsStore& store, HotkeyMonitor* monitor) : m_store(store), m_monitor(monitor)
{
    m_store.registerDefaults({
        {kShowInDock, false},
        {kPlaySounds, true},
        {kShowFlowBar, true},
        {kSpeechModel, kDefaultSpeechModel},
        {kLanguage, QStringLiteral("en")},
    });
    m_showInDock = m_store.boolean(kShowInDock);
    m_playSounds = m_store.boolean(kPlaySounds, true);
    m_showFlowBar = m_store.boolean(kShowFlowBar, true);
    m_onboarded = m_store.boolean(kOnboarded);
    m_launchAtLogin = loginItemEnabled();
    m_microphoneUID = storedString(m_store, kMicrophone);
    m_speechModelID = storedString(m_store, kSpeechModel).value_or(kDefaultSpeechModel);
    m_language = storedString(m_store, kLanguage).value_or(QStringLiteral("en"));
    m_myLanguages = storedStringList(m_store, kMyLanguages).value_or(QStringList{QStringLiteral("en")});
    m_duckAudio = m_store.boolean(kDuckAudio);

    // Written by us as bytes; a hand-edited file may hold the JSON as text.
    const QVariant stored = m_store.value(kShortcuts);
    std::optional<ShortcutMap> decoded;
    if (stored.metaType().id() == QMetaType::QByteArray)
        decoded = Shortcuts::decode(stored.toByteArray());
    else if (stored.metaType().id() == QMetaType::QString)
        decoded = Shortcuts::decode(stored.toString().toUtf8());
    m_shortcuts = decoded.value_or(Shortcuts::defaults());
}

AppSettings& AppSettings::shared()
{
    static AppSettings settings(SettingsStore::shared(), &HotkeyMonitor::shared());
    return settings;
}

void AppSettings::writeBool(const QString& key, bool value)
{
    m_store.set(key, value);
    emit changed();
}

void AppSettings::setShowInDock(bool value)
{
    const bool differs = value != m_showInDock;
    m_showInDock = value;
    writeBool(kShowInDock, value);
    if (differs)
        emit showInDockChanged(value);
}

void AppSettings::setPlaySounds(bool value)
{
    m_playSounds = value;
    writeBool(kPlaySounds, value);
}

void AppSettings::setShowFlowBar(bool value)
{
    m_showFlowBar = value;
    writeBool(kShowFlowBar, value);
}

void AppSettings::setHasCompletedOnboarding(bool value)
{
    m_onboarded = value;
    writeBool(kOnboarded, value);
}

void AppSettings::setDuckAudio(bool value)
{
    m_duckAudio = value;
    writeBool(kDuckAudio, value);
}

bool AppSettings::showLiveWords() const
{
    if (hasChosenLiveWords())
        return m_store.boolean(kShowLiveWords);
    return liveWordsFitThisComputer();
}

void AppSettings::setShowLiveWords(bool value)
{
    writeBool(kShowLiveWords, value);
}

bool AppSettings::hasChosenLiveWords() const
{
    return m_store.isBool(kShowLiveWords);
}

std::optional<double> AppSettings::liveWordsPassSeconds() const
{
    const std::optional<SpeechModelShape> shape = SpeechModelShape::forModel(m_speechModelID);
    const std::optional<ProductSpeed> speed = ProductSpeed::stored(m_store);
    if (!shape || !speed)
        return std::nullopt;
    return shape->recognitionSeconds(*speed, kLiveWordsAudioSeconds);
}

bool AppSettings::liveWordsFitThisComputer() const
{
    const std::optional<double> seconds = liveWordsPassSeconds();
    return seconds && *seconds <= kLiveWordsBudgetSeconds;
}

void AppSettings::setLaunchAtLogin(bool on)
{
    LoginItem* item = Platform::current().loginItem;
    QString error;
    if (!item)
        error = QStringLiteral("no login-item service");
    else if (!item->setEnabled(on, &error) && error.isEmpty())
        error = QStringLiteral("refused");
    if (!error.isEmpty())
        Log::line(QStringLiteral("launch-at-login change failed: ") + error);
    m_launchAtLogin = loginItemEnabled();
    emit changed();
}

void AppSettings::setShortcuts(const ShortcutMap& shortcuts)
{
    m_shortcuts = shortcuts;
    saveShortcuts();
}

std::optional<Shortcut> AppSettings::shortcut(HotkeyAction action) const
{
    const auto it = m_shortcuts.find(action);
    if (it == m_shortcuts.end())
        return std::nullopt;
    return it->second;
}

void AppSettings::setShortcut(HotkeyAction action, const std::optional<Shortcut>& shortcut)
{
    if (shortcut)
        m_shortcuts[action] = *shortcut;
    else
        m_shortcuts.erase(action);
    saveShortcuts();
}

void AppSettings::saveShortcuts()
{
    m_store.set(kShortcuts, Shortcuts::encode(m_shortcuts));
    if (m_monitor)
        m_monitor->setBindings(m_shortcuts);
    emit changed();
}

void AppSettings::setMicrophoneUID(const std::optional<QString>& value)
{
    m_microphoneUID = value;
    if (value)
        m_store.set(kMicrophone, *value);
    else
        m_store.remove(kMicrophone);
    emit changed();
}

void AppSettings::setSpeechModelID(const QString& value)
{
    m_speechModelID = value;
    m_store.set(kSpeechModel, value);
    emit changed();
}

bool AppSettings::hasChosenSpeechModel() const
{
    return m_store.contains(kSpeechModel) && m_store.isString(kSpeechModel);
}

void AppSettings::setDefaultSpeechModelID(const QString& value)
{
    m_store.registerDefaults({{kSpeechModel, value}});
    if (!hasChosenSpeechModel())
        m_speechModelID = value;
    emit changed();
}

void AppSettings::setLanguage(const QString& value)
{
    m_language = value;
    m_store.set(kLanguage, value);
    emit changed();
}

void AppSettings::setMyLanguages(const QStringList& value)
{
    m_myLanguages = value;
    m_store.set(kMyLanguages, QVariant(value).toList());
    emit changed();
}

std::optional<QString> AppSettings::languageForEngine() const
{
    if (m_language == kAuto)
        return std::nullopt;
    return m_language;
}

void AppSettings::cycleLanguage()
{
    QStringList list = m_myLanguages;
    if (!list.contains(m_language))
        list.prepend(m_language);
    if (list.size() < 2)
        list.append(kAuto);
    const qsizetype at = list.indexOf(m_language);
    setLanguage(list.at((at + 1) % list.size()));
}

void AppSettings::reloadFromDefaults()
{
    setPlaySounds(m_store.boolean(kPlaySounds, true));
    setShowFlowBar(m_store.boolean(kShowFlowBar, true));
    if (const std::optional<QString> language = storedString(m_store, kLanguage))
        setLanguage(*language);
    if (const std::optional<QStringList> languages = storedStringList(m_store, kMyLanguages))
        setMyLanguages(*languages);
    setDuckAudio(m_store.boolean(kDuckAudio));
}
