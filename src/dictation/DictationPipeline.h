#pragma once

#include "base/Task.h"
#include "context/AppContext.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What happens to a finished recording: transcription, clean-up and typing. The dictation
// controller hands each recording over with the run's id and goes on listening; the pipeline
// checks DictationController::isCurrentRun(id) after every wait, drops a run that Esc or a newer
// run has overtaken, and ends a current run with DictationController::endProcessing(id), which
// returns the controller to idle.
//
// Main thread only; the work itself suspends while transcription and clean-up run elsewhere.
class DictationPipeline {
public:
    DictationPipeline() = default;
    DictationPipeline(const DictationPipeline&) = delete;
    DictationPipeline& operator=(const DictationPipeline&) = delete;
    virtual ~DictationPipeline() = default;

    // A dictation: `samples` at 16 kHz mono, `duration` in seconds, `language` nothing for
    // automatic detection, `context` where the text goes.
    virtual Task<> process(std::uint64_t id, std::vector<float> samples, double duration,
                           std::optional<QString> language, AppContext context) = 0;
    // A recording started: what the text's way into the target needs can be read while the user
    // speaks, so that little is left to do after the release.
    virtual void recordingStarted() {}
    // A Command Mode instruction about `selection` (nothing when no text was selected).
    virtual Task<> processCommand(std::uint64_t id, std::vector<float> samples, std::optional<QString> language,
                                  AppContext context, std::optional<QString> selection) = 0;
};
