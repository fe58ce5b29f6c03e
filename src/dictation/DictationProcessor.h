#pragma once

#include "base/Completion.h"
#include "base/Task.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/Personalizer.h"
#include "dictation/CommandMode.h"
#include "context/AppContext.h"
#include "dictation/DictationPipeline.h"
#include "dictation/TextInserter.h"
#include "storage/Transcript.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DictationController;
class DictationSettings;
class SpeechEngine;
class Store;

// Turns a finished recording into typed text, the pipeline behind the dictation controller.
//
// A dictation run waits for the speech model when it is still loading (not when it is being
// downloaded: that fails at once with the engine's "not ready" sentence), raises quiet audio,
// transcribes it with the personal dictionary as vocabulary, drops the recogniser's noise, has
// the text cleaned, adapts it to the character before the caret and types it (or, without the
// accessibility permission, leaves it on the clipboard), lets the correction learner watch the
// field, and saves the dictation with its recording to the history. A Command Mode run applies a
// spoken instruction to the selected text through a language model, answers a question, or opens
// a web search. retry() redoes a saved dictation from the history screen.
//
// Every run carries the controller's run id. After each wait the run asks whether it is still the
// controller's current run; a run that Esc or a newer recording has overtaken stops there, types
// nothing, saves nothing and never touches the controller's state. Once typing has begun the run
// finishes. Wherever a current run ends, the controller returns to idle.
//
// Main thread only.
class DictationProcessor final : public DictationPipeline {
public:
    static constexpr int kModelWaitSteps = 1200;  // of 0.1 s: two minutes
    static constexpr double kModelWaitStep = 0.1;

    // What the clean-up gives back for one dictation, and a language model's answer in Command
    // Mode with the name of the provider that gave it.
    using Cleaned = CleanupEngine::Output;
    using ModelAnswer = CommandMode::Answer;

    // `engine` and `store` default to the shared instances.
    explicit DictationProcessor(DictationSettings& settings);
    DictationProcessor(DictationSettings& settings, SpeechEngine& engine, Store& store);

    // The controller whose runs this pipeline serves; set once, before the first run.
    void attach(DictationController& controller) { m_controller = &controller; }

    Task<> process(std::uint64_t id, std::vector<float> samples, double duration, std::optional<QString> language,
                   AppContext context) override;
    // Reads the insertion's target, field and selections while the user speaks (TextInserter::read);
    // the dictation that follows refreshes only what changed by its release.
    void recordingStarted() override;
    Task<> processCommand(std::uint64_t id, std::vector<float> samples, std::optional<QString> language,
                          AppContext context, std::optional<QString> selection) override;

    // Redoes a saved dictation with the current model and clean-up: from its kept recording when
    // that loads and the model is ready, otherwise from its saved raw text. Updates its row
    // (keeping id and creation time), reloads the history and puts the new text on the clipboard;
    // nothing is typed. Nothing when the clean-up leaves no text (the row is unchanged).
    Task<std::optional<Transcript>> retry(Transcript transcript);

    // The clean-up and the Command Mode model call. They default to the clean-up engine and
    // Command Mode; the model call throws an error whose what() is the sentence to show.
    std::function<Task<Cleaned>(QString raw, AppContext context, Personalizer personal)> cleanup;
    std::function<Task<ModelAnswer>(QString system, QString user)> askModel;

    // What Command Mode does without a selection, as the user chose it: a web address to open for
    // the instruction (none: type the model's answer) and the choice's title for the history.
    struct NoSelectionAction {
        std::optional<QUrl> address;
        QString title;
    };
    // Defaults to the "command.noSelection" setting.
    std::function<NoSelectionAction(QString instruction)> noSelectionAction;

    // The words of a text, as the history counts them: non-empty pieces between white space.
    static qint64 wordCount(const QString& text);

private:
    static decltype(cleanup) defaultCleanup();
    static decltype(askModel) defaultAskModel();
    static decltype(noSelectionAction) defaultNoSelectionAction();
    bool isCurrent(std::uint64_t id) const;
    void end(std::uint64_t id);
    void fail(std::uint64_t id, const QString& description, double seconds);
    Personalizer personalizer() const;
    // Normalises and transcribes; the noise-filtered text, or the error's description.
    Task<std::optional<QString>> recognise(std::vector<float> samples, std::optional<QString> language,
                                           const Personalizer& personal, QString* error);
    Task<std::optional<QString>> precedingCharacter();
    Task<> readTarget(std::shared_ptr<Completion<TextInserter::Readings>> done);
    // Command Mode's question to the language model. Nothing once the run is over: the model
    // failed (the user is told and the run ends), the processor is gone, or a newer run took over.
    Task<std::optional<ModelAnswer>> commandAnswer(std::uint64_t id, QString system, QString user);
    void copyToClipboard(const QString& text);
    std::optional<QString> keepRecording(const QString& transcriptID, const std::vector<float>& samples);
    void saveCommand(const QString& instruction, const QString& text, const QString& engine, const AppContext& context);

    DictationSettings& m_settings;
    SpeechEngine& m_engine;
    Store& m_store;
    DictationController* m_controller = nullptr;
    // The readings taken while the latest recording ran, for the dictation it becomes.
    std::shared_ptr<Completion<TextInserter::Readings>> m_readings;
    // Runs still suspended when the processor goes away check this before touching it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
