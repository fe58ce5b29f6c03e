#include "dictation/CommandMode.h"

#include "base/SettingsStore.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/AppCategoryMap.h"
#include "dictation/TextInserter.h"
#include "llm/AppleOnDeviceProvider.h"
#include "llm/LLMError.h"
#include "platform/Platform.h"

#include <exception>

namespace {

const QString kEnabledKey = QStringLiteral("command.enabled");
const QString kNoSelectionKey = QStringLiteral("command.noSelection");

bool hasText(const std::optional<QString>& text)
{
    return text && !text->trimmed().isEmpty();
}

struct FocusedSelection {
    std::optional<QString> text;
    bool inPasswordField = false;
};

// The focused element's selection, read off the main thread (accessibility waits on the target).
FocusedSelection accessibleSelection(Accessibility* accessibility)
{
    const ElementPtr element = accessibility->focusedElement(0.25);
    if (!element)
        return {};
    if (element->role() == QLatin1String("AXSecureTextField"))
        return {std::nullopt, true};
    return {element->selectedText(), false};
}

}  // namespace

namespace CommandMode {

bool isEnabled(const SettingsStore& settings)
{
    return settings.isBool(kEnabledKey) ? settings.boolean(kEnabledKey) : true;
}

bool isEnabled()
{
    return isEnabled(SettingsStore::shared());
}

Task<std::optional<QString>> selectedText()
{
    const Platform platform = Platform::current();
    if (platform.accessibility && platform.accessibility->isTrusted()) {
        Accessibility* accessibility = platform.accessibility;
        Task<FocusedSelection> reading = inPool([accessibility] { return accessibleSelection(accessibility); });
        const FocusedSelection selection = co_await std::move(reading);
        if (hasText(selection.text))
            co_return selection.text;
        // Copying in a password field would hand its content to a language model.
        if (selection.inPasswordField)
            co_return std::nullopt;
    }

    Pasteboard* pasteboard = platform.pasteboard;
    if (!pasteboard || !platform.keyEvents)
        co_return std::nullopt;

    QString target;
    if (platform.workspace) {
        if (const std::optional<RunningApp> app = platform.workspace->frontmostApplication())
            target = app->bundleID;
    }
    const std::optional<TextInserter::KeyStroke> copy = TextInserter::copyStroke(target);
    if (!copy) {
        // The xterm family puts what is selected on PRIMARY at once; there is no key to press and
        // nothing of the user's to put back.
        const PasteboardSnapshot primary = co_await pasteboard->takeSnapshot(Selection::primary);
        const QString selected = primary.isMarkedSecret() ? QString() : primary.text();
        if (selected.trimmed().isEmpty())
            co_return std::nullopt;
        co_return selected;
    }

    const PasteboardSnapshot saved = co_await pasteboard->takeSnapshot(Selection::clipboard);
    // The pasteboard may have been replaced while we waited (a test or a shutdown): look again.
    pasteboard = Platform::current().pasteboard;
    if (!pasteboard)
        co_return std::nullopt;
    const qint64 before = pasteboard->changeCount(Selection::clipboard);
    // Terminals copy with Ctrl+Shift+C; Ctrl+C there would interrupt the running program.
    TextInserter::postKey(copy->keyCode, copy->flags);
    // The copy keys may leave late (held until the user lets go of the shortcut): the target's
    // time to copy counts from then, or the copy would land after we gave up, unrestored.
    co_await TextInserter::keysSent();
    co_await sleepFor(kCopyWait);

    pasteboard = Platform::current().pasteboard;
    if (!pasteboard || pasteboard->changeCount(Selection::clipboard) == before)
        co_return std::nullopt;
    const PasteboardSnapshot copiedContent = co_await pasteboard->takeSnapshot(Selection::clipboard);
    pasteboard = Platform::current().pasteboard;
    if (!pasteboard)
        co_return std::nullopt;
    // A password manager's list copies the selected entry's password, marked as a secret: put the
    // user's clipboard back and use nothing.
    const bool secret = copiedContent.isMarkedSecret();
    const QString copied = secret ? QString() : copiedContent.text();
    pasteboard->restore(saved, Selection::clipboard);
    if (secret || copied.trimmed().isEmpty())
        co_return std::nullopt;
    co_return copied;
}

QString noModelMessage()
{
    return QStringLiteral(
        "No AI model is available. Turn on an on-device language model, start your local LLM, or add a cloud key in Settings.");
}

Task<Answer> run(QString system, QString user, CleanupEngine& engine, CleanupSettings& settings)
{
    Task<QList<ProviderPtr>> listing = engine.providers();
    QList<ProviderPtr> list = co_await std::move(listing);
    if (list.isEmpty() && AppleOnDeviceProvider::isAvailable())
        list.append(std::make_shared<AppleOnDeviceProvider>());
    if (ProviderPtr cloud = settings.cloudProviderInstance()) {
        bool listed = false;
        for (const ProviderPtr& p : list)
            listed = listed || p->displayName() == cloud->displayName();
        if (!listed)
            list.append(cloud);
    }
    if (list.isEmpty())
        throw LLMError::unavailable(noModelMessage());

    std::exception_ptr lastError;
    for (const ProviderPtr& provider : list) {
        try {
            Task<QString> call = provider->complete(system, user, kModelTimeout);
            const QString reply = (co_await std::move(call)).trimmed();
            if (!reply.isEmpty())
                co_return Answer{reply, provider->displayName()};
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    if (lastError)
        std::rethrow_exception(lastError);
    throw LLMError::unavailable(noModelMessage());
}

Task<Answer> run(QString system, QString user)
{
    return run(std::move(system), std::move(user), CleanupEngine::shared(), CleanupSettings::shared());
}

QString selectionSystemPrompt(const QString& appName)
{
    return QStringLiteral("You are the editing assistant inside a voice dictation app. The user selected some text in ")
        + appName
        + QStringLiteral(
               " and spoke an instruction about it.\n"
               "Apply the instruction to the selected text and output only the resulting text that should replace the "
               "selection.\n"
               "Do not add explanations, quotes, headings or commentary. Keep the original language unless asked to "
               "translate.\n"
               "Preserve formatting such as line breaks and lists unless the instruction changes them.\n"
               "If the instruction is a question about the text rather than an edit, output the answer only.");
}

QString selectionUserMessage(const QString& selectedText, const QString& instruction)
{
    return QStringLiteral("<selected_text>\n") + selectedText + QStringLiteral("\n</selected_text>\n\n<instruction>\n")
        + instruction + QStringLiteral("\n</instruction>");
}

QString answerSystemPrompt()
{
    return QStringLiteral(
        "You answer quick questions asked by voice. Reply with just the answer, concise and plain text, ready to be "
        "typed into the user's document. No preamble.");
}

}  // namespace CommandMode

namespace CommandNoSelections {

const QList<CommandNoSelection>& all()
{
    static const QList<CommandNoSelection> choices{CommandNoSelection::typeAnswer, CommandNoSelection::perplexity,
                                                   CommandNoSelection::google, CommandNoSelection::chatgpt,
                                                   CommandNoSelection::claude};
    return choices;
}

QString rawValue(CommandNoSelection choice)
{
    switch (choice) {
    case CommandNoSelection::typeAnswer: return QStringLiteral("typeAnswer");
    case CommandNoSelection::perplexity: return QStringLiteral("perplexity");
    case CommandNoSelection::google: return QStringLiteral("google");
    case CommandNoSelection::chatgpt: return QStringLiteral("chatgpt");
    case CommandNoSelection::claude: return QStringLiteral("claude");
    }
    return QStringLiteral("perplexity");
}

std::optional<CommandNoSelection> fromRawValue(const QString& raw)
{
    for (CommandNoSelection choice : all()) {
        if (rawValue(choice) == raw)
            return choice;
    }
    return std::nullopt;
}

QString label(CommandNoSelection choice)
{
    switch (choice) {
    case CommandNoSelection::typeAnswer: return QStringLiteral("Answer with AI and type it at the cursor");
    case CommandNoSelection::perplexity: return QStringLiteral("Search with Perplexity");
    case CommandNoSelection::google: return QStringLiteral("Search with Google");
    case CommandNoSelection::chatgpt: return QStringLiteral("Ask ChatGPT");
    case CommandNoSelection::claude: return QStringLiteral("Ask Claude");
    }
    return {};
}

CommandNoSelection current(const SettingsStore& settings)
{
    if (!settings.isString(kNoSelectionKey))
        return CommandNoSelection::perplexity;
    return fromRawValue(settings.string(kNoSelectionKey)).value_or(CommandNoSelection::perplexity);
}

CommandNoSelection current()
{
    return current(SettingsStore::shared());
}

void setCurrent(CommandNoSelection choice, SettingsStore& settings)
{
    settings.set(kNoSelectionKey, rawValue(choice));
}

void setCurrent(CommandNoSelection choice)
{
    setCurrent(choice, SettingsStore::shared());
}

std::optional<QUrl> url(CommandNoSelection choice, const QString& query)
{
    QByteArray base;
    switch (choice) {
    case CommandNoSelection::typeAnswer: return std::nullopt;
    case CommandNoSelection::perplexity: base = "https://www.perplexity.ai/search?q="; break;
    case CommandNoSelection::google: base = "https://www.google.com/search?q="; break;
    case CommandNoSelection::chatgpt: base = "https://chatgpt.com/?q="; break;
    case CommandNoSelection::claude: base = "https://claude.ai/new?q="; break;
    }
    // Qt's encoder leaves exactly the unreserved characters (letters, digits, "-", ".", "_", "~").
    return QUrl::fromEncoded(base + QUrl::toPercentEncoding(query), QUrl::StrictMode);
}

}  // namespace CommandNoSelections
