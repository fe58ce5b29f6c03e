#include "ui/OnboardingModel.h"

#include "app/AppSettings.h"
#include "app/DefaultModelChoice.h"
#include "app/KeyBindingLines.h"
#include "app/Permissions.h"
#include "base/Clock.h"
#include "base/Env.h"
#include "base/SettingsStore.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/HotkeyAction.h"
#include "llm/Keychain.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechModel.h"
#include "speech/SpeechModelShape.h"

#include <QPointer>

#include <algorithm>

namespace {

OnboardingModel::Scan defaultScan(CleanupSettings& cleanup)
{
    return [&cleanup] {
        return LocalLLMDiscovery::scan(cleanup.localServerURL(),
                                       Keychain::get(QString::fromLatin1(Keychain::localAccount)));
    };
}

}  // namespace

OnboardingModel::OnboardingModel(AppSettings& settings, Permissions& permissions, SpeechEngine& engine,
                                 CleanupSettings& cleanup, Scan scan)
    : m_settings(settings)
    , m_permissions(permissions)
    , m_engine(engine)
    , m_cleanup(cleanup)
    , m_scan(scan ? std::move(scan) : defaultScan(cleanup))
{
    connect(&permissions, &Permissions::changed, this, &OnboardingModel::changed);
    connect(&engine, &SpeechEngine::statusChanged, this, &OnboardingModel::changed);
    connect(&settings, &AppSettings::changed, this, &OnboardingModel::changed);
    connect(&cleanup, &CleanupSettings::changed, this, &OnboardingModel::changed);
    if (DefaultModelChoice* choice = DefaultModelChoice::current())
        connect(choice, &DefaultModelChoice::settled, this, &OnboardingModel::changed);
}

QList<OnboardingModel::Step> OnboardingModel::steps() const
{
    QList<Step> steps;
    auto add = [&steps](Kind kind, QString title, QString detail, bool done, Accessory accessory) {
        steps.append({kind, int(steps.size()) + 1, std::move(title), std::move(detail), done,
                      done ? Accessory::none : accessory});
    };

    add(Kind::microphone, QStringLiteral("Microphone"), QStringLiteral("So Tavlo can hear you while you hold your shortcut."),
        m_permissions.microphone(), Accessory::allowMicrophone);

    const std::optional<Permissions::WaylandAccess>& wayland = m_permissions.wayland();
    add(Kind::accessibility, QStringLiteral("Accessibility"),
        wayland ? Permissions::waylandAccessibilityText(*wayland)
                : QStringLiteral("Lets Tavlo notice your shortcut and type into other apps. Open Settings switches on "
                                 "your desktop's accessibility support (the same switch screen readers use)."),
        m_permissions.accessibility(), Accessory::openSettings);

    const SpeechModel& model = SpeechModel::find(m_settings.speechModelID());
    const SpeechEngine::Status status = m_engine.status();
    Accessory modelAccessory = Accessory::none;
    switch (status.kind()) {
    case SpeechEngine::Status::Kind::Downloading: modelAccessory = Accessory::downloadProgress; break;
    case SpeechEngine::Status::Kind::Failed: modelAccessory = Accessory::retryModel; break;
    case SpeechEngine::Status::Kind::NotLoaded: modelAccessory = Accessory::downloadModel; break;
    case SpeechEngine::Status::Kind::Loading: modelAccessory = Accessory::preparingModel; break;
    case SpeechEngine::Status::Kind::Ready: break;
    }
    // Nothing is downloaded before the model for this computer is chosen, and no model is named
    // either: the one in the settings then is only the catalogue's first, soon replaced.
    const DefaultModelChoice* choice = DefaultModelChoice::current();
    const bool choosing = choice && choice->isMeasuring() && modelAccessory == Accessory::downloadModel;
    if (choosing)
        modelAccessory = Accessory::preparingModel;
    add(Kind::speechModel, QStringLiteral("Speech model"),
        choosing ? QStringLiteral("Tavlo is measuring this computer's speed to choose the speech model that suits it.")
                 : model.name + QStringLiteral(" runs privately on this computer (") + QString::number(model.sizeMB)
                       + QStringLiteral(" MB, one-time download)."),
        status.isReady(), modelAccessory);

    const bool onDevice = m_permissions.appleIntelligence();
    const CleanupMode mode = m_cleanup.mode();
    add(Kind::languageModel, QStringLiteral("On-device language model (recommended)"),
        onDevice ? QStringLiteral("Tavlo uses an on-device language model to polish your text and power Command Mode.")
                 : QStringLiteral("Polishes your text (fixes self-corrections, formats lists) and powers Command Mode, "
                                  "privately on this computer. Start a local model server (Ollama, LM Studio, "
                                  "llama.cpp …) and click Detect."),
        onDevice || mode == CleanupMode::local || mode == CleanupMode::cloud, Accessory::detectServer);

    add(Kind::shortcut, QStringLiteral("Your shortcut"),
        QStringLiteral("Hold it to dictate. Double-tap it for hands-free; tap again to finish. Esc cancels."),
        m_settings.shortcut(HotkeyAction::pushToTalk).has_value(), Accessory::shortcutRecorder);
    return steps;
}

bool OnboardingModel::bothGranted() const
{
    return m_permissions.microphone() && m_permissions.accessibility();
}

QString OnboardingModel::footerTitle() const
{
    return bothGranted() ? QStringLiteral("Done") : QStringLiteral("Finish later");
}

bool OnboardingModel::showsRelaunchHint() const
{
    const std::optional<double> askedAt = m_permissions.accessibilityRequestedAt();
    return !m_permissions.accessibility() && askedAt && Env::clock().now() - *askedAt > kRelaunchHintSeconds;
}

QString OnboardingModel::relaunchHintText()
{
    return QStringLiteral("Already switched on? Your computer sometimes only applies it after Tavlo restarts. If "
                          "Accessibility still isn't done after relaunching, log out and back in so the desktop "
                          "starts its accessibility support, then open Tavlo again.");
}

QString OnboardingModel::relaunchButtonTitle()
{
    return QStringLiteral("Relaunch Tavlo");
}

QString OnboardingModel::tryCaption() const
{
    const std::optional<Shortcut> shortcut = m_settings.shortcut(HotkeyAction::pushToTalk);
    QString keys = shortcut ? shortcut->displayString() : QStringLiteral("your shortcut");
    // In a Wayland session a modifier held alone reaches Tavlo only from the keyboards' devices;
    // otherwise the desktop delivers the key shortcut it bound (the Wayland default until it says).
    const std::optional<Permissions::WaylandAccess>& wayland = m_permissions.wayland();
    // GNOME before 48 runs its custom shortcut's command on key down only: hands-free.
    if (wayland && wayland->desktop == Permissions::WaylandAccess::Desktop::gnome && !wayland->portalShortcuts
        && !wayland->keyboardDevices)
        return QStringLiteral("Click in the box, press ") + KeyBindingLines::gnomeKeys(HotkeyAction::handsFree)
            + QStringLiteral(", say something and press it again.");
    if (wayland && !wayland->keyboardDevices) {
        if (!wayland->pushToTalkKeys.isEmpty())
            keys = wayland->pushToTalkKeys;
        else if (!shortcut || shortcut->isModifierOnly())
            keys = QStringLiteral("Ctrl+Super+Space");
    }
    return QStringLiteral("Click in the box, hold ") + keys + QStringLiteral(" and say something.");
}

double OnboardingModel::downloadFraction() const
{
    const SpeechEngine::Status status = m_engine.status();
    return status.kind() == SpeechEngine::Status::Kind::Downloading ? status.fraction() : 0;
}

QString OnboardingModel::modelFailure() const
{
    return m_engine.status().message();
}

QString OnboardingModel::detectButtonTitle() const
{
    return m_detecting ? QStringLiteral("Detecting…") : QStringLiteral("Detect");
}

void OnboardingModel::appeared()
{
    DefaultModelChoice::whenSettled(this, [this] { m_engine.prepare(m_settings.speechModelID()); });
}

std::optional<QString> OnboardingModel::modelSpeed() const
{
    const std::optional<double> seconds =
        SpeechModelShape::predictedSeconds(m_settings.speechModelID(), SettingsStore::shared());
    if (!seconds)
        return std::nullopt;
    return SpeechModelShape::perDictationText(*seconds);
}

QList<OnboardingModel::ModelChoice> OnboardingModel::modelChoices() const
{
    const DefaultModelChoice* choice = DefaultModelChoice::current();
    if (choice && choice->isMeasuring())
        return {};
    QList<ModelChoice> choices;
    for (const SpeechModel& model : SpeechModel::offeredFor(m_settings.myLanguages(), m_settings.speechModelID()))
        // The line above the chooser says what the times are; the closed box has room for the brief form.
        choices.append({model.id, SpeechModelShape::choiceLabel(model, SettingsStore::shared(),
                                                                 SpeechModelShape::Wording::brief)});
    return choices;
}

QString OnboardingModel::speechModelID() const
{
    return m_settings.speechModelID();
}

void OnboardingModel::chooseModel(const QString& modelID)
{
    if (modelID == m_settings.speechModelID() && m_settings.hasChosenSpeechModel())
        return;
    m_settings.setSpeechModelID(modelID);
    m_engine.prepare(modelID);
}

void OnboardingModel::allowMicrophone()
{
    m_permissions.requestMicrophone();
}

void OnboardingModel::openAccessibilitySettings()
{
    m_permissions.requestAccessibility();
}

void OnboardingModel::prepareModel()
{
    m_engine.prepare(m_settings.speechModelID());
}

Task<> OnboardingModel::detect()
{
    if (m_detecting)
        co_return;
    m_detecting = true;
    m_detectNote.reset();
    emit changed();
    // The guide may be gone when the answers come.
    QPointer<OnboardingModel> alive(this);
    Task<QList<LocalLLMDiscovery::Server>> scanning = m_scan();
    const QList<LocalLLMDiscovery::Server> found = co_await std::move(scanning);
    if (!alive)
        co_return;
    m_detecting = false;

    const auto usable = std::find_if(found.begin(), found.end(), [](const auto& server) { return !server.needsKey; });
    if (usable != found.end()) {
        m_cleanup.setLocalURL(usable->url.toString());
        if (!usable->models.isEmpty() && !usable->models.contains(m_cleanup.localModel()))
            m_cleanup.setLocalModel(usable->models.first());
        m_cleanup.setMode(CleanupMode::local);
        m_detectNote = QStringLiteral("Found %1 at %2 — clean-up now uses it.").arg(usable->name, usable->url.toString());
    } else if (!found.isEmpty()) {
        m_detectNote = QStringLiteral("Found a server at %1, but it needs an API key. Add the key in Tavlo's "
                                      "settings under clean-up.")
                           .arg(found.first().url.toString());
    } else {
        m_detectNote = QStringLiteral("No local model server answered. Start Ollama, LM Studio or the llama.cpp "
                                      "server, then click Detect again.");
    }
    emit changed();
}

void OnboardingModel::relaunch()
{
    Permissions::relaunch();
}
