/*
 * Turns a finished recording into typed text, a Command Mode result and a stored history row.
 * process waits briefly for a speech model, transcribes normalised samples, cleans the text, and
 * reuses the target readings started by recordingStarted. It then adapts the text to the preceding
 * character, types it and saves a transcript. processCommand transcribes an instruction and either
 * asks a model about the selection, opens an address, or types the model's answer. After each wait
 * the code checks the shared m_alive flag through a weak pointer and the controller's run id, and
 * drops overtaken runs; retry re-transcribes a saved transcript from its kept audio where it can
 * and rewrites the stored row.
 */
#include "dictation/DictationProcessor.h"

#include "audio/AudioDSP.h"
#include "audio/AudioFileLoader.h"
#include "audio/AudioFileWriter.h"
#include "base/Env.h"
#include "base/Clock.h"
#include "base/SettingsStore.h"
#include "base/Uuid.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CorrectionLearner.h"
#include "cleanup/RuleCleaner.h"
#include "dictation/CommandMode.h"
#include "dictation/DictationController.h"
#include "dictation/DictationSettings.h"
#include "dictation/InsertionContext.h"
#include "dictation/TextInserter.h"
#include "meetings/TranscriptNoiseFilter.h"
#include "platform/Platform.h"
#include "speech/SpeechEngine.h"
#include "storage/HistoryRetention.h"
#include "storage/Store.h"

#include <QFile>
#include <QUrl>

#include <exception>

namespace {

// Shown when recognition succeeded but nothing was left after the noise filter.
const QString kNoText = QStringLiteral("Didn't catch that");
// Read by keepRecording, where only a stored false turns saving the audio off.
const QString kKeepAudioKey = QStringLiteral("privacy.keepAudio");
// Seconds a dictation notice stays up; command errors use the longer kCommandNotice.
constexpr double kDictationNotice = 3;
constexpr double kCommandNotice = 5;
// Volume of the failure sound played by fail.
constexpr float kFailureVolume = 0.4f;

// The exception's UTF-8 message becomes the text flashed to the user.
QString describe(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

}  // namespace

// Delegates to the full constructor with the shared speech engine and store.
DictationProcessor::DictationProcessor(DictationSettings& settings)
    : DictationProcessor(settings, SpeechEngine::shared(), Store::shared())
{
}

// The three function members start as the defaults below; being plain members, they can be
// reassigned after construction.
DictationProcessor::DictationProcessor(DictationSettings& settings, SpeechEngine& engine, Store& store)
    : m_settings(settings), m_engine(engine), m_store(store)
{
    cleanup = defaultCleanup();
    askModel = defaultAskModel();
    noSelectionAction = defaultNoSelectionAction();
}

// Forwards to the shared CleanupEngine, moving the arguments into the call.
decltype(DictationProcessor::cleanup) DictationProcessor::defaultCleanup()
{
    return [](QString raw, AppContext context, Personalizer personal) -> Task<Cleaned> {
        co_return co_await CleanupEngine::shared().process(std::move(raw), std::move(context), std::move(personal));
    };
}

// Forwards the system prompt and user message to CommandMode::run; an exception thrown there is
// caught in commandAnswer.
decltype(DictationProcessor::askModel) DictationProcessor::defaultAskModel()
{
    return [](QString system, QString user) -> Task<ModelAnswer> {
        co_return co_await CommandMode::run(std::move(system), std::move(user));
    };
}

// The choice is read each time an instruction arrives, so a changed setting applies to the next
// command. The label later becomes the saved engine name in saveCommand.
decltype(DictationProcessor::noSelectionAction) DictationProcessor::defaultNoSelectionAction()
{
    return [](QString instruction) {
        const CommandNoSelection choice = CommandNoSelections::current();
        return NoSelectionAction{CommandNoSelections::url(choice, instruction), CommandNoSelections::label(choice)};
    };
}

// Counts each step from whitespace (or the start) to a non-space character: "  hi  there " gives
// 2, and an empty or all-space string gives 0.
qint64 DictationProcessor::wordCount(const QString& text)
{
    qint64 count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

// False while no controller is attached, so every run then drops its result.
bool DictationProcessor::isCurrent(std::uint64_t id) const
{
    return m_controller && m_controller->isCurrentRun(id);
}

void DictationProcessor::end(std::uint64_t id)
{
    if (m_controller)
        m_controller->endProcessing(id);
}

// Only a run that is still current plays the failure sound and flashes; an overtaken run fails
// silently. Callers still call end(id) themselves.
void DictationProcessor::fail(std::uint64_t id, const QString& description, double seconds)
{
    if (!isCurrent(id))
        return;
    m_controller->playSound(QStringLiteral("Funk"), kFailureVolume);
    m_controller->flash(description, seconds);
}

// Built afresh for each run from the store's dictionary and snippets, so edits apply to the next
// dictation.
Personalizer DictationProcessor::personalizer() const
{
    return Personalizer::from(m_store.dictionary(), m_store.snippets());
}

// Returns nullopt when the engine throws, with the message in *error if error is non-null. An
// empty string means speech was recognised but the noise filter left nothing. Only the copy is
// normalised; callers keep the samples as recorded.
Task<std::optional<QString>> DictationProcessor::recognise(std::vector<float> samples, std::optional<QString> language,
                                                           const Personalizer& personal, QString* error)
{
    const std::vector<float> normalised = AudioDSP::normalise(samples, AudioDSP::kTargetPeak, AudioDSP::kMaxGain);
    try {
        const QString text = co_await m_engine.transcribe(normalised, language, personal.vocabulary());
        co_return TranscriptNoiseFilter::apply(text);
    } catch (const std::exception& failure) {
        if (error)
            *error = describe(failure);
    }
    co_return std::nullopt;
}

Task<std::optional<QString>> DictationProcessor::precedingCharacter()
{
    // It asks another application through the accessibility interface and may block.
    co_return co_await inPool([] { return InsertionContext::precedingCharacter(); });
}

// Does nothing when the platform offers no pasteboard.
void DictationProcessor::copyToClipboard(const QString& text)
{
    if (Pasteboard* pasteboard = Platform::current().pasteboard)
        pasteboard->writeText(text, false);
}

// Returns the file name to store in the transcript, or nothing when keeping is off, no audio
// directory is set, or writing throws.
std::optional<QString> DictationProcessor::keepRecording(const QString& transcriptID, const std::vector<float>& samples)
{
    const SettingsStore& settings = SettingsStore::shared();
    // Kept unless the user switched it off (a stored false); anything else keeps it.
    if (settings.isBool(kKeepAudioKey) && !settings.boolean(kKeepAudioKey))
        return std::nullopt;
    if (m_store.audioDirectory().isEmpty())
        return std::nullopt;
    m_store.makeAudioDirectory();
    const QString name = Store::audioFileName(transcriptID);
    try {
        AudioFileWriter::writeWAV(samples, m_store.audioDirectory() + u'/' + name);
    } catch (const std::exception&) {
        return std::nullopt;  // the dictation is saved without its recording
    }
    return name;
}

// Replaces any earlier readings with a fresh completion. process takes it with std::exchange, so
// each set of readings serves one recording.
void DictationProcessor::recordingStarted()
{
    auto readings = std::make_shared<Completion<TextInserter::Readings>>();
    m_readings = readings;
    readTarget(readings);
}

// Finishes the shared completion once the target has been read; process may be waiting on it or
// may pick it up later.
Task<> DictationProcessor::readTarget(std::shared_ptr<Completion<TextInserter::Readings>> done)
{
    Task<TextInserter::Readings> reading = TextInserter::read();
    done->finish(co_await std::move(reading));
}

// Run order: model wait, recognition, cleanup, target readings, adapting, typing, clipboard
// fallback, history, end. Each early exit calls end(id) only while the controller is still alive.
Task<> DictationProcessor::process(std::uint64_t id, std::vector<float> samples, double duration,
                                   std::optional<QString> language, AppContext context)
{
    // Taken now: the next recording reads afresh.
    const std::shared_ptr<Completion<TextInserter::Readings>> early = std::exchange(m_readings, nullptr);
    // Wait for a model that is on its way; a download is not waited for (transcription then fails
    // with the engine's "not ready" sentence, which the user sees at once).
    const std::weak_ptr<bool> alive = m_alive;
    // Polls at most kModelWaitSteps times, kModelWaitStep apart, and stops as soon as the status
    // is neither NotLoaded nor Loading. The alive and id check after each sleep lets Esc or a
    // newer run stop the wait.
    if (!m_engine.status().isReady()) {
        m_engine.prepare(m_settings.speechModelID());
        for (int step = 0; step < kModelWaitSteps; ++step) {
            const auto kind = m_engine.status().kind();
            if (kind != SpeechEngine::Status::Kind::NotLoaded && kind != SpeechEngine::Status::Kind::Loading)
                break;
            co_await sleepFor(kModelWaitStep);
            if (alive.expired() || !isCurrent(id))
                co_return;
        }
    }

    const Personalizer personal = personalizer();
    QString error;
    const std::optional<QString> recognised = co_await recognise(samples, language, personal, &error);
    // The alive check must come before fail or end, since both reach this object's controller
    // pointer.
    if (alive.expired())
        co_return;
    if (!recognised) {
        fail(id, error, kDictationNotice);
        end(id);
        co_return;
    }
    if (!isCurrent(id))
        co_return;
    const QString raw = *recognised;
    // Nothing heard: a notice, no typing and no history row.
    if (raw.isEmpty()) {
        m_controller->flash(kNoText, kDictationNotice);
        end(id);
        co_return;
    }

    const Cleaned out = co_await cleanup(raw, context, personal);
    if (alive.expired() || !isCurrent(id))
        co_return;
    // Records the cleanup engine while keeping the previous text, so the engine shows even when
    // cleanup returns empty text.
    m_controller->setLastTranscript(m_controller->lastTranscript(), out.engine);
    // Empty cleaned text ends the run silently, with nothing typed or saved.
    if (out.text.isEmpty()) {
        end(id);
        co_return;
    }

    // What was read while the user spoke, read again only where the focus, the caret or a
    // selection changed since; without it, everything is read now.
    std::optional<TextInserter::Readings> readings;
    // early is null when recordingStarted was not called for this recording; readings then stays
    // empty and precedingCharacter is asked below.
    if (early) {
        TextInserter::Readings earlier = co_await Completion<TextInserter::Readings>::wait(early);
        readings = co_await TextInserter::refresh(std::move(earlier));
    }
    std::optional<QString> preceding;
    if (readings)
        preceding = readings->preceding;
    else
        preceding = co_await precedingCharacter();
    if (alive.expired() || !isCurrent(id))
        co_return;
    // Spacing and case are fitted to the character before the caret; the unadapted text is what
    // gets stored and learned.
    const QString adapted = InsertionContext::adapt(out.text, preceding);
    m_controller->setLastTranscript(out.text, out.engine);

    // From here on the run finishes even if it is overtaken: the text is being typed.
    const TextInserter::Outcome typing = co_await TextInserter::insertText(adapted, out.pressEnter, std::move(readings));
    if (alive.expired())
        co_return;
    switch (typing) {
    case TextInserter::Outcome::typed:
        CorrectionLearner::shared().watch(out.text);
        break;
    case TextInserter::Outcome::leftOnClipboard:
        // The inserter left it on the clipboard and said so; the field never showed it, so there
        // is nothing there to learn from.
        break;
    // Typing was not permitted: the text goes to the clipboard here, and the notice appears only
    // while this run is still current.
    case TextInserter::Outcome::notAllowed:
        copyToClipboard(out.text);
        if (isCurrent(id))
            m_controller->flash(DictationController::kCopiedNotice, DictationController::kCopiedNoticeSeconds);
        break;
    }

    // Saved unless history retention is Never, even when the run was overtaken during typing.
    if (HistoryRetentionSetting::current() != HistoryRetention::Never) {
        Transcript transcript;
        transcript.id = Uuid::make();
        transcript.createdAt = Env::clock().now();
        transcript.rawText = raw;
        transcript.text = out.text;
        transcript.appName = context.appName;
        transcript.bundleID = context.bundleID;
        transcript.category = AppCategories::rawValue(context.category);
        transcript.duration = duration;
        transcript.wordCount = wordCount(out.text);
        transcript.engine = out.engine;
        transcript.language = language;
        transcript.flagged = false;
        transcript.audioFile = keepRecording(transcript.id, samples);  // as recorded, before normalising
        // A recording whose row was not stored would be listed nowhere and never deleted.
        if (!m_store.add(transcript) && transcript.audioFile)
            QFile::remove(m_store.audioPath(transcript));
    }
    // Ends the run after typing and saving, so the controller turns idle only once the history row
    // exists.
    end(id);
}

// Command rows are marked by the "⌘ " prefix on the raw text and "Command · " on the engine.
// Duration and word count are zero, and a failed add is ignored.
void DictationProcessor::saveCommand(const QString& instruction, const QString& text, const QString& engine,
                                     const AppContext& context)
{
    Transcript transcript;
    transcript.id = Uuid::make();
    transcript.createdAt = Env::clock().now();
    transcript.rawText = QStringLiteral("⌘ ") + instruction;
    transcript.text = text;
    transcript.appName = context.appName;
    transcript.bundleID = context.bundleID;
    transcript.category = AppCategories::rawValue(context.category);
    transcript.duration = 0;
    transcript.wordCount = 0;
    transcript.engine = QStringLiteral("Command · ") + engine;
    m_store.add(transcript);
}

// Unlike process, this does not wait for the model to load. An instruction is cleaned by rules
// only, and the text goes in through TextInserter::insert without the Return flag.
Task<> DictationProcessor::processCommand(std::uint64_t id, std::vector<float> samples, std::optional<QString> language,
                                          AppContext context, std::optional<QString> selection)
{
    const std::weak_ptr<bool> alive = m_alive;
    QString error;
    const std::optional<QString> recognised = co_await recognise(samples, language, personalizer(), &error);
    if (alive.expired())
        co_return;
    if (!recognised) {
        fail(id, error, kCommandNotice);
        end(id);
        co_return;
    }
    // An empty instruction or an overtaken run ends without any notice.
    const QString instruction = RuleCleaner::clean(*recognised);
    if (instruction.isEmpty() || !isCurrent(id)) {
        end(id);
        co_return;
    }

    // An empty selection is handled like no selection.
    if (selection && !selection->isEmpty()) {
        Task<std::optional<ModelAnswer>> asking = commandAnswer(
            id, CommandMode::selectionSystemPrompt(context.appName), CommandMode::selectionUserMessage(*selection, instruction));
        const std::optional<ModelAnswer> answer = co_await std::move(asking);
        // nullopt: commandAnswer already failed and ended the run, or the run was overtaken, so
        // there is nothing left to end here.
        if (!answer)
            co_return;
        // The answer replaces the selection as it is: no adapting, no Return.
        co_await TextInserter::insert(answer->text, false);
        if (alive.expired())
            co_return;
        m_controller->setLastTranscript(answer->text, m_controller->lastEngine());
        saveCommand(instruction, answer->text, answer->engine, context);
        end(id);
        co_return;
    }

    // With no selection, the configured choice may yield an address to open instead of asking a
    // model; the label then stands in as the engine.
    const NoSelectionAction action = noSelectionAction(instruction);
    if (action.address) {
        if (Workspace* workspace = Platform::current().workspace)
            workspace->openUrl(*action.address);
        saveCommand(instruction, instruction, action.title, context);
        end(id);
        co_return;
    }

    // Otherwise the model answers the instruction directly, and the answer is typed at the caret,
    // adapted to the preceding character.
    Task<std::optional<ModelAnswer>> asking = commandAnswer(id, CommandMode::answerSystemPrompt(), instruction);
    const std::optional<ModelAnswer> answer = co_await std::move(asking);
    if (!answer)
        co_return;
    const std::optional<QString> preceding = co_await precedingCharacter();
    if (alive.expired() || !isCurrent(id))
        co_return;
    co_await TextInserter::insert(InsertionContext::adapt(answer->text, preceding), false);
    if (alive.expired())
        co_return;
    m_controller->setLastTranscript(answer->text, m_controller->lastEngine());
    saveCommand(instruction, answer->text, answer->engine, context);
    end(id);
}

// The failure text is only captured inside the catch; fail and end run after the alive check.
// Returns nullopt when the controller is gone, the model threw (after fail and end), or the run
// was overtaken (without end).
Task<std::optional<DictationProcessor::ModelAnswer>> DictationProcessor::commandAnswer(std::uint64_t id, QString system,
                                                                                      QString user)
{
    const std::weak_ptr<bool> alive = m_alive;
    ModelAnswer answer;
    std::optional<QString> modelFailure;
    try {
        answer = co_await askModel(system, user);
    } catch (const std::exception& failure) {
        modelFailure = describe(failure);
    }
    if (alive.expired())
        co_return std::nullopt;
    if (modelFailure) {
        fail(id, *modelFailure, kCommandNotice);
        end(id);
        co_return std::nullopt;
    }
    if (!isCurrent(id))
        co_return std::nullopt;
    co_return answer;
}

// Not tied to a run id: it goes on while this object is alive. Returns the rewritten transcript,
// or nothing when cleanup yields empty text.
Task<std::optional<Transcript>> DictationProcessor::retry(Transcript transcript)
{
    const std::weak_ptr<bool> alive = m_alive;
    const Personalizer personal = personalizer();
    QString raw = transcript.rawText;

    // An empty path means no audio was kept, and the saved raw text is cleaned again.
    const QString path = m_store.audioPath(transcript);
    if (!path.isEmpty()) {
        // The loader reads and converts the whole file: off the main thread. (The job is kept in a
        // named variable and captures only a pointer: a closure with non-trivial members as a
        // temporary inside co_await is destroyed twice by this compiler.)
        const QString* file = &path;
        auto load = [file]() -> std::optional<std::vector<float>> {
            try {
                return AudioFileLoader::load(*file);
            } catch (const std::exception&) {
                return std::nullopt;  // pruned or unreadable: the saved raw text is used
            }
        };
        const std::optional<std::vector<float>> samples = co_await inPool(load);
        if (alive.expired())
            co_return std::nullopt;
        // With no ready engine there is no waiting, and the saved raw text is used. A recognition
        // failure passes no error slot and keeps the old raw text, while an empty result does
        // replace it.
        if (samples && m_engine.status().isReady()) {
            const std::optional<QString> recognised =
                co_await recognise(*samples, m_settings.languageForEngine(), personal, nullptr);
            if (alive.expired())
                co_return std::nullopt;
            if (recognised)
                raw = *recognised;
        }
    }

    // Rebuilt from the stored row; a category string that no longer parses becomes other.
    AppContext context;
    context.bundleID = transcript.bundleID;
    context.appName = transcript.appName;
    context.category = AppCategories::fromRawValue(transcript.category).value_or(AppCategory::other);

    const Cleaned out = co_await cleanup(raw, context, personal);
    // Empty cleaned text leaves the stored row unchanged.
    if (alive.expired() || out.text.isEmpty())
        co_return std::nullopt;

    transcript.rawText = raw;
    transcript.text = out.text;
    transcript.engine = out.engine;
    transcript.wordCount = wordCount(out.text);
    // The row is rewritten, the history list reloaded, and the new text placed on the clipboard.
    m_store.update(transcript);
    m_store.reloadHistory();
    copyToClipboard(out.text);
    co_return transcript;
}
